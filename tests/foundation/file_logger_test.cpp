/*
 * Checks the logger from the layout of one line up to whole lines arriving from many threads. A
 * line passes the level and tag filters, is laid out by the configuration, and goes to a line
 * writer and, when enabled, to a file. Setup and the setters log through the same filters, so
 * tests clear the collected lines before the call they examine. Later tests cover the global entry
 * points, whose output is captured.
 */
#include "foundation/file_logger.h"
#include "foundation/kz_log.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::CapturedLog;
using testing::FakeRunLoop;
using testing::ScopedTimeZone;
using testing::TempHome;

// The replacement text keeps a missing file from looking like an empty one in a comparison.
std::string fileText(const fs::path& path) { return platform::readWholeFile(path).valueOr("<unreadable>"); }

// A logger writing into a list, at 14:03:27.512 local time (UTC+8).
class FileLoggerTest : public ::testing::Test {
 protected:
  // POSIX zone names count westward, so CST-8 lies eight hours ahead of UTC. The clock is set to
  // 06:03:27.512 UTC, which the log lines show as 14:03:27.512.
  FileLoggerTest() : zone_("CST-8") {
    loop_.setWallNow(sys_days{year{2025} / 3 / 1} + hours(6) + minutes(3) + seconds(27) + milliseconds(512));
  }

  // The default path lies in a folder that should not exist, so a test that opens it by mistake
  // gets a failure line instead of a stray file. The writer captures the fixture, so the logger
  // must not outlive it.
  FileLogger makeLogger(fs::path defaultPath = "/nonexistent/default.log") {
    return FileLogger(
        loop_, [this](std::string_view line) { lines_.emplace_back(line); }, std::move(defaultPath));
  }

  ScopedTimeZone zone_;
  FakeRunLoop loop_;
  std::vector<std::string> lines_;
};

