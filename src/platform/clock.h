#pragma once

#include <chrono>

namespace kz::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// The only source of time in the client: a monotonic clock for intervals and deadlines and a wall clock for
// dates and file ages. Tests replace it with a manual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wallNow() const override;

  static SystemClock& instance();
};

// Seconds as a double, the way intervals are written in the client ("0.12", "2.0", "30").
constexpr Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}  // namespace kz::platform
