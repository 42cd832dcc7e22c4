/*
 * Defines the levels and tags of log lines and their conversions to labels and back.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4, none = 5 };

// The order is that of the label table, which is indexed by these values: a tag inserted in the
// middle shifts the labels after it unless the table gets its entry at the same place.
enum class LogTag : int {
  app,
  network,
  web,
  native,
  video,
  window,
  file,
  settings,
  upload,
  download,
  obs,
  performance,
  ui,
};

// Lookup by label walks this list, so a tag left out of it can't be found from its label.
inline constexpr std::array<LogTag, 13> kAllLogTags = {
    LogTag::app,  LogTag::network, LogTag::web,    LogTag::native,   LogTag::video, LogTag::window,      LogTag::file,
    LogTag::settings, LogTag::upload, LogTag::download, LogTag::obs, LogTag::performance, LogTag::ui};

std::string_view label(LogLevel level);
std::string_view label(LogTag tag);
// The 13 tag labels in tag order.
std::array<std::string_view, 13> allLogTagLabels();
std::optional<LogLevel> logLevelFromRawValue(int rawValue);
std::optional<LogTag> logTagFromLabel(std::string_view text);

}  // namespace kz
