/*
 * Maps each update state to a view model and passes it to a window host when there is one. show
 * applies the state first; idle ends there, while the other kinds bring the window forward and
 * then render the whole model. The model persists between states, so a helper that leaves a field
 * alone lets the earlier value through. Clicks travel the other way, into the manager.
 */
#include "update/update_progress_window_controller.h"

#include "update/update_manager.h"
#include "update/update_note.h"

#include <cmath>
#include <vector>

namespace kz {
namespace {

// Leaves the visibility of the cancel and close buttons alone. After a download this means a
// cancel button that is still visible but disabled, and no close button.
void showBusy(UpdateProgressViewModel& model, std::string status, std::string detail) {
  model.status = std::move(status);
  model.detail = std::move(detail);
  model.progressVisible = true;
  model.progressIndeterminate = true;
  model.progressAnimating = true;
  model.updateButtonVisible = false;
  model.cancelButtonEnabled = false;
}

// Shared base of showDone and showEnded. It does not touch progressIndeterminate or progressValue,
// so each caller settles how the bar looks.
void showStopped(UpdateProgressViewModel& model, std::string status, std::string detail) {
  model.status = std::move(status);
  model.detail = std::move(detail);
  model.progressVisible = true;
  model.progressAnimating = false;
  model.updateButtonVisible = false;
  model.cancelButtonEnabled = false;
}

void showDone(UpdateProgressViewModel& model, std::string status, std::string detail) {
  showStopped(model, std::move(status), std::move(detail));
  model.progressIndeterminate = false;
  // The bar runs from 0 to 1, so this fills it whatever fraction was reported last.
  model.progressValue = 1;
}

// A run that failed or was cancelled is over: the bar stands still where the download got to, rather than as a
// frozen busy animation, and the window's close button is the way out, not a cancel that can do nothing.
void showEnded(UpdateProgressViewModel& model, std::string status, std::string detail) {
  showStopped(model, std::move(status), std::move(detail));
  // progressValue is deliberately not set: after a failure while verifying, the bar returns from
  // busy to the last fraction showDownload stored.
  model.progressIndeterminate = false;
  model.cancelButtonVisible = false;
  // Needed because showDownload turned the close button off, and the busy states do not turn it
  // back on.
  model.closeButtonVisible = true;
}

// The detail's lines: why the last update did not land, why this install is not updated here (each once), then the
// notes. An offer the client cannot install here has only the window's close button.
void showOffer(UpdateProgressViewModel& model, const UpdateState& state) {
  // An available state must carry its info; it is dereferenced without a test.
  const UpdateInfo& info = *state.info;
  const bool installable = !state.notUpdatableReason;
  std::vector<std::string> lines;
  if (state.notInstalledReason) {
    lines.push_back(UpdateNote::kNotInstalledPrefix + *state.notInstalledReason);
  }
  // Compares the two optionals: when both hold the same sentence, only the prefixed line above is
  // shown.
  if (state.notUpdatableReason && state.notUpdatableReason != state.notInstalledReason) {
    lines.push_back(*state.notUpdatableReason);
  }
  if (info.releaseNotes && !info.releaseNotes->empty()) {
    // Missing and empty notes are treated alike. The filler line is for installable offers only,
    // as the others already have their reason as a line.
    lines.push_back(*info.releaseNotes);
  } else if (installable) {
    lines.push_back("准备下载更新");
  }
  model.status = "发现新版本 " + info.version;
  model.detail.clear();
  for (const auto& line : lines) {
    model.detail += (model.detail.empty() ? "" : "\n") + line;
  }
  model.progressVisible = false;
  model.updateButtonVisible = installable;
  model.updateButtonEnabled = installable;
  model.cancelTitle = "稍后更新";
  // An optional, installable offer has update, cancel and close. A mandatory one that can be
  // installed has only the update button, and one that cannot be installed has only close,
  // mandatory or not.
  model.cancelButtonVisible = installable && !info.isMandatory;
  model.cancelButtonEnabled = installable && !info.isMandatory;
  model.closeButtonVisible = !installable || !info.isMandatory;
}

void showDownload(UpdateProgressViewModel& model, double fraction) {
  model.status = "正在下载更新";
  // Truncated rather than rounded, so 0.996 shows as 99% and 100% waits for a fraction of 1.
  model.detail = "已下载 " + std::to_string(static_cast<long long>(std::trunc(fraction * 100))) + "%";
  model.progressVisible = true;
  model.progressIndeterminate = false;
  model.progressValue = fraction;
  model.updateButtonVisible = false;
  model.cancelTitle = "取消";
  model.cancelButtonVisible = true;
  model.cancelButtonEnabled = true;
  model.closeButtonVisible = false;
}

}  // namespace

bool UpdateProgressViewModel::apply(const UpdateState& state) {
  using Kind = UpdateState::Kind;
  switch (state.kind) {
    case Kind::idle:
      // Returns before any field is written, so the model keeps the last state shown.
      return false;
    case Kind::available:
      showOffer(*this, state);
      break;
    case Kind::downloading:
      showDownload(*this, state.fraction);
      break;
    case Kind::verifying:
      showBusy(*this, "正在校验安装包", "请稍候");
      break;
    case Kind::mounting:
      showBusy(*this, "正在准备安装", "正在挂载 DMG");
      break;
    case Kind::installing:
      showBusy(*this, "正在安装更新", "请不要退出应用");
      break;
    case Kind::restarting:
      showDone(*this, "更新完成，正在重启", "应用即将重新打开");
      break;
    case Kind::completed:
      showDone(*this, "更新完成", "");
      break;
    case Kind::failed:
      showEnded(*this, "更新失败", state.error ? state.error->localizedDescription() : "");
      break;
    case Kind::cancelled:
      showEnded(*this, "已取消更新", "");
      break;
  }
  return true;
}

UpdateProgressWindowController::UpdateProgressWindowController(UpdateManager& manager, UpdateProgressWindowHost* host)
    : manager_(manager), host_(host) {
  // Without a host the model and visible_ are still kept up to date. The callbacks capture this,
  // so the controller must stay at its address and outlive any click the host delivers.
  if (host_ != nullptr) {
    host_->setButtonActions([this] { cancelClicked(); }, [this] { updateClicked(); });
  }
}

void UpdateProgressWindowController::show(const UpdateState& state) {
  if (!model_.apply(state)) {
    return;
  }
  // Records what show and close last asked for; hiding the window from its title bar does not
  // clear it.
  visible_ = true;
  if (host_ != nullptr) {
    host_->bringForward();
    host_->render(model_);
  }
}

void UpdateProgressWindowController::close() {
  visible_ = false;
  if (host_ != nullptr) {
    host_->close();
  }
}

void UpdateProgressWindowController::cancelClicked() { manager_.cancelUpdate(); }

void UpdateProgressWindowController::updateClicked() {
  // An empty result means there is nothing to start, and the click is ignored.
  if (auto pending = manager_.takePendingUpdate()) {
    manager_.startUpdate(*pending);
  }
}

}  // namespace kz
