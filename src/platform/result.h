/*
 * Carries either a value or an error as a return value. Result<T> keeps one of the two in a
 * variant; Result<void> has no value to store and uses a flag beside an Error. Callers test ok()
 * first, and the accessors assert it.
 */
#pragma once

#include "platform/error.h"

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kz::platform {

// A value or an error. Construct from either; ask ok() before value().
template <typename T>
class [[nodiscard]] Result {
 public:
  // The alternative is chosen by position, so a T that converts to or from Error still lands in
  // the right one.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access when an error is
    // held.
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T valueOr(T fallback) const { return ok() ? std::get<0>(state_) : std::move(fallback); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // Default construction means success, so a function can end with return {}.
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT(google-explicit-constructor)

  static Result success() { return Result(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const {
    assert(!ok_);
    return error_;
  }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace kz::platform
