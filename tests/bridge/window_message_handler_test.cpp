/*
 * Feeds WindowMessageHandler the messages a page can send and checks what comes of them: printed
 * lines, answers to the page, notifications, opened addresses, pop-up requests and changes to the
 * upload queue. The fixture builds the handler on fakes and recorders, and its handle() passes in
 * one message and then runs the loop, so postponed answers have arrived when it returns. The
 * environment's callbacks read players and entry at call time, which lets a test change them
 * between messages. The polling test goes through Web2NativeMessageProcessor instead, because it
 * is about what gets logged on the way.
 */
#include "bridge/handlers/window_message_handler.h"
#include "bridge/message_types.h"
#include "bridge/web2native_message_processor.h"
#include "foundation/notification_names.h"
#include "platform/files.h"
#include "platform/ui/headless_host.h"
#include "platform/web/web_url.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/fake_web_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CountingUpdates final : public ManualUpdateChecking {
 public:
  void checkForUpdateManually() override { ++checks; }
  int checks = 0;
};

// Two flags script the outcome. The folder is recorded even when access is refused, and reinstall
// reports its result before it returns, with the text the message box is expected to carry.
class ScriptedRepair final : public WebPackageRepairing {
 public:
  bool authorizeDocumentsFolder(const fs::path& folder) override {
    authorized.push_back(folder);
    return authorizes;
  }
  void reinstall(RepairResult result) override { result(succeeds, succeeds ? "已使用内置 Web 包" : "未找到可用 Web 包"); }
  bool authorizes = true;
  bool succeeds = true;
  std::vector<fs::path> authorized;
};

// Credentials are ready at once, but an upload neither reports progress nor completes, so nothing
// started here finishes by way of this class.
class NoUploads final : public UserFileUploading {
 public:
  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override { completion.run(); }
  void uploadFile(const std::string&, const std::string&, const std::optional<std::string>&, Progress,
                  FileCompletion) override {}
};

class WindowMessageHandlerTest : public ::testing::Test {
 protected:
  // The sender gets its page first, so answers can be delivered from the first message on. Both
  // notifications land in one list, so a test that counts them must know which one it provoked.
  WindowMessageHandlerTest() {
    sender.setWebView(page);
    observers.emplace_back(notifications, kChildToMainMessageNotification,
                           [this](const platform::Notification& note) { posted.push_back(note); });
    observers.emplace_back(notifications, kWebContentDidRepairNotification,
                           [this](const platform::Notification& note) { posted.push_back(note); });
  }

  // Data defaults to an empty object and the request id to none, which is the form many commands
  // arrive in.
  void handle(const std::string& type, json data = json::object(), std::optional<std::string> requestId = {}) {
    handler.handle(Web2NativeMessage{type, std::move(requestId), std::move(data)});
    loop.runUntilIdle();
  }
  std::vector<json> delivered() const { return views.view(0)->deliveredMessages(); }

  // The order of the members matters: the environment and the handler come last because they are
  // built from the ones above, which are therefore also destroyed after them.
  testing::TempHome home;
  testing::CapturedLog log;
  testing::FakeRunLoop loop;
  testing::FakeWebViewFactory views;
  std::shared_ptr<platform::WebView> page = views.createWebView({});
  Native2WebMessageSender sender{[](const std::string&) {}};
  platform::NotificationCenter notifications;
  std::vector<platform::ScopedObserver> observers;
  std::vector<platform::Notification> posted;
  platform::ui::RecordingWorkspace workspace;
  platform::ui::ScriptedOpenPanel panel;
  platform::HttpClient http{loop};
  testing::FakeUserIdentity user;
  KZNetworkManager network{http, loop, user, "http://127.0.0.1:9/api"};
  NoUploads uploader;
  MultiFileUploadManager queue{network, uploader, loop, [](const std::string&) {}, [](const std::string&) {}};
  CountingUpdates updates;
  ScriptedRepair repair;
  std::vector<std::int64_t> players;
  std::optional<fs::path> entry = fs::path("/web/pc/index.html");
  std::vector<PopupRequest> popups;
  WindowCommandEnvironment environment{sender,
                                       notifications,
                                       workspace,
                                       panel,
                                       loop,
                                       queue,
                                       uploader,
                                       updates,
                                       repair,
                                       home.root() / "Documents",
                                       [this] { return players; },
                                       [this] { return entry; },
                                       [this](const PopupRequest& request) { popups.push_back(request); }};
  std::vector<std::string> printed;
  WindowMessageHandler handler{environment, [this](const std::string& line) { printed.push_back(line); }};
};

