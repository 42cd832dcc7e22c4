/*
 * Builds the rows of the key-mapping side panel and hands back the few controls that are refreshed
 * later. Buttons are made by small helpers that bind a weak reference to the panel and one of its
 * member functions, so a click after the panel is gone does nothing. One function makes the rows
 * in turn, fixes their sizes against a shared content width, and appends them to the stack in a
 * single pass at the end. The status measurement stands apart: it tells how many lines and how
 * much height a text takes at that same width.
 */
#include "player/key_mapping_panel_controls.h"

#include "platform/ui/layout_constraint.h"
#include "player/key_mapping_panel.h"
#include "platform/ui/text_metrics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kz {

namespace {

namespace ui = platform::ui;
using namespace key_mapping_colors;

constexpr double kContentWidth = kKeyMappingPanelContentWidth;
constexpr double kTileWidth = 50;
constexpr double kTileHeight = 56;
constexpr double kIconButtonSize = 28;
constexpr const char* kPresetPlaceholder = kKeyMappingPresetPlaceholder;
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

using Action = void (KeyMappingPanel::*)();

// The closure holds the panel weakly, because the panel keeps some of these buttons and a strong
// reference would then keep both alive for good. Locking gives a strong reference for the length
// of the call, so the panel cannot be destroyed in the middle of its own action.
std::shared_ptr<ui::Button> makeTitledButton(const std::weak_ptr<KeyMappingPanel>& weak, const std::string& title,
                                             Action action) {
  return ui::Button::make(title, [weak, action](ui::Control&) {
    if (auto self = weak.lock()) {
      ((*self).*action)();
    }
  });
}

// The button starts disabled, and nothing in these helpers turns it on. Whoever holds the returned
// controls has to enable rename and delete once they apply.
std::shared_ptr<ui::Button> makeIconButton(const std::weak_ptr<KeyMappingPanel>& weak, const std::string& imageName,
                                           const std::string& toolTip, ui::Color tint, Action action) {
  auto button = makeTitledButton(weak, "", action);
  button->setImageName(imageName);
  button->setToolTip(toolTip);
  button->setContentTintColor(tint);
  button->setBordered(false);
  button->setBezelStyle(kBezelRegularSquare);
  button->setImagePosition(ui::Button::ImagePosition::imageOnly);
  button->setWantsLayer(true);
  button->layer()->setCornerRadius(5);
  // Black at 0.85 × 0.08 = 0.068 opacity, a faint plate that stands in for the border switched off
  // above.
  button->layer()->setBackgroundColor(ui::Color::calibratedWhite(0, 0.85 * 0.08));
  button->setEnabled(false);
  setFixedSize(*button, kIconButtonSize, kIconButtonSize);
  return button;
}

// A tile is its picture and text with a borderless, see-through button over both, so a click anywhere on it acts.
std::shared_ptr<ui::Button> makeTile(const std::weak_ptr<KeyMappingPanel>& weak, Action action) {
  auto button = makeTitledButton(weak, "", action);
  button->setEnabled(true);
  button->setBordered(false);
  button->setWantsLayer(true);
  button->layer()->setBackgroundColor(std::nullopt);
  return button;
}

// The frames are set by hand inside the fixed 50 × 56 tile. The picture is 34 square at x = (50 −
// 34) / 2 = 8 and y = 56 − 34 = 22; the caption takes y 0 to 18, which leaves a gap of 4 between
// them. A change to the tile size moves both, but the 34 is repeated in each frame and must be
// changed together.
std::shared_ptr<ui::View> makeTileView(const std::weak_ptr<KeyMappingPanel>& weak, const std::string& text,
                                       const std::string& imageName, Action action) {
  auto tile = std::make_shared<ui::View>();
  setFixedSize(*tile, kTileWidth, kTileHeight);
  auto image = ui::ImageView::make(imageName);
  image->setImageScaling(ui::ImageView::Scaling::proportionallyUpOrDown);
  image->setFrame(ui::Rect::make((kTileWidth - 34) / 2, kTileHeight - 34, 34, 34));
  auto caption = label(text, ui::Font::system(11), kSecondaryLabel);
  caption->setAlignment(ui::TextAlignment::center);
  // The text may run a little past the tile's sides rather than be cut short.
  caption->setFrame(ui::Rect::make(-8, 0, kTileWidth + 16, kTileHeight - 34 - 4));
  auto button = makeTile(weak, action);
  button->setFrame(ui::Rect::make(0, 0, kTileWidth, kTileHeight));
  button->setToolTip(text);
  tile->addSubview(image);
  tile->addSubview(caption);
  // Added last so that it lies on top; the picture or caption would otherwise take the click.
  tile->addSubview(button);
  return tile;
}

}  // namespace

