/*
 * Exercises the day logs on disk and the message handler that feeds and uploads them, with a fake
 * clock, a recording sender and an uploader driven by hand. A page message goes through the
 * handler into today's file. An upload request reports "ready", asks for credentials and then
 * sends the files one after another, each completion starting the next. The handler tests build on
 * the day log fixture, so both work on the same folder and clock.
 */
#include "foundation/log_message_handler.h"
#include "foundation/log_redaction.h"
#include "foundation/web_day_logs.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/handler_fakes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace kz {
namespace {

namespace fs = platform::fs;
using nlohmann::json;

// A sys_days value counts from the epoch in UTC, so the result does not depend on the time zone of
// the machine running the tests.
platform::WallTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  return std::chrono::sys_days{std::chrono::year{year} / month / day} + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

void setModified(const fs::path& path, platform::WallTime time) {
  const timespec times[2] = {{std::chrono::system_clock::to_time_t(time), 0},
                             {std::chrono::system_clock::to_time_t(time), 0}};
  // Without AT_SYMLINK_NOFOLLOW the time would land on the target of a link, and the clean-up test
  // could not age the link itself. Fractions of a second are dropped, so ages are exact only when
  // the clock stands on a whole second.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Shared ground for the log tests: a temporary home, a clock at 15:30 UTC on 2 March 2026 and logs
// kept in Shanghai time. As that zone is eight hours ahead, the local time is 23:30, half an hour
// before the file name changes.
class DayLogsTest : public ::testing::Test {
 protected:
  DayLogsTest() : logs_(home_.folders(), loop_, "Asia/Shanghai") { loop_.setWallNow(utc(2026, 3, 2, 15, 30)); }

  fs::path folder() const { return home_.folders().documents() / "videoLogs"; }
  // An unreadable or missing file reads as empty text, so a test that expects "" cannot tell the
  // two apart.
  std::string read(const std::string& name) const { return platform::readWholeFile(folder() / name).valueOr(""); }
  void makeFile(const std::string& name, platform::WallTime modified) {
    ASSERT_TRUE(platform::createFolders(folder()).ok());
    ASSERT_TRUE(platform::writeFileAtomically(folder() / name, "x").ok());
    // The time is set last because writing the file would refresh it.
    setModified(folder() / name, modified);
  }

  // Members are built in this order, and the logs take the home's folders and the loop, so both
  // must come before them.
  testing::TempHome home_;
  testing::FakeRunLoop loop_;
  WebDayLogs logs_;
};

TEST_F(DayLogsTest, FileIsNamedByTheLocalDayAndLinesAreStampedInUtc) {
  // Building the logs creates nothing on disk; the folder appears with the first line written.
  EXPECT_FALSE(fs::exists(folder()));
  logs_.writeLocalLog("hello");  // 23:30 local on 2 March
  // A line break inside the text is kept as it is, so only the first half of this entry carries a
  // stamp.
  logs_.writeLocalLog("two\nlines");
  EXPECT_EQ(read("web-2026-03-02.log"), "2026-03-02T15:30:00Z hello\n2026-03-02T15:30:00Z two\nlines\n");

  // One hour later the UTC date is still 2 March but the local date is the 3rd, so the file name
  // and the stamp inside it disagree on the day.
  loop_.setWallNow(utc(2026, 3, 2, 16, 30));  // 00:30 local on 3 March
  logs_.writeLocalLog("next day");
  EXPECT_EQ(read("web-2026-03-03.log"), "2026-03-02T16:30:00Z next day\n");
}

// The page's lines are the user's own: only the user reads them, also in a day log an older version left readable.
TEST_F(DayLogsTest, DayLogsAreReadableByTheUserAlone) {
  auto mode = [&](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat((folder() / name).c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    return status.st_mode & 0777;
  };
  logs_.writeLocalLog("new");
  EXPECT_EQ(mode("web-2026-03-02.log"), 0600u);

  // A new day means a new file name, so this half meets a file that exists before the first write
  // of the day.
  loop_.setWallNow(utc(2026, 3, 3, 15, 30));
  makeFile("web-2026-03-03.log", utc(2026, 3, 3, 1, 0));
  // The mode is set explicitly because the one a new file gets may be stricter, and then the test
  // would prove nothing.
  ASSERT_EQ(::chmod((folder() / "web-2026-03-03.log").c_str(), 0644), 0);
  // Appending must narrow the mode of an existing file, not just choose the mode of a new one.
  logs_.writeLocalLog("appended");
  EXPECT_EQ(mode("web-2026-03-03.log"), 0600u);
}

TEST_F(DayLogsTest, CleanUpRemovesOnlyRegularFilesOlderThanThreeDays) {
  const auto now = loop_.wallNow();
  // Three days are 259200 seconds. A file of exactly that age stays and one a second older goes,
  // so the comparison is strict.
  makeFile("resources-2026-02-20.log", now - std::chrono::seconds(259201));
  makeFile("framework.txt", now - std::chrono::seconds(259200));
  // Its age of 1000 hours is far past the limit, so it is the leading dot that keeps this file.
  makeFile(".hidden", now - std::chrono::hours(1000));
  makeFile("fresh.log", now);
  ASSERT_TRUE(platform::createFolders(folder() / "old-folder").ok());
  makeFile("old-folder/inner.log", now - std::chrono::hours(1000));
  // Creating the inner file changes the folder's own modification time, so the folder is aged only
  // afterwards.
  setModified(folder() / "old-folder", now - std::chrono::hours(1000));
  fs::create_symlink(folder() / "fresh.log", folder() / "old-link");
  setModified(folder() / "old-link", now - std::chrono::hours(1000));

  logs_.deleteExpiredLogs();
  EXPECT_FALSE(fs::exists(folder() / "resources-2026-02-20.log"));
  for (const char* kept : {"framework.txt", ".hidden", "fresh.log", "old-folder/inner.log", "old-link"}) {
    // symlink_status looks at the link itself. A plain exists would follow it and report on
    // fresh.log instead.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / kept))) << kept;
  }

  // A second later the file modified exactly three days ago has expired too, and writing a line cleans up.
  loop_.advance(std::chrono::seconds(1));
  logs_.writeLocalLog("line");
  EXPECT_FALSE(fs::exists(folder() / "framework.txt"));
}

TEST_F(DayLogsTest, CleanUpOfAMissingFolderIsSilent) {
  // Cleaning up must not create the folder as a side effect, and listing a missing folder gives a
  // false result.
  logs_.deleteExpiredLogs();
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(logs_.regularFiles());
}

// Eight threads append to one file through the same object. The fake clock stands still, so every
// line has the same stamp and one pattern can describe them all.
TEST_F(DayLogsTest, ConcurrentAppendsKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        // The padding makes each line over 200 bytes long, which gives a write done in pieces more
        // chance to be split by another thread.
        logs_.writeLocalLog("writer " + std::to_string(t) + " line " + std::to_string(i) + std::string(200, '.'));
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  const std::string text = read("web-2026-03-02.log");
  const std::regex line(R"(2026-03-02T15:30:00Z writer \d line \d+\.{200}\n)");
  size_t count = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    ++count;
  }
  // The count of 8 * 200 = 1600 shows that no line was lost. Removing the whole lines and finding
  // nothing left shows that no fragment was written either.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(std::regex_replace(text, line, ""), "");  // nothing outside whole lines
}

TEST_F(DayLogsTest, WriteFailureIsLoggedAndTheLineLost) {
  ASSERT_TRUE(platform::createFolders(folder().parent_path()).ok());
  // A plain file under the folder's name makes creating the folder fail, even for a user with full
  // rights.
  ASSERT_TRUE(platform::writeFileAtomically(folder(), "a file where the folder should be").ok());
  testing::CapturedLog log;
  logs_.writeLocalLog("lost");
  auto lines = log.linesContaining("❌ 写入日志失败: Error Domain=NSPOSIXErrorDomain");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR][WEB]"), std::string::npos) << lines[0];

  // A pipe nobody reads at today's file holds nothing up: the line is lost at once, and the pipe stays.
  std::filesystem::remove(folder());
  ASSERT_TRUE(platform::createFolders(folder()).ok());
  // Opening a pipe for writing normally waits until someone reads it, so a plain open here would
  // hang the caller and this test with it.
  ASSERT_EQ(::mkfifo(logs_.todayFile().c_str(), 0600), 0);
  logs_.writeLocalLog("lost too");
  // The captured log was not cleared, so the count includes the failure from the first half.
  EXPECT_EQ(log.linesContaining("❌ 写入日志失败: ").size(), 2u);
  EXPECT_EQ(log.linesContaining("not a regular file").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_fifo(logs_.todayFile()));
}

// An uploader whose answers the test gives, one call at a time.
class ScriptedUploader : public FileUploading {
 public:
  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override {
    // Kept instead of called, so that a test can act between the request and the answer, for
    // example by destroying the handler.
    credentialCompletion = std::move(completion);
  }
  void uploadLogFile(const std::string& fileName, const std::string& filePath, Progress progress,
                     UploadCompletion completion) override {
    // Each request is stored with its callbacks and nothing finishes by itself. The upload stays
    // open until the test runs its completion.
    uploads.push_back({fileName, filePath, std::move(progress), std::move(completion)});
  }
  struct Upload {
    std::string fileName;
    std::string filePath;
    Progress progress;
    UploadCompletion completion;
  };
  platform::OnceCallback<void()> credentialCompletion;
  std::vector<Upload> uploads;
};

class LogMessageHandlerTest : public DayLogsTest {
 protected:
  // The log lines written while the handler takes the message.
  std::vector<std::string> handle(const json& dictionary) {
    // Clearing first makes the result hold only what this one message caused.
    log_.clear();
    // The parsed message is dereferenced without a check, so the dictionary must be one that
    // fromDictionary accepts.
    handler_->handle(*Web2NativeMessage::fromDictionary(dictionary));
    return log_.lines();
  }

