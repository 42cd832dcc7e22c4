/*
 * Remembers which device the user works with and moves that record when another window becomes
 * key. The observer hands each notification to activateDeviceOfKeyWindow, which goes from window
 * number to window to controller to device ID and ends in setActiveDevice.
 */
#include "player/window_active_manager.h"

#include "foundation/kz_log.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "player/player_window_controller.h"

#include <string>

namespace kz {

// The callback captures `this`, which holds because the observer is a member and the class cannot
// be copied.
WindowActiveManager::WindowActiveManager(platform::NotificationCenter& center)
    : keyWindowObserver_(center, platform::ui::kWindowDidBecomeKeyNotification,
                         [this](const platform::Notification& notification) {
                           activateDeviceOfKeyWindow(notification);
                         }) {}

void WindowActiveManager::setActiveDevice(std::int64_t deviceID) {
  activeDeviceID_ = deviceID;
  KZLog("✅ 当前活动设备: " + std::to_string(deviceID), LogTag::window, LogLevel::info);
}

void WindowActiveManager::clearActiveDevice(std::int64_t deviceID) {
  // With 7 active, clearing 5 stops here, so a window that closes late cannot wipe its successor's
  // record.
  if (activeDeviceID_ != deviceID) {
    return;
  }
  activeDeviceID_.reset();
  KZLog("⚠️ 清除活动设备: " + std::to_string(deviceID), LogTag::window, LogLevel::warning);
}

void WindowActiveManager::activateDeviceOfKeyWindow(const platform::Notification& notification) {
  auto* application = platform::ui::Application::shared();
  const auto number = notification.userInfo.find("windowNumber");
  if (application == nullptr || number == notification.userInfo.end() || !number->is_number_integer()) {
    return;
  }
  const auto window = application->windowWithNumber(number->get<int>());
  // Web windows have other controllers and leave the active device alone.
  auto* player = window ? dynamic_cast<PlayerWindowController*>(window->windowController()) : nullptr;
  // A number without a window ends here too, and the previous device stays active.
  if (player == nullptr) {
    return;
  }
  setActiveDevice(player->deviceID());
  KZLog("🔄 自动切换到设备: " + std::to_string(player->deviceID()), LogTag::window, LogLevel::info);
}

}  // namespace kz
