/*
 * Carries typed text, text commands and pasted text from the desktop to the device shown in a
 * player window. The input context calls a small adapter, which forwards to the methods here; they
 * update two strings, the committed buffer and the current composition, and send committed text or
 * key touches to the device. The buffer's length also places the caret and the composition in the
 * answers to the input method, so edits sent to the device must be mirrored in it. Typing,
 * commands and paste pass the input gate first, and paste passes it again when the clipboard text
 * arrives.
 */
#include "player/player_text_input.h"

#include "foundation/kz_log.h"
#include "platform/grapheme_clusters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kz {

namespace {

using platform::ui::KeyEvent;
using platform::ui::Rect;
using platform::ui::TextRange;

// Doubled braces are literal in fmt, so location 3 with length 0 prints as {3, 0}.
std::string describe(TextRange range) { return fmt::format("{{{}, {}}}", range.location, range.length); }

std::string describe(Rect rect) {
  return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

std::string yesNo(bool value) { return value ? "true" : "false"; }

// Works byte by byte, which is enough for the shortcut letters. The unsigned char parameter
// matters: std::tolower is undefined for negative values other than EOF.
std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Counts what a reader sees as characters, not bytes: an "é" of two UTF-8 bytes counts as 1.
// Backspace removes the same unit, which keeps the reported ranges in step.
long graphemeLength(const std::string& text) { return static_cast<long>(platform::graphemeClusterCount(text)); }

}  // namespace

// The input method's partner: the window's text input answers it, but under names of its own.
class PlayerTextInput::ClientAdapter final : public platform::ui::TextInputClient {
 public:
  explicit ClientAdapter(PlayerTextInput& owner) : owner_(owner) {}

  // The replacement range is dropped: text is always appended, in line with a caret that is always
  // reported at the buffer's end.
  void insertText(const std::string& text, TextRange) override { owner_.insertText(text); }
  void setMarkedText(const std::string& text, TextRange, TextRange) override { owner_.setMarkedText(text); }
  void unmarkText() override { owner_.unmarkText(); }
  TextRange selectedRange() const override { return owner_.selectedRange(); }
  TextRange markedRange() const override { return owner_.markedRange(); }
  bool hasMarkedText() const override { return owner_.hasMarkedText(); }
  void doCommand(const std::string& command) override { owner_.doCommand(command); }
  Rect firstRectForCharacterRange(TextRange range, TextRange* actualRange) override {
    return owner_.firstRectForCharacterRange(range, actualRange);
  }
  long characterIndexForPoint(platform::ui::Point point) override { return owner_.characterIndexForPoint(point); }

