/*
 * Builds one marker, lays it out and turns pointer events into calls to the callbacks stored in
 * it. A factory constructs the object and then runs the set-up, which creates the labels, the
 * close button and, unless the type is move, the capsule layer. Sizes are left to the layout pass,
 * which refits fonts and places the hint and close button from the current frame. A press is
 * remembered until it ends or is cancelled, and the movement in between decides whether it counts
 * as a click or a drag. Hover and conflict states share one hint label, and the conflict text
 * wins.
 */
#include "player/key_mapping_marker_view.h"

#include "platform/ui/text_metrics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kz {

namespace {

namespace ui = platform::ui;
using namespace key_mapping_colors;

constexpr const char* kMoveHint = "点击可编辑，滚轮可缩放";
constexpr const char* kTapHint = "点击可编辑";
constexpr double kDirectionLabelWidth = 22;
constexpr double kDirectionLabelHeight = 18;
constexpr double kCloseButtonSize = 18;
// How far the close disc stands out past the marker's top and right edges.
constexpr double kCloseButtonOverhang = 3;
constexpr double kHintHeight = 20;
// The hint's lower edge lies this far below the marker. As the hint is 20 high, its top 2 points
// overlap the marker.
constexpr double kHintDrop = 18;

std::shared_ptr<ui::TextField> whiteLabel(const std::string& text, ui::Font font) {
  auto label = ui::TextField::makeLabel(text);
  label->setTextColor(kWhite);
  label->setAlignment(ui::TextAlignment::center);
  label->setFont(font);
  label->setMaximumNumberOfLines(1);
  label->setSelectable(false);
  label->setDrawsBackground(false);
  return label;
}

ui::Rect centredAt(double x, double y, double width, double height) {
  return ui::Rect::make(x - width / 2, y - height / 2, width, height);
}

// The smallest rectangle that covers both.
ui::Rect enclosing(const ui::Rect& a, const ui::Rect& b) {
  const double left = std::min(a.minX(), b.minX());
  const double bottom = std::min(a.minY(), b.minY());
  return ui::Rect::make(left, bottom, std::max(a.maxX(), b.maxX()) - left, std::max(a.maxY(), b.maxY()) - bottom);
}

}  // namespace

// Set-up is a second step because it takes a weak pointer to the marker, which needs the shared
// pointer to exist already; a constructor could not do that.
std::shared_ptr<KeyMappingMarkerView> KeyMappingMarkerView::make(std::string title, KeyMappingType type,
                                                                 DirectionTitles moveKeyTitles) {
  auto marker = std::make_shared<KeyMappingMarkerView>(ui::Rect{}, std::move(title), type, std::move(moveKeyTitles));
  marker->setUp();
  return marker;
}

std::shared_ptr<KeyMappingMarkerView> KeyMappingMarkerView::make(const ui::ViewArchive& archive) {
  auto marker = std::make_shared<KeyMappingMarkerView>(archive.frame, std::string(), KeyMappingType::tap,
                                                       DirectionTitles{});
  marker->setIdentifier(archive.identifier);
  marker->setHidden(archive.hidden);
  marker->setUp();
  return marker;
}

// Only stores the values. The subviews stay null until setUp has run, and layout and hitTest use
// the close button without a null check, so create markers through make.
KeyMappingMarkerView::KeyMappingMarkerView(ui::Rect frame, std::string title, KeyMappingType type,
                                           DirectionTitles titles)
    : View(frame), type_(type), moveKeyTitles_(std::move(titles)), displayTitle_(std::move(title)) {}

