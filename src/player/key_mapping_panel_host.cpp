/*
 * Connects the key-mapping panel to the player window that holds it. Setup builds the panel from
 * the window's views and hands it callbacks tied to the window's lifetime; from then on view-model
 * changes flow into the panel, and the panel's width flows back to move the video and the button
 * column. The remaining methods forward to the panel, and before setup they do nothing or answer
 * false or null, so callers need not check whether it exists.
 */
#include "player/key_mapping_panel_host.h"

#include "player/window_sizing.h"

namespace kz {

KeyMappingPanelHost::KeyMappingPanelHost(Collaborators collaborators) : c_(std::move(collaborators)) {}

void KeyMappingPanelHost::setUp() {
  const auto& views = c_.views;
  // Without both views nothing is wired, not even the view model's callback.
  if (!views.keyMappingPanel || !views.mainView) {
    return;
  }
  // Set before the panel exists; a change that arrives in between finds no panel and is dropped by
  // the refresh method.
  c_.viewModel.onChange = c_.lifetime.guard([this] { refreshKeyMappingPanel(); });
  const auto& hooks = c_.hooks;
  panel_ = KeyMappingPanel::make({
      .viewModel = c_.viewModel,
      .planStore = c_.planStore,
      .mainQueue = c_.mainQueue,
      .panelView = views.keyMappingPanel,
      .panelWidthConstraint = views.keyMappingPanelWidthConstraint,
      .mainView = views.mainView,
      .printLine = c_.printLine,
      .alerts = [application = c_.application]() -> platform::ui::AlertPresenter* {
        return application != nullptr ? &application->alerts() : nullptr;
      },
      .releaseKeyMappingInput = c_.lifetime.guard(hooks.releaseKeyMappingInput),
      .releaseKeyMappingItemInput = c_.lifetime.guard(hooks.releaseKeyMappingItemInput),
      .makeControllerFirstResponder = c_.lifetime.guard(hooks.makeControllerFirstResponder),
      .updateWindowMinSize = c_.lifetime.guard(hooks.updateWindowMinSize),
      .panelWidthChanged = c_.lifetime.guard([this](double width) { fitVideoBesideKeyMappingPanel(width); }),
      .isWindowLiveResizing =
          [lifetime = c_.lifetime, resizing = hooks.isWindowLiveResizing] {
            // The panel needs an answer even when the window is gone, so this says "not resizing"
            // then. The strong reference is held while the hook runs.
            const auto hold = lifetime.lock();
            return hold && resizing();
          },
      .setKeyMappingButtonState = c_.lifetime.guard(hooks.setKeyMappingButtonState),
      .keyMappingViewPoint =
          [lifetime = c_.lifetime, point = hooks.keyMappingViewPoint](const platform::ui::View& reference,
                                                                       NormalizedPoint normalized) {
            const auto hold = lifetime.lock();
            // With the window gone the panel gets default-constructed points.
            return hold ? point(reference, normalized) : KeyMappingViewPoints{};
          },
  });
}

// The video area and the button column end at the panel's left edge. Their right edges are tied to the content
// view's (the layout resolves siblings in order, and the panel comes last), so they move in by the panel's width.
void KeyMappingPanelHost::fitVideoBesideKeyMappingPanel(double panelWidth) {
  const auto& content = c_.window.contentView();
  if (!content) {
    return;
  }
  const auto& views = c_.views;
  // Each edge has a fixed resting offset, from which the constant is worked out afresh, so
  // repeated calls do not add up. A panel width of 280 puts the button column at −280 and the
  // video at −kColumnWidth − 280; a width of 0 brings both back.
  const std::pair<platform::ui::View*, double> edges[] = {
      {views.mainViewportContainer.get(), -WindowSizing::kColumnWidth}, {views.rightButtonsContainer.get(), 0}};
  for (const auto& [view, offset] : edges) {
    for (const auto& constraint : view->constraints()) {
      // Picks out just the constraint that ties the view's right edge to the content view's right
      // edge; the view's other constraints, such as a width, keep their constants.
      if (constraint->firstAttribute() == platform::ui::LayoutAttribute::right &&
          constraint->secondItem() == content.get() &&
          constraint->secondAttribute() == platform::ui::LayoutAttribute::right) {
        constraint->setConstant(offset - panelWidth);
      }
    }
  }
}

void KeyMappingPanelHost::keepKeyMappingOverlayAbovePlayer() {
  if (panel_) {
    panel_->keepOverlayAbovePlayer();
  }
}

void KeyMappingPanelHost::setKeyMappingMarkersCovered(bool covered) {
  if (panel_) {
    panel_->setVideoCovered(covered);
  }
}

void KeyMappingPanelHost::setKeyMappingPanelVisible(bool visible) {
  if (panel_) {
    panel_->setKeyMappingPanelVisible(visible);
  }
}

bool KeyMappingPanelHost::isKeyMappingPanelVisible() const { return panel_ && panel_->isKeyMappingPanelVisible(); }

std::shared_ptr<platform::ui::View> KeyMappingPanelHost::keyMappingOverlayContainer() const {
  return panel_ ? panel_->keyMappingOverlayContainer() : nullptr;
}

void KeyMappingPanelHost::refreshKeyMappingPanel() {
  if (panel_) {
    panel_->refreshKeyMappingPanel();
  }
}

void KeyMappingPanelHost::refreshKeyMappingPresetPopup(const std::optional<std::string>& selectedIdentifier) {
  if (panel_) {
    panel_->refreshKeyMappingPresetPopup(selectedIdentifier);
  }
}

void KeyMappingPanelHost::scheduleKeyMappingOverlayRefresh() {
  if (panel_) {
    panel_->scheduleKeyMappingOverlayRefresh();
  }
}

}  // namespace kz
