/*
 * Connects the player window to its key-mapping editor in both directions. Setup hands the panel
 * controller references to the view model and plan store, plus callbacks that release input,
 * resize the video and light the button; view model changes come back as panel refreshes. The
 * callbacks hold the window weakly, since the window keeps the panel controller as a member. The
 * remaining methods mostly forward to that controller and do nothing, or give an empty answer,
 * until setup has created it.
 */
#include "player/aspect_ratio_window_controller.h"

namespace kz {

// The window's key-mapping editor: made with the window when a plan store is given, and from then on the view
// model's changes refresh it.
void AspectRatioWindowController::setUpKeyMappingPanel() {
  // The view model and the store pointer come from setUpKeyMapping, so that must run first;
  // otherwise this returns and the window has no editor.
  if (!keyMappingViewModel_ || !keyMappingPanel_ || !mainView_) {
    return;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  keyMappingViewModel_->onChange = [weak] {
    if (auto self = weak.lock()) {
      self->refreshKeyMappingPanel();
    }
  };
  KeyMappingPanel::Collaborators panel{*keyMappingViewModel_, *keyMappingPlanStore_, collaborators_.mainQueue,
                                       keyMappingPanel_, keyMappingPanelWidthConstraint_, mainView_};
  panel.printLine = collaborators_.printLine;
  // The application is looked up at each call, not once at setup, and the result is null when
  // there is no shared application.
  panel.alerts = []() -> platform::ui::AlertPresenter* {
    auto* application = platform::ui::Application::shared();
    return application != nullptr ? &application->alerts() : nullptr;
  };
  // Wraps an action so that it runs with the live window, or does nothing once the window is gone.
  // It suits only callbacks without a result; the two below that must return a value lock the
  // pointer themselves and supply a fallback.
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
  panel.panelWidthChanged = withSelf([](AspectRatioWindowController& self, double width) {
    self.fitVideoBesideKeyMappingPanel(width);
  });
  panel.setKeyMappingButtonState = withSelf([](AspectRatioWindowController& self, bool on) {
    self.showKeyMappingButtonState(on);
  });
  panel.updateWindowMinSize = withSelf([](AspectRatioWindowController& self) { self.updateWindowMinSize(); });
  panel.keyMappingViewPoint = [weak](const platform::ui::View& reference, NormalizedPoint point) {
    auto self = weak.lock();
    return self ? self->keyMappingViewPoint(reference, point) : KeyMappingViewPoints{};
  };
  panel.isWindowLiveResizing = [weak] {
    auto self = weak.lock();
    return self && self->isWindowLiveResizing();
  };
  // Assigned last: until then isKeyMappingPanelVisible() answers false and the forwarding methods
  // are idle.
  keyMappingPanelController_ = KeyMappingPanel::make(std::move(panel));
}

// The video area and the button column end at the panel's left edge. Their right edges are tied to the content
// view's (the layout resolves siblings in order, and the panel comes last), so they move in by the panel's width.
void AspectRatioWindowController::fitVideoBesideKeyMappingPanel(double panelWidth) {
  const auto& content = window() ? window()->contentView() : nullptr;
  if (!content) {
    return;
  }
  // The second value is the right-edge constant with no panel: the video leaves room for the
  // button column, the buttons touch the edge. For a panel 300 wide the constants become
  // -kColumnWidth - 300 and -300, and a width of 0 restores the plain layout.
  const std::pair<platform::ui::View*, double> edges[] = {{mainViewportContainer_.get(), -kColumnWidth},
                                                          {rightButtonsContainer_.get(), 0}};
  for (const auto& [view, offset] : edges) {
    for (const auto& constraint : view->constraints()) {
      // Only the tie from right edge to content's right edge is changed; other constraints on the
      // view keep their constants.
      if (constraint->firstAttribute() == platform::ui::LayoutAttribute::right &&
          constraint->secondItem() == content.get() &&
          constraint->secondAttribute() == platform::ui::LayoutAttribute::right) {
        // Computed from the fixed offset and not from the current constant, so repeated calls
        // during a resize do not add up.
        constraint->setConstant(offset - panelWidth);
      }
    }
  }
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

// False also when no panel exists, so a window without an editor does not block its mappings at
// the entry gate.
bool AspectRatioWindowController::isKeyMappingPanelVisible() const {
  return keyMappingPanelController_ && keyMappingPanelController_->isKeyMappingPanelVisible();
}

// Null makes keyMappingReferenceView() fall back to the main view.
std::shared_ptr<platform::ui::View> AspectRatioWindowController::keyMappingOverlayContainer() const {
  return keyMappingPanelController_ ? keyMappingPanelController_->keyMappingOverlayContainer() : nullptr;
}

void AspectRatioWindowController::refreshKeyMappingPanel() {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->refreshKeyMappingPanel();
  }
}

void AspectRatioWindowController::refreshKeyMappingPresetPopup(const std::optional<std::string>& selectedIdentifier) {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->refreshKeyMappingPresetPopup(selectedIdentifier);
  }
}

// The 按键 button stays lit while its panel is open, so the user sees which windows are in editing.
void AspectRatioWindowController::showKeyMappingButtonState(bool on) {
  auto button = keyboardMappingBtn();
  if (!button) {
    return;
  }
  button->setState(on ? platform::ui::ControlState::on : platform::ui::ControlState::off);
  // Asked for before layer() is used, since a view need not have a layer until it wants one. The
  // off colour has alpha 0, which clears the tint.
  button->setWantsLayer(true);
  button->layer()->setBackgroundColor(on ? platform::ui::Color::calibratedRGB(0, 0.478, 1, 0.22)
                                         : platform::ui::Color::calibratedWhite(0, 0));
}

void AspectRatioWindowController::scheduleKeyMappingOverlayRefresh() {
  if (keyMappingPanelController_) {
    keyMappingPanelController_->scheduleKeyMappingOverlayRefresh();
  }
}

}  // namespace kz