void KeyMappingMarkerView::setUp() {
  setWantsLayer(true);
  layer()->setShadow(ui::Shadow{ui::Color::calibratedWhite(0, 1), 0.45, {0, -2}, 6});
  // Made for both types, so titleLabel() is not null after set-up, but only the capsule branch
  // below adds it to the view.
  titleLabel_ = whiteLabel(displayTitle_, ui::Font::system(isMove() ? 12 : 15, ui::font_weight::kBold));
  if (isMove()) {
    imageView_ = ui::ImageView::make(kDiscImageName);
    imageView_->setImageScaling(ui::ImageView::Scaling::proportionallyUpOrDown);
    addSubview(imageView_);
    addDirectionLabels();
  } else {
    capsule_ = std::make_shared<ui::Layer>();
    layer()->addSublayer(capsule_);
    addSubview(titleLabel_);
  }

  hintLabel_ = whiteLabel(isMove() ? kMoveHint : kTapHint, ui::Font::system(10, ui::font_weight::kMedium));
  hintLabel_->setHidden(true);
  hintLabel_->setWantsLayer(true);
  hintLabel_->layer()->setBackgroundColor(ui::Color::calibratedWhite(0.02, 0.78));
  hintLabel_->layer()->setCornerRadius(5);
  addSubview(hintLabel_);

  // The marker owns the button and the button owns this callback, so a strong pointer here would
  // form a cycle and the marker would never be freed.
  std::weak_ptr<KeyMappingMarkerView> weak = sharedAs<KeyMappingMarkerView>();
  closeButton_ = ui::Button::make("×", [weak](ui::Control&) {
    if (auto self = weak.lock()) {
      self->closeButtonClick();
    }
  });
  closeButton_->setHidden(true);
  closeButton_->setBordered(false);
  closeButton_->setFont(ui::Font::system(12, ui::font_weight::kBold));
  closeButton_->setContentTintColor(kWhite);
  closeButton_->setWantsLayer(true);
  closeButton_->layer()->setBackgroundColor(kSystemRed);
  closeButton_->layer()->setCornerRadius(kCloseButtonSize / 2);
  addSubview(closeButton_);
  drawCapsule();
}

void KeyMappingMarkerView::addDirectionLabels() {
  static constexpr std::pair<KeyMappingDirection, const char*> kDefaults[] = {
      {KeyMappingDirection::up, "W"},
      {KeyMappingDirection::left, "A"},
      {KeyMappingDirection::down, "S"},
      {KeyMappingDirection::right, "D"},
  };
  for (const auto& [direction, fallback] : kDefaults) {
    // The fallback is chosen per direction: with only an up title given, the others still show A,
    // S and D. A title that is present but empty is kept as it is.
    const auto found = moveKeyTitles_.find(direction);
    auto label = whiteLabel(found != moveKeyTitles_.end() ? found->second : fallback,
                            ui::Font::system(14, ui::font_weight::kBold));
    addSubview(label);
    moveKeyLabels_[direction] = std::move(label);
  }
}

// The order matters: the close button's frame has to be set before the tracking area is rebuilt,
// because the area is computed from it.
void KeyMappingMarkerView::layout() {
  View::layout();
  const double width = frame().size.width;
  const double height = frame().size.height;
  if (isMove()) {
    imageView_->setFrame(bounds());
    // Centres measured from the top-left corner at 0.18 and 0.82 of the size; the model counts y upward.
    const std::map<KeyMappingDirection, ui::Point> centres = {
        {KeyMappingDirection::up, {width / 2, 0.82 * height}},
        {KeyMappingDirection::left, {0.18 * width, height / 2}},
        {KeyMappingDirection::down, {width / 2, 0.18 * height}},
        {KeyMappingDirection::right, {0.82 * width, height / 2}},
    };
    for (const auto& [direction, label] : moveKeyLabels_) {
      const auto centre = centres.at(direction);
      // Up and down sit on the vertical axis and may use the disc's middle; left and right keep to their side.
      const bool vertical = direction == KeyMappingDirection::up || direction == KeyMappingDirection::down;
      // On a disc 100 wide, the left label is centred at 18 and may take 34, so it spans 1 to 35;
      // up and down may take 60.
      fitDirectionLabel(*label, centre, (vertical ? 0.6 : 0.34) * width);
    }
  } else {
    fitTitle();
  }
  placeHint();
  // On a marker 60 wide the button starts at 45 and ends at 63, which is 3 past the edge.
  closeButton_->setFrame(ui::Rect::make(width + kCloseButtonOverhang - kCloseButtonSize,
                                        height + kCloseButtonOverhang - kCloseButtonSize, kCloseButtonSize,
                                        kCloseButtonSize));
  drawCapsule();
  updateTrackingAreas();
}

// The hint hangs under the marker, centred; near the video's edges it moves in, and above the marker when there is
// no room below: its text is a native label, which the video's edge would not cut, so it would lie over the button
// column or the bar.
void KeyMappingMarkerView::placeHint() {
  const ui::Rect frame = this->frame();
  // Without a superview the room ends at the marker's right edge and 18 above its top, just enough
  // for a hint placed above.
  const ui::Size room = superview() ? superview()->bounds().size : ui::Size{frame.maxX(), frame.maxY() + kHintDrop};
  // The extra 16 leaves about 8 points on either side of the centred text.
  const double wanted = std::ceil(ui::measureText(hintLabel_->stringValue(), hintLabel_->font()).width + 16);
  const double hintWidth = std::min(wanted, room.width);
  // Measured from the marker's own left edge, so -minX is the video's left edge. A marker 40 wide
  // at x 10 with a hint 120 wide wants -40 and gets -10. The inner max keeps the upper bound from
  // falling below the lower one, which std::clamp requires.
  const double left = std::clamp((frame.size.width - hintWidth) / 2, -frame.minX(),
                                 std::max(-frame.minX(), room.width - frame.minX() - hintWidth));
  double bottom = -kHintDrop;
  if (frame.minY() + bottom < 0) {
    // Taken when the marker sits less than 18 above the video's bottom. A marker 30 high gets its
    // hint at 28, the same 2 point overlap as below; the second term keeps the hint under the
    // video's top edge.
    bottom = std::min(frame.size.height + kHintDrop - kHintHeight, room.height - frame.minY() - kHintHeight);
  }
  hintLabel_->setFrame(ui::Rect::make(left, bottom, hintWidth, kHintHeight));
}

