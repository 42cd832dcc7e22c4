/*
 * Delivers a window's key events and input method text. An event passes the closed check, the
 * application's modifier note and the local monitors, then goes by type to the first responder,
 * with key downs tried as shortcuts on the way. Handlers may close the window or move the focus,
 * so both are looked up afresh between steps.
 */
#include "platform/ui/key_router.h"

#include "platform/ui/application.h"
#include "platform/ui/local_monitors.h"
#include "platform/ui/menu.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace kz::platform::ui {

namespace {

// Depth first, subviews before their parent; a hidden view excludes its whole subtree.
bool offerKeyEquivalent(View& view, const Event& event) {
  if (view.isHidden()) {
    return false;
  }
  const auto subviews = view.subviews();
  for (const auto& subview : subviews) {
    if (offerKeyEquivalent(*subview, event)) {
      return true;
    }
  }
  return view.performKeyEquivalent(event);
}

}  // namespace

void KeyRouter::handle(const Event& incoming) {
  if (window_.isClosed()) {
    return;
  }
  // Keeps a shared window alive should a handler drop its last reference.
  const auto self = window_.weak_from_this().lock();
  Application* application = Application::shared();
  if (application != nullptr) {
    // Noted before the monitors run, so a swallowed event still updates the flags.
    application->noteModifierFlags(incoming.modifierFlags);
  }
  if (auto event = passLocalMonitors(window_, incoming, application)) {
    route(*event, application);
  }
}

void KeyRouter::modifierKeyChanged(std::uint16_t keyCode, bool pressed, double timestamp) {
  const auto flags = modifierKeys_.change(keyCode, pressed);
  if (!flags) {
    return;
  }
  Event event = Event::flagsChanged(keyCode, *flags);
  event.timestamp = timestamp;
  window_.handleKeyEvent(event);
}

void KeyRouter::route(const Event& event, Application* application) {
  if (event.type == EventType::keyDown) {
    keyDown(event, application);
  } else if (event.type == EventType::keyUp) {
    window_.firstResponder()->keyUp(event);
  } else if (event.type == EventType::flagsChanged) {
    window_.firstResponder()->flagsChanged(event);
  }
}

void KeyRouter::keyDown(const Event& event, Application* application) {
  // Key equivalents first: the first responder, then the view tree, then the main menu.
  Responder* responder = window_.firstResponder();
  if (responder->performKeyEquivalent(event)) {
    return;
  }
  if (window_.contentView() && offerKeyEquivalent(*window_.contentView(), event)) {
    return;
  }
  if (application != nullptr && application->mainMenu() && application->mainMenu()->performKeyEquivalent(event)) {
    return;
  }
  // A handler that declined the event may still have closed the window.
  if (window_.isClosed()) {
    return;
  }
  // Asked for again, since the offers above may have changed the first responder.
  window_.firstResponder()->keyDown(event);
}

void KeyRouter::commitText(const std::string& text) {
  if (TextInputContext* context = window_.currentInputContext()) {
    context->commitText(text);
  }
}

void KeyRouter::setPreedit(const std::string& text, TextRange selectedRange) {
  if (TextInputContext* context = window_.currentInputContext()) {
    // An empty preedit ends the composition, so the marking is removed.
    if (text.empty()) {
      context->unmarkText();
    } else {
      context->setMarkedText(text, selectedRange);
    }
  }
}

}  // namespace kz::platform::ui
