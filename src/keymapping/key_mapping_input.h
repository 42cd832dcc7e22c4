#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/main_queue.h"
#include "platform/ui/event.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kz {

// A simulated finger of the touch view: 1 to 9 (0 is the mouse's own touch).
using TouchIndex = std::int32_t;

inline constexpr TouchIndex kFirstKeyMappingTouchIndex = 1;
inline constexpr TouchIndex kLastKeyMappingTouchIndex = 9;
// A held tap key taps again after this long, and again after each further interval.
inline constexpr platform::Duration kTapKeyMappingRepeatInterval = std::chrono::milliseconds(120);
// Mouse look puts its finger back to the centre before it would leave this band of the screen.
inline constexpr double kMouseLookMinimum = 0.05;
inline constexpr double kMouseLookMaximum = 0.95;

// Windows codes that mouse buttons and wheel steps stand for in plans.
namespace mouse_key {
inline constexpr WindowsKeyCode kRightButton = 2;
inline constexpr WindowsKeyCode kSideButton3 = 5;
inline constexpr WindowsKeyCode kSideButton4 = 6;
inline constexpr WindowsKeyCode kWheelDown = 154;
inline constexpr WindowsKeyCode kWheelUp = 155;
// The key code a mouse key carries when it is matched like a keyboard key: no real key has it.
inline constexpr MacKeyCode kNoMacKeyCode = 0xFFFF;
}  // namespace mouse_key

// What key-mapping input of one player window holds down now. Nothing of it is saved; it lives with the window.
// Each touch index has at most one owner: a move mapping, the mouse-look finger or the trigger finger.
struct KeyMappingInputState {
  std::map<std::string, platform::Timer> activeTapKeyMappingTimers;
  std::map<std::string, TouchIndex> activeMoveKeyMappingTouches;
  std::map<std::string, std::set<KeyMappingDirection>> activeMoveKeyMappingDirections;
  std::optional<TouchIndex> activeMouseLookTouchIndex;
  std::optional<TouchIndex> activeMouseTriggerTouchIndex;
  std::optional<NormalizedPoint> mouseLookPoint;
  bool isMouseLookActive = false;
  bool isMouseLookKeyPressed = false;
  bool isMouseCursorCaptured = false;

  // The lowest index no owner holds; none when all nine are taken.
  std::optional<TouchIndex> freeTouchIndex() const;
  // The directions held for the mapping; when none are stored, the given direction alone.
  std::set<KeyMappingDirection> currentMoveKeyMappingDirections(
      const std::string& mappingID, std::optional<KeyMappingDirection> direction = std::nullopt) const;
};

// Each coordinate clamped into 0 to 1.
NormalizedPoint clampedNormalizedPoint(NormalizedPoint point);

// A normalised point in a view of the given size, measured from its top-left corner (a size under 1 counts as 1),
// with the clamped normalised point it came from.
struct ClampedViewPoint {
  platform::ui::Point viewPoint;
  NormalizedPoint clamped;
};
ClampedViewPoint clampedViewPoint(NormalizedPoint point, platform::ui::Size size);

// One normalised point as the views of a player window see it; the last three only while the device has a player
// view.
struct KeyMappingViewPoints {
  platform::ui::Point viewPoint;
  std::optional<platform::ui::Point> touchViewPoint;
  std::optional<platform::ui::Point> playerViewPoint;
  std::optional<platform::ui::Point> mainViewPoint;
};

// Where a mapping's finger goes for the held directions: the item's point for a tap or with nothing held, else the
// pad's centre pushed by its radius (0.12 when it has none) towards the held directions, diagonals at the same
// distance, opposite directions cancelling out.
NormalizedPoint moveKeyMappingPoint(const KeyMappingItem& item, const std::set<KeyMappingDirection>& directions);

// The next point of the mouse-look finger after a movement of (deltaX, deltaY) points over a player view of the
// given size (y of the delta counted downward, so moving the mouse up moves the finger up). None when the finger
// would leave the band: it then starts over from the drag's centre.
std::optional<NormalizedPoint> nextMouseLookPoint(NormalizedPoint current, const ImportedMouseConfiguration::Drag& drag,
                                                  double deltaX, double deltaY, platform::ui::Size playerSize);

// What a mouse event means to key-mapping input.
struct KeyMappingMouseAction {
  enum class Kind { none, trigger, buttonKey, look };
  Kind kind = Kind::none;
  bool pressed = false;
  WindowsKeyCode windowsKey = 0;
};
KeyMappingMouseAction keyMappingMouseAction(const platform::ui::Event& event);

// The environment switch of key-mapping debug lines ("1", "true", "yes" or "on"); off by default, since every
// key typed into a player window passes key mapping.
inline constexpr const char* kKeyMappingDebugLogVariable = "KZ_KEYMAPPING_DEBUG_LOG";
bool keyMappingDebugLoggingEnabled();

// The debug line of a key press or modifier change that key mapping looked at, the mapping it matched or none; no
// line unless debug logging is on. It never carries the characters or codes of a key that reached no mapping.
std::optional<std::string> keyMappingKeyEventLine(const KeyMappingItem* mapping,
                                                  bool debugLogging = keyMappingDebugLoggingEnabled());

}  // namespace kz
