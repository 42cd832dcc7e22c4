/*
 * Breaks the time into UTC calendar fields, then has fmt format those.
 */
#include "platform/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

namespace kz::platform {

std::string utcText(WallTime time, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // The format "%Y" becomes the pattern "{:%Y}": doubled braces yield single ones.
  return fmt::format(fmt::runtime(fmt::format("{{:{}}}", format)), parts);
}

}  // namespace kz::platform
