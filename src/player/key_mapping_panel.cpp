/*
 * Builds the side panel's view tree when the panel opens, drops it when it closes, and in between
 * keeps the status line, plan list and buttons in step with the view model. The tree lives from
 * buildKeyMappingPanel to teardownKeyMappingPanel, so a set listStackView_ doubles as the sign
 * that the panel is built, and the refresh methods return early without their views. Data runs
 * from the model to the views: change the model first, then refresh. The way back is the
 * identifier stored in each plan row, which selectedKeyMappingPlan turns into a plan again.
 */
#include "player/key_mapping_panel.h"

#include "player/key_mapping_panel_controls.h"

#include "keymapping/key_mapping_names.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <any>
#include <cmath>

namespace kz {

namespace {

namespace ui = platform::ui;
using namespace key_mapping_colors;
using ui::LayoutAttribute;
using ui::LayoutConstraint;

constexpr double kContentWidth = kKeyMappingPanelContentWidth;
constexpr const char* kPresetPlaceholder = kKeyMappingPresetPlaceholder;
constexpr const char* kCustomSuffix = "（自定义）";
// Stands in for a plan's name when nothing but the package name, or nothing at all, is left of its
// file name.
constexpr const char* kCustomPlanName = "自定义方案";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The marker layer is made here and not in the constructor because its owner pointer shares the
// panel's reference count, which a shared_ptr can only give once make_shared has returned.
std::shared_ptr<KeyMappingPanel> KeyMappingPanel::make(Collaborators collaborators) {
  auto panel = std::make_shared<KeyMappingPanel>(std::move(collaborators), MadeByMake{});
  // printLine, isWindowLiveResizing and keyMappingViewPoint are moved on to the layer below, so
  // the panel must not call its own copies afterwards.
  auto& c = panel->collaborators_;
  panel->markerLayer_ = std::make_unique<KeyMappingMarkerLayer>(KeyMappingMarkerLayer::Collaborators{
      // Its owner side is private: only the layer sees the panel as its owner.
      .owner = std::shared_ptr<KeyMappingMarkerOwner>(panel, static_cast<KeyMappingMarkerOwner*>(panel.get())),
      .viewModel = c.viewModel,
      .mainQueue = c.mainQueue,
      .mainView = c.mainView,
      .printLine = std::move(c.printLine),
      .isWindowLiveResizing = std::move(c.isWindowLiveResizing),
      .keyMappingViewPoint = std::move(c.keyMappingViewPoint),
  });
  return panel;
}

KeyMappingPanel::KeyMappingPanel(Collaborators collaborators, MadeByMake) : collaborators_(std::move(collaborators)) {}

KeyMappingPanel::~KeyMappingPanel() = default;

ui::Window* KeyMappingPanel::window() const {
  return collaborators_.panelView ? collaborators_.panelView->window() : nullptr;
}

void KeyMappingPanel::releaseInput() {
  if (collaborators_.releaseKeyMappingInput) {
    collaborators_.releaseKeyMappingInput();
  }
}

// Asking for the state already in force must do nothing: the window grows or shrinks by
// kPanelWidth on each pass, so a second opening would widen it twice.
void KeyMappingPanel::setKeyMappingPanelVisible(bool visible) {
  if (isKeyMappingPanelVisible_ == visible) {
    return;
  }
  // Set before building or tearing down, since both refresh the markers and the layer asks
  // isEditingMarkers, which returns this flag.
  isKeyMappingPanelVisible_ = visible;
  if (collaborators_.panelWidthConstraint) {
    collaborators_.panelWidthConstraint->setConstant(visible ? kPanelWidth : 0);
  }
  if (collaborators_.panelWidthChanged) {
    collaborators_.panelWidthChanged(visible ? kPanelWidth : 0);
  }
  if (collaborators_.setKeyMappingButtonState) {
    collaborators_.setKeyMappingButtonState(visible);
  }
  if (visible) {
    // No key-mapping touch may stay down on the device while the user edits.
    releaseInput();
    if (collaborators_.panelView) {
      collaborators_.panelView->setHidden(false);
    }
    buildKeyMappingPanel();
  } else {
    teardownKeyMappingPanel();
    if (collaborators_.panelView) {
      collaborators_.panelView->setHidden(true);
    }
  }
  // The panel adds to the window instead of taking room from the video. The window keeps its top-left corner; near
  // the screen's right edge it moves left as far as the panel needs to stay on the screen.
  if (ui::Window* window = this->window()) {
    ui::Rect frame = window->frame();
    // A window 1000 points wide asks for 1280 on opening, and one 1280 wide asks for 1000 on
    // closing; constrainFrameRect may still adjust the result.
    frame.size.width += visible ? kPanelWidth : -kPanelWidth;
    window->setFrame(window->constrainFrameRect(frame, window->screen()), true, false);
  }
  if (collaborators_.updateWindowMinSize) {
    collaborators_.updateWindowMinSize();
  }
}

// Ends a waiting key capture and lifts held touches before the views go. It may also run on a
// panel that was never built, as the resets then change nothing.
void KeyMappingPanel::teardownKeyMappingPanel() {
  model().cancelKeyCapture();
  releaseInput();
  if (collaborators_.panelView) {
    // A copy of the list, because each removal changes the container's own.
    const auto subviews = collaborators_.panelView->subviews();
    for (const auto& subview : subviews) {
      subview->removeFromSuperview();
    }
  }
  // With this empty, buildKeyMappingPanel can run again; while it is set, that method returns at
  // once.
  listStackView_.reset();
  scrollView_.reset();
  emptyLabel_.reset();
  presetPopup_.reset();
  renamePlanButton_.reset();
  deletePlanButton_.reset();
  displayCheckbox_.reset();
  // Comes last: on closing, the visible flag is already false, so the layer now learns that
  // markers are no longer being edited.
  markerLayer_->refreshKeyMappingMarkers();
}

// Nests the views as container, scroll view, document, stack. The scroll view is pinned to the
// container, the document hangs from the scroll view's top by a movable constraint, and the stack
// fills the document.
void KeyMappingPanel::buildKeyMappingPanel() {
  if (listStackView_ || !collaborators_.panelView) {
    return;
  }
  auto& panel = *collaborators_.panelView;
  const auto old = panel.subviews();
  for (const auto& subview : old) {
    subview->removeFromSuperview();
  }
  scrollView_ = std::make_shared<KeyMappingPanelScrollView>();
  auto& scrollView = scrollView_;
  scrollView->setWantsLayer(true);
  scrollView->layer()->setBackgroundColor(std::nullopt);
  scrollView->layer()->setMasksToBounds(true);
  auto document = std::make_shared<KeyMappingPanelDocumentView>();
  document->setTranslatesAutoresizingMaskIntoConstraints(false);
  listStackView_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::vertical);
  auto& stack = *listStackView_;
  stack.setTranslatesAutoresizingMaskIntoConstraints(false);
  stack.setSpacing(12);
  stack.setAlignment(ui::StackView::Alignment::leading);
  stack.setEdgeInsets(ui::EdgeInsets{14, 16, 16, 16});
  // The controls are made anew on each opening, so the status text and the overlay flag come from
  // outside them.
  auto controls = addKeyMappingPanelControls(*listStackView_, weak_from_this(), model().keyMappingStatusText,
                                             shouldShowAppliedKeyMappingOverlay_);
  presetPopup_ = std::move(controls.presetPopup);
  renamePlanButton_ = std::move(controls.renamePlanButton);
  deletePlanButton_ = std::move(controls.deletePlanButton);
  emptyLabel_ = std::move(controls.emptyLabel);
  displayCheckbox_ = std::move(controls.displayCheckbox);

