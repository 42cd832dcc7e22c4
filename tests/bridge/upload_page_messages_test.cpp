/*
 * These tests drive the page's upload messages from choosing files to the final completion report,
 * with a scripted chooser and uploader, a loopback HTTP server and a run loop the test turns
 * itself. A choice fills the queue's selection and tells the page about it; starting then moves
 * the selection into the upload queue, where the test decides how each transfer ends. What the
 * page would see is read from the recording sender, and what was logged from the captured log.
 * Work is queued on the loop, so each step has to turn it before its effects are checked.
 */
#include "bridge/upload_page_messages.h"
#include "platform/files.h"
#include "platform/ui/headless_host.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/handler_fakes.h"
#include "support/loopback_http_server.h"
#include "support/scripted_uploader.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using testing::FakeRunLoop;
using testing::LoopbackHttpServer;
using testing::RecordingSender;
using testing::ScriptedUploader;

class UploadPageMessagesTest : public ::testing::Test {
 protected:
  UploadPageMessagesTest() {
    // Requests whose path contains "/file/check" get code 0 and the rest get code 200; with these
    // answers both files of the upload test reach the uploader.
    api.setHandler([](const LoopbackHttpServer::Request& request) {
      if (request.path.find("/file/check") != std::string::npos) {
        return LoopbackHttpServer::Response::json(200, R"({"code":0,"msg":"ok"})");
      }
      return LoopbackHttpServer::Response::json(200, R"({"code":200,"msg":"ok"})");
    });
  }

  // The default content is 7 bytes long, a size the first test expects in the page's detail entry.
  // A failed write is reported with EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  fs::path file(const std::string& name, const std::string& content = "content") {
    const fs::path path = home.root() / name;
    EXPECT_TRUE(platform::writeFileAtomically(path, content).ok());
    return path;
  }

  // Answers "open-upload" with the files, as the user would in the chooser.
  void choose(std::optional<std::vector<fs::path>> files) {
    // The answer has to be scripted before the panel is opened; std::nullopt plays a user who
    // cancels.
    panel.script(std::move(files));
    messages.openUpload();
    loop.runUntilIdle();
  }

  // Members are built in this order and destroyed in reverse. Later ones are constructed from
  // earlier ones, such as network from http, loop, user and api, so moving a line up can hand over
  // an object that does not exist yet.
  testing::TempHome home;
  testing::CapturedLog log;
  FakeRunLoop loop;
  LoopbackHttpServer api;
  platform::HttpClient http{loop};
  testing::FakeUserIdentity user;
  KZNetworkManager network{http, loop, user, api.url("/api")};
  ScriptedUploader uploader{loop};
  MultiFileUploadManager queue{network, uploader, loop, [](const std::string&) {}, [](const std::string&) {}};
  RecordingSender sender;
  platform::ui::ScriptedOpenPanel panel;
  UploadPageMessages messages{queue, uploader, sender, panel, loop, home.root() / "Documents"};
};

