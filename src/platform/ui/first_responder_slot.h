#pragma once

#include <memory>

namespace kz::platform::ui {

class Responder;

// Which responder of a window gets key events: the owner (the window itself) unless another responder accepted
// the role. The other is held weakly: it may be a controller or view that goes before the window does.
class FirstResponderSlot {
 public:
  explicit FirstResponderSlot(Responder& owner) : owner_(owner) {}
  FirstResponderSlot(const FirstResponderSlot&) = delete;
  FirstResponderSlot& operator=(const FirstResponderSlot&) = delete;

  Responder* current() const;
  // Asks the current responder to resign and the new one to accept and become it; false when either declines.
  // Null (or the owner) gives the role back to the owner.
  bool make(Responder* responder);

 private:
  Responder& owner_;
  std::weak_ptr<const void> life_;
  Responder* responder_ = nullptr;
};

}  // namespace kz::platform::ui
