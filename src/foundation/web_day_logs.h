#pragma once

#include "platform/clock.h"
#include "platform/folders.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The log folder "videoLogs" under Documents: the front end's one file per local day ("web-yyyy-MM-dd.log", lines
// stamped in UTC) and the clean-up that removes every regular file older than three days, whoever wrote it. Appends
// from any thread are serialised, so lines never interleave.
class WebDayLogs {
 public:
  static constexpr std::chrono::seconds kMaximumAge{259200};

  // The time zone names the local day (an IANA identifier); empty means the system's own.
  WebDayLogs(platform::Folders folders, const platform::Clock& clock, std::string timeZoneID = {});

  platform::fs::path folder() const;
  platform::fs::path todayFile() const;

  // Appends "<UTC time> <message>\n" to today's file after a clean-up; failures are logged and the line is lost.
  void writeLocalLog(const std::string& message);
  // Removes the folder's regular files last modified before now minus three days; silent in every case.
  void deleteExpiredLogs();
  // The folder's regular, non-hidden files by name; nothing when the folder cannot be listed.
  std::optional<std::vector<platform::fs::path>> regularFiles() const;

 private:
  std::string localDate() const;

  platform::Folders folders_;
  const platform::Clock& clock_;
  std::string timeZoneID_;
  std::mutex mutex_;
};

}  // namespace kz
