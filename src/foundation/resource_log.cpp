/*
 * Appends stamped messages to one file per day and echoes them to the application log. A write
 * reads the clock once, and that moment gives both the file's name and the line's stamp. Until
 * setDirectory has succeeded once, messages reach the application log only.
 */
#include "foundation/resource_log.h"

#include "foundation/kz_log.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <ctime>

namespace kz {

namespace {

std::tm brokenDown(platform::WallTime time, bool local) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  if (local) {
    ::localtime_r(&seconds, &parts);
  } else {
    ::gmtime_r(&seconds, &parts);
  }
  return parts;
}

std::string fileName(platform::WallTime now) {
  const std::tm day = brokenDown(now, true);
  // tm_year counts from 1900 and tm_mon from 0, so 126, 2 and 5 give "resources-2026-03-05.log".
  return fmt::format("resources-{:04}-{:02}-{:02}.log", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

std::string line(platform::WallTime now, const std::string& message) {
  const std::tm t = brokenDown(now, false);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {}\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, message);
}

}  // namespace

std::filesystem::path defaultResourceLogFolder(const platform::Folders& folders) {
  return folders.documents() / "videoLogs";
}

ResourceLog::ResourceLog(const platform::Clock& clock) : clock_(clock) {}

void ResourceLog::setDirectory(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(path, ignored);
  auto created = platform::createFolders(folder);
  if (!created.ok()) {
    KZLog("Resource log directory unavailable: " + created.error().description(), LogTag::web, LogLevel::error);
    return;
  }
  directory_ = folder;
}

void ResourceLog::write(const std::string& message) {
  KZLog(message, LogTag::web, LogLevel::info);
  if (!directory_) {
    return;
  }
  // The name takes the local date and the stamp is UTC, so they can differ: at UTC+8, a message at
  // 02:00 on 5 March goes into the 03-05 file stamped 03-04T18:00:00Z.
  const auto now = clock_.wallNow();
  // The first line of the day creates the day's file.
  auto written = platform::appendToFile(*directory_ / fileName(now), line(now, message));
  if (!written.ok()) {
    KZLog("Resource log write failed: " + written.error().description(), LogTag::web, LogLevel::error);
  }
}

}  // namespace kz
