#pragma once

#include <memory>
#include <utility>

namespace kz::platform {

// Lets an object hand out callbacks that do nothing once the object is gone. Declare it as the owner's last member
// so it is invalidated before the rest of the owner is torn down. Callbacks must run on the owner's thread.
class WeakGuard {
 public:
  WeakGuard() : alive_(std::make_shared<char>()) {}
  WeakGuard(const WeakGuard&) = delete;
  WeakGuard& operator=(const WeakGuard&) = delete;

  // Wraps a callable so that it runs only while the guard lives.
  template <typename F>
  auto wrap(F function) const {
    return [weak = std::weak_ptr<char>(alive_), function = std::move(function)](auto&&... args) mutable {
      if (weak.lock()) {
        function(std::forward<decltype(args)>(args)...);
      }
    };
  }

  std::weak_ptr<void> token() const { return alive_; }

  // Drops every callback handed out so far.
  void invalidate() { alive_ = std::make_shared<char>(); }

 private:
  std::shared_ptr<char> alive_;
};

}  // namespace kz::platform
