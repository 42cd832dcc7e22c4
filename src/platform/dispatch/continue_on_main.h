#pragma once

#include "platform/main_queue.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace kz::platform {

// How work that finishes on another thread (a framework completion, a download, a hash) gets back to an object that
// lives on the main thread. The owner is looked at only on the main thread, where it is also torn down, and is held
// while the task runs: looking at it on the finishing thread and then calling its members there would race with its
// destruction on the main thread.
//
// The owner is the object itself (a weak_ptr from weak_from_this, in which case the task may take it as `Owner&`) or
// a token whose lifetime the object ties to its own (a shared_ptr member, a WeakGuard's token).

// Whether the task takes the owner before its arguments (never when the owner is a bare token).
template <typename Owner, typename F, typename... Args>
constexpr bool takesOwner() {
  if constexpr (std::is_void_v<Owner>) {
    return false;
  } else {
    return std::is_invocable_v<F&, Owner&, Args...>;
  }
}

// Posts the task; it runs unless the owner is gone by then. Callable from any thread.
template <typename OwnerRef, typename F>
void postWhileAlive(MainQueue& queue, const OwnerRef& owner, F task) {
  queue.post([owner = std::weak_ptr(owner), task = std::move(task)]() mutable {
    if (auto alive = owner.lock()) {
      if constexpr (takesOwner<typename decltype(alive)::element_type, F>()) {
        task(*alive);
      } else {
        task();
      }
    }
  });
}

// A callback to hand to another thread: called there with its arguments, it carries them to the main queue and runs
// the task with them (after the owner, when the task takes it first) unless the owner is gone by then.
template <typename OwnerRef, typename F>
auto continueOnMain(MainQueue& queue, const OwnerRef& owner, F task) {
  return [&queue, owner = std::weak_ptr(owner), task = std::move(task)](auto... args) {
    using Owner = typename decltype(owner)::element_type;
    if constexpr (takesOwner<Owner, F, decltype(args)...>()) {
      postWhileAlive(queue, owner,
                     [task, ... args = std::move(args)](Owner& alive) mutable { task(alive, std::move(args)...); });
    } else {
      postWhileAlive(queue, owner, [task, ... args = std::move(args)]() mutable { task(std::move(args)...); });
    }
  };
}

}  // namespace kz::platform