TEST_F(UploadPageMessagesTest, ChosenFilesAreTypedAndToldToThePageInOrder) {
  // The upper-case extension must still give the app type, and a name without extension falls back
  // to document. The empty file stays in the selection.
  const auto apk = file("Setup.APK", "12345");
  const auto picture = file("a.jpeg");
  const auto notes = file("notes", "");
  choose(std::vector<fs::path>{apk, picture, notes});

  ASSERT_EQ(panel.shown().size(), 1u);
  EXPECT_TRUE(panel.shown()[0].allowsMultipleSelection);
  EXPECT_FALSE(panel.shown()[0].canChooseDirectories);
  EXPECT_EQ(panel.shown()[0].directory, home.root() / "Documents");
  EXPECT_EQ(panel.shown()[0].message, "请选择要上传的文件（可多选）");

  const auto& selected = queue.selectedFiles;
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0].fileType, FileType::app);
  EXPECT_EQ(selected[1].fileType, FileType::picture);
  EXPECT_EQ(selected[2].fileType, FileType::document);
  EXPECT_EQ(selected[0].size, 5);
  for (const auto& entry : selected) {
    // Identifiers are 32 lower-case hex digits without hyphens.
    EXPECT_EQ(entry.uuid.size(), 32u);
    EXPECT_EQ(entry.uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(selected[0].uuid, selected[1].uuid);

  // One message for the choice, one with the details of all files, then one "ready" per file: 1 +
  // 1 + 3 = 5.
  EXPECT_EQ(sender.types(), (std::vector<std::string>{"upload-state", "upload-detail", "upload-state",
                                                      "upload-state", "upload-state"}));
  const auto& choice = sender.sent[0];
  EXPECT_FALSE(choice.macrequestid);
  EXPECT_FALSE(choice.deviceId);
  EXPECT_EQ(choice.data["state"], "choose");
  EXPECT_EQ(choice.data["files"][0],
            (nlohmann::json{{"size", 5}, {"fileName", "Setup.APK"}, {"uuid", selected[0].uuid}}));
  const auto& detail = sender.sent[1].data;
  ASSERT_TRUE(detail.is_array());
  // At this stage "md5" carries the uuid, not a digest of the content; the completion report later
  // brings the task's own md5. The picture type goes out as the number 2.
  EXPECT_EQ(detail[1], (nlohmann::json{{"size", 7},
                                       {"fileName", "a.jpeg"},
                                       {"md5", selected[1].uuid},
                                       {"fileType", 2},
                                       {"uuid", selected[1].uuid}}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sender.sent[2 + i].data, (nlohmann::json{{"state", "ready"}, {"uuid", selected[i].uuid}}));
  }
  EXPECT_TRUE(log.hasLineEndingWith("📁 选择了 3 个文件:"));
}

TEST_F(UploadPageMessagesTest, CancellingTheChooserEmptiesTheSelectionSoStartDoesNothing) {
  choose(std::vector<fs::path>{file("a.txt")});
  // Dropping the first choice's messages lets the last check prove that neither the cancel nor the
  // start sent anything.
  sender.sent.clear();
  choose(std::nullopt);
  EXPECT_TRUE(queue.selectedFiles.empty());
  EXPECT_TRUE(log.hasLineEndingWith("用户取消了选择"));

  messages.startUpload();
  loop.runUntilIdle();
  // With nothing selected, the start ends before credentials are even requested.
  EXPECT_EQ(uploader.credentialRefreshes, 0);
  EXPECT_TRUE(queue.uploadQueue().empty());
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(UploadPageMessagesTest, StartedUploadReachesTheQueueAndReportsProgressAndCompletion) {
  choose(std::vector<fs::path>{file("a.txt", "first"), file("b.txt", "second")});
  const auto first = queue.selectedFiles[0].uuid;
  const auto second = queue.selectedFiles[1].uuid;
  sender.sent.clear();

  messages.startUpload();
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 1; }));
  // Both files are queued although only one transfer has begun, in the order they were chosen.
  ASSERT_EQ(queue.uploadQueue().size(), 2u);
  EXPECT_EQ(queue.uploadQueue()[0]->id, first);
  ASSERT_FALSE(sender.sent.empty());
  EXPECT_EQ(sender.sent[0].type, "upload-progress");
  EXPECT_EQ(sender.sent[0].data, (nlohmann::json{{"uuid", first}, {"progress", 0}}));

  // The queue does not move on while the first file is uploading: its removal is refused silently.
  const auto before = sender.sent.size();
  messages.deleteItem(Web2NativeMessage{"request-upload-del-item", std::nullopt, {{"uuid", first}}});
  // Turning the loop gives a late reply the chance to arrive before the message count is compared.
  loop.runUntilIdle();
  EXPECT_EQ(queue.uploadQueue().size(), 2u);
  EXPECT_EQ(sender.sent.size(), before);

  uploader.succeed(0, "https://bucket.host/" + uploader.uploads.at(0).filePath);
  ASSERT_TRUE(loop.runUntil([&] { return uploader.uploads.size() == 2; }));
  loop.runUntilIdle();
  // The failure comes without a server code, which the report below turns into -1.
  uploader.fail(1, std::nullopt);
  ASSERT_TRUE(loop.runUntil([&] { return log.hasLineEndingWith("   失败: 1 个"); }));

  std::vector<nlohmann::json> completions;
  for (const auto& message : sender.sent) {
    if (message.type == "upload-complete") completions.push_back(message.data);
  }
  ASSERT_FALSE(completions.empty());
  // Every report repeats the finished tasks; the last one carries both.
  const auto& success = completions[completions.size() - 2];
  const auto& failure = completions.back();
  EXPECT_EQ(success["uuid"], first);
  EXPECT_EQ(success["uploadFlag"], true);
  EXPECT_EQ(success["cdnPath"], "https://bucket.host/" + (home.root() / "a.txt").string());
  EXPECT_EQ(success["md5"], queue.uploadQueue()[0]->md5.value());
  EXPECT_EQ(success["serverUploadCode"], 0);
  EXPECT_EQ(success["msg"], "");
  EXPECT_EQ(failure["uuid"], second);
  EXPECT_EQ(failure["uploadFlag"], false);
  EXPECT_EQ(failure["serverUploadCode"], -1);
  // The field count is pinned, so a field added or dropped shows up even if it is not checked by
  // name.
  EXPECT_EQ(failure.size(), 9u);
  // One of the two failed: the end is no success.
  EXPECT_FALSE(log.hasLineEndingWith("🎉 所有文件上传完成!"));
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 文件上传结束，1 个文件失败"));
  EXPECT_TRUE(log.hasLineEndingWith("   成功: 1 个"));
  // Each completion follows its task's progress message.
  for (size_t i = 0; i < sender.sent.size(); ++i) {
    if (sender.sent[i].type != "upload-complete") continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(sender.sent[i - 1].type, "upload-progress");
    EXPECT_EQ(sender.sent[i - 1].data["uuid"], sender.sent[i].data["uuid"]);
  }
}

TEST(UploadCompletionData, FailedTaskWithoutErrorTextGetsTheDefaultMessage) {
  // A task built by hand is enough, since completionData needs no queue or page. Unset md5 and
  // cdnPath become empty strings rather than null, and the task's own error text, once set,
  // replaces the default.
  UploadTask task(SelectedUploadFile{"/tmp/x", "abc", 1, FileType::document});
  task.status = FileUploadStatus::failed;
  const auto data = UploadPageMessages::completionData(task);
  EXPECT_EQ(data["msg"], "文件上传失败");
  EXPECT_EQ(data["md5"], "");
  EXPECT_EQ(data["cdnPath"], "");
  task.errorMessage = "文件校验失败";
  EXPECT_EQ(UploadPageMessages::completionData(task)["msg"], "文件校验失败");
}

}  // namespace
}  // namespace kz