TEST_F(WindowMessageHandlerTest, WindowCommandsOnlyPrintAndNeverAnswer) {
  // An empty list of lines means the command prints nothing. Sizes must be whole numbers: 800.0
  // passes as 800, while 800.5 and the string "800" are dropped silently. A missing windowId still
  // prints, without the name.
  const std::vector<std::tuple<std::string, json, std::vector<std::string>>> cases = {
      {"window-min", json::object(), {"🔽 最小化窗口"}},
      {"window-max", json::object(), {"🔼 最大化窗口"}},
      {"window-normal", json::object(), {"↔️ 恢复窗口"}},
      {"window-close", {{"windowId", "w1"}}, {"❌ 关闭窗口: w1"}},
      {"window-close", json::object(), {"❌ 关闭窗口"}},
      {"change-wnd-size", {{"width", 800}, {"height", 600}}, {"📏 改变窗口大小: 800 x 600"}},
      {"change-wnd-size", {{"width", 800.0}, {"height", 600}}, {"📏 改变窗口大小: 800 x 600"}},
      {"change-wnd-size", {{"width", 800.5}, {"height", 600}}, {}},
      {"change-wnd-size", {{"width", "800"}, {"height", 600}}, {}},
      {"shield-title-dbclick", json::object(), {"屏蔽标题栏双击"}},
  };
  for (const auto& [type, data, lines] : cases) {
    SCOPED_TRACE(type + data.dump());
    printed.clear();
    // A request id is sent along, so the final check shows that even a command that could be
    // answered gets no answer.
    handle(type, data, "r1");
    EXPECT_EQ(printed, lines);
  }
  EXPECT_TRUE(delivered().empty());
}

TEST_F(WindowMessageHandlerTest, PreviewQueriesAnswerByTheirRules) {
  // Three queries without a request id bring a single answer, from request-can-open-prev, and that
  // answer carries no macrequestid either.
  handle("request-can-open-prev");
  handle("request-can-open-max-prev");
  handle("request-has-open-prev");
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_EQ(delivered()[0], (json{{"type", "request-can-open-prev"}, {"data", true}}));

  // The id 0 is left out of the list, so {0, 7, 12} comes back as "7" and "12". The data is a
  // string holding JSON, with the ids as strings inside it. The maximum is still 10 although
  // windows are open.
  players = {0, 7, 12};
  handle("request-can-open-max-prev", json::object(), "m1");
  handle("request-has-open-prev", json::object(), "m2");
  ASSERT_EQ(delivered().size(), 3u);
  EXPECT_EQ(delivered()[1], (json{{"type", "request-can-open-max-prev"}, {"macrequestid", "m1"}, {"data", 10}}));
  EXPECT_EQ(delivered()[2]["macrequestid"], "m2");
  EXPECT_EQ(delivered()[2]["data"], R"({"data":["7","12"]})");
}

// The cloud-phone handler opens the windows a page asks for on a later turn; a request for the open windows that
// arrives before that turn still lists them.
TEST_F(WindowMessageHandlerTest, OpenWindowsAreListedWithTheOnesAskedForJustBefore) {
  // Queued before the query arrives, as an opening window would be. An answer worked out
  // immediately would still see an empty list.
  loop.post([this] { players = {5}; });
  handle("request-has-open-prev", json::object(), "m1");
  ASSERT_EQ(delivered().size(), 1u);
  EXPECT_EQ(delivered()[0]["data"], R"({"data":["5"]})");
}

