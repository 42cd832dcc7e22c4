// Keyboard routing of the player window: keys to key mapping first, then Command shortcuts, then the window's
// text-input context, whose text and commands reach the device; the clipboard paste.
#include "player/aspect_ratio_window_controller.h"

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

std::string describe(TextRange range) { return fmt::format("{{{}, {}}}", range.location, range.length); }

std::string describe(Rect rect) {
  return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

std::string yesNo(bool value) { return value ? "true" : "false"; }

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

long graphemeLength(const std::string& text) { return static_cast<long>(platform::graphemeClusterCount(text)); }

}  // namespace

// The input method's partner: the window controller cannot be one itself, because its responder side already
// answers text commands under the same name with another result.
class AspectRatioWindowController::TextInputClientAdapter final : public platform::ui::TextInputClient {
 public:
  explicit TextInputClientAdapter(AspectRatioWindowController& owner) : owner_(owner) {}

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
  AspectRatioWindowController& owner_;
};

bool AspectRatioWindowController::isInputGateOpen() const {
  return collaborators_.activeManager.isActive(deviceID_) && !isCloudPhoneDisconnectedForIdle_;
}

// ---- Responder ----

bool AspectRatioWindowController::acceptsFirstResponder() const {
  print("❓ 检查是否接受第一响应者: true");
  return true;
}

bool AspectRatioWindowController::becomeFirstResponder() {
  print("🟢Responder 设备 " + std::to_string(deviceID_) + " - becomeFirstResponder");
  const bool accepted = WindowController::becomeFirstResponder();
  print("🟢Responder   -> super 返回: " + yesNo(accepted));
  if (!accepted) {
    return false;
  }
  // A fresh, active context each time: nothing composed for an earlier focus may reach the device.
  if (inputContext_) {
    inputContext_->deactivate();
    inputContext_->discardMarkedText();
    print("🟢Responder   -> 销毁旧的 inputContext");
  }
  if (!textInputClient_) {
    textInputClient_ = std::make_shared<TextInputClientAdapter>(*this);
  }
  inputContext_ = std::make_unique<platform::ui::TextInputContext>(*textInputClient_);
  print("🟢Responder   -> 创建新的 inputContext");
  inputContext_->activate();
  print("🟢Responder   -> ✅ 激活 inputContext");
  return true;
}

bool AspectRatioWindowController::resignFirstResponder() {
  const std::string id = std::to_string(deviceID_);
  KZLog("🟢Responder 设备 " + id + " - resignFirstResponder", LogTag::window, LogLevel::info);
  const bool accepted = WindowController::resignFirstResponder();
  KZLog("🟢Responder   -> super 返回: " + yesNo(accepted), LogTag::window, LogLevel::info);
  if (accepted) {
    releaseKeyMappingInput();
    dropInputContext();
  }
  return accepted;
}

void AspectRatioWindowController::keyDown(const KeyEvent& event) {
  if (!isInputGateOpen()) {
    WindowController::keyDown(event);
    return;
  }
  if (handleKeyMappingKeyDown(event)) {
    return;
  }
  if ((event.modifierFlags & platform::ui::kModifierShortcut) != 0 && handleCommandShortcut(event)) {
    return;
  }
  inputContext()->handleEvent(event);
}

void AspectRatioWindowController::keyUp(const KeyEvent& event) {
  if (isInputGateOpen() && handleKeyMappingKeyUp(event)) {
    return;
  }
  WindowController::keyUp(event);
}

void AspectRatioWindowController::flagsChanged(const KeyEvent& event) {
  if (isInputGateOpen() && (captureKeyForKeyMapping(event) || handleKeyMappingFlagsChanged(event))) {
    return;
  }
  WindowController::flagsChanged(event);
}

bool AspectRatioWindowController::performKeyEquivalent(const KeyEvent& event) {
  // The device's own input method takes every key: a pending key capture must not swallow one.
  if (isIMEInputActive_) {
    return WindowController::performKeyEquivalent(event);
  }
  return captureKeyForKeyMapping(event) || WindowController::performKeyEquivalent(event);
}

platform::ui::TextInputContext* AspectRatioWindowController::inputContext() {
  if (!inputContext_) {
    if (!textInputClient_) {
      textInputClient_ = std::make_shared<TextInputClientAdapter>(*this);
    }
    inputContext_ = std::make_unique<platform::ui::TextInputContext>(*textInputClient_);
    KZLog("✅ 创建了 NSTextInputContext", LogTag::video, LogLevel::info);
  }
  return inputContext_.get();
}

void AspectRatioWindowController::dropInputContext() {
  inputContext()->deactivate();
  inputContext_.reset();
}

// ---- Command shortcuts and the clipboard ----