TEST_F(FileLoggerTest, LaysOutAndFiltersLines) {
  struct Case {
    std::string name;
    std::function<void(LoggerConfig&)> configure;
    LogLevel level;
    LogTag tag;
    std::string message;
    std::optional<std::string> expected;
  };
  const auto defaults = [](LoggerConfig&) {};
  // Each row starts from the default configuration and changes only what it names. An absent
  // expectation means that the line must be dropped, which differs from an empty message: that
  // still gives its prefix and the space after it.
  const std::vector<Case> cases = {
      {"defaults", defaults, LogLevel::info, LogTag::web, "upload finished",
       "14:03:27.512 [INFO][WEB] Uploader:120 upload finished"},
      {"debug passes by default", defaults, LogLevel::debug, LogTag::performance, "m",
       "14:03:27.512 [DEBUG][PERF] Uploader:120 m"},
      {"verbose below the default level", defaults, LogLevel::verbose, LogTag::app, "m", std::nullopt},
      {"warning label", defaults, LogLevel::warning, LogTag::network, "m", "14:03:27.512 [WARN][NET] Uploader:120 m"},
      {"level none drops errors", [](LoggerConfig& c) { c.level = LogLevel::none; }, LogLevel::error, LogTag::app, "m",
       std::nullopt},
      {"level warning drops info", [](LoggerConfig& c) { c.level = LogLevel::warning; }, LogLevel::info, LogTag::app,
       "m", std::nullopt},
      {"level warning keeps error", [](LoggerConfig& c) { c.level = LogLevel::warning; }, LogLevel::error, LogTag::ui,
       "m", "14:03:27.512 [ERROR][UI] Uploader:120 m"},
      {"level verbose keeps verbose", [](LoggerConfig& c) { c.level = LogLevel::verbose; }, LogLevel::verbose,
       LogTag::obs, "m", "14:03:27.512 [VERBOSE][OBS] Uploader:120 m"},
      {"empty white list", [](LoggerConfig& c) { c.whitelistTags = LogTagSet{}; }, LogLevel::error, LogTag::app, "m",
       std::nullopt},
      {"tag on the white list", [](LoggerConfig& c) { c.whitelistTags = LogTagSet{LogTag::network}; }, LogLevel::info,
       LogTag::network, "m", "14:03:27.512 [INFO][NET] Uploader:120 m"},
      {"tag off the white list", [](LoggerConfig& c) { c.whitelistTags = LogTagSet{LogTag::network}; }, LogLevel::info,
       LogTag::web, "m", std::nullopt},
      {"black list", [](LoggerConfig& c) { c.blacklistTags = {LogTag::video}; }, LogLevel::error, LogTag::video, "m",
       std::nullopt},
      {"on both lists",
       [](LoggerConfig& c) {
         // The tag is allowed and forbidden at once, and the black list wins.
         c.whitelistTags = LogTagSet{LogTag::file};
         c.blacklistTags = {LogTag::file};
       },
       LogLevel::error, LogTag::file, "m", std::nullopt},
      {"no timestamp", [](LoggerConfig& c) { c.showTimestamp = false; }, LogLevel::info, LogTag::settings, "m",
       "[INFO][SETTINGS] Uploader:120 m"},
      {"no file and line", [](LoggerConfig& c) { c.showFileLine = false; }, LogLevel::info, LogTag::window, "m",
       "14:03:27.512 [INFO][WINDOW] m"},
      {"with function", [](LoggerConfig& c) { c.showFunction = true; }, LogLevel::info, LogTag::upload, "m",
       "14:03:27.512 [INFO][UPLOAD] Uploader:120 upload(file:) m"},
      {"empty message keeps the space", defaults, LogLevel::info, LogTag::download, "",
       "14:03:27.512 [INFO][DOWNLOAD] Uploader:120 "},
      {"line breaks kept", defaults, LogLevel::info, LogTag::native, "a\nb",
       "14:03:27.512 [INFO][NATIVE] Uploader:120 a\nb"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    auto logger = makeLogger();
    LoggerConfig config;
    c.configure(config);
    logger.setup(config);
    // Setup may have logged a line of its own, depending on the filters of the case. It is cleared
    // so that only the line under test is compared.
    lines_.clear();
    // Only the last part of the path is shown, so /src/api/Uploader with 120 becomes Uploader:120.
    logger.write(c.level, c.message, c.tag, "upload(file:)", "/src/api/Uploader", 120);
    if (c.expected) {
      EXPECT_EQ(lines_, std::vector<std::string>{*c.expected}) << c.name;
    } else {
      EXPECT_TRUE(lines_.empty()) << c.name << ": " << (lines_.empty() ? "" : lines_[0]);
    }
  }
}

TEST_F(FileLoggerTest, TimeIsLocalWithMillisecondsAndTwentyFourHours) {
  auto logger = makeLogger();
  // 15:04:05.007 UTC is 23:04:05.007 local time. The leading zeros of the seconds and milliseconds
  // must survive.
  loop_.setWallNow(sys_days{year{2025} / 3 / 1} + hours(15) + minutes(4) + seconds(5) + milliseconds(7));
  logger.info("late", LogTag::app);
  // This is local midnight, which must read 00 and not 24 or 12. The 999.9 milliseconds are cut,
  // not rounded, as rounding would carry into the next second.
  loop_.setWallNow(sys_days{year{2025} / 3 / 1} + hours(16) + milliseconds(999) + microseconds(900));
  logger.info("midnight", LogTag::app);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].substr(0, 13), "23:04:05.007 ");
  EXPECT_EQ(lines_[1].substr(0, 13), "00:00:00.999 ");
}

TEST_F(FileLoggerTest, WritersShowTheCallersPositionAndTheTaglessOnesUseApp) {
  auto logger = makeLogger();
  // Names the line of the warning call, so the two must stay next to each other, with the error
  // call directly below.
  const unsigned line = __LINE__ + 1;
  logger.warning("tagged", LogTag::network);
  logger.error("untagged");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], fmt::format("14:03:27.512 [WARN][NET] file_logger_test.cpp:{} tagged", line));
  EXPECT_EQ(lines_[1], fmt::format("14:03:27.512 [ERROR][APP] file_logger_test.cpp:{} untagged", line + 1));
}