// While a device window is open the built-in front end asks for the open windows every 2 s. At the default level the
// ask is logged once, not once a turn, while every answer still goes out; an ask that differs, and every command
// (each one does something), is logged each time.
TEST_F(WindowMessageHandlerTest, APollThatRepeatsItselfStaysOutOfTheDefaultLog) {
  log.logger().setLogLevel(LogLevel::info);
  Web2NativeMessageProcessor processor;
  // The deleter does nothing because the handler is a member of the fixture; an ordinary
  // shared_ptr would delete it a second time.
  const std::shared_ptr<Web2NativeMessageHandler> shared(&handler, [](Web2NativeMessageHandler*) {});
  processor.registerHandler(Web2NativeMessageType::requestHasOpenPrev, shared);
  processor.registerHandler(Web2NativeMessageType::windowMin, shared);
  auto post = [&](const std::string& type, json data, std::optional<std::string> id) {
    json message{{"type", type}, {"data", std::move(data)}};
    if (id) message["macrequestid"] = *id;
    processor.processDictionary(message);
  };
  // Matches the type together with " data:", so other lines that merely mention the type are not
  // counted.
  auto logged = [&](const std::string& type) { return log.linesContaining("type:" + type + " data:").size(); };

  players = {7};
  for (int ask = 0; ask < 90; ++ask) {  // three minutes
    if (ask == 45) players = {};        // the window closed meanwhile: the answer changes, the ask does not
    // The request id differs from ask to ask, m0 to m89, so the check for a repeat has to leave it
    // out.
    post("request-has-open-prev", json::object(), "m" + std::to_string(ask));
    loop.advance(std::chrono::seconds(2));
  }
  EXPECT_EQ(logged("request-has-open-prev"), 1u);
  ASSERT_EQ(delivered().size(), 90u);
  // Answer 44 is the last one before the window closes; from ask 45 on the list is empty. The
  // changed answer does not cause a log line.
  EXPECT_EQ(delivered()[44]["data"], R"({"data":["7"]})");
  EXPECT_EQ(delivered()[89]["data"], R"({"data":[]})");

  post("request-has-open-prev", {{"since", 1}}, "x1");
  // The comparison is with the last ask alone. This one equals the 90 polls, but x1 came in
  // between, so the count goes from 1 to 3 over these two posts.
  post("request-has-open-prev", json::object(), "x2");
  EXPECT_EQ(logged("request-has-open-prev"), 3u)
      << "an ask that differs from the last one is logged, and so is the next";
  // Two identical commands give two lines, as leaving out repeats applies to the poll and not to
  // commands.
  post("window-min", json::object(), std::nullopt);
  post("window-min", json::object(), std::nullopt);
  EXPECT_EQ(logged("window-min"), 2u);

  log.logger().setLogLevel(LogLevel::verbose);
  post("request-has-open-prev", json::object(), "x3");
  EXPECT_EQ(logged("request-has-open-prev"), 4u) << "the verbose log keeps every ask";
}

// A page learns nothing about which files exist: every address is answered alike, without a look-up.
TEST_F(WindowMessageHandlerTest, FileExistenceIsNeverLookedUp) {
  // The id in this exchange is requestId inside the data, not macrequestid. The third ask lacks it
  // and the fourth lacks the address, so neither is answered and two messages remain.
  handle("request-fileurl-isexist", {{"url", "file:///etc/shadow"}, {"requestId", "a"}});
  handle("request-fileurl-isexist", {{"url", (home.root() / "gone.png").string()}, {"requestId", "b"}});
  handle("request-fileurl-isexist", {{"url", "/etc/passwd"}});
  handle("request-fileurl-isexist", {{"requestId", "c"}});
  const auto messages = delivered();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (json{{"type", "response-fileurl-isexist"}, {"data", {{"requestId", "a"}, {"isexist", true}}}}));
  EXPECT_EQ(messages[1], (json{{"type", "response-fileurl-isexist"}, {"data", {{"requestId", "b"}, {"isexist", true}}}}));
}

TEST_F(WindowMessageHandlerTest, BrowserOpensOnlyRealAddresses) {
  // The address must arrive at the desktop unchanged, with the characters a shell would interpret
  // still in it.
  handle("open-browser", {{"url", "https://example.com/a?b=1;$(reboot)"}});
  handle("open-browser", json::object());
  handle("open-browser", {{"url", "not an address"}});
  // Local files, programs among them, and other schemes never reach the desktop's handlers.
  handle("open-browser", {{"url", "file:///usr/bin/xterm"}});
  handle("open-browser", {{"url", "FILE:///tmp/run.desktop"}});
  handle("open-browser", {{"url", "smb://host/share"}});
  // The scheme is compared without regard to case, and the address is opened as it was written. Of
  // the eight requests two open and the other six are refused.
  handle("open-browser", {{"url", "HTTP://127.0.0.1/x"}});
  EXPECT_EQ(workspace.openedURLs(),
            (std::vector<std::string>{"https://example.com/a?b=1;$(reboot)", "HTTP://127.0.0.1/x"}));
  EXPECT_EQ(printed, std::vector<std::string>(5, "❌ openBrowser 参数不完整"));
}

