/*
 * Follows files through the upload queue: hashing, the file check at the API, the transfer to
 * object storage and the record at the API. A loopback server answers the two API calls, and a
 * scripted uploader holds each transfer open until the test ends it with succeed or fail. Tests
 * run the fake loop until some visible state is reached, then inspect the task, the printed lines
 * and the requests received. Most reuse one manager across several adds, so they compare counters
 * and indexes with values taken beforehand.
 */
#include "api/multi_file_upload_manager.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/loopback_client.h"
#include "support/loopback_http_server.h"
#include "support/scripted_uploader.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

namespace kz {
namespace {

namespace fs = std::filesystem;
using testing::FakeRunLoop;
using testing::LoopbackHttpServer;
using testing::ScriptedUploader;
using Response = LoopbackHttpServer::Response;

// The manager is declared last because it refers to the members above it and its callbacks write
// to them; it is therefore destroyed first. The mutex guards the canned replies and the trace
// lines, which other threads use. Printed lines, update sizes and the completion count have no
// lock, so their callbacks must run on the test's thread.
class MultiFileUploadManagerTest : public ::testing::Test {
 protected:
  MultiFileUploadManagerTest() {
    manager.onTasksUpdated = [this](const MultiFileUploadManager::TaskList& tasks) { updates.push_back(tasks.size()); };
    manager.onAllTasksCompleted = [this] { ++allCompleted; };
    // Chooses the reply by path: a file check gets checkReply and anything else gets recordReply.
    // A copy is returned under the lock, so a test may change the replies between requests.
    api.setHandler([this](const LoopbackHttpServer::Request& request) {
      std::lock_guard lock(mutex);
      if (request.path.find("/file/check") != std::string::npos) return checkReply;
      return recordReply;
    });
  }

  // Writes a real file and describes it for the queue. A size of -1 means the true length; any
  // other value is declared as given, so a test can claim a huge file without writing one.
  SelectedUploadFile file(const std::string& name, const std::string& content, std::int64_t size = -1) {
    const fs::path path = home.root() / name;
    EXPECT_TRUE(platform::writeFileAtomically(path, content).ok());
    static int counter = 0;
    // The id is the counter as 32 hexadecimal digits, so the first is 31 zeros and a 1. The
    // counter is static, so files with the same name still get different ids.
    return {path, fmt::format("{:032x}", ++counter), size < 0 ? static_cast<std::int64_t>(content.size()) : size,
            FileType::document};
  }

  void setReplies(Response check, Response record) {
    std::lock_guard lock(mutex);
    checkReply = std::move(check);
    recordReply = std::move(record);
  }

  // Returns a copy made under the lock, because the manager may add lines from another thread
  // while the test reads them.
  std::vector<std::string> traces() {
    std::lock_guard lock(mutex);
    return traceLines;
  }

  // Looks for the whole line, not a part of it, among everything printed since the test began.
  bool hasPrinted(const std::string& line) const {
    return std::find(printed.begin(), printed.end(), line) != printed.end();
  }

