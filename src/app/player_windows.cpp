#include "app/player_windows.h"

#include <syslog.h>

#include <algorithm>

namespace kz {
namespace {

// A registered window as the page handlers see it. Switching devices closes it and opens the other device's
// window in its place, so the device never plays in a window that still shows the old one's state.
class PlayerWindowEntry final : public PlayerWindowHandle {
 public:
  PlayerWindowEntry(std::shared_ptr<AspectRatioWindowController> window, PlayerWindows& windows)
      : window_(std::move(window)), windows_(windows) {}

  std::int64_t deviceID() const override { return window_->deviceID(); }
  void switchCloudPhone(std::int64_t deviceID, const std::string& deviceName) override {
    windows_.closeWindows({window_->deviceID()});
    windows_.openWindow(deviceID, deviceName);
  }
  void refreshInputSyncToolbarItem() override { window_->refreshInputSyncToolbarItem(); }

 private:
  std::shared_ptr<AspectRatioWindowController> window_;
  PlayerWindows& windows_;
};

bool isOpen(const PlayerWindowController& controller) {
  const auto* window = dynamic_cast<const AspectRatioWindowController*>(&controller);
  return window != nullptr && window->window() && !window->window()->isClosed();
}

}  // namespace

PlayerWindowMaker makePlayerWindowMaker(PlayerWindowServices services) {
  return [services](std::int64_t deviceID, const std::string& deviceName) {
    return AspectRatioWindowController::create(
        {services.communicator, services.activeManager, services.mainQueue, services.notifications,
         [settings = &services.settings](SettingsKey key) { return settings->string(key); }, services.printLine,
         writeToSystemLog},
        deviceID, deviceName);
  };
}

void writeToSystemLog(const std::string& line) { ::syslog(LOG_NOTICE, "%s", line.c_str()); }

PlayerWindows::PlayerWindows(WindowManager& registry, CloudPhoneCommunicator& communicator,
                             PlayerWindowMaker makeWindow)
    : registry_(registry), communicator_(communicator), makeWindow_(std::move(makeWindow)) {}

std::vector<std::shared_ptr<PlayerWindowHandle>> PlayerWindows::windows() const {
  std::vector<std::shared_ptr<PlayerWindowHandle>> handles;
  for (const auto& entry : registry_.windows()) {
    if (auto window = std::dynamic_pointer_cast<AspectRatioWindowController>(entry); window && isOpen(*window)) {
      handles.push_back(std::make_shared<PlayerWindowEntry>(window, const_cast<PlayerWindows&>(*this)));
    }
  }
  return handles;
}

std::shared_ptr<AspectRatioWindowController> PlayerWindows::find(std::int64_t deviceID) const {
  for (const auto& entry : registry_.windows()) {
    if (entry->deviceID() == deviceID && isOpen(*entry)) {
      return std::dynamic_pointer_cast<AspectRatioWindowController>(entry);
    }
  }
  return nullptr;
}

std::shared_ptr<AspectRatioWindowController> PlayerWindows::showNew(std::int64_t deviceID,
                                                                   const std::string& deviceName) {
  // A window the user closed stays listed until now: it is no longer one of the device's windows.
  const auto listed = registry_.windows();
  for (const auto& entry : listed) {
    if (!isOpen(*entry)) registry_.unregisterWindow(*entry);
  }
  auto window = makeWindow_(deviceID, deviceName);
  registry_.registerWindow(window);
  window->window()->center();
  window->showWindow();
  return window;
}

std::shared_ptr<PlayerWindowHandle> PlayerWindows::openWindow(std::int64_t deviceID, const std::string& deviceName) {
  auto window = find(deviceID);
  if (window) {
    window->showWindow();
  } else {
    window = showNew(deviceID, deviceName);
  }
  return std::make_shared<PlayerWindowEntry>(window, *this);
}

std::shared_ptr<AspectRatioWindowController> PlayerWindows::newWindow() { return showNew(0, "null"); }

bool PlayerWindows::bringToFront(std::int64_t deviceID) {
  auto window = find(deviceID);
  if (!window) return false;
  if (window->window()->isMiniaturized()) window->window()->deminiaturize();
  if (!window->window()->isVisible()) {
    registry_.unregisterWindow(*window);
    return false;
  }
  window->window()->makeKeyAndOrderFront();
  return true;
}

void PlayerWindows::close(const std::shared_ptr<PlayerWindowController>& window) {
  communicator_.stopRealTimePlay(std::to_string(window->deviceID()));
  registry_.unregisterWindow(*window);
  window->close();
}

void PlayerWindows::closeAll() { registry_.closeAll(); }

void PlayerWindows::closeWindows(const std::vector<std::int64_t>& deviceIDs) {
  const auto listed = registry_.windows();
  for (const auto& window : listed) {
    if (std::find(deviceIDs.begin(), deviceIDs.end(), window->deviceID()) != deviceIDs.end()) close(window);
  }
}

void PlayerWindows::closeOtherWindows(std::int64_t deviceID) {
  const auto listed = registry_.windows();
  for (const auto& window : listed) {
    if (window->deviceID() != deviceID) close(window);
  }
}

// Lines the windows up from the top left of the screen, row by row.
void PlayerWindows::arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) {
  double x = 0;
  double top = 0;
  double rowHeight = 0;
  bool first = true;
  for (const auto& handle : windows) {
    auto window = find(handle->deviceID());
    if (!window) continue;
    auto& native = *window->window();
    const auto screen = native.screen().visibleFrame;
    if (first) {
      x = screen.origin.x;
      top = screen.origin.y + screen.size.height;
      first = false;
    }
    const auto size = native.frame().size;
    if (x + size.width > screen.origin.x + screen.size.width && x > screen.origin.x) {
      x = screen.origin.x;
      top -= rowHeight;
      rowHeight = 0;
    }
    native.setFrameTopLeftPoint({x, top});
    x += size.width;
    rowHeight = std::max(rowHeight, size.height);
  }
}

}  // namespace kz