// Divides the wrapped height by the height of a single line to get the count. The wrapped height
// is rounded up first, so the quotient can land slightly above a whole number, and rounding to the
// nearest absorbs that: with a line of 14.5 and a wrapped height of 43.5, 44 / 14.5 is about 3.03,
// which gives 3 lines.
WrappedText wrappedStatus(const std::string& text, const ui::Font& font) {
  // An empty status is measured as one space, so it still reports the height of a line and the
  // layout keeps its place.
  const std::string shown = text.empty() ? " " : text;
  const double wrapped = std::ceil(ui::measureWrappedText(shown, font, kContentWidth).height);
  const double line = ui::measureText(shown, font).height;
  // A line height of zero would divide by zero, so it counts as one line; the count never falls
  // below 1.
  const int lines = line > 0 ? std::max(1, static_cast<int>(std::lround(wrapped / line))) : 1;
  return {lines, wrapped};
}

// Fixes the view's size, so the stack and grid views that hold it give it that room.
void setFixedSize(ui::View& view, std::optional<double> width, std::optional<double> height) {
  // Switched off before the constraints are made, or the view's own frame would act as constraints
  // too and compete with them. A dimension passed as nullopt stays free for the container to
  // decide. Each call adds constraints and removes none, so a second call with another size leaves
  // both active.
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  if (width) {
    ui::LayoutConstraint::make(view, ui::LayoutAttribute::width, *width)->setActive(true);
  }
  if (height) {
    ui::LayoutConstraint::make(view, ui::LayoutAttribute::height, *height)->setActive(true);
  }
}