  testing::TempHome home;
  FakeRunLoop loop;
  LoopbackHttpServer api;
  platform::HttpClient http{loop};
  testing::FakeUserIdentity user;
  KZNetworkManager network{http, loop, user, api.url("/api")};
  ScriptedUploader uploader{loop};
  std::mutex mutex;
  // The default replies let a task succeed; they use code 0 for the check and 200 for the record,
  // so both success codes are exercised.
  Response checkReply = Response::json(200, R"({"code":0,"msg":"ok"})");
  Response recordReply = Response::json(200, R"({"code":200,"msg":"ok"})");
  std::vector<std::string> traceLines;
  std::vector<std::string> printed;
  std::vector<size_t> updates;
  int allCompleted = 0;
  MultiFileUploadManager manager{network, uploader, loop,
                                 [this](const std::string& line) {
                                   std::lock_guard lock(mutex);
                                   traceLines.push_back(line);
                                 },
                                 [this](const std::string& line) { printed.push_back(line); }};
};

TEST_F(MultiFileUploadManagerTest, RunsTasksOneAtATimeThroughCheckUploadAndRecord) {
  const auto first = file("a.txt", "first file");
  // Declares 5 GiB for an 11-byte file, to see what the record request does with a size beyond 32
  // bits.
  const auto second = file("b.txt", "second file", 5LL * 1024 * 1024 * 1024);
  manager.addFiles({first, second});

  EXPECT_TRUE(hasPrinted("📝 已添加 2 个上传任务，队列总数: 2"));
  // The scripted uploader finishes nothing by itself, so from here the first task stays in its
  // upload while its state is examined.
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 1; }));
  const auto& taskA = manager.uploadQueue().at(0);
  const auto& taskB = manager.uploadQueue().at(1);
  const std::string md5A = platform::hexLower(platform::md5("first file"));
  EXPECT_EQ(taskA->md5, md5A);
  EXPECT_EQ(manager.currentUploadingTask(), taskA);
  EXPECT_EQ(taskB->status, FileUploadStatus::waiting);
  EXPECT_EQ(uploader.credentialRefreshes, 1);
  EXPECT_EQ(uploader.uploads[0].fileName, "a.txt");
  EXPECT_EQ(uploader.uploads[0].filePath, first.fileURL.string());
  EXPECT_EQ(uploader.uploads[0].knownMD5Hex, md5A);  // hashed once, for the check and the upload
  // With one task running at a time the request order is fixed: check and record of the first
  // file, then check and record of the second, at indexes 0 to 3.
  const auto check = api.requests().at(0);
  EXPECT_EQ(check.path, "/api/rest/cph/user/file/check");
  EXPECT_EQ(check.queryValue("md5"), md5A);

  // 0.5 is exact in both float and double, so the stored progress can be compared for equality.
  uploader.uploads[0].progress(0.5f, "1.00 KB/s", "1秒");
  EXPECT_EQ(taskA->progress, 0.5);
  EXPECT_EQ(taskA->speed, "1.00 KB/s");
  EXPECT_TRUE(hasPrinted("📊 [a.txt] 进度: 50% | 速度: 1.00 KB/s | 剩余: 1秒"));

  uploader.succeed(0, "https://bucket.host/file/a.txt");
  // Between the object-storage upload and the record reply the task is still uploading.
  EXPECT_EQ(taskA->status, FileUploadStatus::uploading);
  EXPECT_EQ(taskA->progress, 1.0);
  EXPECT_EQ(taskA->uploadedURL, "https://bucket.host/file/a.txt");

  // The second upload can begin only after the first file's record was answered, so by now the
  // first task has its final status.
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 2; }));
  EXPECT_EQ(taskA->status, FileUploadStatus::success);
  const auto record = api.requests().at(1);
  EXPECT_EQ(record.method, "POST");
  EXPECT_EQ(record.path, "/api/rest/cph/user/file/upload");
  // The size is 10, the length of "first file". Token and uid are empty because the fake user was
  // given neither.
  EXPECT_EQ(record.queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                     {"appName", "a.txt"},
                                     {"fileName", "a.txt"},
                                     {"fileType", "3"},
                                     {"md5", md5A},
                                     {"path", "https://bucket.host/file/a.txt"},
                                     {"size", "10"},
                                     {"token", ""},
                                     {"uid", ""}}));
  EXPECT_EQ(allCompleted, 0);

  uploader.succeed(1, "https://bucket.host/file/b.txt");
  ASSERT_TRUE(loop.runUntil([&] { return allCompleted == 1; }));
  // The declared 5368709120 bytes are sent as 2147483647, the largest signed 32-bit value.
  EXPECT_EQ(api.requests().at(3).queryValue("size"), "2147483647");
  EXPECT_EQ(taskB->status, FileUploadStatus::success);
  EXPECT_EQ(manager.currentUploadingTask(), nullptr);
  EXPECT_TRUE(hasPrinted("✅ 所有上传任务已完成"));
  const auto stats = manager.statistics();
  EXPECT_EQ(stats.total, 2);
  EXPECT_EQ(stats.success, 2);

  const std::vector<std::string> expectedTraces = {
      "[upload-trace] upload start file=a.txt, size=10, uuid=" + taskA->id,
      "[upload-trace] md5 ready file=a.txt, md5=" + md5A,
      "[upload-trace] file check success file=a.txt, md5=" + md5A,
      "[upload-trace] OBS upload success file=a.txt, status=2xx, url=https://bucket.host/file/a.txt",
      "[upload-trace] file record success file=a.txt, md5=" + md5A + ", path=https://bucket.host/file/a.txt",
  };
  const auto lines = traces();
  // Must come before the comparison, which would otherwise read past the end of a shorter list.
  ASSERT_GE(lines.size(), expectedTraces.size());
  // Five lines trace one file from start to record. The second file's lines come after them, since
  // it starts once the first has ended, and are not compared.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expectedTraces);
}

