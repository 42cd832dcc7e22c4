/*
 * Drives the update manager through offers, a download and cancellations, and checks what the
 * progress window shows after each step. The fixture replaces the inherited manager with one whose
 * window host is a real UpdateProgressWindow on a headless UI host, so nothing appears on a
 * screen. A test presents an offer or clicks a button, runs the loop until idle, and then reads
 * labels, buttons, frames and style bits. One window serves all offers of a test, so several
 * checks are about a later offer undoing what an earlier one left behind.
 */
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/files.h"
#include "update/update_fixtures.h"
#include "update/update_note.h"
#include "update/update_progress_window.h"

#include <gtest/gtest.h>

namespace kz::testing {
namespace {

using platform::ui::kWindowStyleClosable;

// The manager drives the real window model on the headless host.
class UpdateProgressWindowTest : public UpdateManagerTest {
 protected:
  UpdateProgressWindowTest() {
    // A plain assignment would build the new manager while the inherited one is still alive on the
    // same loop and folders; the reset ends the old one first.
    manager_.reset();
    // The members of this class already exist when the constructor body runs, so &window can be
    // handed over here.
    manager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
        .mainQueue = loop,
        .http = http,
        .package = package,
        .folders = home.folders(),
        .runningClient = RunningClient{RunningClient::bundleAround(installFolder() / "kzcloud-desktop"),
                                       installFolder() / "kzcloud-desktop", helperProcessID},
        .launchHelper = launcher,
        .terminate = [] {},
        .windowHost = &window,
    });
    // The handler was set on the manager that is now gone, so the new one needs its own to keep
    // filling states.
    manager_->setStateHandler([this](const UpdateState& state) { states.push_back(state); });
  }

  // The base class owns manager_ and would destroy it after this class's members. Resetting it
  // here ends the manager while the window it points to still exists.
  ~UpdateProgressWindowTest() override { manager_.reset(); }

  bool closeButtonShown() const { return (window.window()->styleMask() & kWindowStyleClosable) != 0; }

  // The order matters: application takes host and window takes application, so they are built in
  // this order and destroyed in reverse.
  platform::ui::HeadlessWindowHost host;
  platform::ui::Application application{host};
  UpdateProgressWindow window{application};
};

TEST_F(UpdateProgressWindowTest, AMandatoryOfferLeavesOnlyTheUpdateButton) {
  UpdateInfo info = offer("2.0.10", "x");
  info.isMandatory = true;
  manager().presentUpdate(info);
  loop.runUntilIdle();

  // An assertion rather than an expectation, because the lines after it dereference the window.
  ASSERT_NE(window.window(), nullptr);
  EXPECT_TRUE(window.window()->isVisible());
  EXPECT_EQ(window.window()->title(), "应用更新");
  EXPECT_EQ(window.window()->contentRect().size, (platform::ui::Size{440, 190}));
  EXPECT_EQ(window.statusLabel().stringValue(), "发现新版本 2.0.10");
  EXPECT_EQ(window.detailLabel().stringValue(), "准备下载更新");
  EXPECT_TRUE(window.progress().isHidden());
  EXPECT_FALSE(window.updateButton().isHidden());
  EXPECT_TRUE(window.cancelButton().isHidden());
  EXPECT_FALSE(closeButtonShown());

  // Frames are read after a layout pass. Y grows upwards, so maxY is a top edge: the status label
  // ends 25 below the top, at 165, and spans x from 28 to 412.
  window.window()->contentView()->layoutSubtreeIfNeeded();
  const auto status = window.statusLabel().frame();
  EXPECT_EQ(status.minX(), 28);
  EXPECT_EQ(status.maxX(), 440 - 28);
  EXPECT_EQ(status.maxY(), 190 - 25);
  const auto update = window.updateButton().frame();
  const auto cancel = window.cancelButton().frame();
  EXPECT_EQ(update.size.width, 86);
  EXPECT_EQ(update.maxX(), 440 - 28);
  // The hidden cancel button keeps its place: the update button starts at 412 - 86 = 326, so
  // cancel ends at 316.
  EXPECT_EQ(cancel.maxX(), update.minX() - 10);
  EXPECT_EQ(cancel.maxY(), update.maxY());
  EXPECT_LT(update.maxY(), window.progress().frame().minY());
}

