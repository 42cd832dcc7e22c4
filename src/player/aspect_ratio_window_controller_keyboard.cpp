// Activation, keyboard routing and close of the player window: the window in front names the active device and the
// device of error reports and takes the keys; every close lets go of the device's input, timers and monitor exactly
// once; and moving the window to another device.
#include "player/aspect_ratio_window_controller.h"

#include "foundation/kz_log.h"
#include "player/window_manager.h"

#include <utility>

namespace kz {

void AspectRatioWindowController::windowDidBecomeKey(platform::ui::Window&) {
  collaborators_.activeManager.setActiveDevice(deviceID());
  if (collaborators_.setCloudPhoneWindow) {
    collaborators_.setCloudPhoneWindow(deviceID(), state_.shownDevice.deviceName);
  }
  KZLog("✅ 窗口 " + std::to_string(deviceID()) + " 成为激活窗口", LogTag::window, LogLevel::info);
  makeFirstResponder();
  inputContext()->activate();
}

void AspectRatioWindowController::windowDidBecomeMain(platform::ui::Window&) {
  collaborators_.activeManager.setActiveDevice(deviceID());
  if (collaborators_.setCloudPhoneWindow) {
    collaborators_.setCloudPhoneWindow(deviceID(), state_.shownDevice.deviceName);
  }
  KZLog("✅ 窗口 " + std::to_string(deviceID()) + " 成为主窗口", LogTag::window, LogLevel::info);
}

void AspectRatioWindowController::windowDidResignKey(platform::ui::Window&) {
  KZLog("⚠️ 窗口 " + std::to_string(deviceID()) + " 失去激活状态", LogTag::window, LogLevel::info);
}

void AspectRatioWindowController::windowDidResignMain(platform::ui::Window&) {
  KZLog("⚠️ 窗口 " + std::to_string(deviceID()) + " 失去主窗口状态", LogTag::window, LogLevel::info);
}

void AspectRatioWindowController::windowDidLoseInput(platform::ui::Window&) {
  // Closed, hidden, minimised, another window or program has the keyboard, or the pointer went: no key or finger
  // may stay pressed on the device, and no key counts as held for the next chord.
  releaseKeyMappingInput();
  keyMapping_->clearPressedKeyMappingKeys();
}

bool AspectRatioWindowController::windowShouldClose(platform::ui::Window&) {
  const auto self = shared_from_this();
  stopInputForClose();
  endInputSyncLedByThisWindow();
  collaborators_.communicator.stopRealTimePlay(std::to_string(deviceID()));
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

void AspectRatioWindowController::releaseKeyMappingInput() { keyMapping_->runKeyMappingReleaseSequence(); }

void AspectRatioWindowController::stopInputForClose() {
  if (std::exchange(inputStoppedForClose_, true)) {
    return;
  }
  idle_->stopIdleMonitoring();
  releaseKeyMappingInput();
}

void AspectRatioWindowController::clearWindowStateForClose() {
  if (std::exchange(windowStateClearedForClose_, true)) {
    return;
  }
  collaborators_.activeManager.clearActiveDevice(deviceID());
  if (collaborators_.clearCloudPhoneWindow) {
    collaborators_.clearCloudPhoneWindow(deviceID());
  }
  textInput_->dropInputContext();
}

void AspectRatioWindowController::endInputSyncLedByThisWindow() {
  auto& communicator = collaborators_.communicator;
  if (communicator.inputSyncMainDeviceID() != std::to_string(deviceID())) {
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


// ---- Responder and keys ----

bool AspectRatioWindowController::acceptsFirstResponder() const {
  print("❓ 检查是否接受第一响应者: true");
  return true;
}

bool AspectRatioWindowController::becomeFirstResponder() {
  print("🟢Responder 设备 " + std::to_string(deviceID()) + " - becomeFirstResponder");
  const bool accepted = WindowController::becomeFirstResponder();
  print(std::string("🟢Responder   -> super 返回: ") + (accepted ? "true" : "false"));
  if (!accepted) {
    return false;
  }
  textInput_->renewInputContext();
  return true;
}

bool AspectRatioWindowController::resignFirstResponder() {
  const std::string id = std::to_string(deviceID());
  KZLog("🟢Responder 设备 " + id + " - resignFirstResponder", LogTag::window, LogLevel::info);
  const bool accepted = WindowController::resignFirstResponder();
  KZLog(std::string("🟢Responder   -> super 返回: ") + (accepted ? "true" : "false"), LogTag::window, LogLevel::info);
  if (accepted) {
    releaseKeyMappingInput();
    textInput_->dropInputContext();
  }
  return accepted;
}

void AspectRatioWindowController::keyDown(const platform::ui::KeyEvent& event) {
  if (!textInput_->isInputGateOpen()) {
    WindowController::keyDown(event);
    return;
  }
  if (keyMapping_->handleKeyMappingKeyDown(event)) {
    return;
  }
  if ((event.modifierFlags & platform::ui::kModifierShortcut) != 0 && textInput_->handleCommandShortcut(event)) {
    return;
  }
  // Super and Alt chords are the desktop's and the menus' shortcuts: one that is none types nothing on the device
  // (never its bare letter).
  if ((event.modifierFlags & (platform::ui::kModifierCommand | platform::ui::kModifierOption)) != 0) {
    return;
  }
  inputContext()->handleEvent(event);
}

void AspectRatioWindowController::keyUp(const platform::ui::KeyEvent& event) {
  if (textInput_->isInputGateOpen() && keyMapping_->handleKeyMappingKeyUp(event)) {
    return;
  }
  WindowController::keyUp(event);
}

void AspectRatioWindowController::flagsChanged(const platform::ui::KeyEvent& event) {
  if (textInput_->isInputGateOpen() &&
      (keyMapping_->captureKeyForKeyMapping(event) || keyMapping_->handleKeyMappingFlagsChanged(event))) {
    return;
  }
  WindowController::flagsChanged(event);
}

bool AspectRatioWindowController::performKeyEquivalent(const platform::ui::KeyEvent& event) {
  // The device's own input method takes every key: a pending key capture must not swallow one.
  if (state_.shownDevice.isIMEInputActive) {
    return WindowController::performKeyEquivalent(event);
  }
  return keyMapping_->captureKeyForKeyMapping(event) || WindowController::performKeyEquivalent(event);
}

// ---- Moving the window to another device ----

void AspectRatioWindowController::switchCloudPhone(std::int64_t newDeviceID, const std::string& name) {
  if (newDeviceID == deviceID()) {
    return;
  }
  const std::int64_t oldDeviceID = deviceID();
  const bool oldDeviceWasActive = collaborators_.activeManager.activeDeviceID() == oldDeviceID;
  auto self = shared_from_this();
  // What the user holds (the button on the video, mapped keys) was the old device's: it ends there before its play
  // stops, and a release that comes later reaches neither device.
  if (const auto& window = this->window()) {
    window->endHeldInput();
  } else {
    releaseKeyMappingInput();
  }
  collaborators_.communicator.stopRealTimePlay(std::to_string(oldDeviceID));
  collaborators_.activeManager.clearActiveDevice(oldDeviceID);
  if (collaborators_.clearCloudPhoneWindow) {
    collaborators_.clearCloudPhoneWindow(oldDeviceID);
  }
  state_.shownDevice.deviceID = newDeviceID;
  state_.shownDevice.deviceName = name;
  const auto& window = this->window();
  if (window) {
    window->setTitle(name);
  }
  // Idle state belonged to the old device: the new one starts at its chosen quality, watched from now on.
  idle_->resetForNewDevice();
  sizing_->syncRotationAfterReconnect();
  if (oldDeviceWasActive || (window && (window->isKeyWindow() || window->isMainWindow()))) {
    collaborators_.activeManager.setActiveDevice(newDeviceID);
    if (collaborators_.setCloudPhoneWindow) {
      collaborators_.setCloudPhoneWindow(newDeviceID, name);
    }
  }
  connection_->connectCloudPhone();
  if (window) {
    window->makeFirstResponder(this);
  }
}

}  // namespace kz