// An error code, an envelope without a code and an HTTP 403 all block the upload and give the task
// the same message.
TEST_F(MultiFileUploadManagerTest, RefusedFileCheckFailsTheTaskWithoutUpload) {
  for (const auto& reply : {Response::json(200, R"({"code":500,"msg":"no"})"), Response::json(200, R"({"msg":"x"})"),
                            Response::text(403, "forbidden")}) {
    SCOPED_TRACE(reply.body);
    // Passing the current record reply back leaves it unchanged; only the check reply varies here.
    setReplies(reply, recordReply);
    // The manager and its count carry over from case to case, so the wait is for one more
    // completion than before.
    const int before = allCompleted;
    manager.addFiles({file("c.txt", "c")});
    ASSERT_TRUE(loop.runUntil([&] { return allCompleted > before; }));
    // Finished tasks stay in the queue, so the newest one is at the back.
    const auto& task = manager.uploadQueue().back();
    EXPECT_EQ(task->status, FileUploadStatus::failed);
    EXPECT_EQ(task->errorMessage, "文件校验失败");
    EXPECT_TRUE(uploader.uploads.empty());
    EXPECT_EQ(traces().back(), "[upload-trace] upload blocked by file check file=c.txt, md5=" + *task->md5);
  }
  // Index 2 belongs to the first case: the start line, the MD5 line, then the failed check with
  // the envelope it received.
  EXPECT_NE(traces().at(2).find("file check failed file=c.txt, md5="), std::string::npos);
  EXPECT_NE(traces().at(2).find(", result={\"code\":500,\"msg\":\"no\"}"), std::string::npos);
}

