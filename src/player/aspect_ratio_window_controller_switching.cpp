// Moving an open player window to another device: the old device's play and input end, the new one connects.
#include "foundation/sentry_service.h"
#include "player/aspect_ratio_window_controller.h"

namespace kz {

namespace {

// Error reports follow the active window's device where the application runs error reporting.
SentryService* errorReporting() { return platform::SharedInstance<SentryService>::installed(); }

}  // namespace

void AspectRatioWindowController::switchCloudPhone(std::int64_t deviceID, const std::string& deviceName) {
  if (deviceID == deviceID_) {
    return;
  }
  auto self = shared_from_this();
  auto& activeManager = collaborators_.activeManager;
  const std::int64_t oldID = deviceID_;
  const bool oldWasActive = activeManager.isActive(oldID);

  // Nothing that key mapping holds may stay pressed on the device being left.
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
  collaborators_.communicator.stopRealTimePlay(std::to_string(oldID));
  activeManager.clearActiveDevice(oldID);
  if (auto* sentry = errorReporting()) {
    sentry->clearCloudPhoneWindow(oldID);
  }

  deviceID_ = deviceID;
  deviceName_ = deviceName;
  const auto& window = this->window();
  if (window) {
    window->setTitle(deviceName);
  }
  isCloudPhoneDisconnectedForIdle_ = false;
  shouldSyncRotationAfterReconnect_ = true;
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();

  if (oldWasActive || (window && (window->isKeyWindow() || window->isMainWindow()))) {
    activeManager.setActiveDevice(deviceID);
    if (auto* sentry = errorReporting()) {
      sentry->setCloudPhoneWindow(deviceID, deviceName);
    }
  }
  connectCloudPhone();
  if (window) {
    window->makeFirstResponder(this);
  }
}

}  // namespace kz
