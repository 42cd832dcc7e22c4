#pragma once

#include <memory>
#include <utility>

namespace kz {

// Work a part of the window posts or hands out runs only while the window lives, and holds the window alive while
// it runs: the window's last reference may go inside the call.
class WindowLifetime {
 public:
  explicit WindowLifetime(std::weak_ptr<const void> window) : window_(std::move(window)) {}

  template <typename F>
  auto guard(F work) const {
    return [window = window_, work = std::move(work)](auto&&... arguments) mutable {
      if (const auto hold = window.lock()) {
        work(std::forward<decltype(arguments)>(arguments)...);
      }
    };
  }
  std::shared_ptr<const void> lock() const { return window_.lock(); }

 private:
  std::weak_ptr<const void> window_;
};

}  // namespace kz
