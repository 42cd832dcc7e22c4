/*
 * Filters, lays out and delivers log lines. The level writers, the free Log functions and KZLog
 * all end in write, which checks level and tags, builds the text, hands it to the output and, with
 * file logging on, to the log file. The free functions reach the logger through the installed
 * shared instance. One non-recursive mutex guards the configuration and the file handle: methods
 * ending in Locked expect it to be held, and the setters release it before they log their own
 * change.
 */
#include "foundation/file_logger.h"

#include "foundation/kz_log.h"
#include "platform/files.h"
#include "platform/shared_instance.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kz {

namespace {

// The logger the client's root installed; lines logged while none is (before start-up, after teardown, in a test
// that captures nothing) go nowhere.
FileLogger* installedLogger() { return platform::SharedInstance<FileLogger>::installed(); }

// Cuts after the last slash: "src/foundation/file_logger.cpp" gives "file_logger.cpp", and a path
// without a slash comes back whole. The result views the argument's characters, so it must not
// outlive them.
std::string_view lastPathComponent(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joinedLabels(const LogTagSet& tags) {
  std::string text;
  for (LogTag tag : tags) {
    if (!text.empty()) {
      text += ", ";
    }
    text += label(tag);
  }
  return text;
}

}  // namespace

void writeLineToStandardOutput(std::string_view line) {
  // Shared by all callers in the process, whichever logger they use; the text is built before
  // locking, so the lock covers only the write and the flush.
  static std::mutex mutex;
  std::string text(line);
  text += '\n';
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushing each line makes it appear at once even when standard output is a buffered pipe or
  // file.
  std::fflush(stdout);
}

FileLogger::FileLogger(const platform::Clock& clock, Output output, std::filesystem::path defaultLogFilePath)
    : clock_(clock), output_(std::move(output)), defaultLogFilePath_(std::move(defaultLogFilePath)) {}

FileLogger::~FileLogger() {
  std::lock_guard lock(mutex_);
  closeLogFileLocked();
}

// Returns a copy taken under the lock; later changes to the logger do not show in it.
LoggerConfig FileLogger::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

bool FileLogger::hasLogFileHandle() const {
  std::lock_guard lock(mutex_);
  return logFile_.isOpen();
}

void FileLogger::setup(const std::optional<LoggerConfig>& config) {
  {
    // The inner scope drops the lock before the closing message, because write locks the same
    // mutex and would deadlock.
    std::lock_guard lock(mutex_);
    if (config) {
      config_ = *config;
    }
    // Tests the configuration given, not the stored one: without an argument the file closes even
    // if the stored configuration still has file logging enabled.
    if (config && config->enableFileLogging) {
      openLogFileLocked();
    } else {
      closeLogFileLocked();
    }
  }
  // The line describes the configuration given, not the one stored.
  const LoggerConfig described = config.value_or(LoggerConfig{});
  logOwnInfo(fmt::format("FileLogger initialized - Level: {}, File: {}", label(described.level),
                         described.enableFileLogging ? "ON" : "OFF"),
             "setup(with:)", __LINE__);
}

void FileLogger::setLogLevel(LogLevel level) {
  {
    std::lock_guard lock(mutex_);
    config_.level = level;
  }
  // Logged after the change, so the new threshold already applies: a level above info drops this
  // very line.
  logOwnInfo(fmt::format("Log level changed to: {}", label(level)), "setLogLevel(_:)", __LINE__);
}

// An absent set lifts the restriction, whereas an empty set lets no tag through. The message
// itself is tagged app, so a whitelist without app hides it.
void FileLogger::setWhitelist(const std::optional<LogTagSet>& tags) {
  {
    std::lock_guard lock(mutex_);
    config_.whitelistTags = tags;
  }
  logOwnInfo(fmt::format("Log whitelist: {}", tags ? joinedLabels(*tags) : "ALL"), "setWhitelist(_:)", __LINE__);
}

void FileLogger::setBlacklist(const LogTagSet& tags) {
  {
    // Replaces the whole set; nothing is merged with the tags blocked before.
    std::lock_guard lock(mutex_);
    config_.blacklistTags = tags;
  }
  logOwnInfo(fmt::format("Log blacklist: {}", joinedLabels(tags)), "setBlacklist(_:)", __LINE__);
}

LogLevel FileLogger::currentLogLevel() const {
  std::lock_guard lock(mutex_);
  return config_.level;
}

std::optional<std::string> FileLogger::currentLogFilePath() const {
  std::lock_guard lock(mutex_);
  if (!fileOpenLocked()) {
    return std::nullopt;
  }
  return logFilePathLocked();
}

// Does nothing, and logs nothing, when no log file is open. Removal, closing and reopening happen
// under one lock, so no line from another thread falls between them.
void FileLogger::clearLogFile() {
  {
    std::lock_guard lock(mutex_);
    if (!fileOpenLocked()) {
      return;
    }
    static_cast<void>(platform::removeFile(logFilePathLocked()));
    closeLogFileLocked();
    openLogFileLocked();
  }
  logOwnInfo("Log file cleared", "clearLogFile()", __LINE__);
}

void FileLogger::verbose(const std::string& message, LogTag tag, SourceLocation where) {
  write(LogLevel::verbose, message, tag, where.function_name(), where.file_name(), where.line());
}
void FileLogger::debug(const std::string& message, LogTag tag, SourceLocation where) {
  write(LogLevel::debug, message, tag, where.function_name(), where.file_name(), where.line());
}
void FileLogger::info(const std::string& message, LogTag tag, SourceLocation where) {
  write(LogLevel::info, message, tag, where.function_name(), where.file_name(), where.line());
}
void FileLogger::warning(const std::string& message, LogTag tag, SourceLocation where) {
  write(LogLevel::warning, message, tag, where.function_name(), where.file_name(), where.line());
}
void FileLogger::error(const std::string& message, LogTag tag, SourceLocation where) {
  write(LogLevel::error, message, tag, where.function_name(), where.file_name(), where.line());
}
// The untagged writers pass their own position on; leaving it out would let the default argument
// report a position in this file instead of the caller's.
void FileLogger::verbose(const std::string& message, SourceLocation where) {
  verbose(message, LogTag::app, where);
}
void FileLogger::debug(const std::string& message, SourceLocation where) { debug(message, LogTag::app, where); }
void FileLogger::info(const std::string& message, SourceLocation where) { info(message, LogTag::app, where); }
void FileLogger::warning(const std::string& message, SourceLocation where) {
  warning(message, LogTag::app, where);
}
void FileLogger::error(const std::string& message, SourceLocation where) { error(message, LogTag::app, where); }

void FileLogger::write(LogLevel level, const std::string& message, LogTag tag, std::string_view function,
                       std::string_view file, unsigned line) {
  // Held through the output call as well, which keeps lines in the same order in the output and
  // the file. The output function must therefore not log through this logger, or it would
  // deadlock.
  std::lock_guard lock(mutex_);
  if (!passes(level, tag)) {
    return;
  }
  const std::string text = layOut(level, message, tag, function, file, line);
  output_(text);
  // Both tests are needed: setup without a configuration can leave the flag set while the file is
  // closed.
  if (config_.enableFileLogging && logFile_.isOpen()) {
    // A failing log file must not disturb the program that logs: what is not written is dropped.
    logFile_.write(text + "\n");
  }
}

bool FileLogger::passes(LogLevel level, LogTag tag) const {
  // A line of level none is refused outright, since it would otherwise equal a threshold of none
  // and pass.
  if (level == LogLevel::none || config_.level > level) {
    return false;
  }
  if (config_.whitelistTags && !config_.whitelistTags->contains(tag)) {
    return false;
  }
  // The blacklist has the last word: a tag on both lists is dropped.
  return !config_.blacklistTags.contains(tag);
}

// Each optional part brings its own trailing blank, so switching one off leaves no gap; without
// time, position and function the line is "[LEVEL][TAG] message".
std::string FileLogger::layOut(LogLevel level, const std::string& message, LogTag tag, std::string_view function,
                               std::string_view file, unsigned line) const {
  std::string text;
  if (config_.showTimestamp) {
    text += timestamp();
    text += ' ';
  }
  text += fmt::format("[{}][{}] ", label(level), label(tag));
  if (config_.showFileLine) {
    text += fmt::format("{}:{} ", lastPathComponent(file), line);
  }
  if (config_.showFunction) {
    text += function;
    text += ' ';
  }
  text += message;
  return text;
}

std::string FileLogger::timestamp() const {
  using namespace std::chrono;
  const auto now = clock_.wallNow();
  // Rounding down keeps the remainder between 0 and 999: 12.345 s splits into 12 and 345, and a
  // time 0.25 s before the epoch into -1 and 750. Truncation would make the latter negative.
  const auto wholeSeconds = floor<seconds>(now);
  const auto milliseconds = duration_cast<std::chrono::milliseconds>(now - wholeSeconds).count();
  const std::time_t time = system_clock::to_time_t(wholeSeconds);
  std::tm local{};
  ::localtime_r(&time, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

// Only an absent path falls back to the default; a path that is present but empty is used as
// given.
std::string FileLogger::logFilePathLocked() const { return config_.logFilePath.value_or(defaultLogFilePath_.string()); }

bool FileLogger::fileOpenLocked() const { return config_.enableFileLogging && logFile_.isStillOpen(); }

// Each opening starts an empty log. Its two messages go straight to the output, not through the writers.
void FileLogger::openLogFileLocked() {
  const std::string path = logFilePathLocked();
  // The overload with an error code does not throw. A directory that could not be made shows up as
  // a failure to create the file below.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  auto file = platform::OutputFile::createEmpty(path);
  if (!file) {
    // The caller holds the mutex here, so going through a writer would lock it twice.
    output_("❌ Failed to create log file at: " + path);
    return;
  }
  logFile_ = std::move(file).value();
  output_("✅ Log file opened: " + path);
}

void FileLogger::closeLogFileLocked() { logFile_.close(); }

// Must be called without the mutex held. The logger's own messages pass the same filters as other
// lines, at level info and tag app.
void FileLogger::logOwnInfo(const std::string& message, std::string_view function, unsigned line) {
  write(LogLevel::info, message, LogTag::app, function, __FILE__, line);
}

// Every line logged through KZLog shows this file and the line of the call for its level below, never the caller's
// position: one fixed line per level.
void KZLog(const std::string& message, LogTag tag, LogLevel level) {
  constexpr std::string_view kFunction = "KZLog(_:tag:level:)";
  FileLogger* logger = installedLogger();
  if (logger == nullptr) {
    return;
  }
  // The cases look alike, but __LINE__ differs in each; folding them into one call would give
  // every level the same line number.
  switch (level) {
    case LogLevel::verbose: logger->write(level, message, tag, kFunction, __FILE__, __LINE__); return;
    case LogLevel::debug: logger->write(level, message, tag, kFunction, __FILE__, __LINE__); return;
    case LogLevel::info: logger->write(level, message, tag, kFunction, __FILE__, __LINE__); return;
    case LogLevel::warning: logger->write(level, message, tag, kFunction, __FILE__, __LINE__); return;
    case LogLevel::error: logger->write(level, message, tag, kFunction, __FILE__, __LINE__); return;
    case LogLevel::none: return;
  }
}

// Judges by the start of the line only, and the order matters: the longer "❌ 关闭" prefix must come
// before the bare "❌", or those lines would become errors. "❌ Failed" gives error, and a line with
// no known prefix, even an empty one, gives debug.
LogLevel printedLineLevel(std::string_view line) {
  if (line.starts_with("❌ 关闭")) return LogLevel::info;
  if (line.starts_with("❌")) return LogLevel::error;
  if (line.starts_with("⚠")) return LogLevel::warning;
  return LogLevel::debug;
}

void logPrintedLine(const std::string& line) { KZLog(line, LogTag::app, printedLineLevel(line)); }

// Unlike KZLog, these five pass on the caller's position. The logger is looked up at each call, so
// installing or removing one takes effect from the next line.
void LogVerbose(const std::string& message, LogTag tag, SourceLocation where) {
  if (FileLogger* logger = installedLogger()) logger->verbose(message, tag, where);
}
void LogDebug(const std::string& message, LogTag tag, SourceLocation where) {
  if (FileLogger* logger = installedLogger()) logger->debug(message, tag, where);
}
void LogInfo(const std::string& message, LogTag tag, SourceLocation where) {
  if (FileLogger* logger = installedLogger()) logger->info(message, tag, where);
}
void LogWarning(const std::string& message, LogTag tag, SourceLocation where) {
  if (FileLogger* logger = installedLogger()) logger->warning(message, tag, where);
}
void LogError(const std::string& message, LogTag tag, SourceLocation where) {
  if (FileLogger* logger = installedLogger()) logger->error(message, tag, where);
}

// The shortcuts from here on fix the tag and go through KZLog, so their lines show its position
// for the level, not the caller's.
void LogNet(const std::string& message, LogLevel level) { KZLog(message, LogTag::network, level); }
void LogWeb(const std::string& message, LogLevel level) { KZLog(message, LogTag::web, level); }
void LogNative(const std::string& message, LogLevel level) { KZLog(message, LogTag::native, level); }
void LogVideo(const std::string& message, LogLevel level) { KZLog(message, LogTag::video, level); }
void LogWindow(const std::string& message, LogLevel level) { KZLog(message, LogTag::window, level); }
void LogFile(const std::string& message, LogLevel level) { KZLog(message, LogTag::file, level); }
void LogSettings(const std::string& message, LogLevel level) { KZLog(message, LogTag::settings, level); }
void LogUpload(const std::string& message, LogLevel level) { KZLog(message, LogTag::upload, level); }
void LogObs(const std::string& message, LogLevel level) { KZLog(message, LogTag::obs, level); }

}  // namespace kz
