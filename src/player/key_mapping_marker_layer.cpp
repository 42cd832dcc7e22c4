/*
 * Draws the key mappings as markers on an overlay above the video and turns pointer input on them
 * into changes of the view model. refreshKeyMappingMarkers is the centre: it throws the markers
 * away and builds them again from the model, so no state may live in a marker alone. Dragging and
 * scrolling write to the model directly and then tell the owner, while clicks are handed to the
 * owner. The owner is held weakly, and callbacks that use the layer lock it first. The overlay has
 * to exist before markers can be built, and its size decides where they go.
 */
#include "player/key_mapping_marker_layer.h"

#include "platform/ui/stack_view.h"
#include "platform/ui/text_metrics.h"
#include "platform/uuid.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

namespace kz {

namespace {

namespace ui = platform::ui;
using namespace key_mapping_colors;
using ui::LayoutAttribute;
using ui::LayoutConstraint;

constexpr double kTapMarkerHeight = 42;
constexpr double kDefaultDiscSize = 200;
// These two bound the drawn disc in points; the radius limits below bound the value that scrolling
// stores in the model. The two ranges work independently.
constexpr double kMinimumDiscSize = 96;
constexpr double kMaximumDiscSize = 260;
constexpr double kMinimumRadius = 0.06;
constexpr double kMaximumRadius = 0.2;
constexpr double kRadiusStep = 0.01;
// The direction pop-over: key caps in a 3 x 3 grid under the action's name.
constexpr double kDirectionButtonSide = 42;
constexpr double kPopoverInset = 12;
constexpr double kPopoverSpacing = 10;
constexpr double kPopoverGridSpacing = 6;
constexpr double kPopoverTitleHeight = 18;
constexpr double kPopoverMinimumWidth = 170;
constexpr double kPopoverMaximumTitleWidth = 320;

// Keeps a share of the video within 0 to 1: a pointer 8 points past the right edge of an 800 point
// overlay gives 1.01 and is stored as 1.
double clampUnit(double value) {
  if (value <= 0) {
    return 0;
  }
  return value > 1 ? 1 : value;
}

std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string pointText(const std::optional<ui::Point>& point) {
  return point ? "(" + oneDecimal(point->x) + "," + oneDecimal(point->y) + ")" : "nil";
}

template <typename T>
std::string valueText(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "nil";
}

// The order of the directions is fixed, so log lines of different mappings can be compared. A
// direction without a binding is still listed, with nil for its name and both key codes.
std::string directionsText(const KeyMappingItem& item) {
  if (item.type != KeyMappingType::move) {
    return "-";
  }
  std::string text;
  for (const auto direction : {KeyMappingDirection::up, KeyMappingDirection::left, KeyMappingDirection::down,
                               KeyMappingDirection::right}) {
    const auto found = item.directionBindings.find(direction);
    const KeyMappingKeyBinding* binding = found != item.directionBindings.end() ? &found->second : nullptr;
    if (!text.empty()) {
      text += ",";
    }
    text += std::string(keyMappingDirectionText(direction)) + ":" + (binding ? binding->displayName : "nil") +
            "(mac:" + (binding ? valueText(binding->keyCode) : "nil") +
            ",win:" + (binding ? valueText(binding->windowsKey) : "nil") + ")";
  }
  return text;
}

// Returns a reference into the slot, so the slot must outlive its use. The lambda's explicit
// return type matters: without it the ID would be copied and the reference would point to a
// temporary.
const std::string& slotMappingID(const KeyMappingSlot& slot) {
  return std::visit([](const auto& value) -> const std::string& { return value.mappingID; }, slot.value);
}

// The constraint that places the marker's edge against the overlay.
LayoutConstraint* edgeConstraint(ui::View& marker, LayoutAttribute attribute) {
  for (const auto& constraint : marker.constraints()) {
    // Constraints with a second item tie the marker to another view; the marker's own width and
    // height have none.
    if (constraint->firstAttribute() == attribute && constraint->secondItem() != nullptr) {
      return constraint.get();
    }
  }
  return nullptr;
}

// A key cap as wide as its key's name, two-key combinations included, and never narrower than it is high.
double directionButtonWidth(const ui::Button& button) {
  // A name 20.3 points wide needs 37 with its padding and gets the minimum of 42; one 50.2 points
  // wide gets 67.
  return std::max(kDirectionButtonSide, std::ceil(ui::measureText(button.title(), button.font()).width + 16));
}

// A direction without a binding shows the given character in place of a key name.
std::shared_ptr<ui::Button> directionButton(const KeyMappingItem& item, KeyMappingDirection direction,
                                            const char* character) {
  const auto found = item.directionBindings.find(direction);
  auto button = ui::Button::make(found != item.directionBindings.end() ? found->second.displayName : character);
  // directionKeyClicked receives only the pressed button, so the identifier carries both the
  // mapping and the direction.
  button->setIdentifier(item.id + "|" + keyMappingDirectionText(direction));
  button->setToolTip(std::string(character) + "方向");
  button->setBordered(false);
  button->setFont(ui::Font::system(15, ui::font_weight::kBold));
  button->setContentTintColor(kWhite);
  button->setWantsLayer(true);
  auto& layer = *button->layer();
  layer.setBackgroundColor(ui::Color::calibratedWhite(0.16, 1));
  layer.setCornerRadius(14);
  layer.setBorderWidth(2);
  layer.setBorderColor(kSystemBlue);
  // Measured only now because the width depends on the title and the font set above.
  const double width = directionButtonWidth(*button);
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({LayoutConstraint::make(*button, LayoutAttribute::width, width),
                              LayoutConstraint::make(*button, LayoutAttribute::height, kDirectionButtonSide)});
  return button;
}

// Makes a new view at each call, since one view cannot fill several cells of the grid.
std::shared_ptr<ui::View> emptyCell() { return std::make_shared<ui::View>(); }

// A marker's frame (left and top from the video's top-left corner) centred on its point as far as the video allows:
// at an edge it moves in, and a disc larger than the video shrinks to it, so no part of it (its key names and its
// close disc, which are native controls, included) lies over the button column or the title bar.
ui::Rect markerFrameInsideVideo(ui::Point centre, double width, double height, bool round, ui::Size video) {
  constexpr double kCloseOverhang = 3;  // the close disc stands out at the top right
  // The shorter side of the video limits a disc, so that it stays round: in a 120 x 100 video a
  // disc of 200 becomes 97 x 97.
  const double room = std::max(0.0, std::min(video.width, video.height) - kCloseOverhang);
  if (round) {
    width = height = std::min(width, room);
  } else {
    width = std::min(width, std::max(0.0, video.width - kCloseOverhang));
    height = std::min(height, room);
  }
  // In an 800 x 450 video, a disc of 200 centred on (50, 440) would start at (-50, 340) and is
  // moved to (0, 250). The inner max calls keep the upper bound from falling below the lower one,
  // which std::clamp requires, even when the video is smaller than the marker.
  const double left = std::clamp(centre.x - width / 2, 0.0, std::max(0.0, video.width - width - kCloseOverhang));
  const double top = std::clamp(centre.y - height / 2, kCloseOverhang, std::max(kCloseOverhang, video.height - height));
  return ui::Rect::make(left, top, width, height);
}

}  // namespace

KeyMappingMarkerLayer::KeyMappingMarkerLayer(Collaborators collaborators) : c_(std::move(collaborators)) {}

// An owner that is gone counts as not editing.
bool KeyMappingMarkerLayer::isEditing() const {
  const auto owner = c_.owner.lock();
  return owner && owner->isEditingMarkers();
}

bool KeyMappingMarkerLayer::showsAppliedMarkers() const {
  const auto owner = c_.owner.lock();
  return owner && owner->showsAppliedMarkers();
}

// Creates the overlay at the first call and returns the same one afterwards. It starts hidden;
// showOverlay decides later whether it is seen.
const std::shared_ptr<KeyMappingOverlayView>& KeyMappingMarkerLayer::ensureOverlay() {
  if (overlay_) {
    return overlay_;
  }
  overlay_ = std::make_shared<KeyMappingOverlayView>();
  overlay_->setWantsLayer(true);
  overlay_->layer()->setBackgroundColor(std::nullopt);
  // Markers belong to the video: a disc larger than the picture or a marker at its edge is cut at the video's
  // edge, never drawn over the button column or the title bar.
  overlay_->layer()->setMasksToBounds(true);
  overlay_->setHidden(true);
  // The superview holds the overlay too, so it may outlive this layer. The owner is locked before
  // the captured this is used.
  overlay_->setOnSizeChange([this, owner = c_.owner] {
    if (const auto hold = owner.lock()) {
      scheduleKeyMappingOverlayRefresh();
    }
  });
  return overlay_;
}

void KeyMappingMarkerLayer::attachOverlayToVideo() {
  const auto& overlay = ensureOverlay();
  // An overlay that already has a superview is not added or pinned again, so repeated calls do not
  // pile up constraints.
  if (const auto& mainView = c_.mainView; mainView && overlay->superview() == nullptr) {
    mainView->addSubview(overlay);
    // Markers are placed from the overlay's size: it covers the video at once, not only after the next layout.
    overlay->setFrame(mainView->bounds());
    pinEdges(*overlay, *mainView);
  }
  // A player view put in while the editor was closed may lie over the markers.
  keepOverlayAbovePlayer();
}

// Changes only the visibility and the stacking; the markers are not rebuilt. The flag is stored
// before showOverlay runs because that method reads it.
void KeyMappingMarkerLayer::setVideoCovered(bool covered) {
  isVideoCovered_ = covered;
  if (!covered) {
    keepOverlayAbovePlayer();
  }
  showOverlay(isEditing() || showsAppliedMarkers());
}

void KeyMappingMarkerLayer::closeEditPopover() {
  if (editPopover_) {
    editPopover_->close();
  }
}

// The popover is closed before it is let go, so it does not stay on screen without a reference
// here to close it.
void KeyMappingMarkerLayer::discardEditPopover() {
  closeEditPopover();
  editPopover_.reset();
}

double KeyMappingMarkerLayer::keyMappingMarkerHeight(const KeyMappingItem& item) {
  if (item.type != KeyMappingType::move) {
    return kTapMarkerHeight;
  }
  // The disc grows in proportion to the radius: a quarter above the default radius gives 250
  // points. Half above it would give 300 and is cut to 260, and a quarter of it would give 50 and
  // is raised to 96.
  const double size = item.moveRadius ? kDefaultDiscSize * *item.moveRadius / kDefaultMoveRadius : kDefaultDiscSize;
  return std::clamp(size, kMinimumDiscSize, kMaximumDiscSize);
}

double KeyMappingMarkerLayer::keyMappingMarkerWidth(const KeyMappingItem& item) {
  // A move marker is a disc, so its width is its height.
  if (item.type == KeyMappingType::move) {
    return keyMappingMarkerHeight(item);
  }
  const auto text = ui::measureText(keyDisplayText(item), ui::Font::system(15, ui::font_weight::kBold));
  // A key name 30.4 points wide gives a marker of 49; a short one of 10 gets the minimum of 42,
  // which makes it square.
  return std::clamp(std::ceil(text.width + 18), 42.0, 92.0);
}

// Reads the overlay's bounds without a check, so it may be called only once the overlay exists.
void KeyMappingMarkerLayer::logKeyMappingMarker(const KeyMappingItem& item, const KeyMappingViewPoints& points,
                                                ui::Point finalCentre) const {
  const ui::Size bounds = overlay_->bounds().size;
  // The clamped field compares the centre before and after the marker was moved inside the video.
  // A shift of up to half a point does not count; one of 3 across and 4 down is a distance of 5
  // and reads true.
  const std::string line =
      "[KEYMAPPING] id=" + item.id + " type=" + keyMappingTypeText(item.type) + " key=" + keyDisplayText(item) +
      " macKeyCode=" + valueText(item.keyCode) + " windowsKey=" + valueText(item.windowsKey) +
      " secondWindowsKey=" + valueText(item.secondWindowsKey) + " directions=" + directionsText(item) +
      " viewNormalizedLeftTop=" + pointText(ui::Point{item.normalizedPoint.x, item.normalizedPoint.y}) +
      " rawTouch=" + pointText(points.touchViewPoint) + " playerPoint=" + pointText(points.playerViewPoint) +
      " mainViewPoint=" + pointText(points.mainViewPoint) + " overlayUnclamped=" + pointText(points.viewPoint) +
      " overlayFinal=" + pointText(finalCentre) + " overlayBounds=" + oneDecimal(bounds.width) + "x" +
      oneDecimal(bounds.height) + " clamped=" +
      (std::hypot(finalCentre.x - points.viewPoint.x, finalCentre.y - points.viewPoint.y) > 0.5 ? "true" : "false") +
      " description=" + (item.actionDescription ? *item.actionDescription : "-");
  if (c_.printLine) {
    c_.printLine(line);
  }
}

// The overlay's subviews are the only record of the markers, so there is no second list to keep in
// step. The result is a new vector of shared pointers, and callers may change the overlay while
// going through it.
std::vector<std::shared_ptr<KeyMappingMarkerView>> KeyMappingMarkerLayer::markers() const {
  std::vector<std::shared_ptr<KeyMappingMarkerView>> result;
  if (overlay_) {
    for (const auto& subview : overlay_->subviews()) {
      if (auto marker = std::dynamic_pointer_cast<KeyMappingMarkerView>(subview)) {
        result.push_back(std::move(marker));
      }
    }
  }
  return result;
}

// Null when no marker has the ID, as after its mapping was removed and the markers were rebuilt.
std::shared_ptr<KeyMappingMarkerView> KeyMappingMarkerLayer::markerFor(const std::string& mappingID) const {
  for (auto& marker : markers()) {
    if (marker->identifier() == mappingID) {
      return marker;
    }
  }
  return nullptr;
}

void KeyMappingMarkerLayer::refreshKeyMappingMarkers() {
  if (!overlay_) {
    return;
  }
  // The pending hide was planned for the markers removed below; which discs are visible is decided
  // anew for the new ones.
  hideCloseWorkItem_.cancel();
  // The marker under the pointer keeps its disc across the rebuild: the pointer is still on it.
  std::optional<std::string> hovered;
  for (const auto& marker : markers()) {
    if (marker->isPointerInside()) {
      hovered = marker->identifier();
    }
  }
  // A copy of the list, because each removal changes the overlay's own one.
  const auto old = overlay_->subviews();
  for (const auto& subview : old) {
    subview->removeFromSuperview();
  }
  const bool editing = isEditing();
  std::vector<KeyMappingItem> items;
  // Editing goes first: the mappings being edited are shown and can be touched, even if applied
  // ones exist too. Otherwise the applied mappings are shown for display only and get no
  // callbacks.
  if (editing) {
    showOverlay(true);
    overlay_->setAllowsMarkerInteraction(true);
    items = model().keyMappings;
  } else {
    const bool showsApplied = showsAppliedMarkers();
    showOverlay(showsApplied);
    overlay_->setAllowsMarkerInteraction(false);
    // The old markers are gone and the overlay is hidden by now, so nothing stale stays behind.
    if (!showsApplied) {
      return;
    }
    items = model().appliedKeyMappings;
  }
  for (const auto& item : items) {
    // Without a conversion hook the point is scaled by the overlay's size: (0.25, 0.5) in 800 x
    // 400 lands on (200, 200). A side below 1 counts as 1, so an overlay not yet laid out still
    // gives usable numbers.
    const KeyMappingViewPoints points = c_.keyMappingViewPoint
                                  ? c_.keyMappingViewPoint(*overlay_, item.normalizedPoint)
                                  : KeyMappingViewPoints{{clampUnit(item.normalizedPoint.x) * std::max(overlay_->bounds().size.width, 1.0),
                                                clampUnit(item.normalizedPoint.y) * std::max(overlay_->bounds().size.height, 1.0)},
                                               std::nullopt, std::nullopt, std::nullopt};
    const ui::Rect placed =
        markerFrameInsideVideo(points.viewPoint, keyMappingMarkerWidth(item), keyMappingMarkerHeight(item),
                               item.type == KeyMappingType::move, overlay_->bounds().size);
    // Logs the centre of the frame after it was moved inside the video, next to the point it came
    // from.
    logKeyMappingMarker(item, points, {placed.midX(), placed.midY()});
    auto marker = KeyMappingMarkerView::make(keyDisplayText(item), item.type, directionKeyTitles(item));
    marker->setIdentifier(item.id);
    if (editing) {
      const auto& capture = model().pendingKeyCapture;
      // The disc shows for the mapping whose key is being chosen and for the marker under the
      // pointer.
      marker->setCloseButtonVisible((capture && capture->mappingID == item.id) || hovered == item.id);
      // The new view has not seen the pointer enter. Without this, a later delayed hide would take
      // the pointer for being elsewhere and remove the disc under it.
      marker->setPointerInside(hovered == item.id);
      // The warning goes on the conflict's target, which need not be the mapping whose key is
      // being chosen.
      const auto& conflict = model().pendingKeyConflict;
      marker->setConflictVisible(conflict && slotMappingID(conflict->target) == item.id, kConflictText);
      attachMarkerCallbacks(*marker, item);
    }
    placeMarker(marker, placed);
  }
}

void KeyMappingMarkerLayer::attachMarkerCallbacks(KeyMappingMarkerView& marker, const KeyMappingItem& item) {
  // The layer lives as long as its owner: holding the owner holds the layer.
  std::weak_ptr<KeyMappingMarkerOwner> weak = c_.owner;
  // The marker stores these callbacks, so a strong reference to itself in them would keep it alive
  // for good. Locking it during a call also keeps it alive if the action rebuilds the markers.
  std::weak_ptr<KeyMappingMarkerView> weakMarker = marker.sharedAs<KeyMappingMarkerView>();
  // A copy, because the callbacks outlive the item, which belongs to a local list of the refresh.
  const std::string id = item.id;
  marker.closeAction = [weak, id] {
    if (auto owner = weak.lock()) {
      owner->markerCloseClicked(id);
    }
  };
  marker.editAction = [weak, weakMarker, id] {
    auto owner = weak.lock();
    auto marker = weakMarker.lock();
    if (owner && marker) {
      owner->markerClicked(id, *marker);
    }
  };
  marker.showCloseAction = [this, weak, weakMarker, id] {
    auto owner = weak.lock();
    auto marker = weakMarker.lock();
    if (owner && marker) {
      // The other discs go first, so that only this marker's is visible; then its hide is
      // scheduled, in place of one still pending.
      hideKeyMappingCloseButtons(id);
      marker->setCloseButtonVisible(true);
      scheduleKeyMappingCloseButtonHide(id);
    }
  };
  marker.hideCloseAction = [this, weak, weakMarker] {
    auto owner = weak.lock();
    auto marker = weakMarker.lock();
    if (owner && marker) {
      hideKeyMappingCloseButton(*marker);
    }
  };
  marker.dragAction = [this, weak](KeyMappingMarkerView& marker, const ui::MouseEvent& event, bool finished) {
    if (auto owner = weak.lock()) {
      handleKeyMappingMarkerDrag(marker, event, finished);
    }
  };
  marker.dragCancelledAction = [this, weak, weakMarker] {
    auto owner = weak.lock();
    auto marker = weakMarker.lock();
    if (owner && marker) {
      cancelKeyMappingMarkerDrag(*marker);
    }
  };
  marker.scrollAction = [this, weak](KeyMappingMarkerView& marker, const ui::ScrollEvent& event) {
    if (auto owner = weak.lock()) {
      handleKeyMappingMarkerScroll(marker, event);
    }
  };
}

// Left and top are measured from the overlay's top-left corner, as the video's points are; the model counts y up.
void KeyMappingMarkerLayer::placeMarker(const std::shared_ptr<KeyMappingMarkerView>& marker, ui::Rect frame) {
  // Added before the constraints are activated, since two of them refer to the overlay and need
  // both views in one hierarchy.
  overlay_->addSubview(marker);
  marker->setTranslatesAutoresizingMaskIntoConstraints(false);
  // A marker 30 points below the overlay's top gets the top constant -30. A drag looks up the left
  // and top constraints again and rewrites their constants, so both must stay tied to the overlay.
  LayoutConstraint::activate({
      LayoutConstraint::make(*marker, LayoutAttribute::width, frame.size.width),
      LayoutConstraint::make(*marker, LayoutAttribute::height, frame.size.height),
      LayoutConstraint::make(*marker, LayoutAttribute::left, *overlay_, LayoutAttribute::left, frame.origin.x),
      LayoutConstraint::make(*marker, LayoutAttribute::top, *overlay_, LayoutAttribute::top, -frame.origin.y),
  });
}

// A covered video wins over any request to show the markers.
void KeyMappingMarkerLayer::showOverlay(bool shown) {
  if (overlay_) {
    overlay_->setHidden(!shown || isVideoCovered_);
  }
}

void KeyMappingMarkerLayer::keepOverlayAbovePlayer() {
  auto& mainView = c_.mainView;
  // The order of the tests matters: once the overlay is known to be a subview of the main view,
  // its list of subviews cannot be empty and back() is valid. An overlay already in front is left
  // alone.
  if (!overlay_ || !mainView || overlay_->superview() != mainView.get() || mainView->subviews().back() == overlay_) {
    return;
  }
  // Moving it keeps its constraints to the video area: they are made again on the way back in.
  overlay_->removeFromSuperview();
  mainView->addSubview(overlay_);
  pinEdges(*overlay_, *mainView);
}

// Given an ID, hides the discs of the other markers and leaves the pending hide running. Given
// none, cancels that hide and clears the disc of each marker that has an identifier.
void KeyMappingMarkerLayer::hideKeyMappingCloseButtons(const std::optional<std::string>& mappingID) {
  if (!mappingID) {
    hideCloseWorkItem_.cancel();
  }
  for (const auto& marker : markers()) {
    if (mappingID ? marker->identifier() != *mappingID : !marker->identifier().empty()) {
      marker->setCloseButtonVisible(false);
    }
  }
}

void KeyMappingMarkerLayer::scheduleKeyMappingCloseButtonHide(const std::string& mappingID) {
  // One work item serves the whole layer, so a new schedule takes the place of the previous
  // marker's.
  hideCloseWorkItem_ = platform::Timer(
      c_.mainQueue, platform::seconds(kCloseButtonHideDelay), false, [this, weak = c_.owner, mappingID] {
        const auto owner = weak.lock();
        if (!owner) {
          return;
        }
        // The close button stays while the user is choosing this mapping's key.
        const auto& capture = model().pendingKeyCapture;
        if (capture && capture->mappingID == mappingID) {
          return;
        }
        // Nor while the pointer is on the marker or its disc: leaving it hides the disc.
        if (auto marker = markerFor(mappingID); marker && !marker->isPointerInside()) {
          marker->setCloseButtonVisible(false);
        }
      });
}

void KeyMappingMarkerLayer::hideKeyMappingCloseButton(KeyMappingMarkerView& marker) {
  // If the disc is already hidden, the pending hide is left alone: it may have been scheduled for
  // another marker.
  if (marker.closeButton()->isHidden()) {
    return;
  }
  hideCloseWorkItem_.cancel();
  marker.setCloseButtonVisible(false);
}

void KeyMappingMarkerLayer::handleKeyMappingMarkerDrag(KeyMappingMarkerView& marker, const ui::MouseEvent& event,
                                                 bool finished) {
  const std::string id = marker.identifier();
  // Only markers with a UUID as identifier can be dragged, and the overlay is needed for the
  // conversion below.
  if (!platform::isUuidText(id) || !overlay_) {
    return;
  }
  hideKeyMappingCloseButtons(id);
  const ui::Point local = overlay_->convertPointFromWindow(event.locationInWindow);
  const ui::Size size = overlay_->bounds().size;
  // The overlay's y counts up from its bottom, the stored point's down from the top. In an 800 x
  // 400 overlay, a pointer at (200, 300) is 100 from the top and is stored as (0.25, 0.25).
  const double fromTop = size.height - local.y;
  // A side of 1 or less is not divided by, which avoids a division by zero before the first
  // layout; the raw value is clamped instead.
  const double x = clampUnit(size.width <= 1 ? local.x : local.x / size.width);
  const double y = clampUnit(size.height <= 1 ? fromTop : fromTop / size.height);
  if (KeyMappingItem* item = model().keyMappingWithID(id)) {
    // The starting point is kept at the first event of a drag, before the line below overwrites
    // it. Later events of the same drag must not replace it, or cancelling would return to a point
    // on the way.
    if (!dragStart_ || dragStart_->mappingID != id) {
      dragStart_ = DragStart{id, item->normalizedPoint};
    }
    item->normalizedPoint = NormalizedPoint{x, y};
  }
  // Comes after the block above, which would otherwise set the start again at the last event. A
  // finished drag can no longer be cancelled.
  if (finished) {
    dragStart_.reset();
  }
  // The marker follows the pointer, past the overlay's edge if need be; only the stored point is clamped.
  const ui::Size markerSize = marker.frame().size;
  // A marker without a frame yet is taken to be 42 points wide and high.
  const double halfWidth = markerSize.width > 0 ? markerSize.width / 2 : 21;
  const double halfHeight = markerSize.height > 0 ? markerSize.height / 2 : 21;
  if (auto* left = edgeConstraint(marker, LayoutAttribute::left)) {
    left->setConstant(local.x - halfWidth);
  }
  if (auto* top = edgeConstraint(marker, LayoutAttribute::top)) {
    top->setConstant(-(fromTop - halfHeight));
  }
  // The owner hears of the change once, at the end; until then only the stored point and the
  // marker's two constraints move.
  if (const auto owner = c_.owner.lock(); owner && finished) {
    owner->markerItemChanged();
  }
}

void KeyMappingMarkerLayer::cancelKeyMappingMarkerDrag(KeyMappingMarkerView& marker) {
  // Taken out and cleared in one step, so the same start cannot be restored twice. A start kept
  // for another marker changes nothing.
  const auto start = std::exchange(dragStart_, std::nullopt);
  if (!start || start->mappingID != marker.identifier()) {
    return;
  }
  if (KeyMappingItem* item = model().keyMappingWithID(start->mappingID)) {
    item->normalizedPoint = start->point;
  }
  // The drag has moved the marker's constraints, so restoring the model is not enough: the rebuild
  // puts the marker back in place.
  refreshKeyMappingMarkers();
}

void KeyMappingMarkerLayer::handleKeyMappingMarkerScroll(KeyMappingMarkerView& marker, const ui::ScrollEvent& event) {
  const std::string id = marker.identifier();
  if (!platform::isUuidText(id)) {
    return;
  }
  KeyMappingItem* item = model().keyMappingWithID(id);
  // Only move mappings have a radius to change.
  if (item == nullptr || item->type != KeyMappingType::move) {
    return;
  }
  double delta = event.scrollingDeltaY;
  if (delta == 0) {
    // Sideways scrolling counts only when there is no vertical part, and with its sign turned: 0
    // down and 5 across gives -5 and shrinks the disc.
    delta = -event.scrollingDeltaX;
  }
  if (delta == 0) {
    return;
  }
  // Only the direction of the scroll matters, not its amount: each event changes the radius by
  // 0.01, starting from the default if none is stored. From 0.195 a step up gives 0.205, which is
  // cut to 0.2.
  double radius = item->moveRadius.value_or(kDefaultMoveRadius) + (delta > 0 ? kRadiusStep : -kRadiusStep);
  if (radius <= kMinimumRadius) {
    radius = kMinimumRadius;
  } else if (radius > kMaximumRadius) {
    radius = kMaximumRadius;
  }
  item->moveRadius = radius;
  if (const auto owner = c_.owner.lock()) {
    owner->markerItemChanged();
  }
}

void KeyMappingMarkerLayer::showKeyMappingEditPopover(const KeyMappingItem& item, KeyMappingMarkerView& marker) {
  // The old popover is closed while it can still be reached; its pointer is replaced further down.
  if (editPopover_) {
    editPopover_->close();
  }
  auto content = std::make_shared<ui::View>();
  content->setWantsLayer(true);
  content->layer()->setBackgroundColor(ui::Color::calibratedWhite(0.12, 1));

  auto stack = std::make_shared<ui::StackView>(ui::StackView::Orientation::vertical);
  stack->setAlignment(ui::StackView::Alignment::leading);
  stack->setSpacing(kPopoverSpacing);
  stack->setEdgeInsets(ui::EdgeInsets{kPopoverInset, kPopoverInset, kPopoverInset, kPopoverInset});

  // A missing description and an empty one both give the general caption.
  const std::string titleText =
      item.actionDescription && !item.actionDescription->empty() ? *item.actionDescription : "移动按键";
  auto title = ui::TextField::makeLabel(titleText);
  title->setFont(ui::Font::system(13, ui::font_weight::kSemibold));
  title->setTextColor(kWhite);
  title->setDrawsBackground(false);
  // Up to 320 points the title widens the popover; a longer one stays on its single line within
  // that width.
  const double titleWidth =
      std::min(kPopoverMaximumTitleWidth, std::ceil(ui::measureText(titleText, title->font()).width + 6));
  title->setMaximumNumberOfLines(1);
  title->setFrame(ui::Rect::make(0, 0, titleWidth, kPopoverTitleHeight));
  title->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({LayoutConstraint::make(*title, LayoutAttribute::width, titleWidth),
                              LayoutConstraint::make(*title, LayoutAttribute::height, kPopoverTitleHeight)});

  auto centre = ui::TextField::makeLabel("移动");
  centre->setFont(ui::Font::system(11, ui::font_weight::kMedium));
  centre->setTextColor(kSecondaryLabel);
  centre->setAlignment(ui::TextAlignment::center);
  centre->setDrawsBackground(false);
  centre->setFrame(ui::Rect::make(0, 0, kDirectionButtonSide, kDirectionButtonSide));

  // Every direction key gets the same action; the owner tells them apart by the identifier set in
  // directionButton. The weak owner makes a click after its end do nothing.
  auto button = [&](KeyMappingDirection direction, const char* character) {
    auto made = directionButton(item, direction, character);
    made->setAction([weak = c_.owner](ui::Control& sender) {
      auto owner = weak.lock();
      if (auto* pressed = dynamic_cast<ui::Button*>(&sender); owner && pressed) {
        owner->directionKeyClicked(*pressed);
      }
    });
    return made;
  };
  auto up = button(KeyMappingDirection::up, "上");
  auto left = button(KeyMappingDirection::left, "左");
  auto right = button(KeyMappingDirection::right, "右");
  auto down = button(KeyMappingDirection::down, "下");
  // The keys form a cross around the caption, with empty cells in the corners.
  auto grid = ui::GridView::make({
      {emptyCell(), up, emptyCell()},
      {left, centre, right},
      {emptyCell(), down, emptyCell()},
  });
  grid->setRowSpacing(kPopoverGridSpacing);
  grid->setColumnSpacing(kPopoverGridSpacing);
  stack->addArrangedSubview(title);
  stack->addArrangedSubview(grid);
  content->addSubview(stack);
  pinEdges(*stack, *content);

  editPopover_ = std::make_shared<ui::Popover>();
  editPopover_->setContentView(content);
  // The content decides the size: key caps of two-key combinations and long action names widen it.
  const double gridWidth = directionButtonWidth(*left) +
                           std::max({kDirectionButtonSide, directionButtonWidth(*up), directionButtonWidth(*down)}) +
                           directionButtonWidth(*right) + 2 * kPopoverGridSpacing;
  // With four key caps of 42 the grid is 138 wide; the insets make it 162, so the minimum of 170
  // applies unless the title is wider than 146. The height is 24 + 18 + 10 + 126 + 12 = 190. A
  // change to the spacing or the rows must be repeated in this sum.
  const ui::Size contentSize{
      std::max(kPopoverMinimumWidth, 2 * kPopoverInset + std::max(gridWidth, titleWidth)),
      2 * kPopoverInset + kPopoverTitleHeight + kPopoverSpacing + 3 * kDirectionButtonSide + 2 * kPopoverGridSpacing};
  content->setFrame(ui::Rect::make(0, 0, contentSize.width, contentSize.height));
  editPopover_->setContentSize(contentSize);
  editPopover_->setBehavior(ui::Popover::Behavior::transient);
  editPopover_->show(marker.bounds(), marker, ui::Popover::Edge::maxX);
}

void KeyMappingMarkerLayer::scheduleKeyMappingOverlayRefresh() {
  if (!overlay_ || (!isEditing() && !showsAppliedMarkers())) {
    return;
  }
  // While the window is being resized by hand no rebuild is queued, which spares one for each size
  // on the way.
  if (c_.isWindowLiveResizing && c_.isWindowLiveResizing()) {
    return;
  }
  // Posted rather than run at once: the call can come from the overlay's own size change, and the
  // rebuild removes and adds that overlay's subviews.
  c_.mainQueue.post([this, weak = c_.owner] {
    const auto owner = weak.lock();
    if (!owner) {
      return;
    }
    // Markers are placed from the sizes after the resize.
    if (ui::Window* window = c_.mainView ? c_.mainView->window() : nullptr) {
      window->layoutIfNeeded();
    } else if (c_.mainView) {
      c_.mainView->layoutSubtreeIfNeeded();
    }
    // Laid out after the views around it, because the refresh that follows reads its bounds.
    overlay_->layoutSubtreeIfNeeded();
    refreshKeyMappingMarkers();
  });
}

}  // namespace kz
