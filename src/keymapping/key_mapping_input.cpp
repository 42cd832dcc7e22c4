/*
 * Turns mouse events, held directions and pointer travel into key-mapping actions and touch
 * points, and finds a free simulated finger. The functions change neither their arguments nor the
 * input state they read, so the caller must store a chosen touch index, direction or finger point
 * itself. Points stay normalised until clampedViewPoint scales them to a view. The debug switch
 * only decides whether a key event yields a log line.
 */
#include "keymapping/key_mapping_input.h"

#include "keymapping/key_mapping_view_model.h"
#include "platform/build_settings.h"

#include <algorithm>
#include <cmath>

namespace kz {

namespace {

using platform::ui::Event;
using platform::ui::EventType;

double clampedUnit(double value) { return value <= 0 ? 0 : std::min(value, 1.0); }

template <typename T>
std::string textOrNil(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "nil";
}

bool holds(const std::set<KeyMappingDirection>& directions, KeyMappingDirection direction) {
  return directions.contains(direction);
}

}  // namespace

// Scans upwards from 1: with 1 held by a move mapping and 2 by mouse look, it gives 3. Nothing is
// reserved, so two calls without storing the result give the same index.
std::optional<TouchIndex> KeyMappingInputState::freeTouchIndex() const {
  for (TouchIndex index = kFirstKeyMappingTouchIndex; index <= kLastKeyMappingTouchIndex; ++index) {
    const bool heldByMove = std::any_of(activeMoveKeyMappingTouches.begin(), activeMoveKeyMappingTouches.end(),
                                        [&](const auto& entry) { return entry.second == index; });
    if (!heldByMove && activeMouseLookTouchIndex != index && activeMouseTriggerTouchIndex != index) {
      return index;
    }
  }
  return std::nullopt;
}

// An empty stored set counts like a missing one. A non-empty set wins outright: with up stored and
// right given the result is up alone, the argument is not merged in.
std::set<KeyMappingDirection> KeyMappingInputState::currentMoveKeyMappingDirections(
    const std::string& mappingID, std::optional<KeyMappingDirection> direction) const {
  const auto stored = activeMoveKeyMappingDirections.find(mappingID);
  if (stored != activeMoveKeyMappingDirections.end() && !stored->second.empty()) {
    return stored->second;
  }
  if (direction) {
    return {*direction};
  }
  return {};
}

NormalizedPoint clampedNormalizedPoint(NormalizedPoint point) { return {clampedUnit(point.x), clampedUnit(point.y)}; }

// Clamping comes before scaling, so (1.2, 0.5) in an 800 by 600 view gives the view point (800,
// 300) and the clamped point (1, 0.5).
ClampedViewPoint clampedViewPoint(NormalizedPoint point, platform::ui::Size size) {
  const auto clamped = clampedNormalizedPoint(point);
  return {{clamped.x * std::max(size.width, 1.0), clamped.y * std::max(size.height, 1.0)}, clamped};
}

NormalizedPoint moveKeyMappingPoint(const KeyMappingItem& item, const std::set<KeyMappingDirection>& directions) {
  const NormalizedPoint centre = item.normalizedPoint;
  if (item.type != KeyMappingType::move || directions.empty()) {
    return centre;
  }
  const double radius = item.moveRadius.value_or(kDefaultMoveRadius);
  const double dx = (holds(directions, KeyMappingDirection::right) ? 1.0 : 0.0) -
                    (holds(directions, KeyMappingDirection::left) ? 1.0 : 0.0);
  const double dy = (holds(directions, KeyMappingDirection::down) ? 1.0 : 0.0) -
                    (holds(directions, KeyMappingDirection::up) ? 1.0 : 0.0);
  // Dividing by the length keeps diagonals on the circle: with radius 0.12 around (0.5, 0.5), up
  // and right shift each axis by about 0.085, to (0.585, 0.415). Opposite keys cancel to length 0,
  // which becomes 1 so that nothing is divided by zero.
  double length = std::hypot(dx, dy);
  if (length <= 1) {
    length = 1;
  }
  return clampedNormalizedPoint({centre.x + radius * dx / length, centre.y + radius * dy / length});
}

std::optional<NormalizedPoint> nextMouseLookPoint(NormalizedPoint current, const ImportedMouseConfiguration::Drag& drag,
                                                  double deltaX, double deltaY, platform::ui::Size playerSize) {
  const double width = playerSize.width <= 1 ? 1 : playerSize.width;
  const double height = playerSize.height <= 1 ? 1 : playerSize.height;
  // Both ends of the band count as inside. The finite check is needed because a NaN fails both
  // comparisons and would otherwise pass.
  auto outside = [](double value) {
    return !std::isfinite(value) || value < kMouseLookMinimum || value > kMouseLookMaximum;
  };
  // Travel counts as a share of the view: 100 points over a width of 1000 at sensitivity 2 take x
  // from 0.5 to 0.7, but from 0.8 they would reach 1.0 and give none.
  const double x = current.x + drag.sensitivityX * deltaX / width;
  if (outside(x)) {
    return std::nullopt;
  }
  const double y = current.y - drag.sensitivityY * deltaY / height;
  if (outside(y)) {
    return std::nullopt;
  }
  return NormalizedPoint{x, y};
}

KeyMappingMouseAction keyMappingMouseAction(const Event& event) {
  using Kind = KeyMappingMouseAction::Kind;
  switch (event.type) {
    case EventType::leftMouseDown: return {Kind::trigger, true};
    case EventType::leftMouseUp: return {Kind::trigger, false};
    case EventType::rightMouseDown: return {Kind::buttonKey, true, mouse_key::kRightButton};
    case EventType::rightMouseUp: return {Kind::buttonKey, false, mouse_key::kRightButton};
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged: return {Kind::look};
    case EventType::otherMouseDown:
    case EventType::otherMouseUp: {
      const bool pressed = event.type == EventType::otherMouseDown;
      if (event.buttonNumber == 3) {
        return {Kind::buttonKey, pressed, mouse_key::kSideButton3};
      }
      if (event.buttonNumber == 4) {
        return {Kind::buttonKey, pressed, mouse_key::kSideButton4};
      }
      return {};
    }
    case EventType::scrollWheel: {
      // A purely horizontal scroll has no vertical delta; without this check it would come out as
      // a wheel-down step.
      if (event.scrollingDeltaY == 0) {
        return {};
      }
      // With natural scrolling the delta follows the content: turn it back into the wheel's physical direction.
      const double delta = event.isDirectionInvertedFromDevice ? -event.scrollingDeltaY : event.scrollingDeltaY;
      // A wheel step is reported as a press only; no case here gives a release for a wheel code.
      return {Kind::buttonKey, true, delta > 0 ? mouse_key::kWheelUp : mouse_key::kWheelDown};
    }
    default: return {};
  }
}

bool keyMappingDebugLoggingEnabled() {
  // The comparison is exact and case-sensitive, so "TRUE" leaves logging off.
  const std::string value = platform::BuildSettings::value(kKeyMappingDebugLogVariable, "");
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

std::optional<std::string> keyMappingKeyEventLine(const KeyMappingItem* mapping, bool debugLogging) {
  if (!debugLogging) {
    return std::nullopt;
  }
  // An unmatched key goes on to the device as typed text: nothing of it is written, not even its code.
  if (mapping == nullptr) {
    return "[KEYMAPPING] keyEvent matched=false";
  }
  // A matched key became a touch; the line names the plan's mapping it triggered.
  return "[KEYMAPPING] keyEvent matched=true mappingKey=" + keyDisplayText(*mapping) +
         " mappingMacKeyCode=" + textOrNil(mapping->keyCode) + " mappingWindowsKey=" + textOrNil(mapping->windowsKey) +
         " mappingSecondWindowsKey=" + textOrNil(mapping->secondWindowsKey);
}

}  // namespace kz
