/*
 * Names a log file after the local day, appends UTC-stamped lines to it and clears old files out
 * of its folder. A write settles the day's path first, then runs the clean-up, then takes the
 * mutex to append. The clean-up takes the same mutex itself, so the two run one after the other
 * and never nested. Listing the folder takes no lock.
 */
#include "foundation/web_day_logs.h"

#include "foundation/kz_log.h"
#include "platform/files.h"
#include "platform/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

namespace kz {

namespace {

// Searching backwards from position 0 tests the first character alone: ".index" is hidden,
// "web.log" is not.
bool isHidden(const platform::fs::path& path) { return path.filename().string().rfind('.', 0) == 0; }

std::string utcTimestamp(platform::WallTime time) {
  return platform::utcText(time, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace

WebDayLogs::WebDayLogs(platform::Folders folders, const platform::Clock& clock, std::string timeZoneID)
    : folders_(std::move(folders)), clock_(clock), timeZoneID_(std::move(timeZoneID)) {}

platform::fs::path WebDayLogs::folder() const { return folders_.documents() / "videoLogs"; }

platform::fs::path WebDayLogs::todayFile() const { return folder() / ("web-" + localDate() + ".log"); }

// The day turns at local midnight although the lines carry UTC. In a zone eight hours ahead,
// 17:00Z on 1 May gives the 2nd, so that file begins with lines stamped the 1st.
std::string WebDayLogs::localDate() const {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString("yyyy-MM-dd"), icu::Locale::getDefault(), status);
  std::unique_ptr<icu::TimeZone> zone(timeZoneID_.empty()
                                          ? icu::TimeZone::createDefault()
                                          : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID_)));
  // The formatter takes ownership of the zone, so the pointer must give it up here or it would be
  // deleted twice.
  formatter.adoptTimeZone(zone.release());
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch()).count();
  icu::UnicodeString text;
  formatter.format(static_cast<UDate>(milliseconds), text);
  std::string date;
  text.toUTF8String(date);
  return date;
}

void WebDayLogs::writeLocalLog(const std::string& message) {
  const auto file = todayFile();
  // This must come before the lock below: the mutex is not recursive and the clean-up locks it.
  deleteExpiredLogs();
  std::lock_guard lock(mutex_);
  auto created = platform::createFolders(folder());
  // The page's lines are the user's own: private like the other user files, a day log of an older version too.
  const std::string line = utcTimestamp(clock_.wallNow()) + " " + message + "\n";
  // A folder failure is carried on as the append's result, so one check reports both.
  auto appended = created.ok() ? platform::appendToPrivateFile(file, line) : created;
  if (!appended.ok()) {
    KZLog("❌ 写入日志失败: " + appended.error().description(), LogTag::web, LogLevel::error);
  }
}

void WebDayLogs::deleteExpiredLogs() {
  std::lock_guard lock(mutex_);
  // Age counts from the last modification, not from the date in the name. A file exactly 259200
  // seconds old stays, as the comparison is strict.
  const auto limit = clock_.wallNow() - kMaximumAge;
  std::error_code error;
  for (platform::fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
    if (isHidden(it->path())) {
      continue;
    }
    const auto status = platform::fileStatus(it->path(), platform::FinalLink::examine);
    if (!status || status->type != platform::fs::file_type::regular) {
      continue;
    }
    if (status->modified < limit) {
      // A separate error code keeps one file that cannot be removed from ending the loop.
      std::error_code ignored;
      platform::fs::remove(it->path(), ignored);
    }
  }
}

// Only a failure to open the folder gives no list. An empty folder gives an empty list, and an
// error midway gives the files found so far.
std::optional<std::vector<platform::fs::path>> WebDayLogs::regularFiles() const {
  std::error_code error;
  platform::fs::directory_iterator it(folder(), error);
  if (error) {
    return std::nullopt;
  }
  std::vector<platform::fs::path> files;
  for (platform::fs::directory_iterator end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    // The status is that of the entry itself, so a link to a regular file is left out.
    if (!isHidden(it->path()) && it->symlink_status(unreadable).type() == platform::fs::file_type::regular) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kz
