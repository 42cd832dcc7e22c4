#pragma once

#include "bridge/handlers/player_window_registry.h"
#include "player/window_manager.h"

#include <memory>

namespace kz {

// The page handlers' view of the player windows, backed by the window manager. Main thread only.
class WindowManagerRegistry final : public PlayerWindowRegistry {
 public:
  explicit WindowManagerRegistry(WindowManager& manager) : manager_(manager) {}

  std::vector<std::shared_ptr<PlayerWindowHandle>> windows() const override;
  // Null when no window could be made.
  std::shared_ptr<PlayerWindowHandle> openWindow(std::int64_t deviceID, const std::string& deviceName) override;
  bool bringToFront(std::int64_t deviceID) override { return manager_.bringToFront(deviceID); }
  void closeAll() override { manager_.closeAll(); }
  void closeWindows(const std::vector<std::int64_t>& deviceIDs) override { manager_.closeWindows(deviceIDs); }
  void closeOtherWindows(std::int64_t deviceID) override { manager_.closeOtherWindows(deviceID); }
  // Handles that did not come from this registry are left out.
  void arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) override;

 private:
  WindowManager& manager_;
};

}  // namespace kz
