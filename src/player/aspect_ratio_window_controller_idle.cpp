// Idle monitoring: a device nobody used for a while gets a lower bit rate or is disconnected, by the user's
// reduced-bit-rate setting; use of the window restores the quality.
#include "player/aspect_ratio_window_controller.h"

#include <algorithm>
#include <cctype>

namespace kz {

namespace {

constexpr std::int64_t kIdleOperationTimeoutSeconds = 180;

// "on", "true" or "1", whatever the case and the surrounding white space.
bool isReduceBitrateModeText(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(value->begin(), value->end(), isSpace);
  auto end = std::find_if_not(value->rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  std::string text(begin, end);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "on" || text == "true" || text == "1";
}

}  // namespace

bool AspectRatioWindowController::isReduceBitrateModeEnabled() const {
  return isReduceBitrateModeText(collaborators_.readSetting(SettingsKey::reduceBitrateMode));
}

bool AspectRatioWindowController::hasPlayerView() const {
  return collaborators_.communicator.playerView(std::to_string(deviceID_)) != nullptr;
}

void AspectRatioWindowController::noteCloudPhoneInteraction(const platform::ui::Event& event) {
  // Use of another window (another device, the main window, a panel) says nothing about this device.
  const int ownWindow = window() ? window()->windowNumber() : 0;
  if (event.windowNumber != ownWindow) {
    return;
  }
  // Only a reconnect brings a device back; typing into its overlay does not.
  if (isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  restoreVideoQualityAfterIdle();
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();
}

void AspectRatioWindowController::startIdleTimer() {
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  idleDisconnectTimer_ = platform::Timer(collaborators_.mainQueue, kCloudPhoneIdleCheckInterval, true, [weak] {
    if (auto self = weak.lock()) {
      self->checkCloudPhoneIdle();
    }
  });
}

void AspectRatioWindowController::stopIdleMonitoring() {
  idleDisconnectTimer_.cancel();
  if (eventMonitor_) {
    if (auto* application = platform::ui::Application::shared()) {
      application->removeMonitor(*eventMonitor_);
    }
    eventMonitor_.reset();
  }
}

void AspectRatioWindowController::checkCloudPhoneIdle() {
  if (isCloudPhoneDisconnectedForIdle_ || isVideoQualityReducedForIdle_) {
    return;
  }
  if (collaborators_.mainQueue.clock().now() - lastCloudPhoneInteractionDate_ < kCloudPhoneIdleTimeout) {
    return;
  }
  if (isReduceBitrateModeEnabled()) {
    reduceVideoQualityForIdle();
  } else {
    disconnectCloudPhoneForIdle();
  }
}

void AspectRatioWindowController::reduceVideoQualityForIdle() {
  // A device still connecting has no stream to lower yet: the next tick tries again.
  if (isVideoQualityReducedForIdle_ || isCloudPhoneDisconnectedForIdle_ || !hasPlayerView()) {
    return;
  }
  isVideoQualityReducedForIdle_ = true;
  collaborators_.communicator.setVideoQuality(VideoQuality::p240, std::to_string(deviceID_));
}

void AspectRatioWindowController::restoreVideoQualityAfterIdle() {
  if (!std::exchange(isVideoQualityReducedForIdle_, false) || isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  if (hasPlayerView()) {
    collaborators_.communicator.setVideoQuality(selectedVideoQuality_, std::to_string(deviceID_));
  }
}

void AspectRatioWindowController::disconnectCloudPhoneForIdle() {
  if (!isCloudPhoneIdleDisconnectEnabled_ || isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  isCloudPhoneDisconnectedForIdle_ = true;
  releaseKeyMappingInput();
  collaborators_.communicator.stopRealTimePlay(std::to_string(deviceID_));
  showReconnectOverlay();
}

void AspectRatioWindowController::refreshCloudPhoneIdleSettings() {
  const bool reduce = isReduceBitrateModeEnabled();
  isCloudPhoneIdleDisconnectEnabled_ = !reduce;
  realTimeOptions();
  realTimeOptions_->operationTimeout = reduce ? 0 : kIdleOperationTimeoutSeconds;
  restoreVideoQualityAfterIdle();
  // Any change of the mode brings an idle-disconnected device back, whichever way it went.
  if (isCloudPhoneDisconnectedForIdle_) {
    isCloudPhoneDisconnectedForIdle_ = false;
    shouldSyncRotationAfterReconnect_ = true;
    connectCloudPhone();
  }
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();
  startIdleTimer();
}

}  // namespace kz
