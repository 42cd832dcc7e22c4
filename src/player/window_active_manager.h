#pragma once

#include "platform/notification_center.h"

#include <cstdint>
#include <optional>

namespace kz {

// The one record of the active device: the device of the player window the user works in. Input paths of a player
// window act only when its device is this one. Main thread only.
class WindowActiveManager {
 public:
  // Follows the window-became-key notification of every window of the application from now on.
  explicit WindowActiveManager(platform::NotificationCenter& center);
  ~WindowActiveManager() = default;
  WindowActiveManager(const WindowActiveManager&) = delete;
  WindowActiveManager& operator=(const WindowActiveManager&) = delete;

  const std::optional<std::int64_t>& activeDeviceID() const { return activeDeviceID_; }
  // Whether input of a window showing this device may reach it.
  bool isActive(std::int64_t deviceID) const { return activeDeviceID_ == deviceID; }

  void setActiveDevice(std::int64_t deviceID);
  // Only the active device is cleared; any other ID leaves the record and the log untouched.
  void clearActiveDevice(std::int64_t deviceID);
  // A window became key: when it belongs to a player window, that window's device becomes active.
  void activateDeviceOfKeyWindow(const platform::Notification& notification);

 private:
  std::optional<std::int64_t> activeDeviceID_;
  platform::ScopedObserver keyWindowObserver_;
};

}  // namespace kz