  document->addSubview(listStackView_);
  scrollView->addSubview(document);
  panel.addSubview(scrollView);
  markerLayer_->attachOverlayToVideo();
  pinEdges(*scrollView, panel);
  auto documentTop = LayoutConstraint::make(*document, LayoutAttribute::top, *scrollView, LayoutAttribute::top);
  // Zero is only a start: the refresh at the end of this method measures the stack and sets the
  // real height through setContentHeight.
  auto documentHeight = LayoutConstraint::make(*document, LayoutAttribute::height, 0);
  LayoutConstraint::activate({
      documentTop,
      documentHeight,
      LayoutConstraint::make(*document, LayoutAttribute::left, *scrollView, LayoutAttribute::left),
      LayoutConstraint::make(*document, LayoutAttribute::right, *scrollView, LayoutAttribute::right),
      LayoutConstraint::make(stack, LayoutAttribute::top, *document, LayoutAttribute::top),
      LayoutConstraint::make(stack, LayoutAttribute::left, *document, LayoutAttribute::left),
      LayoutConstraint::make(stack, LayoutAttribute::right, *document, LayoutAttribute::right),
      LayoutConstraint::make(stack, LayoutAttribute::bottom, *document, LayoutAttribute::bottom),
      LayoutConstraint::make(stack, LayoutAttribute::width, kPanelWidth),
  });
  scrollView->setDocumentConstraints(documentTop, documentHeight);
  refreshKeyMappingPresetPopup(model().selectedPlanIdentifier);
  refreshKeyMappingPanel();
}

// The label is not kept in a member but looked up by identifier among the stack's rows. Null means
// the panel is not built, no row has the identifier, or that row is not a text field.
std::shared_ptr<ui::TextField> KeyMappingPanel::statusLabel() const {
  if (!listStackView_) {
    return nullptr;
  }
  for (const auto& view : listStackView_->arrangedSubviews()) {
    if (view->identifier() == kStatusLabelIdentifier) {
      return std::dynamic_pointer_cast<ui::TextField>(view);
    }
  }
  return nullptr;
}

// Copies the model's state into the built views. On a closed panel it returns before the marker
// refresh too.
void KeyMappingPanel::refreshKeyMappingPanel() {
  if (!listStackView_) {
    return;
  }
  if (auto status = statusLabel()) {
    const std::string& text = model().keyMappingStatusText;
    status->setStringValue(text);
    status->setHidden(text.empty());
    // Heights set by earlier refreshes are switched off before setFixedSize sets the new one, or a
    // short text would still be held to the height of a longer one.
    for (const auto& constraint : status->constraints()) {
      if (constraint->firstAttribute() == LayoutAttribute::height) {
        constraint->setActive(false);
      }
    }
    // The label gets as many lines as the text needs: a host may cut a label of unlimited lines to one.
    const WrappedText wrapped = wrappedStatus(text, status->font());
    status->setMaximumNumberOfLines(wrapped.lines);
    setFixedSize(*status, std::nullopt, wrapped.height);
  }
  if (emptyLabel_) {
    emptyLabel_->setHidden(!model().keyMappings.empty());
  }
  listStackView_->setNeedsLayout(true);
  // Measured after the status and the empty label have changed, since both add to the height.
  // Setting it also clamps the scroll offset, so a list that got shorter is not left scrolled past
  // its end.
  if (scrollView_) {
    scrollView_->setContentHeight(listStackView_->fittingSize().height);
  }
  markerLayer_->refreshKeyMappingMarkers();
}

// Rebuilds the rows from the model's matching plans, so the model has to be up to date before the
// call.
void KeyMappingPanel::refreshKeyMappingPresetPopup(const std::optional<std::string>& identifierToSelect) {
  if (!presetPopup_) {
    return;
  }
  auto& popup = *presetPopup_;
  popup.removeAllItems();
  const auto& plans = model().matchingPlans;
  if (plans.empty()) {
    // This row gets no represented object, so reading the selection yields no identifier.
    popup.addItemWithTitle(kPresetPlaceholder);
    popup.selectItemAt(0);
    popup.setEnabled(false);
    updateKeyMappingPlanButtons();
    return;
  }
  popup.setEnabled(true);
  // The first row stays chosen when no identifier is given or none matches; a match on the third
  // plan alone gives 2.
  int selected = 0;
  for (std::size_t index = 0; index < plans.size(); ++index) {
    const auto& plan = plans[index];
    // Whole names: plans made for one game share a long start, and the list is where the user tells them apart.
    // The pop-up's button keeps to its room and cuts the chosen one in the middle.
    const std::string title =
        keyMappingPlanDisplayName(plan) + (plan.source == KeyMappingPlanSource::custom ? kCustomSuffix : "");
    // Titles can repeat, so the identifier ties a row to its plan. It must stay a std::string, as
    // the readers any_cast to exactly that type and would otherwise find nothing.
    const std::string identifier = keyMappingPlanIdentifier(plan.source, plan.fileName);
    auto& item = popup.menu()->addItem(title);
    item.setRepresentedObject(identifier);
    if (identifierToSelect && *identifierToSelect == identifier && selected == 0) {
      selected = static_cast<int>(index);
    }
  }
  popup.selectItemAt(selected);
  updateKeyMappingPlanButtons();
}

// Without a pop-up, a selected row or a string in that row, the model is asked with an empty
// identifier.
std::optional<ImportedKeyMappingPlan> KeyMappingPanel::selectedKeyMappingPlan() const {
  std::optional<std::string> identifier;
  if (presetPopup_) {
    if (auto* item = presetPopup_->selectedItem()) {
      if (const auto* text = std::any_cast<std::string>(&item->representedObject())) {
        identifier = *text;
      }
    }
  }
  return model().planForIdentifier(identifier);
}

// Reads the selection from the pop-up itself, so it has to run after selectItemAt. Rename and
// delete are open to the user's own plans only.
void KeyMappingPanel::updateKeyMappingPlanButtons() {
  const auto plan = selectedKeyMappingPlan();
  const bool custom = plan && plan->source == KeyMappingPlanSource::custom;
  for (const auto& button : {renamePlanButton_, deletePlanButton_}) {
    if (button) {
      button->setEnabled(custom);
    }
  }
}

// For the package com.a.b, a custom plan's file com.a.b_fight.json shows as "fight", and
// com.a.b.json, which has no name of its own, as kCustomPlanName. Plans from other sources keep
// their whole trimmed name.
std::string KeyMappingPanel::keyMappingPlanDisplayName(const ImportedKeyMappingPlan& plan) const {
  std::string name = trimmedWhiteSpaceAndNewlines(deletingPathExtension(plan.fileName));
  const auto& package = model().autoLoadedPackageName;
  if (plan.source == KeyMappingPlanSource::custom && package && !package->empty()) {
    // The file name may begin with the package as it is or with its file-safe form, so both are
    // tried.
    const std::string safe = keyMappingSafeFileName(*package);
    if (startsWith(name, *package + "_")) {
      name.erase(0, package->size() + 1);
    } else if (startsWith(name, safe + "_")) {
      name.erase(0, safe.size() + 1);
    } else if (name == *package || name == safe) {
      name = kCustomPlanName;
    }
  }
  // Also catches a name that is empty once the prefix is gone, as with com.a.b_.json.
  return name.empty() ? kCustomPlanName : name;
}

// Gives a save a package name even when no game is known: a missing or blank one becomes
// kCustomOnlyPackageName, and " com.a.b " becomes "com.a.b".
std::string KeyMappingPanel::keyMappingSavePackageName() const {
  const auto& package = model().autoLoadedPackageName;
  const std::string trimmed = package ? trimmedWhiteSpaceAndNewlines(*package) : std::string();
  return trimmed.empty() ? KeyMappingPlanStore::kCustomOnlyPackageName : trimmed;
}

}  // namespace kz