bool AspectRatioWindowController::handleCommandShortcut(const KeyEvent& event) {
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

void AspectRatioWindowController::cutInputBuffer() {
  if (inputBuffer_.empty()) {
    return;
  }
  inputBuffer_.clear();
  print("   ✅ 已剪切并清空缓冲区");
}

void AspectRatioWindowController::pasteClipboardToCloudPhone() {
  auto* application = platform::ui::Application::shared();
  if (!isInputGateOpen() || application == nullptr) {
    return;
  }
  // The desktop's clipboard may belong to another program, whose text arrives later.
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  application->pasteboard().readString([weak](std::optional<std::string> text) {
    auto self = weak.lock();
    // The user may have moved to another device while the text was on its way.
    if (!self || !self->isInputGateOpen()) {
      return;
    }
    if (!text || text->empty()) {
      self->print("   ⚠️ 剪贴板为空");
      return;
    }
    const std::string id = std::to_string(self->deviceID_);
    self->inputBuffer_ += *text;
    self->collaborators_.communicator.copyTextToPasteboard(*text, id);
    self->collaborators_.communicator.sendText(*text, id);
    self->print("   ✅ 已粘贴并发送到设备");
  });
}

// ---- Text commands ----

void AspectRatioWindowController::sendFunctionKey(DeviceTouchName name) {
  collaborators_.communicator.sendTouchEvent(name, DeviceTouchEvent::downAndUp, std::to_string(deviceID_));
}

bool AspectRatioWindowController::doCommand(const std::string& command) {
  static const char* const kTextCommands[] = {"moveUp:",         "moveDown:",      "moveLeft:",
                                              "moveRight:",      "deleteBackward:", "deleteForward:",
                                              "insertNewline:", "cancelOperation:"};
  if (std::find(std::begin(kTextCommands), std::end(kTextCommands), command) == std::end(kTextCommands)) {
    return WindowController::doCommand(command);
  }
  if (!isInputGateOpen()) {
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
    inputBuffer_ = platform::droppingLastGraphemeCluster(inputBuffer_);
    sendFunctionKey(DeviceTouchName::keyboardBackSpace);
    KZLog("🔙 [删除键] Backspace/Delete", LogTag::window, LogLevel::info);
  } else if (command == "deleteForward:") {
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

void AspectRatioWindowController::insertText(const std::string& text) {
  if (!isInputGateOpen()) {
    return;
  }
  inputBuffer_ += text;
  markedText_.clear();
  collaborators_.communicator.sendText(text, std::to_string(deviceID_));
}

void AspectRatioWindowController::setMarkedText(const std::string& text) {
  if (isInputGateOpen()) {
    markedText_ = text;
  }
}

void AspectRatioWindowController::unmarkText() {
  if (!isInputGateOpen()) {
    return;
  }
  print("❌ unmarkText");
  markedText_.clear();
}

TextRange AspectRatioWindowController::selectedRange() const {
  const TextRange range{graphemeLength(inputBuffer_), 0};
  print("📍 selectedRange: " + describe(range));
  return range;
}

TextRange AspectRatioWindowController::markedRange() const {
  const TextRange range =
      markedText_.empty() ? TextRange{} : TextRange{graphemeLength(inputBuffer_), graphemeLength(markedText_)};
  print("📍 markedRange: " + describe(range));
  return range;
}

bool AspectRatioWindowController::hasMarkedText() const {
  const bool marked = !markedText_.empty();
  print("❓ hasMarkedText: " + yesNo(marked));
  return marked;
}

std::optional<std::string> AspectRatioWindowController::attributedSubstringForProposedRange(
    TextRange range, TextRange* actualRange) const {
  if (actualRange != nullptr) {
    *actualRange = range;
  }
  print("📄 attributedSubstring: " + describe(range));
  return std::nullopt;
}

std::vector<std::string> AspectRatioWindowController::validAttributesForMarkedText() const {
  print("📋 validAttributesForMarkedText");
  return {};
}

Rect AspectRatioWindowController::firstRectForCharacterRange(TextRange range, TextRange* actualRange) const {
  if (actualRange != nullptr) {
    *actualRange = range;
  }
  if (!window()) {
    KZLog("🔲 firstRect: 没有窗口", LogTag::window, LogLevel::warning);
    return Rect{};
  }
  // Near the bottom centre of the window, where the candidate list hides the least of the video.
  const Rect frame = window()->frame();
  const Rect rect = Rect::make(frame.midX(), frame.minY() + 100, 1, 20);
  KZLog("🔲 firstRect: " + describe(rect), LogTag::window, LogLevel::info);
  return rect;
}

long AspectRatioWindowController::characterIndexForPoint(platform::ui::Point point) const {
  print(fmt::format("🎯 characterIndex: {{{}, {}}}", point.x, point.y));
  return TextRange::kNotFound;
}

}  // namespace kz
