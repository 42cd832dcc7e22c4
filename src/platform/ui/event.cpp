/*
 * Builds input events and sorts pointer events from keyboard ones. Each factory starts from a
 * default Event and fills only the fields its type uses, so timestamp and windowNumber stay 0
 * until the caller sets them.
 */
#include "platform/ui/event.h"

namespace kz::platform::ui {

// Works by exclusion: scrollWheel, mouseEntered and mouseExited count as mouse events too, and a
// new keyboard type must be added to the cases here.
bool Event::isMouse() const {
  switch (type) {
    case EventType::keyDown:
    case EventType::keyUp:
    case EventType::flagsChanged:
      return false;
    default:
      return true;
  }
}

Event Event::mouse(EventType type, Point locationInWindow, std::uint64_t modifierFlags, int clickCount) {
  Event event;
  event.type = type;
  event.locationInWindow = locationInWindow;
  event.modifierFlags = modifierFlags;
  event.clickCount = clickCount;
  switch (type) {
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::rightMouseDragged:
      event.buttonNumber = kMouseButtonRight;
      break;
    case EventType::otherMouseDown:
    case EventType::otherMouseUp:
    case EventType::otherMouseDragged:
      event.buttonNumber = kMouseButtonMiddle;
      break;
    // Left-button, move, enter and exit events keep the default button, 0. An extra button, say
    // number 4, comes out of the cases above as 2 unless the caller overwrites it.
    default:
      break;
  }
  return event;
}

Event Event::key(EventType type, std::uint16_t keyCode, std::string characters, std::string charactersIgnoringModifiers,
                 std::uint64_t modifierFlags, bool isARepeat) {
  Event event;
  event.type = type;
  event.keyCode = keyCode;
  event.characters = std::move(characters);
  event.charactersIgnoringModifiers = std::move(charactersIgnoringModifiers);
  event.modifierFlags = modifierFlags;
  event.isARepeat = isARepeat;
  return event;
}

Event Event::flagsChanged(std::uint16_t keyCode, std::uint64_t modifierFlagsAfter) {
  Event event;
  event.type = EventType::flagsChanged;
  event.keyCode = keyCode;
  event.modifierFlags = modifierFlagsAfter;
  return event;
}

Event Event::scroll(Point locationInWindow, double deltaX, double deltaY, bool precise) {
  Event event;
  event.type = EventType::scrollWheel;
  event.locationInWindow = locationInWindow;
  event.deltaX = deltaX;
  event.deltaY = deltaY;
  // Both delta pairs get the same values, so a reader of either sees the same scroll.
  event.scrollingDeltaX = deltaX;
  event.scrollingDeltaY = deltaY;
  event.hasPreciseScrollingDeltas = precise;
  return event;
}

}  // namespace kz::platform::ui
