#pragma once

#include "foundation/log_types.h"
#include "foundation/source_location.h"
#include "platform/clock.h"
#include "platform/file_handles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kz {

using LogTagSet = std::set<LogTag>;

struct LoggerConfig {
  LogLevel level = LogLevel::debug;
  bool enableFileLogging = false;
  // Absent: the logger's default path.
  std::optional<std::string> logFilePath;
  // Kept with the configuration only: the log file has no size limit and no rotation.
  std::uint64_t maxFileSize = 10485760;
  int maxFileCount = 5;
  bool showTimestamp = true;
  bool showFileLine = true;
  bool showFunction = false;
  // Absent: every tag passes.
  std::optional<LogTagSet> whitelistTags;
  LogTagSet blacklistTags;
};

// Prints one line and its line break to standard output in one locked write, so lines of concurrent callers never
// mix. The logger's default output.
void writeLineToStandardOutput(std::string_view line);

// The application log: filters each line by level and tag, lays it out as
// "HH:mm:ss.SSS [LEVEL][TAG] file:line message" (local time) and hands it to its output (standard output in the
// client); when a configuration switches file logging on, the line is also appended to the log file.
class FileLogger {
 public:
  using Output = std::function<void(std::string_view line)>;

  FileLogger(const platform::Clock& clock, Output output, std::filesystem::path defaultLogFilePath);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  LoggerConfig config() const;
  bool hasLogFileHandle() const;
  const std::filesystem::path& defaultLogFilePath() const { return defaultLogFilePath_; }

  // Without a configuration the stored one stays; file logging is on only when the given one enables it.
  void setup(const std::optional<LoggerConfig>& config);
  void setLogLevel(LogLevel level);
  void setWhitelist(const std::optional<LogTagSet>& tags);
  void setBlacklist(const LogTagSet& tags);
  LogLevel currentLogLevel() const;
  std::optional<std::string> currentLogFilePath() const;
  void clearLogFile();

  // The writers, one per level; the ones without a tag log under APP.
  void verbose(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
  void debug(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
  void info(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
  void warning(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
  void error(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
  void verbose(const std::string& message, SourceLocation where = SourceLocation::current());
  void debug(const std::string& message, SourceLocation where = SourceLocation::current());
  void info(const std::string& message, SourceLocation where = SourceLocation::current());
  void warning(const std::string& message, SourceLocation where = SourceLocation::current());
  void error(const std::string& message, SourceLocation where = SourceLocation::current());

  // What every writer does, for entry points that name their own function and position.
  void write(LogLevel level, const std::string& message, LogTag tag, std::string_view function, std::string_view file,
             unsigned line);

 private:
  bool passes(LogLevel level, LogTag tag) const;
  std::string layOut(LogLevel level, const std::string& message, LogTag tag, std::string_view function,
                     std::string_view file, unsigned line) const;
  std::string timestamp() const;
  std::string logFilePathLocked() const;
  bool fileOpenLocked() const;
  void openLogFileLocked();
  void closeLogFileLocked();
  void logOwnInfo(const std::string& message, std::string_view function, unsigned line);

  const platform::Clock& clock_;
  Output output_;
  std::filesystem::path defaultLogFilePath_;
  mutable std::mutex mutex_;
  LoggerConfig config_;
  platform::OutputFile logFile_;
};

}  // namespace kz
