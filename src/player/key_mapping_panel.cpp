#include "player/key_mapping_panel.h"

#include "keymapping/key_mapping_names.h"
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

constexpr double kContentWidth = 248;
constexpr double kTileWidth = 50;
constexpr double kTileHeight = 56;
constexpr double kIconButtonSize = 28;
constexpr const char* kPresetPlaceholder = "预设方案";
constexpr const char* kCustomSuffix = "（自定义）";
constexpr const char* kCustomPlanName = "自定义方案";
constexpr int kBezelRegularSquare = 2;
constexpr int kBezelInline = 15;

std::shared_ptr<ui::TextField> label(const std::string& text, ui::Font font, ui::Color color) {
  auto field = ui::TextField::makeLabel(text);
  field->setFont(font);
  field->setTextColor(color);
  field->setDrawsBackground(false);
  field->setSelectable(false);
  return field;
}

// Fixes the view's size, so the stack and grid views that hold it give it that room.
void setSize(ui::View& view, std::optional<double> width, std::optional<double> height) {
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  if (width) {
    LayoutConstraint::make(view, LayoutAttribute::width, *width)->setActive(true);
  }
  if (height) {
    LayoutConstraint::make(view, LayoutAttribute::height, *height)->setActive(true);
  }
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The height of the status text in its 248-point column, a line for every full width it needs.
double statusHeight(const std::string& text, const ui::Font& font) {
  const auto size = ui::measureText(text, font);
  const double lines = std::max(1.0, std::ceil(size.width / kContentWidth));
  return lines * std::ceil(size.height);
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

KeyMappingPanel::KeyMappingPanel(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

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
    if (overlay_) {
      overlay_->setHidden(false);
    }
  } else {
    teardownKeyMappingPanel();
    if (collaborators_.panelView) {
      collaborators_.panelView->setHidden(true);
    }
  }
  // The panel adds to the window instead of taking room from the video.
  if (ui::Window* window = this->window()) {
    ui::Rect frame = window->frame();
    frame.size.width += visible ? kPanelWidth : -kPanelWidth;
    window->setFrame(frame, true, false);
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
  emptyLabel_.reset();
  presetPopup_.reset();
  renamePlanButton_.reset();
  deletePlanButton_.reset();
  displayCheckbox_.reset();
  refreshKeyMappingMarkers();
}

void KeyMappingPanel::ensureKeyMappingOverlayContainer() {
  if (overlay_) {
    return;
  }
  overlay_ = std::make_shared<KeyMappingOverlayView>();
  overlay_->setWantsLayer(true);
  overlay_->layer()->setBackgroundColor(std::nullopt);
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
  // The list needs no scrolling at the window's heights: a plain view stands for the scroll view's frame.
  auto scrollView = std::make_shared<ui::View>();
  ensureKeyMappingOverlayContainer();
  auto document = std::make_shared<KeyMappingPanelDocumentView>();
  document->setTranslatesAutoresizingMaskIntoConstraints(false);
  listStackView_ = std::make_shared<ui::StackView>(ui::StackView::Orientation::vertical);
  auto& stack = *listStackView_;
  stack.setTranslatesAutoresizingMaskIntoConstraints(false);
  stack.setSpacing(12);
  stack.setAlignment(ui::StackView::Alignment::leading);
  stack.setEdgeInsets(ui::EdgeInsets{14, 16, 16, 16});
  buildPanelViews();

  document->addSubview(listStackView_);
  scrollView->addSubview(document);
  panel.addSubview(scrollView);
  if (auto& mainView = collaborators_.mainView; mainView && overlay_->superview() == nullptr) {
    mainView->addSubview(overlay_);
    // Markers are placed from the overlay's size: it covers the video at once, not only after the next layout.
    overlay_->setFrame(mainView->bounds());
    pinEdges(*overlay_, *mainView);
  }
  pinEdges(*scrollView, panel);
  pinEdges(*document, *scrollView);
  LayoutConstraint::activate({
      LayoutConstraint::make(stack, LayoutAttribute::top, *document, LayoutAttribute::top),
      LayoutConstraint::make(stack, LayoutAttribute::left, *document, LayoutAttribute::left),
      LayoutConstraint::make(stack, LayoutAttribute::right, *document, LayoutAttribute::right),
      LayoutConstraint::make(stack, LayoutAttribute::bottom, *document, LayoutAttribute::bottom),
      LayoutConstraint::make(stack, LayoutAttribute::width, kPanelWidth),
  });
  refreshKeyMappingPresetPopup(model().selectedPlanIdentifier);
  refreshKeyMappingPanel();
}

std::shared_ptr<ui::Button> KeyMappingPanel::makeTitledButton(const std::string& title,
                                                              void (KeyMappingPanel::*action)()) {
  std::weak_ptr<KeyMappingPanel> weak = weak_from_this();
  return ui::Button::make(title, [weak, action](ui::Control&) {
    if (auto self = weak.lock()) {
      ((*self).*action)();
    }
  });
}

std::shared_ptr<ui::Button> KeyMappingPanel::makeIconButton(const std::string& imageName, const std::string& toolTip,
                                                            ui::Color tint, void (KeyMappingPanel::*action)()) {
  auto button = makeTitledButton("", action);
  button->setImageName(imageName);
  button->setToolTip(toolTip);
  button->setContentTintColor(tint);
  button->setBordered(false);
  button->setBezelStyle(kBezelRegularSquare);
  button->setImagePosition(ui::Button::ImagePosition::imageOnly);
  button->setWantsLayer(true);
  button->layer()->setCornerRadius(5);
  button->layer()->setBackgroundColor(ui::Color::calibratedWhite(0, 0.85 * 0.08));
  button->setEnabled(false);
  setSize(*button, kIconButtonSize, kIconButtonSize);
  return button;
}

// A tile is its picture and text with a borderless, see-through button over both, so a click anywhere on it acts.
std::shared_ptr<ui::Button> KeyMappingPanel::makeTile(const std::string& /*text*/, const std::string& /*imageName*/,
                                                      void (KeyMappingPanel::*action)()) {
  auto button = makeTitledButton("", action);
  button->setEnabled(true);
  button->setBordered(false);
  button->setWantsLayer(true);
  button->layer()->setBackgroundColor(std::nullopt);
  return button;
}

void KeyMappingPanel::buildPanelViews() {
  std::weak_ptr<KeyMappingPanel> weak = weak_from_this();
  auto& stack = *listStackView_;

  auto title = label("按键设置", ui::Font::system(13, ui::font_weight::kMedium), kSecondaryLabel);
  setSize(*title, 80, 18);
  auto close = makeTitledButton("×", &KeyMappingPanel::closeKeyMappingPanelClick);
  close->setBezelStyle(kBezelInline);
  close->setFont(ui::Font::system(16));
  setSize(*close, 24, 24);
  auto header = ui::StackView::make(ui::StackView::Orientation::horizontal, {title, close});
  header->setAlignment(ui::StackView::Alignment::center);
  header->setDistribution(ui::StackView::Distribution::equalSpacing);
  setSize(*header, kContentWidth, std::nullopt);

  presetPopup_ = ui::PopUpButton::make();
  presetPopup_->setAction([weak](ui::Control& sender) {
    if (auto self = weak.lock(); self && dynamic_cast<ui::PopUpButton*>(&sender)) {
      self->keyMappingPresetChanged(static_cast<ui::PopUpButton&>(sender));
    }
  });
  presetPopup_->addItemWithTitle(kPresetPlaceholder);
  setSize(*presetPopup_, std::nullopt, 28);
  renamePlanButton_ = makeIconButton("keymapping_edit_plan", "重命名方案", kLabel,
                                     &KeyMappingPanel::renameKeyMappingPlanClick);
  deletePlanButton_ = makeIconButton("keymapping_delete_plan", "删除方案", kSystemRed,
                                     &KeyMappingPanel::deleteKeyMappingPlanClick);
  auto planRow = ui::StackView::make(ui::StackView::Orientation::horizontal,
                                     {presetPopup_, renamePlanButton_, deletePlanButton_});
  planRow->setAlignment(ui::StackView::Alignment::center);
  planRow->setSpacing(8);
  planRow->setDistribution(ui::StackView::Distribution::fill);
  setSize(*planRow, kContentWidth, std::nullopt);

  auto newPlan = makeTitledButton("+ 新建方案", &KeyMappingPanel::reloadRecommendedKeyMappingsClick);
  newPlan->setBezelStyle(kBezelRegularSquare);
  newPlan->setBordered(false);
  newPlan->setWantsLayer(true);
  newPlan->layer()->setBackgroundColor(ui::Color::calibratedRGB(0, 0.478, 1, 0.08));
  newPlan->setContentTintColor(kSystemBlue);
  setSize(*newPlan, kContentWidth, 32);

  auto hint = label("将按键拖到屏幕对应位置：", ui::Font::system(12), kSecondaryLabel);
  setSize(*hint, kContentWidth, 16);

  auto tileGrid = ui::GridView::make({{makeTileView("普通点击", "keymapping_tap", &KeyMappingPanel::addTapKeyMappingClick),
                                       makeTileView("键盘行走", "keymapping_move", &KeyMappingPanel::addMoveKeyMappingClick)}});
  tileGrid->setRowSpacing(10);
  tileGrid->setColumnSpacing(12);

  auto status = label(model().keyMappingStatusText, ui::Font::system(12), kSecondaryLabel);
  status->setIdentifier(kStatusLabelIdentifier);
  status->setMaximumNumberOfLines(0);
  setSize(*status, kContentWidth, std::nullopt);

  emptyLabel_ = label("暂无按键映射", ui::Font::system(13), kSecondaryLabel);
  emptyLabel_->setAlignment(ui::TextAlignment::center);
  setSize(*emptyLabel_, kContentWidth, 18);

  displayCheckbox_ = ui::Button::makeCheckbox("在屏幕上显示按键", [weak](ui::Control& sender) {
    if (auto self = weak.lock()) {
      self->toggleKeyMappingOverlayVisible(sender);
    }
  });
  displayCheckbox_->setState(shouldShowAppliedKeyMappingOverlay_ ? ui::ControlState::on : ui::ControlState::off);
  displayCheckbox_->setFont(ui::Font::system(12));
  setSize(*displayCheckbox_, kContentWidth, 20);

  auto restore = makeTitledButton("还原", &KeyMappingPanel::clearKeyMappingsClick);
  restore->setBezelStyle(ui::Button::kBezelRounded);
  setSize(*restore, std::nullopt, 28);
  auto save = makeTitledButton("保存", &KeyMappingPanel::saveKeyMappingsClick);
  save->setBezelStyle(ui::Button::kBezelRounded);
  save->setContentTintColor(kSystemBlue);
  setSize(*save, std::nullopt, 28);
  auto bottomRow = ui::StackView::make(ui::StackView::Orientation::horizontal, {restore, save});
  bottomRow->setAlignment(ui::StackView::Alignment::center);
  bottomRow->setDistribution(ui::StackView::Distribution::fillEqually);
  bottomRow->setSpacing(12);
  setSize(*bottomRow, kContentWidth, std::nullopt);

  for (const auto& view : std::vector<std::shared_ptr<ui::View>>{header, planRow, newPlan, hint, tileGrid, status,
                                                                 emptyLabel_, displayCheckbox_, bottomRow}) {
    stack.addArrangedSubview(view);
  }
}

std::shared_ptr<ui::View> KeyMappingPanel::makeTileView(const std::string& text, const std::string& imageName,
                                                        void (KeyMappingPanel::*action)()) {
  auto tile = std::make_shared<ui::View>();
  setSize(*tile, kTileWidth, kTileHeight);
  auto image = ui::ImageView::make(imageName);
  image->setImageScaling(ui::ImageView::Scaling::proportionallyUpOrDown);
  image->setFrame(ui::Rect::make((kTileWidth - 34) / 2, kTileHeight - 34, 34, 34));
  auto caption = label(text, ui::Font::system(11), kSecondaryLabel);
  caption->setAlignment(ui::TextAlignment::center);
  // The text may run a little past the tile's sides rather than be cut short.
  caption->setFrame(ui::Rect::make(-8, 0, kTileWidth + 16, kTileHeight - 34 - 4));
  auto button = makeTile(text, imageName, action);
  button->setFrame(ui::Rect::make(0, 0, kTileWidth, kTileHeight));
  button->setToolTip(text);
  tile->addSubview(image);
  tile->addSubview(caption);
  tile->addSubview(button);
  return tile;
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
    setSize(*status, std::nullopt, statusHeight(text, status->font()));
  }
  if (emptyLabel_) {
    emptyLabel_->setHidden(!model().keyMappings.empty());
  }
  listStackView_->setNeedsLayout(true);
  refreshKeyMappingMarkers();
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
    std::string title = keyMappingPlanDisplayName(plan);
    if (plan.source == KeyMappingPlanSource::custom) {
      title += kCustomSuffix;
    }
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