  // The states the handler sent to the page, each in an "upload-log" message that holds only the state and waits
  // for no answer.
  std::vector<std::string> states() const {
    std::vector<std::string> result;
    for (size_t i = 0; i < sender_.sent.size(); ++i) {
      const auto& message = sender_.sent[i];
      result.push_back(message.data.value("state", ""));
      EXPECT_FALSE(sender_.withCompletion[i]);
      // The expected message is built from the state just read, so this compares the other parts:
      // the type, no further data and no other fields. Which state it was is left to the calling
      // test.
      EXPECT_EQ(message, (Native2WebMessage{"upload-log", std::nullopt, {{"state", result.back()}}, std::nullopt}));
    }
    return result;
  }

  testing::CapturedLog log_;

  testing::RecordingSender sender_;
  ScriptedUploader uploader_;
  // Declared last, as it works with the logs, the uploader and the sender, and is therefore
  // destroyed before them. The pointer lets a test destroy it early, while callbacks are still
  // waiting.
  std::unique_ptr<LogMessageHandler> handler_ = std::make_unique<LogMessageHandler>(logs_, uploader_, sender_);
};

TEST_F(LogMessageHandlerTest, WriteLocalLogTakesOnlyTextMessages) {
  auto lines = handle({{"type", "write-local-log"}, {"data", {{"msg", "页面日志"}}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO][WEB]"), std::string::npos) << lines[0];
  EXPECT_TRUE(log_.hasLineEndingWith("📝 写入日志: 页面日志"));
  EXPECT_EQ(read("web-2026-03-02.log"), "2026-03-02T15:30:00Z 页面日志\n");

  // A number as the text, no text at all, and an array in place of an object: each is dropped
  // without a log line, and the day's file stays as it was.
  for (const json& data : {json{{"msg", 5}}, json::object(), json::array({"msg"})}) {
    EXPECT_TRUE(handle({{"type", "write-local-log"}, {"data", data}}).empty()) << data;
  }
  EXPECT_EQ(read("web-2026-03-02.log"), "2026-03-02T15:30:00Z 页面日志\n");
}

// The day log is sent away by "request-upload-log": a page's text goes in as the console line shows it, cut, and
// hidden by its length when it hands a credential on.
TEST_F(LogMessageHandlerTest, WriteLocalLogCutsHugeTextsAndHidesSecretsAsTheConsoleDoes) {
  const std::string huge(10 * 1024 * 1024, 'x');
  // The secret stands at the front of a text that is also far too long. Hiding wins over cutting:
  // the whole text is replaced and its full length is given, 26 + 10485760 = 10485786 bytes.
  const std::string withToken = "login ok token=abc-secret " + huge;
  const std::string withSession = R"({"sessionId":"s-secret","jwt":"j-secret"})";
  const std::string withCode = "sms sent otpCode=123456";
  struct Case {
    std::string text;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {huge, std::string(kLoggedPayloadLimit, 'x') + "…(10485760 bytes)"},
           {withToken, "<redacted " + std::to_string(withToken.size()) + " bytes>"},
           {withSession, "<redacted " + std::to_string(withSession.size()) + " bytes>"},
           {withCode, "<redacted " + std::to_string(withCode.size()) + " bytes>"},
       }) {
    // Each case needs a fresh file, since the check compares the whole content with a single line.
    std::filesystem::remove(logs_.todayFile());
    handle({{"type", "write-local-log"}, {"data", {{"msg", c.text}}}});
    EXPECT_EQ(read("web-2026-03-02.log"), "2026-03-02T15:30:00Z " + c.line + "\n") << c.line;
    EXPECT_TRUE(log_.hasLineEndingWith("📝 写入日志: " + c.line)) << c.line;
  }
}

TEST_F(LogMessageHandlerTest, OpenLogAndAnEmptyFolderSendNothing) {
  EXPECT_TRUE(handle({{"type", "open-log"}}).empty());
  auto lines = handle({{"type", "request-upload-log"}});
  // One line shows the request and the other warns that there is nothing to send. The page hears
  // no state, and no credential is asked for.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("requestUploadLog: {"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[WARN][WEB]"), std::string::npos) << lines[1];
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 没有可上传的日志文件"));
  EXPECT_TRUE(states().empty());
  EXPECT_FALSE(uploader_.credentialCompletion);
}

TEST_F(LogMessageHandlerTest, UploadGoesThroughEveryFileAndSkipsAFailedOne) {
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    makeFile(name, loop_.wallNow());
  }
  // At 73 hours the file is past the 72-hour limit. It must not turn up as a fourth upload after
  // c.log.
  makeFile("expired.log", loop_.wallNow() - std::chrono::hours(73));
  handle({{"type", "request-upload-log"}});
  // The page is told "ready" before the credential arrives, and no upload has started yet.
  EXPECT_EQ(states(), (std::vector<std::string>{"ready"}));
  ASSERT_TRUE(uploader_.credentialCompletion);
  // A once-only callback is called as an rvalue, which uses it up; hence the std::move here and at
  // the completions below.
  std::move(uploader_.credentialCompletion)();

  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(uploader_.uploads[0].fileName, "a.log");
  EXPECT_EQ(uploader_.uploads[0].filePath, (folder() / "a.log").string());
  uploader_.uploads[0].progress(0.5f, "1 KB/s", "1s");
  uploader_.uploads[0].progress(1.0f, "1 KB/s", "0s");
  std::move(uploader_.uploads[0].completion)(std::nullopt, "https://obs.invalid/a.log", true);

  // The completion starts the next upload within the same call, so no step of the run loop is
  // needed in between.
  ASSERT_EQ(uploader_.uploads.size(), 2u);
  EXPECT_EQ(uploader_.uploads[1].fileName, "b.log");
  log_.clear();
  // A failure is logged and the sequence moves on; the page gets no state for it.
  std::move(uploader_.uploads[1].completion)(platform::Error("UploadError", 500, "boom"), "", false);
  EXPECT_EQ(log_.linesContaining("requestUploadLog: Error Domain=UploadError Code=500").size(), 1u);

  ASSERT_EQ(uploader_.uploads.size(), 3u);
  EXPECT_EQ(uploader_.uploads[2].fileName, "c.log");
  uploader_.uploads[2].progress(1.0f, "", "");
  std::move(uploader_.uploads[2].completion)(std::nullopt, "u", true);
  // Each progress call gives one "uploading": two from a.log and one from c.log, as b.log failed
  // without any. "complete" comes once, after the last file, in spite of the failure.
  EXPECT_EQ(states(), (std::vector<std::string>{"ready", "uploading", "uploading", "uploading", "complete"}));
  EXPECT_EQ(uploader_.uploads.size(), 3u);
}

TEST_F(LogMessageHandlerTest, SequenceEndsQuietlyWhenTheHandlerIsGone) {
  makeFile("a.log", loop_.wallNow());
  handle({{"type", "request-upload-log"}});
  // The credential callback outlives the handler, so it must notice that the handler is gone and
  // not touch it.
  handler_.reset();
  std::move(uploader_.credentialCompletion)();
  EXPECT_TRUE(uploader_.uploads.empty());
  EXPECT_EQ(states(), (std::vector<std::string>{"ready"}));
}

TEST_F(LogMessageHandlerTest, AFailureArrivingAfterTheHandlerIsGoneIsStillLogged) {
  makeFile("a.log", loop_.wallNow());
  // A second file is needed here: were the sequence still running, the failure of the first would
  // start its upload.
  makeFile("b.log", loop_.wallNow());
  handle({{"type", "request-upload-log"}});
  std::move(uploader_.credentialCompletion)();
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  handler_.reset();
  log_.clear();
  std::move(uploader_.uploads[0].completion)(platform::Error("UploadError", 404, "文件读取失败"), "", false);
  EXPECT_EQ(log_.linesContaining("requestUploadLog: Error Domain=UploadError Code=404").size(), 1u);
  EXPECT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(states(), (std::vector<std::string>{"ready"}));
}

}  // namespace
}  // namespace kz
