/*
 * Turns key presses into text or editing commands for a client. A context offers each key-down to
 * its input method first, then looks for a command, and last inserts the key's own characters. The
 * input method answers through the same context, whose setMarkedText, commitText and unmarkText
 * pass straight on to the client. The scripted input method replays stored steps along that return
 * path and records the keys it was offered.
 */
#include "platform/ui/text_input.h"

#include "platform/ui/application.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

// Asked once, while a context is constructed: the context keeps the result, so one built before
// the application exists stays without an input method.
std::shared_ptr<InputMethod> applicationInputMethod() {
  Application* application = Application::shared();
  return application != nullptr ? application->host().inputMethod() : nullptr;
}

// Text a key types when no input method takes it: printable characters only (not the control characters and
// function-key characters that editing keys carry).
bool isTypedText(const std::string& characters) {
  if (characters.empty()) {
    return false;
  }
  // The first byte decides for the whole string, so a carriage return (0x0d) is refused here.
  const auto first = static_cast<unsigned char>(characters[0]);
  if (first < 0x20 || first == 0x7f) {
    return false;
  }
  // The toolkit's function-key characters live in U+F700..U+F8FF (UTF-8 EF 9C 80 .. EF A3 BF).
  if (characters.size() == 3 && first == 0xef) {
    // The second byte is enough to tell the range: U+F700 has 0x9c and is refused, while the
    // full-width comma U+FF0C (EF BC 8C) has 0xbc and counts as text.
    const auto second = static_cast<unsigned char>(characters[1]);
    return second < 0x9c || second > 0xa3;
  }
  return true;
}

}  // namespace

std::string commandForKey(const KeyEvent& event) {
  switch (event.keyCode) {
    case 36:  // Return
    case 76:  // keypad Enter
      return "insertNewline:";
    case 48:
      return (event.modifierFlags & kModifierShift) != 0 ? "insertBacktab:" : "insertTab:";
    case 51:
      return "deleteBackward:";
    case 117:
      return "deleteForward:";
    case 53:
      return "cancelOperation:";
    case 123:
      return "moveLeft:";
    case 124:
      return "moveRight:";
    case 125:
      return "moveDown:";
    case 126:
      return "moveUp:";
    default:
      return {};
  }
}

TextInputContext::TextInputContext(TextInputClient& client, std::shared_ptr<InputMethod> inputMethod)
    : client_(client), inputMethod_(std::move(inputMethod)) {}

TextInputContext::TextInputContext(TextInputClient& client) : TextInputContext(client, applicationInputMethod()) {}

bool TextInputContext::handleEvent(const KeyEvent& event) {
  if (event.type != EventType::keyDown) {
    return false;
  }
  // The method must come before the commands: while it composes, it may want Return or the arrows
  // for itself.
  if (inputMethod_ && inputMethod_->handleEvent(event, *this)) {
    return true;
  }
  if (const std::string command = commandForKey(event); !command.empty()) {
    client_.doCommand(command);
    return true;
  }
  // With Command or Control held the characters are not typed, and the false result leaves the key
  // to the caller.
  const bool commandHeld = (event.modifierFlags & (kModifierCommand | kModifierControl)) != 0;
  if (!commandHeld && isTypedText(event.characters)) {
    client_.insertText(event.characters, TextRange{});
    return true;
  }
  return false;
}

void TextInputContext::discardMarkedText() {
  if (inputMethod_) {
    inputMethod_->discardMarkedText(*this);
  }
  // Asked after the input method has had its turn, since that may already have cleared the
  // client's marked text.
  if (client_.hasMarkedText()) {
    client_.unmarkText();
  }
}

void TextInputContext::activate() {
  if (inputMethod_) {
    inputMethod_->activate(*this);
  }
}

void TextInputContext::deactivate() {
  if (inputMethod_) {
    inputMethod_->deactivate(*this);
  }
}

void TextInputContext::invalidateCharacterCoordinates() {
  if (inputMethod_) {
    inputMethod_->invalidateCharacterCoordinates(*this);
  }
}

void TextInputContext::setMarkedText(const std::string& text, TextRange selectedRange) {
  client_.setMarkedText(text, selectedRange, TextRange{});
}

void TextInputContext::commitText(const std::string& text) { client_.insertText(text, TextRange{}); }

void TextInputContext::unmarkText() { client_.unmarkText(); }

void ScriptedInputMethod::script(std::uint16_t keyCode, std::vector<Step> steps) {
  // Dropping the old entry keeps one script per key code, so scripting a key again replaces its
  // steps.
  std::erase_if(scripts_, [keyCode](const auto& entry) { return entry.first == keyCode; });
  scripts_.emplace_back(keyCode, std::move(steps));
}

bool ScriptedInputMethod::handleEvent(const KeyEvent& event, TextInputContext& context) {
  handledEvents_.push_back(event);
  auto entry = std::find_if(scripts_.begin(), scripts_.end(),
                            [&event](const auto& candidate) { return candidate.first == event.keyCode; });
  if (entry == scripts_.end()) {
    return false;
  }
  // An empty step list sends nothing to the client but still consumes the key.
  for (const Step& step : entry->second) {
    switch (step.kind) {
      case Step::Kind::mark:
        context.setMarkedText(step.text, TextRange{static_cast<long>(step.text.size()), 0});
        break;
      case Step::Kind::commit:
        context.commitText(step.text);
        break;
      case Step::Kind::unmark:
        context.unmarkText();
        break;
    }
  }
  return true;
}

void ScriptedInputMethod::discardMarkedText(TextInputContext&) { ++discards_; }

}  // namespace kz::platform::ui