// A check the service never answered blames the connection, not the file, and the end of the queue is no success.
TEST_F(MultiFileUploadManagerTest, AnUnreachableServiceFailsTheTaskForTheNetwork) {
  // A free port has no listener, so the connection fails and no HTTP status ever arrives.
  KZNetworkManager unreachable{http, loop, user, "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort())};
  MultiFileUploadManager offline{unreachable, uploader, loop, [](const std::string&) {},
                                 [this](const std::string& line) { printed.push_back(line); }};
  int ended = 0;
  offline.onAllTasksCompleted = [&] { ++ended; };
  offline.addFiles({file("e.txt", "e")});
  ASSERT_TRUE(loop.runUntil([&] { return ended == 1; }));
  const auto& task = offline.uploadQueue().at(0);
  EXPECT_EQ(task->status, FileUploadStatus::failed);
  // rfind with position 0 tests for a prefix: the wording after it comes from the connection error
  // and is not fixed here.
  EXPECT_EQ(task->errorMessage->rfind("文件校验未完成：网络错误: ", 0), 0u) << *task->errorMessage;
  EXPECT_TRUE(uploader.uploads.empty());
  EXPECT_FALSE(hasPrinted("✅ 所有上传任务已完成"));
  EXPECT_TRUE(hasPrinted("⚠️ 上传任务已结束，1 个失败"));
}

// Takes one task at a time past a successful check and fails it in the transfer or in the record.
// Each case can start only if the previous failure left the queue able to continue.
TEST_F(MultiFileUploadManagerTest, FailuresOfEachLaterStepAreRecordedAndTheQueueMovesOn) {
  struct Case {
    const char* name;
    std::optional<platform::Error> uploadError;  // the upload fails with this when set
    // Separate from the error because an upload can fail without giving one; the task then gets
    // the generic unknown-error text.
    bool uploadFails;
    Response record;
    std::string message;
  };
  // These entries copy recordReply before the loop starts to overwrite it, so the upload failures
  // keep the reply that would have let the record succeed.
  const std::vector<Case> cases = {
      {"upload error", platform::Error("UploadError", 403, "上传失败 (HTTP 403): denied"), true, recordReply,
       "上传失败 (HTTP 403): denied"},
      {"upload failure without error", std::nullopt, true, recordReply, "未知错误"},
      {"record refused with msg", std::nullopt, false, Response::json(200, R"({"code":400,"msg":"重复文件"})"),
       "重复文件"},
      {"record refused without msg", std::nullopt, false, Response::json(200, R"({"code":400})"), "文件信息登记失败"},
      {"record request failed", std::nullopt, false, Response::text(404, "missing"), "服务器错误 (404): 请求失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setReplies(checkReply, c.record);
    // Uploads pile up over the cases, so the current count is the index the next one will get.
    const size_t index = uploader.uploads.size();
    const int before = allCompleted;
    manager.addFiles({file("d.txt", "d")});
    ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() > index; }));
    if (c.uploadFails) {
      uploader.fail(index, c.uploadError);
    } else {
      uploader.succeed(index, "https://bucket.host/file/d.txt");
    }
    ASSERT_TRUE(loop.runUntil([&] { return allCompleted > before; }));
    const auto& task = manager.uploadQueue().back();
    EXPECT_EQ(task->status, FileUploadStatus::failed);
    // A refused record shows the service's own message, or a default if it sent none; a failed
    // request shows the network error's description.
    EXPECT_EQ(task->errorMessage, c.message);
  }
  EXPECT_TRUE(hasPrinted("❌ [d.txt] 上传失败: 未知错误"));
  EXPECT_TRUE(hasPrinted("❌ 文件信息登记失败: 重复文件"));
}

TEST_F(MultiFileUploadManagerTest, UnreadableFileFailsBeforeTheFileCheck) {
  auto missing = file("gone.txt", "x");
  // The file is written and then removed, which leaves a well-formed entry whose path can no
  // longer be read for hashing.
  fs::remove(missing.fileURL);
  manager.addFiles({missing});
  ASSERT_TRUE(loop.runUntil([&] { return allCompleted == 1; }));
  const auto& task = manager.uploadQueue().at(0);
  EXPECT_EQ(task->status, FileUploadStatus::failed);
  // The message has to name the file; the rest of its wording is left open.
  EXPECT_NE(task->errorMessage->find("gone.txt"), std::string::npos);
  EXPECT_EQ(api.requestCount(), 0u);
}

TEST_F(MultiFileUploadManagerTest, AddingCancellingAndEmptyAdds) {
  // An empty add reports completion within the call itself: the loop has not run before the next
  // two checks.
  manager.addFiles({});
  EXPECT_TRUE(hasPrinted("✅ 所有上传任务已完成"));
  EXPECT_EQ(allCompleted, 1);

  const auto a = file("a.txt", "a");
  const auto b = file("b.txt", "b");
  const auto c = file("c.txt", "c");
  manager.addFiles({a});
  // The first file is already being processed, so this add extends the queue and starts nothing.
  manager.addFiles({b, c});
  EXPECT_TRUE(hasPrinted("⏳ 已有任务正在上传，等待中..."));
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 1; }));

  manager.cancelTask(a.uuid);  // uploading: left alone
  manager.cancelTask("no such id");
  EXPECT_EQ(manager.uploadQueue().size(), 3u);
  // A waiting task is removed outright instead of being kept with a cancelled status, so the queue
  // drops from 3 to 2.
  manager.cancelTask(b.uuid);
  EXPECT_EQ(manager.uploadQueue().size(), 2u);
  EXPECT_TRUE(hasPrinted("🚫 已取消任务: b.txt"));
  const auto stats = manager.statistics();
  EXPECT_EQ(stats.uploading, 1);
  EXPECT_EQ(stats.waiting, 1);

  uploader.succeed(0, "https://bucket.host/file/a.txt");
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 2; }));
  // The next upload after a.txt is c.txt, which shows that the cancelled b.txt was not started.
  EXPECT_EQ(uploader.uploads[1].fileName, "c.txt");
}