TEST_F(FileLoggerTest, KZLogShowsItsOwnFileAndOneFixedLinePerLevel) {
  // KZLog takes no logger, so its output is caught here; the fixture's loop gives it the known
  // time.
  CapturedLog log(loop_);
  LoggerConfig config;
  // The default level would drop the verbose line, and the test needs one line from each level
  // that can print.
  config.level = LogLevel::verbose;
  log.logger().setup(config);
  log.clear();
  const std::vector<LogLevel> levels = {LogLevel::verbose, LogLevel::debug, LogLevel::info,
                                        LogLevel::warning, LogLevel::error, LogLevel::none};
  for (LogLevel level : levels) {
    KZLog("first caller", LogTag::web, level);
  }
  for (LogLevel level : levels) {
    // The lambda makes this a different function on a different source line, so a position taken
    // from the caller would change.
    [&] { KZLog("second caller", LogTag::web, level); }();
  }
  const auto lines = log.lines();
  // Six levels are sent twice, but "none" prints nothing, which leaves 2 * 5 = 10 lines. The
  // second caller's line for a level therefore stands five places after the first's.
  ASSERT_EQ(lines.size(), 10u);  // nothing for level none
  const std::regex layout(R"(14:03:27\.512 \[(\w+)\]\[WEB\] file_logger\.cpp:(\d+) (first|second) caller)");
  std::set<std::string> positions;
  for (size_t i = 0; i < 5; ++i) {
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(lines[i], first, layout)) << lines[i];
    ASSERT_TRUE(std::regex_match(lines[i + 5], second, layout)) << lines[i + 5];
    EXPECT_EQ(first[1].str(), label(levels[i]));
    EXPECT_EQ(first[2].str(), second[2].str()) << "the line depends only on the level";
    positions.insert(first[2].str());
  }
  // Five different positions show that each level has its own line in file_logger.cpp.
  EXPECT_EQ(positions.size(), 5u);

  config.showFunction = true;
  log.logger().setup(config);
  log.clear();
  LogWeb("per-tag form", LogLevel::info);
  ASSERT_EQ(log.lines().size(), 1u);
  // Even through the per-tag form, the function shown is KZLog's own and not the caller's.
  EXPECT_NE(log.lines()[0].find(" KZLog(_:tag:level:) per-tag form"), std::string::npos) << log.lines()[0];
}

TEST_F(FileLoggerTest, ConfiguringLogsItsOwnLinesThroughTheFilters) {
  auto logger = makeLogger();
  LoggerConfig config;
  config.showTimestamp = false;
  config.showFileLine = false;
  // The function name is turned on to show which call wrote each line; the time and position are
  // off so that whole lines can be compared.
  config.showFunction = true;
  logger.setup(config);
  logger.setWhitelist(std::nullopt);
  // The tags are passed as web, app but printed as APP, WEB, so the text follows the order of the
  // set and not that of the call.
  logger.setWhitelist(LogTagSet{LogTag::web, LogTag::app});
  logger.setBlacklist({});
  logger.setBlacklist({LogTag::obs, LogTag::network});
  logger.setLogLevel(LogLevel::info);
  logger.setLogLevel(LogLevel::warning);  // its own info line is dropped
  logger.setLogLevel(LogLevel::info);
  logger.setWhitelist(LogTagSet{});  // stored first, so its own line is dropped too
  logger.info("after the empty white list");
  // Ten calls leave seven lines. The change to warning, the empty white list and the last message
  // are each dropped by a filter that already applies.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "[INFO][APP] setup(with:) FileLogger initialized - Level: DEBUG, File: OFF",
                        "[INFO][APP] setWhitelist(_:) Log whitelist: ALL",
                        "[INFO][APP] setWhitelist(_:) Log whitelist: APP, WEB",
                        "[INFO][APP] setBlacklist(_:) Log blacklist: ",
                        "[INFO][APP] setBlacklist(_:) Log blacklist: NET, OBS",
                        "[INFO][APP] setLogLevel(_:) Log level changed to: INFO",
                        "[INFO][APP] setLogLevel(_:) Log level changed to: INFO",
                    }));
  EXPECT_EQ(logger.currentLogLevel(), LogLevel::info);
  EXPECT_EQ(logger.config().whitelistTags, LogTagSet{});
}

TEST_F(FileLoggerTest, SetupWithoutConfigurationKeepsItAndDescribesTheDefault) {
  auto logger = makeLogger();
  LoggerConfig config;
  config.level = LogLevel::info;
  config.showTimestamp = false;
  config.blacklistTags = {LogTag::ui};
  logger.setup(config);
  lines_.clear();
  // Without a configuration the stored one stays in force, as the missing timestamp shows. The
  // text still describes the defaults, so it says DEBUG while the level remains INFO.
  logger.setup(std::nullopt);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines_[0],
      std::regex(R"(\[INFO\]\[APP\] file_logger\.cpp:\d+ FileLogger initialized - Level: DEBUG, File: OFF)")))
      << lines_[0];
  EXPECT_EQ(logger.currentLogLevel(), LogLevel::info);
  EXPECT_FALSE(logger.config().showTimestamp);
  EXPECT_EQ(logger.config().blacklistTags, LogTagSet{LogTag::ui});
}