// Release notes wrap; the window grows by their lines, up to a limit past which they are cut, and they always end
// above the buttons. A short detail later gives the window its own height back.
TEST_F(UpdateProgressWindowTest, LongReleaseNotesWrapAboveTheButtons) {
  UpdateInfo info = offer("2.0.10", "x");
  // Presents the same version again with other notes and returns the resulting content height, so
  // the calls below can be compared with each other.
  const auto layOutWith = [&](std::string notes) {
    info.releaseNotes = std::move(notes);
    manager().presentUpdate(info);
    loop.runUntilIdle();
    window.window()->contentView()->layoutSubtreeIfNeeded();
    EXPECT_GT(window.detailLabel().frame().minY(), window.updateButton().frame().maxY());
    EXPECT_GE(window.updateButton().frame().minY(), 0);
    return window.window()->contentRect().size.height;
  };
  std::string notes;
  for (int line = 0; line < 3; ++line) {
    notes += "修复了多台云手机同时投屏时画面偶尔卡住的问题，并提升了按键映射的响应速度。\n";
  }
  const double threeNotes = layOutWith(notes);
  EXPECT_GT(threeNotes, 190);
  EXPECT_EQ(window.detailLabel().stringValue(), notes);
  // These come on top of the first three, which makes 43 lines.
  for (int line = 0; line < 40; ++line) {
    notes += "修复了多台云手机同时投屏时画面偶尔卡住的问题，并提升了按键映射的响应速度。\n";
  }
  const double manyNotes = layOutWith(notes);
  EXPECT_GT(manyNotes, threeNotes);
  EXPECT_LT(manyNotes, 2 * 190);
  EXPECT_TRUE(window.detailLabel().stringValue().ends_with("…"));
  // substr counts bytes: 60 bytes are 20 Chinese characters of three bytes each, so the comparison
  // ends on a character boundary and well before the ellipsis.
  EXPECT_TRUE(notes.starts_with(window.detailLabel().stringValue().substr(0, 60)));
  EXPECT_EQ(layOutWith(""), 190);
}

TEST_F(UpdateProgressWindowTest, ButtonsPutOffAndStartTheUpdate) {
  const UpdateInfo info = offer("2.0.10", "x");
  manager().presentUpdate(info);
  loop.runUntilIdle();
  EXPECT_EQ(window.cancelButton().title(), "稍后更新");
  EXPECT_TRUE(closeButtonShown());

  // While an offer is showing, this button postpones it; during a download the same button
  // cancels, as the second click below shows.
  window.cancelButton().performClick();
  loop.runUntilIdle();
  EXPECT_EQ(lastState(), UpdateState::idle());
  EXPECT_FALSE(window.window()->isVisible());

  manager().presentUpdate(info);
  loop.runUntilIdle();
  EXPECT_TRUE(window.window()->isVisible());
  // A response that hangs keeps the download in progress, so the window's downloading state can be
  // observed.
  server.enqueue(LoopbackHttpServer::Response::hang());
  window.updateButton().performClick();
  ASSERT_TRUE(server.waitForRequests(1));
  loop.runUntilIdle();
  EXPECT_EQ(window.statusLabel().stringValue(), "正在下载更新");
  EXPECT_EQ(window.cancelButton().title(), "取消");
  EXPECT_FALSE(closeButtonShown());

  window.cancelButton().performClick();
  loop.runUntilIdle();
  EXPECT_EQ(window.statusLabel().stringValue(), "已取消更新");
  EXPECT_TRUE(window.cancelButton().isHidden());
  EXPECT_FALSE(window.progress().isIndeterminate());
  EXPECT_TRUE(closeButtonShown());
}

// The title bar's close, the window manager's, only hides the window: every later offer shows it again, with the
// helper's reason it still keeps for the user.
TEST_F(UpdateProgressWindowTest, AWindowClosedByItsTitleBarComesBackWithTheNextOffer) {
  const std::string reason = "安装目录旁已有备份或暂存文件夹";
  ASSERT_TRUE(platform::createFolders(updates(), platform::kPrivateFolderMode).ok());
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
  ASSERT_TRUE((UpdateNote{"2.0.10", reason}.writeTo(updates())));
  ASSERT_EQ(manager().showHelperNote(), reason);
  // The second round starts from a window hidden by the first, and the reason must still stand
  // before the usual detail text.
  for (int offers = 1; offers <= 2; ++offers) {
    manager().presentUpdate(offer("2.0.10", "x"));
    loop.runUntilIdle();
    ASSERT_TRUE(window.window()->isVisible()) << "offer " << offers;
    EXPECT_EQ(window.statusLabel().stringValue(), "发现新版本 2.0.10");
    EXPECT_EQ(window.detailLabel().stringValue(), "客户端更新未安装：" + reason + "\n准备下载更新");
    window.window()->handleCloseRequest();
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_FALSE(window.window()->isClosed());
  }
}

}  // namespace
}  // namespace kz::testing
