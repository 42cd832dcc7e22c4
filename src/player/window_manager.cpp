#include "player/window_manager.h"

#include "platform/shared_instance.h"

#include <string>

namespace kz {

WindowManager::WindowManager(CloudPhoneCommunicator& communicator) : communicator_(communicator) {}

WindowManager& WindowManager::shared() { return platform::SharedInstance<WindowManager>::get(); }

void WindowManager::install(WindowManager* manager) { platform::SharedInstance<WindowManager>::install(manager); }

void WindowManager::registerWindow(std::shared_ptr<PlayerWindowController> window) {
  windows_.push_back(std::move(window));
}

void WindowManager::unregisterWindow(const PlayerWindowController& window) {
  std::erase_if(windows_, [&window](const auto& entry) { return entry.get() == &window; });
}

void WindowManager::closeAll() {
  // Copied: closing a window unregisters it from the list being walked.
  const auto windows = windows_;
  for (const auto& window : windows) {
    communicator_.stopRealTimePlay(std::to_string(window->deviceID()));
    window->close();
  }
  windows_.clear();
}

void WindowManager::refreshInputSyncToolbarItems() {
  const auto windows = windows_;
  for (const auto& window : windows) {
    window->refreshInputSyncToolbarItem();
  }
}

}  // namespace kz
