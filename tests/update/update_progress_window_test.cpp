/*
 * Feeds sequences of update states into a plain view model and checks the resulting texts,
 * progress bar and buttons, with no window or update run involved. A small builder makes the
 * offers, and a replay helper applies the states in order to one new model. Order matters, because
 * a state changes only part of the model and the rest carries over from the states before it. The
 * table covers the state kinds and their carry-over; the last test covers the starting values and
 * what applying a state returns.
 */
#include "update/update_progress_window_controller.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using Kind = UpdateState::Kind;

// The version is fixed, so each offer row expects 2.1.0 in its status. Absent notes and empty
// notes are separate inputs that must end in the same default detail text.
UpdateInfo offer(bool mandatory, std::optional<std::string> notes = std::nullopt) {
  return UpdateInfo{"2.1.0", std::nullopt, "https://x.invalid/a.kzpkg", "ab", mandatory, std::move(notes)};
}

// Replays the states on one model and returns only the end result. What apply returns is dropped
// here, so the test at the end checks it.
UpdateProgressViewModel after(const std::vector<UpdateState>& states) {
  UpdateProgressViewModel model;
  for (const auto& state : states) {
    model.apply(state);
  }
  return model;
}

TEST(UpdateProgressViewModelTest, StateTable) {
  struct Row {
    const char* name;
    std::vector<UpdateState> states;
    const char* status;
    const char* detail;
    bool progressVisible;
    // Verifying, mounting and installing have no measurable fraction, so this and the next flag
    // are true for them and false again at restarting.
    bool indeterminate;
    bool animating;
    // The last download fraction outlives the download: 0.999 stays through verifying, failure,
    // cancelling and even a new offer, where the bar is hidden. Restarting and completed set it to
    // 1.
    double value;
    bool updateVisible;
    bool cancelVisible;
    // Kept apart from visibility: from verifying until completion the button stays in view but
    // can't be pressed.
    bool cancelEnabled;
    // An offer sets the "later" title and a download sets the "cancel" one. The completed row
    // skips the download, so it still expects the offer's title.
    const char* cancelTitle;
    // A mandatory offer hides the close button, yet one for an install that can't be updated here
    // shows it, or the user would have no button at all.
    bool closeVisible;
  };
  const UpdateState optional = UpdateState::available(offer(false, "Fixes.\nFaster."));
  // 0.999 tells truncation from rounding: 99.9 must read 99%, not 100%, while bytes are still
  // missing.
  const UpdateState downloading = UpdateState::downloading(0.999);
  // Values are matched to the fields by position, so two swapped booleans would still compile.
  const std::vector<Row> rows = {
      {"optional offer", {optional}, "发现新版本 2.1.0", "Fixes.\nFaster.", false, false, false, 0, true, true, true,
       "稍后更新", true},
      {"mandatory offer", {UpdateState::available(offer(true))}, "发现新版本 2.1.0", "准备下载更新", false, false,
       false, 0, true, false, false, "稍后更新", false},
      {"empty notes", {UpdateState::available(offer(false, ""))}, "发现新版本 2.1.0", "准备下载更新", false, false,
       false, 0, true, true, true, "稍后更新", true},
      {"downloading", {optional, downloading}, "正在下载更新", "已下载 99%", true, false, false, 0.999, false, true,
       true, "取消", false},
      {"verifying", {optional, downloading, UpdateState::of(Kind::verifying)}, "正在校验安装包", "请稍候", true,
       true, true, 0.999, false, true, false, "取消", false},
      {"mounting", {optional, downloading, UpdateState::of(Kind::mounting)}, "正在准备安装", "正在挂载 DMG", true,
       true, true, 0.999, false, true, false, "取消", false},
      {"installing", {optional, downloading, UpdateState::of(Kind::installing)}, "正在安装更新", "请不要退出应用",
       true, true, true, 0.999, false, true, false, "取消", false},
      {"restarting", {optional, downloading, UpdateState::of(Kind::mounting), UpdateState::of(Kind::restarting)},
       "更新完成，正在重启", "应用即将重新打开", true, false, false, 1, false, true, false, "取消", false},
      {"completed", {optional, UpdateState::of(Kind::completed)}, "更新完成", "", true, false, false, 1, false, true,
       false, "稍后更新", true},
      {"failed after download",
       {optional, downloading, UpdateState::of(Kind::verifying), UpdateState::failed(update_error::checksumMismatch())},
       "更新失败", "安装包校验失败", true, false, false, 0.999, false, false, false, "取消", true},
      {"cancelled", {optional, downloading, UpdateState::of(Kind::cancelled)}, "已取消更新", "", true, false, false,
       0.999, false, false, false, "取消", true},
      {"new offer after failure", {optional, downloading, UpdateState::failed(update_error::alreadyRunning()), optional},
       "发现新版本 2.1.0", "Fixes.\nFaster.", false, false, false, 0.999, true, true, true, "稍后更新", true},
      // Why the last update did not land stays beside a later offer; an install the client does not update is
      // told, with no button that would start or put off anything.
      {"offer after a failed restart",
       {UpdateState::available(offer(false, "Fixes."), "安装目录旁已有备份或暂存文件夹")}, "发现新版本 2.1.0",
       "客户端更新未安装：安装目录旁已有备份或暂存文件夹\nFixes.", false, false, false, 0, true, true, true,
       "稍后更新", true},
      {"package manager's install",
       {UpdateState::available(offer(true), std::nullopt, "此安装由软件包管理器更新")}, "发现新版本 2.1.0",
       "此安装由软件包管理器更新", false, false, false, 0, false, false, false, "稍后更新", true},
      {"no write access, said once after the restart that found it",
       {UpdateState::available(offer(false, "Fixes."), "当前用户无法写入安装目录", "当前用户无法写入安装目录")},
       "发现新版本 2.1.0", "客户端更新未安装：当前用户无法写入安装目录\nFixes.", false, false, false, 0, false, false,
       false, "稍后更新", true},
      {"idle keeps everything", {optional, downloading, UpdateState::idle()}, "正在下载更新", "已下载 99%", true, false,
       false, 0.999, false, true, true, "取消", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto model = after(row.states);
    EXPECT_EQ(model.status, row.status);
    EXPECT_EQ(model.detail, row.detail);
    EXPECT_EQ(model.progressVisible, row.progressVisible);
    EXPECT_EQ(model.progressIndeterminate, row.indeterminate);
    EXPECT_EQ(model.progressAnimating, row.animating);
    EXPECT_DOUBLE_EQ(model.progressValue, row.value);
    EXPECT_EQ(model.updateButtonVisible, row.updateVisible);
    EXPECT_EQ(model.cancelButtonVisible, row.cancelVisible);
    EXPECT_EQ(model.cancelButtonEnabled, row.cancelEnabled);
    EXPECT_EQ(model.cancelTitle, row.cancelTitle);
    EXPECT_EQ(model.closeButtonVisible, row.closeVisible);
  }
}

// Idle on a new model must return false and change nothing, while a download at zero returns true
// and already shows 0%.
TEST(UpdateProgressViewModelTest, StartsReadyAndIdleIsNotShown) {
  UpdateProgressViewModel model;
  EXPECT_EQ(model.status, "准备更新");
  EXPECT_EQ(model.cancelTitle, "取消");
  EXPECT_FALSE(model.apply(UpdateState::idle()));
  EXPECT_EQ(model, UpdateProgressViewModel{});
  EXPECT_TRUE(model.apply(UpdateState::downloading(0)));
  EXPECT_EQ(model.detail, "已下载 0%");
}

}  // namespace
}  // namespace kz
