/*
 * Stores a callable of any type behind a heap-allocated Holder, which is what lets it own
 * move-only captures. Moving a callback hands over the pointer, so one that was moved from or has
 * run is empty and tests false.
 */
#pragma once

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

namespace kz::platform {

template <typename Signature>
class OnceCallback;

// A move-only callable that may be run at most once; running it consumes it. Carries completions that own
// move-only state.
template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)

  // The first condition leaves moves of a OnceCallback to the constructors below instead of
  // wrapping one callback in another.
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  OnceCallback(F&& function)  // NOLINT(google-explicit-constructor)
      : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(function))) {}

  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  explicit operator bool() const { return callable_ != nullptr; }

  R operator()(Args... args) && { return run(std::forward<Args>(args)...); }

  R run(Args... args) {
    assert(callable_);
    // Taken out before the call, so the function may store a new callback here or destroy this
    // object while it runs; its captures are freed on return.
    auto callable = std::move(callable_);
    return callable->invoke(std::forward<Args>(args)...);
  }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R invoke(Args... args) = 0;
  };
  template <typename F>
  struct Holder final : Callable {
    explicit Holder(F&& f) : function(std::move(f)) {}
    explicit Holder(const F& f) : function(f) {}
    R invoke(Args... args) override { return function(std::forward<Args>(args)...); }
    F function;
  };

  std::unique_ptr<Callable> callable_;
};

}  // namespace kz::platform
