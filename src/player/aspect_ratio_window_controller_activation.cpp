// Activation and close of the player window: the window in front names the active device and the device of error
// reports; every close lets go of the device's input, timers and monitor exactly once.
#include "player/aspect_ratio_window_controller.h"

#include "foundation/kz_log.h"
#include "player/window_manager.h"

namespace kz {

void AspectRatioWindowController::windowDidBecomeKey(platform::ui::Window&) {
  collaborators_.activeManager.setActiveDevice(deviceID_);
  if (collaborators_.setCloudPhoneWindow) {
    collaborators_.setCloudPhoneWindow(deviceID_, deviceName_);
  }
  KZLog("✅ 窗口 " + std::to_string(deviceID_) + " 成为激活窗口", LogTag::window, LogLevel::info);
  window()->makeFirstResponder(this);
  inputContext()->activate();
}

void AspectRatioWindowController::windowDidBecomeMain(platform::ui::Window&) {
  collaborators_.activeManager.setActiveDevice(deviceID_);
  if (collaborators_.setCloudPhoneWindow) {
    collaborators_.setCloudPhoneWindow(deviceID_, deviceName_);
  }
  KZLog("✅ 窗口 " + std::to_string(deviceID_) + " 成为主窗口", LogTag::window, LogLevel::info);
}

void AspectRatioWindowController::windowDidResignKey(platform::ui::Window&) {
  // Another window or program has the keyboard now: no key may stay pressed on the device.
  releaseKeyMappingInput();
  KZLog("⚠️ 窗口 " + std::to_string(deviceID_) + " 失去激活状态", LogTag::window, LogLevel::info);
}

void AspectRatioWindowController::windowDidResignMain(platform::ui::Window&) {
  KZLog("⚠️ 窗口 " + std::to_string(deviceID_) + " 失去主窗口状态", LogTag::window, LogLevel::info);
}

bool AspectRatioWindowController::windowShouldClose(platform::ui::Window&) {
  const auto self = shared_from_this();
  stopInputForClose();
  endInputSyncLedByThisWindow();
  collaborators_.communicator.stopRealTimePlay(std::to_string(deviceID_));
  clearWindowStateForClose();
  return true;
}

void AspectRatioWindowController::windowWillClose(platform::ui::Window&) {
  // Leaving the registry may drop the last reference to this controller.
  const auto self = shared_from_this();
  // The registry's own closes reach only this point: the same teardown runs here, once.
  stopInputForClose();
  clearWindowStateForClose();
  if (collaborators_.windowManager != nullptr) {
    collaborators_.windowManager->unregisterWindow(*this);
  }
  observers_.clear();
}

void AspectRatioWindowController::releaseKeyMappingInput() {
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
}

void AspectRatioWindowController::stopInputForClose() {
  if (std::exchange(inputStoppedForClose_, true)) {
    return;
  }
  stopIdleMonitoring();
  releaseKeyMappingInput();
}

void AspectRatioWindowController::clearWindowStateForClose() {
  if (std::exchange(windowStateClearedForClose_, true)) {
    return;
  }
  collaborators_.activeManager.clearActiveDevice(deviceID_);
  if (collaborators_.clearCloudPhoneWindow) {
    collaborators_.clearCloudPhoneWindow(deviceID_);
  }
  dropInputContext();
}

void AspectRatioWindowController::endInputSyncLedByThisWindow() {
  auto& communicator = collaborators_.communicator;
  if (communicator.inputSyncMainDeviceID() != std::to_string(deviceID_)) {
    return;
  }
  if (collaborators_.pageMessages != nullptr) {
    collaborators_.pageMessages->sendBatchControlStatus(2);
  }
  communicator.disableInputSync();
  if (collaborators_.windowManager == nullptr) {
    return;
  }
  // Copied: a refresh may change the registry.
  const auto windows = collaborators_.windowManager->windows();
  for (const auto& other : windows) {
    if (other.get() != static_cast<const PlayerWindowController*>(this)) {
      other->refreshInputSyncToolbarItem();
    }
  }
}

}  // namespace kz
