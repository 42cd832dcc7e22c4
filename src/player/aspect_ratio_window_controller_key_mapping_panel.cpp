#include "player/aspect_ratio_window_controller.h"

namespace kz {

// The window's key-mapping editor: made with the window when a plan store is given, and from then on the view
// model's changes refresh it.
void AspectRatioWindowController::setUpKeyMappingPanel() {
  auto* store = collaborators_.keyMappingPlanStore;
  if (store == nullptr || !keyMappingPanel_ || !mainView_) {
    return;
  }
  keyMappingViewModel_ = std::make_unique<KeyMappingViewModel>(collaborators_.mainQueue, *store);
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  keyMappingViewModel_->onChange = [weak] {
    if (auto self = weak.lock()) {
      self->refreshKeyMappingPanel();
    }
  };
  KeyMappingPanel::Collaborators panel{*keyMappingViewModel_, *store, collaborators_.mainQueue,
                                       keyMappingPanel_, keyMappingPanelWidthConstraint_, mainView_};
  panel.printLine = collaborators_.printLine;
  panel.alerts = []() -> platform::ui::AlertPresenter* {
    auto* application = platform::ui::Application::shared();
    return application != nullptr ? &application->alerts() : nullptr;
  };
  auto withSelf = [weak](auto action) {
    return [weak, action](auto&&... arguments) {
      if (auto self = weak.lock()) {
        action(*self, arguments...);
      }
    };
  };
  panel.releaseKeyMappingInput = withSelf([](AspectRatioWindowController& self) {
    self.invalidateTapKeyMappingTimers();
    self.endMouseLook();
    self.releaseAllKeyMappingTouches();
  });
  panel.releaseKeyMappingItemInput = withSelf([](AspectRatioWindowController& self, const std::string& id) {
    self.releaseKeyMappingItemInput(id);
  });
  panel.makeControllerFirstResponder = withSelf([](AspectRatioWindowController& self) {
    if (auto& window = self.window()) {
      window->makeFirstResponder(&self);
    }
  });
  panel.isWindowLiveResizing = [weak] {
    auto self = weak.lock();
    return self && self->isWindowLiveResizing();
  };
  keyMappingPanelController_ = KeyMappingPanel::make(std::move(panel));
}

void AspectRatioWindowController::keepKeyMappingOverlayAbovePlayer() {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->keepOverlayAbovePlayer();
  }
}

void AspectRatioWindowController::setKeyMappingPanelVisible(bool visible) {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->setKeyMappingPanelVisible(visible);
  }
}

bool AspectRatioWindowController::isKeyMappingPanelVisible() const {
  return keyMappingPanelController_ && keyMappingPanelController_->isKeyMappingPanelVisible();
}

void AspectRatioWindowController::refreshKeyMappingPanel() {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->refreshKeyMappingPanel();
  }
}

void AspectRatioWindowController::scheduleKeyMappingOverlayRefresh() {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->scheduleKeyMappingOverlayRefresh();
  }
}

}  // namespace kz
