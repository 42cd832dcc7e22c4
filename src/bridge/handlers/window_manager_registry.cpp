/*
 * Presents the window manager's controllers to the page handlers as PlayerWindowHandle objects,
 * wrapping them on the way out and unwrapping them again in arrange. A handle shares ownership of
 * its controller, so the controller stays alive while a handler holds it. Handles are made afresh
 * on each call, so two for the same window are different objects; compare device identifiers, not
 * pointers.
 */
#include "bridge/handlers/window_manager_registry.h"

namespace kz {

namespace {

// One registered player window, held while a handler works with it.
class ControllerHandle final : public PlayerWindowHandle {
 public:
  explicit ControllerHandle(std::shared_ptr<AspectRatioWindowController> controller)
      : controller_(std::move(controller)) {}

  std::int64_t deviceID() const override { return controller_->deviceID(); }
  void switchCloudPhone(std::int64_t deviceID, const std::string& deviceName) override {
    controller_->switchCloudPhone(deviceID, deviceName);
  }
  void refreshInputSyncToolbarItem() override { controller_->refreshInputSyncToolbarItem(); }
  const std::shared_ptr<AspectRatioWindowController>& controller() const { return controller_; }

 private:
  std::shared_ptr<AspectRatioWindowController> controller_;
};

std::shared_ptr<PlayerWindowHandle> handleFor(std::shared_ptr<AspectRatioWindowController> controller) {
  // Null stays null, so a window that could not be opened reaches the caller as a null handle and
  // not as one around nothing.
  return controller ? std::make_shared<ControllerHandle>(std::move(controller)) : nullptr;
}

}  // namespace

std::vector<std::shared_ptr<PlayerWindowHandle>> WindowManagerRegistry::windows() const {
  std::vector<std::shared_ptr<PlayerWindowHandle>> handles;
  for (const auto& controller : manager_.windows()) {
    handles.push_back(handleFor(controller));
  }
  return handles;
}

std::shared_ptr<PlayerWindowHandle> WindowManagerRegistry::openWindow(std::int64_t deviceID,
                                                                      const std::string& deviceName) {
  return handleFor(manager_.openWindow(deviceID, deviceName));
}

void WindowManagerRegistry::arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) {
  WindowManager::WindowList controllers;
  for (const auto& window : windows) {
    // The cast gives null for a null entry as well as for a foreign handle, so both are skipped;
    // the others keep their order.
    if (const auto* handle = dynamic_cast<const ControllerHandle*>(window.get())) {
      controllers.push_back(handle->controller());
    }
  }
  manager_.arrange(controllers);
}

}  // namespace kz
