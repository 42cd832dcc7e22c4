#pragma once

#include "foundation/print_line.h"
#include "platform/ui/application.h"
#include "platform/ui/event.h"
#include "platform/ui/text_input.h"
#include "platform/ui/window.h"
#include "player/idle_disconnection.h"
#include "player/player_device.h"
#include "player/shown_device.h"
#include "player/window_active_manager.h"
#include "player/window_lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Text of a player window: the window's text-input context, whose committed text and text commands reach the device
// while its composition stays on this machine; the Command shortcuts and the clipboard paste.
class PlayerTextInput {
 public:
  struct Collaborators {
    platform::ui::Window& window;
    const ShownDevice& shownDevice;
    const IdleDisconnection& idle;
    DeviceTextInput& device;
    WindowActiveManager& activeManager;
    PrintLine printLine;
    // The clipboard to paste from; absent: no paste.
    platform::ui::Application* application;
    WindowLifetime lifetime;
    // A command that is none of the text commands goes on down the responder chain; true when handled.
    std::function<bool(const std::string& command)> passCommandOn;
  };

  explicit PlayerTextInput(Collaborators collaborators);
  ~PlayerTextInput();

  // Keys and text reach the device only while the device is the active one and not disconnected for idleness.
  bool isInputGateOpen() const;
  // The text commands (arrows, Backspace, forward Delete, Return, Esc); others go on down the chain.
  bool doCommand(const std::string& command);
  // The window's text-input context, made on first use.
  platform::ui::TextInputContext* inputContext();
  bool hasInputContext() const { return inputContext_ != nullptr; }
  // A fresh, active context in place of the old one: nothing composed for an earlier focus may reach the device.
  void renewInputContext();
  void dropInputContext();
  bool handleCommandShortcut(const platform::ui::KeyEvent& event);
  void pasteClipboardToCloudPhone();
  void cutInputBuffer();
  // Text committed since the last Return, Esc or cut; only answers the input method's range queries.
  const std::string& inputBuffer() const { return inputBuffer_; }
  // The input method's composition, which stays on this machine until committed.
  const std::string& markedText() const { return markedText_; }

  // What the input method asks of the window (its text-input client).
  void insertText(const std::string& text);
  void setMarkedText(const std::string& text);
  void unmarkText();
  platform::ui::TextRange selectedRange() const;
  platform::ui::TextRange markedRange() const;
  bool hasMarkedText() const;
  // The window keeps no text of its own to show: always none.
  std::optional<std::string> attributedSubstringForProposedRange(platform::ui::TextRange range,
                                                                 platform::ui::TextRange* actualRange) const;
  std::vector<std::string> validAttributesForMarkedText() const;
  platform::ui::Rect firstRectForCharacterRange(platform::ui::TextRange range,
                                                platform::ui::TextRange* actualRange) const;
  long characterIndexForPoint(platform::ui::Point point) const;

 private:
  class ClientAdapter;
  void print(const std::string& line) const { c_.printLine(line); }
  void sendFunctionKey(DeviceTouchName name);
  void makeInputContext();

  Collaborators c_;
  std::string inputBuffer_;
  std::string markedText_;
  std::unique_ptr<ClientAdapter> client_;
  std::unique_ptr<platform::ui::TextInputContext> inputContext_;
};

}  // namespace kz