TEST_F(MultiFileUploadManagerTest, FilesAddedAfterAClearWaitForTheClearedTransferToEnd) {
  manager.addFiles({file("old.txt", "old")});
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 1; }));
  // Kept by value so that the task's status can still be read after the clear has taken it out of
  // the queue.
  const auto oldTask = manager.currentUploadingTask();

  manager.clearQueue();
  EXPECT_TRUE(manager.uploadQueue().empty());
  EXPECT_EQ(updates.back(), 0u);
  EXPECT_TRUE(hasPrinted("🗑️ 已清空上传队列"));

  // The cleared transfer still runs: the new files wait instead of uploading beside it.
  manager.addFiles({file("new.txt", "new"), file("next.txt", "next")});
  loop.runUntilIdle();
  EXPECT_EQ(uploader.uploads.size(), 1u);
  // No current task is reported although the old transfer is still running, so a null here does
  // not mean that a new upload may start.
  EXPECT_EQ(manager.currentUploadingTask(), nullptr);
  EXPECT_EQ(manager.uploadQueue().at(0)->status, FileUploadStatus::waiting);

  // Once the old upload and its record have ended, the first new file starts, and only it.
  uploader.succeed(0, "https://bucket.host/file/old.txt");
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 2; }));
  // The cleared task still runs through its record and ends as a success, although the queue no
  // longer lists it.
  EXPECT_EQ(oldTask->status, FileUploadStatus::success);
  EXPECT_EQ(uploader.uploads[1].fileName, "new.txt");
  EXPECT_EQ(manager.currentUploadingTask(), manager.uploadQueue().at(0));
  EXPECT_EQ(manager.uploadQueue().at(1)->status, FileUploadStatus::waiting);
  // The end of a cleared transfer must not count as the end of the queue, since two new files are
  // still unfinished.
  EXPECT_EQ(allCompleted, 0);

  uploader.succeed(1, "https://bucket.host/file/new.txt");
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 3; }));
  EXPECT_EQ(uploader.uploads[2].fileName, "next.txt");
}

TEST_F(MultiFileUploadManagerTest, DestroyingTheManagerReleasesAWaitingPreparation) {
  // The hanging check keeps the preparation blocked, which is the state in which the manager is to
  // be destroyed.
  setReplies(Response::hang(), recordReply);
  auto doomed = std::make_unique<MultiFileUploadManager>(network, uploader, loop, LocalLogWriter{},
                                                         [](const std::string&) {});
  doomed->addFiles({file("x.txt", "x")});
  // Waits for the hash first and then for the request, so the destruction falls in the wait for
  // the check and not in an earlier step.
  ASSERT_TRUE(loop.runUntil([&] { return doomed->uploadQueue().at(0)->md5.has_value(); }));
  ASSERT_TRUE(api.waitForRequests(1));
  doomed.reset();  // joins the preparation queue, which waits for the file-check reply
  // The loop cannot run during the reset, so the destructor has to release the wait without it.
  // Moving 60 s afterwards passes the request timeout and gives late callbacks their chance to
  // start an upload.
  loop.advance(platform::seconds(60));
  EXPECT_TRUE(uploader.uploads.empty());
}

}  // namespace
}  // namespace kz