// A direction's key name at the largest bold size from 14 down to 8 that fits the room: a two-key combination
// ("Shift+W") shrinks rather than becoming "…".
void KeyMappingMarkerView::fitDirectionLabel(ui::TextField& label, ui::Point centre, double maximumWidth) {
  ui::Font font = ui::Font::system(8, ui::font_weight::kBold);
  for (double size = 14; size >= 8; --size) {
    const auto candidate = ui::Font::system(size, ui::font_weight::kBold);
    if (ui::measureText(label.stringValue(), candidate).width + 4 <= maximumWidth) {
      font = candidate;
      break;
    }
  }
  label.setFont(font);
  // The minimum of 22 wins over the maximum: on a disc 50 wide, left and right have room for 17
  // but their labels are still 22 wide.
  const double width = std::max(
      kDirectionLabelWidth, std::min(std::ceil(ui::measureText(label.stringValue(), font).width + 4), maximumWidth));
  label.setFrame(centredAt(centre.x, centre.y, width, kDirectionLabelHeight));
}

void KeyMappingMarkerView::fitTitle() {
  const double width = frame().size.width;
  const double height = frame().size.height;
  // The largest bold size from 15 down to 9 whose text fits inside 3 points of margin; 8 when none does.
  ui::Font font = ui::Font::system(8, ui::font_weight::kBold);
  for (double size = 15; size >= 9; --size) {
    const auto candidate = ui::Font::system(size, ui::font_weight::kBold);
    const auto measured = ui::measureText(displayTitle_, candidate);
    // The floor of 1 keeps the limits positive while the marker is still at a zero frame or
    // smaller than its margins.
    if (measured.width <= std::max(width - 6, 1.0) && measured.height <= std::max(height - 6, 1.0)) {
      font = candidate;
      break;
    }
  }
  titleLabel_->setFont(font);
  titleLabel_->setMaximumNumberOfLines(1);
  titleLabel_->setStringValue(displayTitle_);
  // Size 15 gives 18 plus 2, so a 20 point line; in a marker 30 high it starts at 5. A lower
  // marker caps the line at its own height.
  const double lineHeight = std::min(height, std::ceil(font.pointSize * 1.2) + 2);
  titleLabel_->setFrame(ui::Rect::make(3, (height - lineHeight) / 2, std::max(width - 6, 0.0), lineHeight));
}

void KeyMappingMarkerView::drawCapsule() {
  const double height = frame().size.height;
  // The shadow follows the marker's outline: a capsule, or the disc.
  layer()->setCornerRadius(isMove() ? frame().size.width / 2 : height / 2);
  // A move marker has no capsule; the corner radius set above is all it needs.
  if (!capsule_) {
    return;
  }
  const ui::Rect inset = bounds().insetBy(2, 2);
  capsule_->setFrame(inset);
  // A marker 30 high has an inset of 26 and a radius of 13. Below 4 points the inset height would
  // be negative, hence the floor at zero.
  capsule_->setCornerRadius(std::max(inset.size.height, 0.0) / 2);
  capsule_->setBackgroundColor(ui::Color::calibratedWhite(0.04, 0.84));
  capsule_->setBorderWidth(2);
  capsule_->setBorderColor(isConflictVisible_ ? kSystemRed : kSystemBlue);
}

// Resets text and colour only; whether the hint is shown is left to the caller.
void KeyMappingMarkerView::showDefaultHint() {
  hintLabel_->setTextColor(kWhite);
  hintLabel_->setStringValue(isMove() ? kMoveHint : kTapHint);
  setNeedsLayout(true);  // the hint's width follows its text
}

