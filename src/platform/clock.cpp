/*
 * Reads the standard steady and system clocks through one shared SystemClock, created on first
 * use.
 */
#include "platform/clock.h"

namespace kz::platform {

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace kz::platform