// Call it once for a stack, since it appends rows and clears nothing. The stack holds every row;
// the returned struct shares ownership of just the controls that change later.
KeyMappingPanelControls addKeyMappingPanelControls(ui::StackView& stack, std::weak_ptr<KeyMappingPanel> weak,
                                                   const std::string& statusText, bool showAppliedMarkers) {
  KeyMappingPanelControls controls;

  auto title = label("按键设置", ui::Font::system(13, ui::font_weight::kMedium), kSecondaryLabel);
  setFixedSize(*title, 80, 18);
  auto close = makeTitledButton(weak, "×", &KeyMappingPanel::closeKeyMappingPanelClick);
  close->setBezelStyle(kBezelInline);
  close->setFont(ui::Font::system(16));
  setFixedSize(*close, 24, 24);
  auto header = ui::StackView::make(ui::StackView::Orientation::horizontal, {title, close});
  header->setAlignment(ui::StackView::Alignment::center);
  // With 80 for the title and 24 for the button, the remaining 248 − 104 = 144 falls between them
  // and pushes them to opposite ends.
  header->setDistribution(ui::StackView::Distribution::equalSpacing);
  setFixedSize(*header, kContentWidth, std::nullopt);

  controls.presetPopup = ui::PopUpButton::make();
  controls.presetPopup->setAction([weak](ui::Control& sender) {
    // The sender arrives as a plain control, so its type is checked before the cast below; any
    // other kind of sender is ignored.
    if (auto self = weak.lock(); self && dynamic_cast<ui::PopUpButton*>(&sender)) {
      self->keyMappingPresetChanged(static_cast<ui::PopUpButton&>(sender));
    }
  });
  controls.presetPopup->addItemWithTitle(kPresetPlaceholder);
  setFixedSize(*controls.presetPopup, std::nullopt, 28);
  controls.renamePlanButton = makeIconButton(weak, "keymapping_edit_plan", "重命名方案", kLabel,
                                     &KeyMappingPanel::renameKeyMappingPlanClick);
  controls.deletePlanButton = makeIconButton(weak, "keymapping_delete_plan", "删除方案", kSystemRed,
                                     &KeyMappingPanel::deleteKeyMappingPlanClick);
  auto planRow = ui::StackView::make(ui::StackView::Orientation::horizontal,
                                     {controls.presetPopup, controls.renamePlanButton, controls.deletePlanButton});
  planRow->setAlignment(ui::StackView::Alignment::center);
  planRow->setSpacing(8);
  // The popup has no fixed width and takes what the icon buttons leave: 248 − 2 × 28 − 2 × 8 =
  // 176.
  planRow->setDistribution(ui::StackView::Distribution::fill);
  setFixedSize(*planRow, kContentWidth, std::nullopt);

  auto newPlan = makeTitledButton(weak, "+ 新建方案", &KeyMappingPanel::reloadRecommendedKeyMappingsClick);
  newPlan->setBezelStyle(kBezelRegularSquare);
  newPlan->setBordered(false);
  newPlan->setWantsLayer(true);
  newPlan->layer()->setBackgroundColor(ui::Color::calibratedRGB(0, 0.478, 1, 0.08));
  newPlan->setContentTintColor(kSystemBlue);
  setFixedSize(*newPlan, kContentWidth, 32);

  auto hint = label("将按键拖到屏幕对应位置：", ui::Font::system(12), kSecondaryLabel);
  setFixedSize(*hint, kContentWidth, 16);

  auto tileGrid = ui::GridView::make({{makeTileView(weak, "普通点击", "keymapping_tap", &KeyMappingPanel::addTapKeyMappingClick),
                                       makeTileView(weak, "键盘行走", "keymapping_move", &KeyMappingPanel::addMoveKeyMappingClick)}});
  tileGrid->setRowSpacing(10);
  tileGrid->setColumnSpacing(12);

  auto status = label(statusText, ui::Font::system(12), kSecondaryLabel);
  // The status label is not among the returned controls, so this identifier is the way to find it
  // again in the view tree.
  status->setIdentifier(KeyMappingPanel::kStatusLabelIdentifier);
  // Zero means no limit. The height is left open below, so the row can grow with the wrapped text.
  status->setMaximumNumberOfLines(0);
  setFixedSize(*status, kContentWidth, std::nullopt);

  controls.emptyLabel = label("暂无按键映射", ui::Font::system(13), kSecondaryLabel);
  controls.emptyLabel->setAlignment(ui::TextAlignment::center);
  setFixedSize(*controls.emptyLabel, kContentWidth, 18);

  // Built with its own closure because the toggle needs the sender, which the actions bound by the
  // shared helper do not receive.
  controls.displayCheckbox = ui::Button::makeCheckbox("在屏幕上显示按键", [weak](ui::Control& sender) {
    if (auto self = weak.lock()) {
      self->toggleKeyMappingOverlayVisible(sender);
    }
  });
  controls.displayCheckbox->setState(showAppliedMarkers ? ui::ControlState::on : ui::ControlState::off);
  controls.displayCheckbox->setFont(ui::Font::system(12));
  setFixedSize(*controls.displayCheckbox, kContentWidth, 20);

  auto restore = makeTitledButton(weak, "还原", &KeyMappingPanel::clearKeyMappingsClick);
  restore->setBezelStyle(ui::Button::kBezelRounded);
  setFixedSize(*restore, std::nullopt, 28);
  auto save = makeTitledButton(weak, "保存", &KeyMappingPanel::saveKeyMappingsClick);
  save->setBezelStyle(ui::Button::kBezelRounded);
  save->setContentTintColor(kSystemBlue);
  setFixedSize(*save, std::nullopt, 28);
  auto bottomRow = ui::StackView::make(ui::StackView::Orientation::horizontal, {restore, save});
  bottomRow->setAlignment(ui::StackView::Alignment::center);
  // Neither button has a fixed width, so each gets (248 − 12) / 2 = 118.
  bottomRow->setDistribution(ui::StackView::Distribution::fillEqually);
  bottomRow->setSpacing(12);
  setFixedSize(*bottomRow, kContentWidth, std::nullopt);

  // This list sets the order on screen. A row made above but left out here is never shown.
  for (const auto& view : std::vector<std::shared_ptr<ui::View>>{header, planRow, newPlan, hint, tileGrid, status,
                                                                 controls.emptyLabel, controls.displayCheckbox, bottomRow}) {
    stack.addArrangedSubview(view);
  }
  return controls;
}

}  // namespace kz
