#pragma once

#include "platform/ui/event.h"

#include <memory>
#include <string>

namespace kz::platform::ui {

class TextInputContext;

// An object in the responder chain: events and action messages a responder does not handle go on to its next
// responder (a view's superview, the content view's window, the window's controller), and are dropped at the end of
// the chain. Responders live on the main thread.
class Responder {
 public:
  Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  virtual ~Responder() = default;

  // Expires when this responder is destroyed; whoever points at a responder it does not own keeps this beside the
  // pointer, so a window never reaches a first responder (or a chain a next responder) that is already gone.
  std::weak_ptr<const void> responderLife() const { return life_; }

  // The responder after this one; views answer their superview (or their window for the content view), windows
  // their controller. An explicitly set next responder is used where the object has no natural one; it is held
  // weakly.
  virtual Responder* nextResponder() const { return nextResponderLife_.expired() ? nullptr : nextResponder_; }
  void setNextResponder(Responder* responder) {
    nextResponder_ = responder;
    nextResponderLife_ = responder != nullptr ? responder->responderLife() : std::weak_ptr<const void>{};
  }

  // Whether the window may make this its first responder, and its consent when it becomes or stops being it.
  virtual bool acceptsFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return true; }
  virtual bool resignFirstResponder() { return true; }

  // Pointer events; each defaults to passing the event on.
  virtual void mouseDown(const MouseEvent& event);
  virtual void mouseDragged(const MouseEvent& event);
  virtual void mouseUp(const MouseEvent& event);
  virtual void rightMouseDown(const MouseEvent& event);
  virtual void rightMouseDragged(const MouseEvent& event);
  virtual void rightMouseUp(const MouseEvent& event);
  virtual void otherMouseDown(const MouseEvent& event);
  virtual void otherMouseDragged(const MouseEvent& event);
  virtual void otherMouseUp(const MouseEvent& event);
  virtual void mouseMoved(const MouseEvent& event);
  virtual void mouseEntered(const MouseEvent& event);
  virtual void mouseExited(const MouseEvent& event);
  virtual void scrollWheel(const ScrollEvent& event);

  // Keyboard events; each defaults to passing the event on. A key down that no responder takes is dropped (a host
  // may beep).
  virtual void keyDown(const KeyEvent& event);
  virtual void keyUp(const KeyEvent& event);
  virtual void flagsChanged(const KeyEvent& event);
  // Offered before keyDown to the whole view tree of the key window; true when the event was used up.
  virtual bool performKeyEquivalent(const KeyEvent&) { return false; }

  // Action messages by the toolkit's command names ("insertNewline:", "deleteBackward:", "moveUp:",
  // "cancelOperation:"...), as a text-input context sends them for keys it does not turn into text. The default
  // passes the command on; true when some responder handled it.
  virtual bool doCommand(const std::string& command);

  // The text-input context of this responder when it takes text; none by default.
  virtual TextInputContext* inputContext() { return nullptr; }

  // Sends the event to the method its type names (mouseDown for a left mouse down...).
  void dispatch(const Event& event);

 private:
  std::shared_ptr<const char> life_ = std::make_shared<const char>();
  Responder* nextResponder_ = nullptr;
  std::weak_ptr<const void> nextResponderLife_;
};

}  // namespace kz::platform::ui
