/*
 * Gives events and commands their default path along the responder chain. dispatch picks the
 * virtual method for an event's type; where a class does not override it, the version here calls
 * the same method on the next responder, and so on until an override keeps the event or the chain
 * ends. Enter and exit events stop at the responder they were sent to.
 */
#include "platform/ui/responder.h"

namespace kz::platform::ui {

namespace {

// The call through a member pointer is still virtual, so the next responder's override runs, and
// its own default continues the walk. Each step recurses, so a chain of defaults must not loop
// back on itself. A null next responder ends the walk and the event is dropped.
template <typename Method>
void passOn(const Responder& responder, Method method, const Event& event) {
  if (Responder* next = responder.nextResponder()) {
    (next->*method)(event);
  }
}

}  // namespace

void Responder::mouseDown(const MouseEvent& event) { passOn(*this, &Responder::mouseDown, event); }
void Responder::mouseDragged(const MouseEvent& event) { passOn(*this, &Responder::mouseDragged, event); }
void Responder::mouseUp(const MouseEvent& event) { passOn(*this, &Responder::mouseUp, event); }
void Responder::rightMouseDown(const MouseEvent& event) { passOn(*this, &Responder::rightMouseDown, event); }
void Responder::rightMouseDragged(const MouseEvent& event) { passOn(*this, &Responder::rightMouseDragged, event); }
void Responder::rightMouseUp(const MouseEvent& event) { passOn(*this, &Responder::rightMouseUp, event); }
void Responder::otherMouseDown(const MouseEvent& event) { passOn(*this, &Responder::otherMouseDown, event); }
void Responder::otherMouseDragged(const MouseEvent& event) { passOn(*this, &Responder::otherMouseDragged, event); }
void Responder::otherMouseUp(const MouseEvent& event) { passOn(*this, &Responder::otherMouseUp, event); }
void Responder::mouseMoved(const MouseEvent& event) { passOn(*this, &Responder::mouseMoved, event); }
// Enter and exit go to the tracking area's owner only, as in the toolkit.
void Responder::mouseEntered(const MouseEvent&) {}
void Responder::mouseExited(const MouseEvent&) {}
void Responder::scrollWheel(const ScrollEvent& event) { passOn(*this, &Responder::scrollWheel, event); }
void Responder::keyDown(const KeyEvent& event) { passOn(*this, &Responder::keyDown, event); }
void Responder::keyUp(const KeyEvent& event) { passOn(*this, &Responder::keyUp, event); }
void Responder::flagsChanged(const KeyEvent& event) { passOn(*this, &Responder::flagsChanged, event); }

// The answer travels back from whichever override handled the command; reaching the end of the
// chain gives false.
bool Responder::doCommand(const std::string& command) {
  Responder* next = nextResponder();
  return next != nullptr && next->doCommand(command);
}

// The receiver's own method is tried first, before anything further along the chain. There is no
// default case, which lets the compiler warn when an EventType value has no branch.
void Responder::dispatch(const Event& event) {
  switch (event.type) {
    case EventType::leftMouseDown:
      return mouseDown(event);
    case EventType::leftMouseUp:
      return mouseUp(event);
    case EventType::leftMouseDragged:
      return mouseDragged(event);
    case EventType::rightMouseDown:
      return rightMouseDown(event);
    case EventType::rightMouseUp:
      return rightMouseUp(event);
    case EventType::rightMouseDragged:
      return rightMouseDragged(event);
    case EventType::otherMouseDown:
      return otherMouseDown(event);
    case EventType::otherMouseUp:
      return otherMouseUp(event);
    case EventType::otherMouseDragged:
      return otherMouseDragged(event);
    case EventType::mouseMoved:
      return mouseMoved(event);
    case EventType::mouseEntered:
      return mouseEntered(event);
    case EventType::mouseExited:
      return mouseExited(event);
    case EventType::keyDown:
      return keyDown(event);
    case EventType::keyUp:
      return keyUp(event);
    case EventType::flagsChanged:
      return flagsChanged(event);
    case EventType::scrollWheel:
      return scrollWheel(event);
  }
}

}  // namespace kz::platform::ui
