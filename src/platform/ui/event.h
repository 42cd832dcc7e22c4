#pragma once

#include "platform/ui/geometry.h"

#include <cstdint>
#include <string>

namespace kz::platform::ui {

// The toolkit's event types, with its numbers: an event mask is the bit (1 << type) of each type it admits.
enum class EventType : int {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  mouseEntered = 8,
  mouseExited = 9,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMaskFor(EventType type) { return EventMask{1} << static_cast<int>(type); }
constexpr EventMask kEventMaskAny = ~EventMask{0};

// Modifier flags with the toolkit's bit values. Only the device-independent bits (the upper half) are compared.
enum ModifierFlag : std::uint64_t {
  kModifierCapsLock = 0x10000,
  kModifierShift = 0x20000,
  kModifierControl = 0x40000,
  kModifierOption = 0x80000,
  kModifierCommand = 0x100000,
  kModifierNumericPad = 0x200000,
  kModifierHelp = 0x400000,
  kModifierFunction = 0x800000,
  kModifierDeviceIndependentMask = 0xffff0000,
};

// The modifier of the standard shortcuts (copy, paste, cut, select all) and of menu key equivalents. Linux desktops
// keep Super for themselves (GNOME and KDE take Super+V), so Ctrl plays the part Command plays elsewhere.
inline constexpr std::uint64_t kModifierShortcut = kModifierControl;
// The modifiers a key equivalent is matched on.
inline constexpr std::uint64_t kKeyEquivalentModifiers = kModifierShift | kModifierControl | kModifierOption |
                                                         kModifierCommand;

// Pointer buttons by number: 0 left, 1 right, 2 middle, more for extra buttons.
enum MouseButton : int { kMouseButtonLeft = 0, kMouseButtonRight = 1, kMouseButtonMiddle = 2 };

// One input event, as the toolkit's single event type carries it: the fields that do not apply to a type keep their
// defaults. The location is in the window's coordinates (lower-left origin); `timestamp` is seconds on the
// monotonic clock. Keyboard fields: `keyCode` is the toolkit's virtual key code; `characters` what the key types with
// the modifiers held, `charactersIgnoringModifiers` without them (Shift still applies, as in the toolkit); a
// flags-changed event carries in `modifierFlags` the flags after the change and in `keyCode` the modifier key that
// changed. Scroll deltas are in lines unless `hasPreciseScrollingDeltas`.
struct Event {
  Point locationInWindow;
  EventType type = EventType::mouseMoved;
  int buttonNumber = kMouseButtonLeft;
  std::uint64_t modifierFlags = 0;
  int clickCount = 0;
  double deltaX = 0;
  double deltaY = 0;
  double timestamp = 0;
  // The model window it belongs to (0 when none).
  int windowNumber = 0;

  std::uint16_t keyCode = 0;
  std::string characters;
  std::string charactersIgnoringModifiers;
  bool isARepeat = false;

  double scrollingDeltaX = 0;
  double scrollingDeltaY = 0;
  bool hasPreciseScrollingDeltas = false;
  // Natural scrolling: the deltas follow the content, opposite to the wheel's physical turn.
  bool isDirectionInvertedFromDevice = false;

  // The flags worth comparing: the device-independent ones, without the device-specific bits of left and right keys.
  std::uint64_t deviceIndependentFlags() const { return modifierFlags & kModifierDeviceIndependentMask; }
  bool isMouse() const;
  bool isKey() const { return type == EventType::keyDown || type == EventType::keyUp; }

  static Event mouse(EventType type, Point locationInWindow, std::uint64_t modifierFlags = 0, int clickCount = 1);
  static Event key(EventType type, std::uint16_t keyCode, std::string characters,
                   std::string charactersIgnoringModifiers, std::uint64_t modifierFlags = 0, bool isARepeat = false);
  static Event flagsChanged(std::uint16_t keyCode, std::uint64_t modifierFlagsAfter);
  static Event scroll(Point locationInWindow, double deltaX, double deltaY, bool precise = false);
};

// The names the views use for the same event, by the kind of event they expect.
using MouseEvent = Event;
using KeyEvent = Event;
using ScrollEvent = Event;

}  // namespace kz::platform::ui