TEST_F(FileLoggerTest, FileLoggingEmptiesTheFileAppendsLinesAndClears) {
  TempHome home;
  const fs::path path = home.root() / "logs" / "nested" / "app.log";
  fs::create_directories(path.parent_path());
  // Old content is put there to show that setup starts the file anew and does not append to it.
  ASSERT_TRUE(platform::writeFileAtomically(path, "left from the last run\n").ok());
  auto logger = makeLogger();
  LoggerConfig config;
  config.enableFileLogging = true;
  config.logFilePath = path.string();
  config.showTimestamp = false;
  config.showFileLine = false;
  logger.setup(config);
  logger.info("one", LogTag::web);
  logger.debug("two", LogTag::web);

  // This notice goes only to the line writer; the file itself begins with the line from setup.
  EXPECT_EQ(lines_.at(0), "✅ Log file opened: " + path.string());
  EXPECT_EQ(fileText(path),
            "[INFO][APP] FileLogger initialized - Level: DEBUG, File: ON\n"
            "[INFO][WEB] one\n[DEBUG][WEB] two\n");
  EXPECT_EQ(logger.currentLogFilePath(), path.string());

  // Clearing logs its own line after emptying the file, so the file is never seen empty here.
  logger.clearLogFile();
  logger.info("three", LogTag::web);
  EXPECT_EQ(fileText(path), "[INFO][APP] Log file cleared\n[INFO][WEB] three\n");

  // Although the other settings are kept, a setup without a configuration closes the file. Lines
  // written after it reach only the line writer.
  logger.setup(std::nullopt);
  logger.info("four", LogTag::web);
  EXPECT_FALSE(logger.hasLogFileHandle());
  EXPECT_EQ(logger.currentLogFilePath(), std::nullopt);
  EXPECT_EQ(fileText(path), "[INFO][APP] Log file cleared\n[INFO][WEB] three\n");
  EXPECT_EQ(lines_.back(), "[INFO][WEB] four");
}

TEST_F(FileLoggerTest, DefaultPathIsUsedWhenTheConfigurationNamesNone) {
  TempHome home;
  const fs::path defaultPath = home.folders().caches() / "mac_kzcloud_cn.log";
  auto logger = makeLogger(defaultPath);
  LoggerConfig config;
  // File logging is on but no path is given, so the one handed to the constructor is used.
  config.enableFileLogging = true;
  logger.setup(config);
  EXPECT_EQ(logger.currentLogFilePath(), defaultPath.string());
  EXPECT_TRUE(fs::exists(defaultPath));
}

TEST_F(FileLoggerTest, UncreatableFileIsReportedAndLeavesFileLoggingOff) {
  TempHome home;
  // A plain file stands where a folder is needed, so nothing can be created below it.
  const fs::path blocker = home.root() / "plain-file";
  ASSERT_TRUE(platform::writeFileAtomically(blocker, "x").ok());
  const fs::path path = blocker / "app.log";
  auto logger = makeLogger();
  LoggerConfig config;
  config.enableFileLogging = true;
  config.logFilePath = path.string();
  logger.setup(config);
  EXPECT_EQ(lines_.at(0), "❌ Failed to create log file at: " + path.string());
  EXPECT_EQ(logger.currentLogFilePath(), std::nullopt);

  lines_.clear();
  // No file is open, so clearing returns without even its usual line.
  logger.clearLogFile();
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileLoggerTest, ClearLogFileDoesNothingWhileFileLoggingIsOff) {
  TempHome home;
  const fs::path path = home.root() / "app.log";
  auto logger = makeLogger();
  LoggerConfig config;
  // A path alone does not turn file logging on, and clearing must not create the file either.
  config.logFilePath = path.string();
  logger.setup(config);
  lines_.clear();
  logger.clearLogFile();
  EXPECT_TRUE(lines_.empty());
  EXPECT_FALSE(fs::exists(path));
}

