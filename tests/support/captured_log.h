#pragma once

#include "foundation/file_logger.h"
#include "platform/clock.h"
#include "platform/shared_instance.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::testing {

// Installs a logger whose lines are kept in memory for the test to read, and puts back the previous shared logger
// when destroyed. Lines logged through KZLog, from any thread, land here while it lives; threads that log must have
// finished before it is destroyed.
class CapturedLog {
 public:
  explicit CapturedLog(const platform::Clock& clock = platform::SystemClock::instance(),
                       std::filesystem::path defaultLogFilePath = "/nonexistent/kz-captured.log");
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  FileLogger& logger() { return logger_; }
  // An output that keeps lines here, for a logger made elsewhere (a client root's).
  FileLogger::Output output();
  std::vector<std::string> lines() const;
  // Whether some line ends with the text (every line ends with its message).
  bool hasLineEndingWith(std::string_view text) const;
  // The lines that contain the text.
  std::vector<std::string> linesContaining(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  FileLogger logger_;
  platform::Installation<FileLogger> installed_{logger_};
};

// Sets the process's local time zone (a POSIX TZ text such as "CST-8") until destroyed.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace kz::testing
