#pragma once

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"

#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {

// What an input method asks of the object that takes text (the toolkit's text-input client protocol). Ranges count
// UTF-16 units; a replacement range of kNotFound means "the marked text, else the selection".
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;

  virtual void insertText(const std::string& text, TextRange replacementRange) = 0;
  virtual void setMarkedText(const std::string& text, TextRange selectedRange, TextRange replacementRange) = 0;
  virtual void unmarkText() = 0;
  virtual TextRange selectedRange() const = 0;
  virtual TextRange markedRange() const = 0;
  virtual bool hasMarkedText() const = 0;
  // A command the input method did not turn into text ("insertNewline:", "deleteBackward:"...).
  virtual void doCommand(const std::string& command) = 0;
  // Where the input method should place its candidate window, in screen coordinates.
  virtual Rect firstRectForCharacterRange(TextRange range, TextRange* actualRange) = 0;
  virtual long characterIndexForPoint(Point) { return TextRange::kNotFound; }
};

class TextInputContext;

// The engine behind text input: the desktop's input method in the GTK host, a script in tests. It sees a key event
// first and reports whether it used it; while it composes it calls the context's setMarkedText, and commitText when
// text is final.
class InputMethod {
 public:
  virtual ~InputMethod() = default;
  virtual bool handleEvent(const KeyEvent& event, TextInputContext& context) = 0;
  // Drops the text being composed without committing it.
  virtual void discardMarkedText(TextInputContext& context) = 0;
  virtual void activate(TextInputContext&) {}
  virtual void deactivate(TextInputContext&) {}
  // The client's caret moved: the candidate window should follow.
  virtual void invalidateCharacterCoordinates(TextInputContext&) {}
};

// Joins a text-input client to the input method: keys go through handleEvent, and what the method composes or
// commits reaches the client. A context without an input method turns a key's characters into text directly and
// the editing keys into commands, so typing works without one.
class TextInputContext {
 public:
  TextInputContext(TextInputClient& client, std::shared_ptr<InputMethod> inputMethod);
  // With the application's input method (none when no application is set up).
  explicit TextInputContext(TextInputClient& client);
  TextInputContext(const TextInputContext&) = delete;
  TextInputContext& operator=(const TextInputContext&) = delete;

  TextInputClient& client() const { return client_; }
  const std::shared_ptr<InputMethod>& inputMethod() const { return inputMethod_; }

  // True when the key was used (as text, composition or a command).
  bool handleEvent(const KeyEvent& event);
  void discardMarkedText();
  void activate();
  void deactivate();
  void invalidateCharacterCoordinates();

  // Called by the input method (or a host delivering input-method text).
  void setMarkedText(const std::string& text, TextRange selectedRange);
  void commitText(const std::string& text);
  void unmarkText();

 private:
  TextInputClient& client_;
  std::shared_ptr<InputMethod> inputMethod_;
};

// The command the toolkit's key bindings give a key without text: Return "insertNewline:", Delete
// "deleteBackward:", Forward Delete "deleteForward:", Escape "cancelOperation:", arrows "moveUp:"...; empty for
// other keys.
std::string commandForKey(const KeyEvent& event);

// An input method that a test scripts: each key code may map to a list of steps (mark text, commit, consume).
// Keys without a script fall through to the context's plain handling.
class ScriptedInputMethod final : public InputMethod {
 public:
  struct Step {
    enum class Kind { mark, commit, unmark } kind;
    std::string text;
  };
  void script(std::uint16_t keyCode, std::vector<Step> steps);

  bool handleEvent(const KeyEvent& event, TextInputContext& context) override;
  void discardMarkedText(TextInputContext& context) override;
  void activate(TextInputContext&) override { ++activations_; }
  void deactivate(TextInputContext&) override { ++deactivations_; }

  int discards() const { return discards_; }
  int activations() const { return activations_; }
  int deactivations() const { return deactivations_; }
  const std::vector<KeyEvent>& handledEvents() const { return handledEvents_; }

 private:
  std::vector<std::pair<std::uint16_t, std::vector<Step>>> scripts_;
  std::vector<KeyEvent> handledEvents_;
  int discards_ = 0;
  int activations_ = 0;
  int deactivations_ = 0;
};

}  // namespace kz::platform::ui
