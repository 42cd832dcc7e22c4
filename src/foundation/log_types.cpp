/*
 * Turns log levels and tags into their labels, and raw numbers or label text back into levels and
 * tags. Tag lookups in both directions rest on one table indexed by the enum's value, so a label
 * is spelled in one place.
 */
#include "foundation/log_types.h"

namespace kz {

std::string_view label(LogLevel level) {
  switch (level) {
    case LogLevel::verbose: return "VERBOSE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARN";
    case LogLevel::error: return "ERROR";
    case LogLevel::none: return "NONE";
  }
  return "NONE";
}

namespace {
constexpr std::array<std::string_view, 13> kTagLabels = {"APP",    "NET",  "WEB",      "NATIVE", "VIDEO",
                                                         "WINDOW", "FILE", "SETTINGS", "UPLOAD", "DOWNLOAD",
                                                         "OBS",    "PERF", "UI"};
}  // namespace

// The tag's value must be 0 to 12, as nothing checks it here: LogTag::obs is 10 and gives "OBS".
std::string_view label(LogTag tag) { return kTagLabels[static_cast<size_t>(tag)]; }

std::array<std::string_view, 13> allLogTagLabels() { return kTagLabels; }

std::optional<LogLevel> logLevelFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) {
    return std::nullopt;
  }
  return static_cast<LogLevel>(rawValue);
}

std::optional<LogTag> logTagFromLabel(std::string_view text) {
  for (LogTag tag : kAllLogTags) {
    // The match is exact, case included: "NET" gives network, "net" gives nothing.
    if (label(tag) == text) {
      return tag;
    }
  }
  return std::nullopt;
}

}  // namespace kz