// Outside a conflict the hint appears and disappears together with the close button. During one,
// only the button changes.
void KeyMappingMarkerView::setCloseButtonVisible(bool visible) {
  closeButton_->setHidden(!visible);
  if (isConflictVisible_) {
    return;  // the conflict text stays until the conflict look goes
  }
  showDefaultHint();
  hintLabel_->setHidden(!visible);
}

void KeyMappingMarkerView::setConflictVisible(bool visible, const std::string& text) {
  isConflictVisible_ = visible;
  if (visible) {
    hintLabel_->setTextColor(kSystemYellow);
    hintLabel_->setStringValue(text);
    hintLabel_->setHidden(false);
    setNeedsLayout(true);
  } else {
    showDefaultHint();
    // When the conflict ends, the hint stays if the close button is showing, now with its default
    // text.
    if (closeButton_->isHidden()) {
      hintLabel_->setHidden(true);
    }
  }
  drawCapsule();
  setNeedsDisplay(true);
}

void KeyMappingMarkerView::closeButtonClick() {
  if (closeAction) {
    closeAction();
  }
}

void KeyMappingMarkerView::updateTrackingAreas() {
  // The old area goes first, otherwise each layout would add another one and the old rectangles
  // would keep reporting.
  if (trackingArea_) {
    removeTrackingArea(*trackingArea_);
  }
  // The close disc stands out past the marker's corner: the pointer on its way onto the disc is still on the
  // marker, so the disc stays for the click.
  trackingArea_ = ui::TrackingArea{enclosing(bounds(), closeButton_->frame()),
                                   ui::kTrackingMouseEnteredAndExited | ui::kTrackingActiveAlways, this};
  addTrackingArea(*trackingArea_);
}

ui::View* KeyMappingMarkerView::hitTest(ui::Point pointInSuperview) {
  if (isHidden()) {
    return nullptr;
  }
  const ui::Point point{pointInSuperview.x - frame().origin.x, pointInSuperview.y - frame().origin.y};
  // Tested before the bounds, because part of the disc lies outside them. A hidden button is
  // skipped, so its corner belongs to the marker.
  if (!closeButton_->isHidden() && closeButton_->frame().contains(point)) {
    return closeButton_.get();
  }
  // Labels and the disc picture never take the mouse: the marker does.
  return bounds().contains(point) ? this : nullptr;
}

void KeyMappingMarkerView::mouseDown(const ui::MouseEvent& event) {
  didDrag_ = false;
  mouseDownPoint_ = convertPointFromWindow(event.locationInWindow);
  if (showCloseAction) {
    showCloseAction();
  }
}

void KeyMappingMarkerView::mouseDragged(const ui::MouseEvent& event) {
  if (!mouseDownPoint_) {
    return;
  }
  const ui::Point location = convertPointFromWindow(event.locationInWindow);
  const double distance = std::hypot(location.x - mouseDownPoint_->x, location.y - mouseDownPoint_->y);
  // Exactly 5 points is still a click: a move of 3 by 4 is ignored, while 3 by 5, about 5.8,
  // starts a drag. This keeps a slightly shaky click from moving the marker.
  if (distance <= kDragTolerance) {
    return;
  }
  didDrag_ = true;
  if (dragAction) {
    dragAction(*this, event, false);
  }
}

void KeyMappingMarkerView::mouseUp(const ui::MouseEvent& event) {
  // Once a drag has started, the release reports its end and does not open the editor, even if the
  // pointer is back where it was pressed.
  if (didDrag_) {
    if (dragAction) {
      dragAction(*this, event, true);
    }
  } else if (editAction) {
    editAction();
  }
  mouseDownPoint_.reset();
}

void KeyMappingMarkerView::mouseCancelled() {
  mouseDownPoint_.reset();
  // The flag is cleared before the callback runs, so a repeated cancel reports nothing. A press
  // that never became a drag is dropped silently.
  if (std::exchange(didDrag_, false) && dragCancelledAction) {
    dragCancelledAction();
  }
}

void KeyMappingMarkerView::mouseEntered(const ui::MouseEvent&) {
  // Set before the callback, so that code run from it already sees the new state; mouseExited
  // keeps the same order.
  isPointerInside_ = true;
  if (showCloseAction) {
    showCloseAction();
  }
}

void KeyMappingMarkerView::mouseExited(const ui::MouseEvent&) {
  isPointerInside_ = false;
  if (hideCloseAction) {
    hideCloseAction();
  }
}

// Passed on for every type, although only the move hint mentions the wheel; any check of the type
// is up to the callback.
void KeyMappingMarkerView::scrollWheel(const ui::ScrollEvent& event) {
  if (scrollAction) {
    scrollAction(*this, event);
  }
}

}  // namespace kz
