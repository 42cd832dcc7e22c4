#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kz {

// One open player window, as the page handlers see it.
class PlayerWindowHandle {
 public:
  virtual ~PlayerWindowHandle() = default;
  virtual std::int64_t deviceID() const = 0;
  // Stops the current play and connects the other device in this window.
  virtual void switchCloudPhone(std::int64_t deviceID, const std::string& deviceName) = 0;
  virtual void refreshInputSyncToolbarItem() = 0;
};

// The open player windows, as the page handlers use them; the application backs it with the window manager.
// Main thread only.
class PlayerWindowRegistry {
 public:
  virtual ~PlayerWindowRegistry() = default;
  virtual std::vector<std::shared_ptr<PlayerWindowHandle>> windows() const = 0;
  // The device's window (an existing one, or a new one that connects the device itself).
  virtual std::shared_ptr<PlayerWindowHandle> openWindow(std::int64_t deviceID, const std::string& deviceName) = 0;
  // True when a visible window of the device came to the front; a hidden one is dropped from the registry.
  virtual bool bringToFront(std::int64_t deviceID) = 0;
  virtual void closeAll() = 0;
  virtual void closeWindows(const std::vector<std::int64_t>& deviceIDs) = 0;
  virtual void closeOtherWindows(std::int64_t deviceID) = 0;
  virtual void arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) = 0;
};

}  // namespace kz
