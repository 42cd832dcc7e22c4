#include "player/key_mapping_panel.h"

#include "player/key_mapping_marker_layer.h"
#include "player/key_mapping_panel_controls.h"

#include "keymapping/key_mapping_names.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <any>
#include <cctype>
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
constexpr const char* kCustomPlanName = "自定义方案";

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool isUuidText(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t index = 0; index < text.size(); ++index) {
    const bool hyphen = index == 8 || index == 13 || index == 18 || index == 23;
    const auto c = static_cast<unsigned char>(text[index]);
    if (hyphen ? c != '-' : !std::isxdigit(c)) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<KeyMappingPanel> KeyMappingPanel::make(Collaborators collaborators) {
  return std::make_shared<KeyMappingPanel>(std::move(collaborators));
}

KeyMappingPanel::KeyMappingPanel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      markerLayer_(std::make_unique<KeyMappingMarkerLayer>(*this, collaborators_)) {}

KeyMappingPanel::~KeyMappingPanel() = default;

// ---- The marker layer's share ----

double KeyMappingPanel::keyMappingMarkerWidth(const KeyMappingItem& item) {
  return KeyMappingMarkerLayer::keyMappingMarkerWidth(item);
}
double KeyMappingPanel::keyMappingMarkerHeight(const KeyMappingItem& item) {
  return KeyMappingMarkerLayer::keyMappingMarkerHeight(item);
}
std::vector<std::shared_ptr<KeyMappingMarkerView>> KeyMappingPanel::markers() const { return markerLayer_->markers(); }
std::shared_ptr<KeyMappingMarkerView> KeyMappingPanel::markerFor(const std::string& mappingID) const {
  return markerLayer_->markerFor(mappingID);
}
void KeyMappingPanel::keepOverlayAbovePlayer() { markerLayer_->keepOverlayAbovePlayer(); }
void KeyMappingPanel::setVideoCovered(bool covered) {
  isVideoCovered_ = covered;
  if (!covered) {
    markerLayer_->keepOverlayAbovePlayer();
  }
  markerLayer_->showOverlay(isKeyMappingPanelVisible_ || shouldShowAppliedKeyMappingOverlay_);
}
void KeyMappingPanel::showKeyMappingEditPopover(const KeyMappingItem& item, KeyMappingMarkerView& marker) {
  markerLayer_->showKeyMappingEditPopover(item, marker);
}
void KeyMappingPanel::scheduleKeyMappingOverlayRefresh() { markerLayer_->scheduleKeyMappingOverlayRefresh(); }
const std::shared_ptr<ui::Popover>& KeyMappingPanel::keyMappingEditPopover() const {
  return markerLayer_->editPopover();
}

void KeyMappingPanel::pinEdges(ui::View& view, ui::View& to) {
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({
      LayoutConstraint::make(view, LayoutAttribute::left, to, LayoutAttribute::left),
      LayoutConstraint::make(view, LayoutAttribute::right, to, LayoutAttribute::right),
      LayoutConstraint::make(view, LayoutAttribute::top, to, LayoutAttribute::top),
      LayoutConstraint::make(view, LayoutAttribute::bottom, to, LayoutAttribute::bottom),
  });
}

ui::Window* KeyMappingPanel::window() const {
  return collaborators_.panelView ? collaborators_.panelView->window() : nullptr;
}

void KeyMappingPanel::releaseInput() {
  if (collaborators_.releaseKeyMappingInput) {
    collaborators_.releaseKeyMappingInput();
  }
}

void KeyMappingPanel::setKeyMappingPanelVisible(bool visible) {
  if (isKeyMappingPanelVisible_ == visible) {
    return;
  }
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
    frame.size.width += visible ? kPanelWidth : -kPanelWidth;
    window->setFrame(ui::constrainFrameToScreen(frame, window->screen()), true, false);
  }
  if (collaborators_.updateWindowMinSize) {
    collaborators_.updateWindowMinSize();
  }
}

void KeyMappingPanel::teardownKeyMappingPanel() {
  model().cancelKeyCapture();
  releaseInput();
  if (collaborators_.panelView) {
    const auto subviews = collaborators_.panelView->subviews();
    for (const auto& subview : subviews) {
      subview->removeFromSuperview();
    }
  }
  listStackView_.reset();
  scrollView_.reset();
  emptyLabel_.reset();
  presetPopup_.reset();
  renamePlanButton_.reset();
  deletePlanButton_.reset();
  displayCheckbox_.reset();
  markerLayer_->refreshKeyMappingMarkers();
}