 private:
  // The owner holds this adapter, so the reference stays valid for the adapter's whole life.
  PlayerTextInput& owner_;
};

bool PlayerTextInput::isInputGateOpen() const {
  return c_.activeManager.isActive(c_.shownDevice.deviceID) && !c_.idle.isCloudPhoneDisconnectedForIdle();
}

PlayerTextInput::PlayerTextInput(Collaborators collaborators)
    : c_(std::move(collaborators)), client_(std::make_unique<ClientAdapter>(*this)) {}

// Defined here because destroying the unique_ptr needs the complete ClientAdapter, which the
// header only declares. Members go in reverse order, so the input context is destroyed before the
// client it was built on.
PlayerTextInput::~PlayerTextInput() = default;

// The old context is deactivated and its composition discarded before it is replaced. markedText_
// and inputBuffer_ are left as they are.
void PlayerTextInput::renewInputContext() {
  if (inputContext_) {
    inputContext_->deactivate();
    inputContext_->discardMarkedText();
    print("🟢Responder   -> 销毁旧的 inputContext");
  }
  makeInputContext();
  print("🟢Responder   -> 创建新的 inputContext");
  inputContext_->activate();
  print("🟢Responder   -> ✅ 激活 inputContext");
}

void PlayerTextInput::makeInputContext() {
  inputContext_ = std::make_unique<platform::ui::TextInputContext>(*client_);
}

platform::ui::TextInputContext* PlayerTextInput::inputContext() {
  if (!inputContext_) {
    makeInputContext();
    KZLog("✅ 创建了 NSTextInputContext", LogTag::video, LogLevel::info);
  }
  return inputContext_.get();
}

// Goes through inputContext(), so the pointer is never null: with no context yet, one is made,
// deactivated and dropped. The next use makes a new one.
void PlayerTextInput::dropInputContext() {
  inputContext()->deactivate();
  inputContext_.reset();
}

// ---- Command shortcuts and the clipboard ----

bool PlayerTextInput::handleCommandShortcut(const KeyEvent& event) {
  // Only the letter is examined; that Command is held is for the caller to establish. Lower-casing
  // lets "V" from Shift or Caps Lock match too.
  const std::string key = lowerCased(event.charactersIgnoringModifiers);
  if (key == "c") {
    print("📋 复制操作 - Command+C");
  } else if (key == "v") {
    print("📋 粘贴操作 - Command+V");
    pasteClipboardToCloudPhone();
  } else if (key == "x") {
    print("✂️ 剪切操作 - Command+X");
    cutInputBuffer();
  } else if (key == "a") {
    print("🔘 全选操作 - Command+A");
  } else {
    return false;
  }
  return true;
}

// Empties the local buffer only and sends nothing to the device. The caret reported to the input
// method returns to 0.
void PlayerTextInput::cutInputBuffer() {
  if (inputBuffer_.empty()) {
    return;
  }
  inputBuffer_.clear();
  print("   ✅ 已剪切并清空缓冲区");
}

void PlayerTextInput::pasteClipboardToCloudPhone() {
  auto* application = c_.application;
  if (!isInputGateOpen() || application == nullptr) {
    return;
  }
  // The desktop's clipboard may belong to another program, whose text arrives later.
  application->pasteboard().readString(c_.lifetime.guard([this](std::optional<std::string> text) {
    // The user may have moved to another device while the text was on its way.
    if (!isInputGateOpen()) {
      return;
    }
    if (!text || text->empty()) {
      print("   ⚠️ 剪贴板为空");
      return;
    }
    // The id is read on arrival, not when the paste was requested, so the text goes to the device
    // shown at that moment, the one the gate has just checked.
    const std::string id = c_.shownDevice.deviceIDText();
    inputBuffer_ += *text;
    c_.device.copyTextToPasteboard(*text, id);
    c_.device.sendText(*text, id);
    print("   ✅ 已粘贴并发送到设备");
  }));
}

// ---- Text commands ----

void PlayerTextInput::sendFunctionKey(DeviceTouchName name) {
  c_.device.sendTouchEvent(name, DeviceTouchEvent::downAndUp, std::to_string(c_.shownDevice.deviceID));
}

// Returns true when the command ends here. Commands outside the list go to passCommandOn, whose
// answer is returned.
bool PlayerTextInput::doCommand(const std::string& command) {
  static const char* const kTextCommands[] = {"moveUp:",         "moveDown:",      "moveLeft:",
                                              "moveRight:",      "deleteBackward:", "deleteForward:",
                                              "insertNewline:", "cancelOperation:"};
  if (std::find(std::begin(kTextCommands), std::end(kTextCommands), command) == std::end(kTextCommands)) {
    return c_.passCommandOn(command);
  }
  if (!isInputGateOpen()) {
    // A closed gate still reports the command as handled, so it does not travel on down the
    // responder chain.
    return true;
  }
  if (command == "moveUp:") {
    sendFunctionKey(DeviceTouchName::keyboardUp);
    KZLog("⬆️ 上箭头", LogTag::video, LogLevel::info);
  } else if (command == "moveDown:") {
    sendFunctionKey(DeviceTouchName::keyboardDown);
    KZLog("⬇️ 下箭头", LogTag::video, LogLevel::info);
  } else if (command == "moveLeft:") {
    sendFunctionKey(DeviceTouchName::keyboardLeft);
  } else if (command == "moveRight:") {
    sendFunctionKey(DeviceTouchName::keyboardRight);
  } else if (command == "deleteBackward:") {
    // Mirrors the Backspace in the buffer, one visible character at a time: "abé" becomes "ab".
    // The key is sent even when the buffer is empty, as the device may hold text typed earlier.
    inputBuffer_ = platform::droppingLastGraphemeCluster(inputBuffer_);
    sendFunctionKey(DeviceTouchName::keyboardBackSpace);
    KZLog("🔙 [删除键] Backspace/Delete", LogTag::window, LogLevel::info);
  } else if (command == "deleteForward:") {
    // The buffer stays as it is, since the caret is reported at its end and nothing follows it.
    // The arrows leave it alone for the same reason.
    sendFunctionKey(DeviceTouchName::keyboardDelete);
  } else if (command == "insertNewline:") {
    inputBuffer_.clear();
    sendFunctionKey(DeviceTouchName::keyboardEnter);
  } else {
    // Esc stays on this machine: it only abandons what was typed or composed.
    inputBuffer_.clear();
    markedText_.clear();
    KZLog("⎋ ESC键", LogTag::video, LogLevel::info);
  }
  return true;
}

// ---- Text-input client ----

void PlayerTextInput::insertText(const std::string& text) {
  if (!isInputGateOpen()) {
    return;
  }
  inputBuffer_ += text;
  markedText_.clear();
  c_.device.sendText(text, std::to_string(c_.shownDevice.deviceID));
}

void PlayerTextInput::setMarkedText(const std::string& text) {
  if (isInputGateOpen()) {
    markedText_ = text;
  }
}

// Discards the composition without sending it; only insertText commits text.
void PlayerTextInput::unmarkText() {
  if (!isInputGateOpen()) {
    return;
  }
  print("❌ unmarkText");
  markedText_.clear();
}

// An empty selection at the end of the buffer: with "abc" committed it is {3, 0}.
TextRange PlayerTextInput::selectedRange() const {
  const TextRange range{graphemeLength(inputBuffer_), 0};
  print("📍 selectedRange: " + describe(range));
  return range;
}

// The composition is placed right after the committed text: "abc" committed and "ni" composed give
// {3, 2}. With no composition the answer is a default TextRange.
TextRange PlayerTextInput::markedRange() const {
  const TextRange range =
      markedText_.empty() ? TextRange{} : TextRange{graphemeLength(inputBuffer_), graphemeLength(markedText_)};
  print("📍 markedRange: " + describe(range));
  return range;
}

bool PlayerTextInput::hasMarkedText() const {
  const bool marked = !markedText_.empty();
  print("❓ hasMarkedText: " + yesNo(marked));
  return marked;
}

std::optional<std::string> PlayerTextInput::attributedSubstringForProposedRange(
    TextRange range, TextRange* actualRange) const {
  if (actualRange != nullptr) {
    *actualRange = range;
  }
  print("📄 attributedSubstring: " + describe(range));
  return std::nullopt;
}

std::vector<std::string> PlayerTextInput::validAttributesForMarkedText() const {
  print("📋 validAttributesForMarkedText");
  return {};
}

Rect PlayerTextInput::firstRectForCharacterRange(TextRange range, TextRange* actualRange) const {
  if (actualRange != nullptr) {
    *actualRange = range;
  }
  // Near the bottom centre of the window, where the candidate list hides the least of the video.
  const Rect frame = c_.window.frame();
  // The same spot serves every range. A window at (200, 100) that is 800 wide gives x = 600 and y
  // = 200, with a caret-like size of 1 by 20.
  const Rect rect = Rect::make(frame.midX(), frame.minY() + 100, 1, 20);
  KZLog("🔲 firstRect: " + describe(rect), LogTag::window, LogLevel::info);
  return rect;
}

// No text is laid out in the window, so no point can be matched to a character.
long PlayerTextInput::characterIndexForPoint(platform::ui::Point point) const {
  print(fmt::format("🎯 characterIndex: {{{}, {}}}", point.x, point.y));
  return TextRange::kNotFound;
}

}  // namespace kz