TEST_F(WindowMessageHandlerTest, NewWindowRequestsBecomePopUpsOfTheEntryPage) {
  // The width given as the string "900" comes out as 800, while the number 500 is kept as the
  // height. The suffix is appended to the entry path as it stands.
  handle("request-open-new-window", {{"urlSuffix", "#/settings?tab=2"}, {"windowId", "设置"}, {"width", "900"},
                                     {"height", 500}});
  // Without urlSuffix there is no page to open; the request is dropped and nothing is printed.
  handle("request-open-new-window", {{"windowId", "x"}});
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].localFilePath, "/web/pc/index.html#/settings?tab=2");
  EXPECT_EQ(popups[0].windowId, "设置");
  EXPECT_EQ(popups[0].width, 800);
  EXPECT_EQ(popups[0].height, 500);
  EXPECT_TRUE(printed.empty());

  // With no entry page there is no path to append to, so a line is printed and the list of pop-ups
  // stays at one.
  entry.reset();
  handle("request-open-new-window", {{"urlSuffix", "#/a"}});
  EXPECT_EQ(printed, (std::vector<std::string>{"❌ 无法获取 HTML 路径"}));
  EXPECT_EQ(popups.size(), 1u);
}

TEST_F(WindowMessageHandlerTest, ChildMessagesAreRelayedAndUpdatesChecked) {
  handle("from-child-to-main", {{"k", "v"}}, "q1");
  ASSERT_EQ(posted.size(), 1u);
  // The notification carries the whole message, request id included.
  EXPECT_EQ(posted[0].userInfo, (json{{"type", "from-child-to-main"}, {"macrequestid", "q1"}, {"data", {{"k", "v"}}}}));
  ASSERT_FALSE(printed.empty());
  // rfind with position 0 tests for a prefix; the rest of the line is left open.
  EXPECT_EQ(printed.back().rfind("收到：fromChildToMain ", 0), 0u);

  // Both commands start the same manual check, so the counter reaches 2.
  handle("start-update");
  handle("download-update");
  EXPECT_EQ(updates.checks, 2);
}

TEST_F(WindowMessageHandlerTest, RepairAsksForTheFolderAndReportsItsOutcome) {
  // One run of the repair. An empty choice stands for a folder panel closed without a selection.
  struct Case {
    std::optional<std::vector<fs::path>> choice;
    bool authorizes, succeeds;
    json box;
    bool reloads;
  };
  const fs::path documents = home.root() / "Documents";
  // The rows stop one step further each time: no folder chosen, access refused, reinstall failed,
  // all done. The last one alone posts the repair notification that makes the pages load again.
  const std::vector<Case> cases = {
      {std::nullopt, true, true, {{"title", "修复 Web 包"}, {"message", "未获得文稿目录访问权限"}}, false},
      {std::vector<fs::path>{documents}, false, true,
       {{"title", "修复 Web 包"}, {"message", "无法访问所选文稿目录，请重新授权"}}, false},
      {std::vector<fs::path>{documents}, true, false, {{"title", "修复失败"}, {"message", "未找到可用 Web 包"}}, false},
      {std::vector<fs::path>{documents}, true, true, {{"title", "修复成功"}, {"message", "已使用内置 Web 包"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.dump());
    posted.clear();
    repair.authorizes = c.authorizes;
    repair.succeeds = c.succeeds;
    panel.script(c.choice);
    // Answers pile up over the rows, so the check is for one more than before. The list of
    // notifications is cleared for each row instead.
    const auto before = delivered().size();
    handle("repair-web-content");
    ASSERT_EQ(delivered().size(), before + 1);
    EXPECT_EQ(delivered().back(), (json{{"type", "response-show-message-box"}, {"data", c.box}}));
    EXPECT_EQ(posted.size(), c.reloads ? 1u : 0u);
  }
  // The panel must offer folders and not files, and open at the documents folder the environment
  // was given.
  ASSERT_FALSE(panel.shown().empty());
  EXPECT_TRUE(panel.shown()[0].canChooseDirectories);
  EXPECT_FALSE(panel.shown()[0].canChooseFiles);
  EXPECT_EQ(panel.shown()[0].prompt, "授权并修复");
  EXPECT_EQ(panel.shown()[0].directory, documents);
}

TEST_F(WindowMessageHandlerTest, UploadCommandsReachTheUploadQueue) {
  const fs::path file = home.root() / "a.apk";
  ASSERT_TRUE(platform::writeFileAtomically(file, "apk").ok());
  // The scripted panel hands back this file when open-upload shows it. Selecting does not queue
  // anything yet; start-upload puts the file in the queue and close-upload empties it.
  panel.script(std::vector<fs::path>{file});
  handle("open-upload");
  ASSERT_EQ(queue.selectedFiles.size(), 1u);
  EXPECT_EQ(delivered().front()["type"], "upload-state");
  handle("start-upload");
  EXPECT_EQ(queue.uploadQueue().size(), 1u);
  handle("close-upload");
  EXPECT_TRUE(queue.uploadQueue().empty());
}

}  // namespace
}  // namespace kz