void KeyMappingPanel::ensureKeyMappingOverlayContainer() {
  if (overlay_) {
    return;
  }
  overlay_ = std::make_shared<KeyMappingOverlayView>();
  overlay_->setWantsLayer(true);
  overlay_->layer()->setBackgroundColor(std::nullopt);
  // Markers belong to the video: a disc larger than the picture or a marker at its edge is cut at the video's
  // edge, never drawn over the button column or the title bar.
  overlay_->layer()->setMasksToBounds(true);
  overlay_->setHidden(true);
  std::weak_ptr<KeyMappingPanel> weak = weak_from_this();
  overlay_->setOnSizeChange([weak] {
    if (auto self = weak.lock()) {
      self->scheduleKeyMappingOverlayRefresh();
    }
  });
}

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
  ensureKeyMappingOverlayContainer();
  auto document = std::make_shared<KeyMappingPanelDocumentView>();
  document->setTranslatesAutoresizingMaskIntoConstraints(false);
  listStackView_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::vertical);
  auto& stack = *listStackView_;
  stack.setTranslatesAutoresizingMaskIntoConstraints(false);
  stack.setSpacing(12);
  stack.setAlignment(ui::StackView::Alignment::leading);
  stack.setEdgeInsets(ui::EdgeInsets{14, 16, 16, 16});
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
  if (auto& mainView = collaborators_.mainView; mainView && overlay_->superview() == nullptr) {
    mainView->addSubview(overlay_);
    // Markers are placed from the overlay's size: it covers the video at once, not only after the next layout.
    overlay_->setFrame(mainView->bounds());
    pinEdges(*overlay_, *mainView);
  }
  // A player view put in while the panel was closed may lie over the markers.
  markerLayer_->keepOverlayAbovePlayer();
  pinEdges(*scrollView, panel);
  auto documentTop = LayoutConstraint::make(*document, LayoutAttribute::top, *scrollView, LayoutAttribute::top);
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

void KeyMappingPanel::refreshKeyMappingPanel() {
  if (!listStackView_) {
    return;
  }
  if (auto status = statusLabel()) {
    const std::string& text = model().keyMappingStatusText;
    status->setStringValue(text);
    status->setHidden(text.empty());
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
  if (scrollView_) {
    scrollView_->setContentHeight(listStackView_->fittingSize().height);
  }
  markerLayer_->refreshKeyMappingMarkers();
}

void KeyMappingPanel::refreshKeyMappingPresetPopup(const std::optional<std::string>& identifierToSelect) {
  if (!presetPopup_) {
    return;
  }
  auto& popup = *presetPopup_;
  popup.removeAllItems();
  const auto& plans = model().matchingPlans;
  if (plans.empty()) {
    popup.addItemWithTitle(kPresetPlaceholder);
    popup.selectItemAt(0);
    popup.setEnabled(false);
    updateKeyMappingPlanButtons();
    return;
  }
  popup.setEnabled(true);
  int selected = 0;
  for (std::size_t index = 0; index < plans.size(); ++index) {
    const auto& plan = plans[index];
    const std::string title =
        ui::textFittingWidth(keyMappingPlanDisplayName(plan),
                             plan.source == KeyMappingPlanSource::custom ? kCustomSuffix : "", popup.font(),
                             kKeyMappingPresetTitleRoom);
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

void KeyMappingPanel::updateKeyMappingPlanButtons() {
  const auto plan = selectedKeyMappingPlan();
  const bool custom = plan && plan->source == KeyMappingPlanSource::custom;
  for (const auto& button : {renamePlanButton_, deletePlanButton_}) {
    if (button) {
      button->setEnabled(custom);
    }
  }
}

std::string KeyMappingPanel::keyMappingPlanDisplayName(const ImportedKeyMappingPlan& plan) const {
  std::string name = trimmedWhiteSpaceAndNewlines(deletingPathExtension(plan.fileName));
  const auto& package = model().autoLoadedPackageName;
  if (plan.source == KeyMappingPlanSource::custom && package && !package->empty()) {
    const std::string safe = keyMappingSafeFileName(*package);
    if (startsWith(name, *package + "_")) {
      name.erase(0, package->size() + 1);
    } else if (startsWith(name, safe + "_")) {
      name.erase(0, safe.size() + 1);
    } else if (name == *package || name == safe) {
      name = kCustomPlanName;
    }
  }
  return name.empty() ? kCustomPlanName : name;
}

std::string KeyMappingPanel::keyMappingSavePackageName() const {
  const auto& package = model().autoLoadedPackageName;
  const std::string trimmed = package ? trimmedWhiteSpaceAndNewlines(*package) : std::string();
  return trimmed.empty() ? KeyMappingPlanStore::kCustomOnlyPackageName : trimmed;
}

}  // namespace kz
