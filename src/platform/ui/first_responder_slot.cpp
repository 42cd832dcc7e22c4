/*
 * Tracks who holds the key-event role, falling back to the owner whenever the weakly held
 * responder has expired.
 */
#include "platform/ui/first_responder_slot.h"

#include "platform/ui/responder.h"

namespace kz::platform::ui {

Responder* FirstResponderSlot::current() const {
  if (responder_ == nullptr || life_.expired()) {
    return &owner_;
  }
  return responder_;
}

bool FirstResponderSlot::make(Responder* responder) {
  Responder* current = this->current();
  if (responder == current || (responder == nullptr && current == &owner_)) {
    return true;
  }
  if (current != &owner_ && !current->resignFirstResponder()) {
    return false;
  }
  // The role returns to the owner before the newcomer is asked, so a refusal leaves the owner in
  // it, not the responder that just resigned.
  responder_ = nullptr;
  life_.reset();
  if (responder == nullptr || responder == &owner_) {
    return true;
  }
  if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
    return false;
  }
  responder_ = responder;
  life_ = responder->responderLife();
  return true;
}

}  // namespace kz::platform::ui
