#pragma once

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"
#include "platform/ui/modifier_keys.h"

#include <cstdint>
#include <string>

namespace kz::platform::ui {

class Application;
class Window;

// Takes a window's key events and the input method's text to the responder that should have them.
class KeyRouter {
 public:
  explicit KeyRouter(Window& window) : window_(window) {}
  KeyRouter(const KeyRouter&) = delete;
  KeyRouter& operator=(const KeyRouter&) = delete;

  // A key event of an open window: the application notes its modifier flags and its local monitors see it first
  // and may change or swallow it.
  void handle(const Event& event);
  // A modifier key (by virtual key code) went down or up: a flags-changed event with the flags after it, when they
  // changed.
  void modifierKeyChanged(std::uint16_t keyCode, bool pressed, double timestamp);
  std::uint64_t modifierFlags() const { return modifierKeys_.flags(); }
  // Text from the desktop's input method, for the first responder's text-input context.
  void commitText(const std::string& text);
  void setPreedit(const std::string& text, TextRange selectedRange);

 private:
  // A key down is offered as a key equivalent to the first responder, the view tree and the application's main menu
  // (when there is an application) before the first responder's keyDown; key up and flags changed go straight to
  // the first responder.
  void route(const Event& event, Application* application);
  void keyDown(const Event& event, Application* application);

  Window& window_;
  ModifierKeys modifierKeys_;
};

}  // namespace kz::platform::ui