// Lines of many threads must arrive whole on standard output, each followed by its line break.
TEST(StandardOutput, ConcurrentLinesNeverMix) {
  TempHome home;
  const fs::path capture = home.root() / "stdout.txt";
  // Text still in the buffer would otherwise be flushed into the capture file and be counted as
  // log lines.
  std::fflush(stdout);
  // The copy keeps the real standard output reachable, so that it can be put back after the
  // threads have finished.
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Checked before the redirection, so a failure here leaves standard output in place.
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);

  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread writes a letter of its own, so a line made of two threads' output holds two
      // letters and fails the comparison.
      const std::string line(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        writeLineToStandardOutput(line);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Flushed while the capture is still in place; later, buffered lines would go to the real output
  // and be missing from the counts.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);

  std::istringstream text(fileText(capture));
  std::map<char, int> counts;
  for (std::string line; std::getline(text, line);) {
    // An empty line, left by two line breaks in a row, makes at(0) throw and so fails the test as
    // well.
    ASSERT_EQ(line, std::string(200, line.at(0)));
    ++counts[line[0]];
  }
  // Eight letters with 300 lines each make 2400 whole lines, so a lost line shows up as well as a
  // mixed one.
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
  for (const auto& [letter, count] : counts) {
    EXPECT_EQ(count, kLines) << letter;
  }
}

// What components print goes through the logger: its level decides, an error or warning by its sign keeps its rank.
// A user's close is no error, and the key mapping's trace stays in the default log as it always printed.
TEST(PrintedLines, GoThroughTheLoggerAtTheLevelTheirSignGives) {
  CapturedLog log;
  // A sign counts only at the start of the line, with or without the variation selector after the
  // warning sign. The two closing messages begin with the error sign but are picked out by their
  // text and lowered to info.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"❌ 获取参数key不完整", "[ERROR][APP]"},
      {"⚠️ 上传任务已结束，1 个失败", "[WARN][APP]"},
      {"⚠ without the variation selector", "[WARN][APP]"},
      {"kzcloud-desktop started", "[DEBUG][APP]"},
      {"a line that mentions ❌ later", "[DEBUG][APP]"},
      {"❌ 关闭所有云机", "[INFO][APP]"},
      {"❌ 关闭指定云机: [3, 7]", "[INFO][APP]"},
      {"[KEYMAPPING] id=A1 type=tap key=Q", "[DEBUG][APP]"},
      {"[keymapping] package refused: too large", "[DEBUG][APP]"},
  };
  for (const auto& [line, levelAndTag] : lines) {
    log.clear();
    logPrintedLine(line);
    ASSERT_EQ(log.lines().size(), 1u) << line;
    EXPECT_NE(log.lines().front().find(levelAndTag), std::string::npos) << log.lines().front();
    EXPECT_TRUE(log.hasLineEndingWith(line));
  }
  log.logger().setLogLevel(LogLevel::warning);
  log.clear();
  for (const auto& [line, levelAndTag] : lines) logPrintedLine(line);
  // One error and two warnings pass. The closing messages are info and are dropped in spite of
  // their sign.
  EXPECT_EQ(log.lines().size(), 3u);
  log.logger().setLogLevel(LogLevel::none);
  log.clear();
  for (const auto& [line, levelAndTag] : lines) logPrintedLine(line);
  EXPECT_TRUE(log.lines().empty());
}

TEST(LogTypes, LabelsAndParsing) {
  EXPECT_EQ(allLogTagLabels(),
            (std::array<std::string_view, 13>{"APP", "NET", "WEB", "NATIVE", "VIDEO", "WINDOW", "FILE", "SETTINGS",
                                              "UPLOAD", "DOWNLOAD", "OBS", "PERF", "UI"}));
  for (LogTag tag : kAllLogTags) {
    // Turning a label back into its tag only works while no two tags share a label.
    EXPECT_EQ(logTagFromLabel(label(tag)), tag);
  }
  // Labels match exactly: neither lower case nor a longer form is accepted.
  EXPECT_EQ(logTagFromLabel("net"), std::nullopt);
  EXPECT_EQ(logTagFromLabel("NETWORK"), std::nullopt);
  EXPECT_EQ(logLevelFromRawValue(3), LogLevel::warning);
  EXPECT_EQ(label(LogLevel::warning), "WARN");
  // Six levels with warning at 3 take the values 0 to 5, so 6 and -1 lie just outside on either
  // side.
  EXPECT_EQ(logLevelFromRawValue(6), std::nullopt);
  EXPECT_EQ(logLevelFromRawValue(-1), std::nullopt);
  // The order matters to the filter: "none" stands above the real levels, so as a threshold it
  // lets nothing through.
  EXPECT_LT(LogLevel::verbose, LogLevel::none);
}

}  // namespace
}  // namespace kz
