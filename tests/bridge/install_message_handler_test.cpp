/*
 * Checks how four kinds of page requests are validated and answered: installs, transfer queries,
 * application control and macros. The install tests hold the fake device control's completions,
 * call them in any order and read the replies after running the loop. One test replaces the fake
 * with the real communicator over a scripted framework that answers on its own thread, to cover a
 * handler that disappears meanwhile. The application and macro handlers are judged only by the
 * lines they log or print.
 */
#include "bridge/handlers/communicator_device_control.h"
#include "bridge/handlers/device_application_handler.h"
#include "bridge/handlers/install_message_handler.h"
#include "bridge/handlers/macro_record_handler.h"

#include "platform/json_text.h"
#include "support/captured_log.h"
#include "support/cloudphone_fakes.h"
#include "support/communicator_harness.h"
#include "support/fake_run_loop.h"
#include "support/handler_fakes.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

class InstallHandlerTest : public ::testing::Test {
 protected:
  // Does not run the loop, so replies stay queued until sent() is called.
  void handle(const std::string& type, const json& data) {
    handler_->handle(Web2NativeMessage{type, std::nullopt, data});
  }
  // Runs the queued replies and empties the page's list, so each call returns only what has
  // arrived since the one before.
  Lines sent() {
    loop_.runUntilIdle();
    Lines lines;
    for (const auto& message : page_.sent) {
      lines.push_back(message.type + " " + platform::jsonText(message.data));
    }
    page_.sent.clear();
    return lines;
  }

  testing::CapturedLog log_;
  testing::FakeRunLoop loop_;
  Lines journal_;
  // The initialisers refer to earlier members, so journal_ must stay above devices_, and devices_,
  // loop_ and page_ above handler_.
  testing::FakeDeviceControl devices_{journal_};
  testing::RecordingSender page_;
  std::unique_ptr<InstallMessageHandler> handler_ = std::make_unique<InstallMessageHandler>(devices_, loop_, page_);
};

TEST_F(InstallHandlerTest, BatchInstallChecksEachEntry) {
  const json valid = {{"deviceId", 3}, {"type", 1}, {"url", "https://f/a.apk"}, {"requestId", "r3"}};
  // Copies the valid entry and then overrides or adds the given keys, so each entry differs from a
  // good one only in what is listed.
  auto with = [&](json changes) {
    json entry = valid;
    entry.update(changes);
    return entry;
  };
  // Entries are judged one by one, and a bad one does not stop the rest. Port 70000 is out of
  // range, so device 5 is not registered again, yet its transfer starts. Type 2, a timeout of 0
  // and an empty requestId are answered with code -1. The entry with its type as text and the one
  // keyed deviceid are only logged, which makes the two log lines counted below.
  handle("batch-request-install",
         {{"list",
           {valid,
            with({{"deviceId", 4}, {"filename", "a.apk"}, {"timeout_ms", 5000}, {"ip", "10.0.0.4"}, {"port", 9000}}),
            with({{"deviceId", 5}, {"ip", "10.0.0.5"}, {"port", 70000}}),
            with({{"deviceId", 6}, {"type", 2}}),
            with({{"deviceId", 7}, {"timeout_ms", 0}}),
            with({{"deviceId", 8}, {"type", "1"}}),
            with({{"deviceId", 9}, {"requestId", ""}}),
            json{{"deviceid", 10}, {"type", 0}, {"url", "u"}, {"requestId", "r"}}}}});
  EXPECT_EQ(journal_, (Lines{"startTransferTask 3 type1 https://f/a.apk r3 - -",
                             "registerDevice 4@10.0.0.4:9000",
                             "startTransferTask 4 type1 https://f/a.apk r3 a.apk 5000",
                             "startTransferTask 5 type1 https://f/a.apk r3 - -"}));
  EXPECT_EQ(sent(), (Lines{
                        R"(batch-response-install {"code":-1,"deviceId":6,"msg":"传输类型、任务 ID、URL 或超时时间无效","requestId":"r3","url":"https://f/a.apk"})",
                        R"(batch-response-install {"code":-1,"deviceId":7,"msg":"传输类型、任务 ID、URL 或超时时间无效","requestId":"r3","url":"https://f/a.apk"})",
                        R"(batch-response-install {"code":-1,"deviceId":9,"msg":"传输类型、任务 ID、URL 或超时时间无效","requestId":"","url":"https://f/a.apk"})",
                    }));
  EXPECT_EQ(log_.linesContaining("批量安装条目参数不完整").size(), 2u);

  // Transfers answer in the order they finish; a framework code of 0 on failure still reads as a failure.
  std::move(devices_.commands[2])(platform::Error("KZClient", 0, "busy"));
  // Completions are kept in the order the transfers started, so index 2 is device 5, index 0 is
  // device 3 and index 1 is device 4. The error code 0 of device 5 is sent as -1, because 0 tells
  // the page of success, while 404 is passed on as it is.
  std::move(devices_.commands[0])(std::nullopt);
  std::move(devices_.commands[1])(platform::Error("Communicator", 404, "", {{"msg", "设备不存在。"}}));
  const Lines replies = sent();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"(batch-response-install {"code":-1,"deviceId":5,"msg":"busy","requestId":"r3","url":"https://f/a.apk"})");
  EXPECT_EQ(replies[1], R"(batch-response-install {"code":0,"deviceId":3,"msg":"","requestId":"r3","url":"https://f/a.apk"})");
  // Only the start is compared, which leaves the wording of the message open.
  EXPECT_EQ(replies[2].find(R"(batch-response-install {"code":404,"deviceId":4,"msg":")"), 0u) << replies[2];
}

TEST_F(InstallHandlerTest, BatchInstallWithoutAListOrWithAnEmptyOneSendsNothing) {
  handle("batch-request-install", {{"list", json::array()}});
  handle("batch-request-install", {{"list", {1}}});
  EXPECT_TRUE(journal_.empty());
  EXPECT_TRUE(sent().empty());
  // Neither message starts a transfer or gets a reply, but exactly one of them is logged as
  // incomplete.
  EXPECT_EQ(log_.linesContaining("批量安装参数不完整").size(), 1u);
}

TEST_F(InstallHandlerTest, TaskQueriesAnswerStatusErrorBothOrNeither) {
  // The keys are in lower case here and are not accepted: the query is logged, never reaches the
  // devices and gets no answer.
  handle("query-transfile-task", {{"deviceid", 3}, {"requestid", "t"}});
  EXPECT_EQ(log_.linesContaining("查询传输任务参数不完整").size(), 1u);
  for (int i = 0; i < 3; ++i) {
    handle("query-transfile-task", {{"deviceId", 3}, {"requestId", "t" + std::to_string(i)}});
  }
  EXPECT_EQ(journal_, (Lines{"queryTransferTask 3 t0", "queryTransferTask 3 t1", "queryTransferTask 3 t2"}));
  // The status values are state, download time, download share and install time, so {2, 10, 0.5,
  // 7} gives state 2 and install_time 7. When a status and an error arrive together, the error
  // sets code and msg and the status is still reported. When both are missing, the code is -1 and
  // the numbers are zero.
  std::move(devices_.queries[0])(KZTransFileStatusObc{2, 10, 0.5, 7}, std::nullopt);
  std::move(devices_.queries[1])(KZTransFileStatusObc{4, 1, 1.0, 2}, platform::Error("KZClient", 9, "bad"));
  std::move(devices_.queries[2])(std::nullopt, std::nullopt);
  EXPECT_EQ(sent(),
            (Lines{
                R"(response-query-transfile-task {"code":0,"deviceId":3,"download_percent":0.5,"download_time":10,"install_time":7,"msg":"","requestId":"t0","state":2})",
                R"(response-query-transfile-task {"code":9,"deviceId":3,"download_percent":1.0,"download_time":1,"install_time":2,"msg":"bad","requestId":"t1","state":4})",
                R"(response-query-transfile-task {"code":-1,"deviceId":3,"download_percent":0.0,"download_time":0,"install_time":0,"msg":"SDK 未返回任务状态","requestId":"t2","state":0})"}));
}

TEST_F(InstallHandlerTest, ResultsArrivingAfterTheHandlerIsGoneAreDropped) {
  handle("query-transfile-task", {{"deviceId", 3}, {"requestId", "t"}});
  // The query is still open when the handler goes, so its completion is called with no handler
  // left to use.
  handler_.reset();
  std::move(devices_.queries[0])(std::nullopt, std::nullopt);
  EXPECT_TRUE(sent().empty());
}

// With the real communicator and a framework that answers on its own thread, as the real one does: the reply is
// made on the main queue while the handler lives, and not at all once it is gone, also when the handler goes while
// the framework thread is delivering the answer (a run under the thread sanitizer watches that overlap).
TEST(InstallHandlerOverTheFramework, TransferAnswersFromTheFrameworkThreadReachOnlyALiveHandler) {
  testing::CommunicatorHarness h;
  h.configure();
  h.communicator->registerDevice("3", std::nullopt, std::nullopt, std::nullopt);
  KZDeviceParamsObc params;
  params.deviceID = "3";
  h.peer.putReadyDevice("3", std::make_shared<testing::ScriptedDevice>(h.framework, params, h.peer.eventDelegate()));
  h.peer.putPlaying("3");  // so the end of the first transfer's lease leaves it connected for the second
  h.framework.answerOnOwnThread();
  CommunicatorDeviceControl devices(*h.communicator);
  testing::RecordingSender page;
  const json install = {{"list", {{{"deviceId", 3}, {"type", 1}, {"url", "https://f/a.apk"}, {"requestId", "r"}}}}};
  // The first pass keeps the handler and expects one reply. The second destroys it right after the
  // request, while the framework may be answering, and expects none.
  for (const bool handlerStays : {true, false}) {
    auto handler = std::make_unique<InstallMessageHandler>(devices, h.loop, page);
    // The ready device's lease is granted at once, so the framework has the request when handle returns.
    handler->handle(Web2NativeMessage{"batch-request-install", std::nullopt, install});
    if (!handlerStays) {
      handler.reset();
    }
    // The framework thread must finish before the loop runs. The other way round, a reply could be
    // queued after the loop had gone idle and the count would depend on timing.
    h.framework.waitForOwnThread();
    h.loop.runUntilIdle();
    ASSERT_EQ(page.sent.size(), handlerStays ? 1u : 0u) << handlerStays;
    page.sent.clear();
  }
  // Two transfers prove that the second request did reach the framework, so the missing reply was
  // dropped and not simply never asked for.
  EXPECT_EQ(h.framework.countCalls("transferFileEx"), 2u);
}

TEST(DeviceApplicationHandler, LogsTheActionAndRefusesIncompleteOrUnknownRequests) {
  testing::CapturedLog log;
  DeviceApplicationHandler handler;
  handler.handle(Web2NativeMessage{"request-deivce-application", std::nullopt, json::object()});
  handler.handle(Web2NativeMessage{"control-deivce-application", std::nullopt, {{"devices", json::array()}, {"type", 2}}});
  // A number in place of a device entry and the type 4 sent next are both turned down: together
  // they add one line about incomplete parameters and none naming an action.
  handler.handle(Web2NativeMessage{"control-deivce-application", std::nullopt, {{"devices", {1}}, {"type", 0}}});
  handler.handle(Web2NativeMessage{"control-deivce-application", std::nullopt, {{"devices", json::array()}, {"type", 4}}});
  EXPECT_EQ(log.linesContaining("📋 请求获取设备应用列表").size(), 1u);
  EXPECT_TRUE(log.hasLineEndingWith("🎮 控制设备应用: 卸载"));
  EXPECT_EQ(log.linesContaining("❌ 控制设备应用参数不完整").size(), 1u);
  EXPECT_EQ(log.linesContaining("🎮 控制设备应用").size(), 1u);
  EXPECT_EQ(DeviceApplicationHandler::actionName(-1), std::nullopt);
}

TEST(MacroRecordHandler, LogsRequestsAndRefusesIncompleteOnes) {
  testing::CapturedLog log;
  Lines printed;
  // Macro recording and stopping report through this callback, whereas starting a macro command
  // writes to the log, so the test has to look in both places.
  MacroRecordHandler handler([&](const std::string& line) { printed.push_back(line); });
  handler.handle(Web2NativeMessage{"request-start-macro-record", std::nullopt, {{"macroRecordUcid", "m1"}}});
  handler.handle(Web2NativeMessage{"request-start-macro-record", std::nullopt, json::object()});
  handler.handle(Web2NativeMessage{"request-stop-macro-command", std::nullopt, json::object()});
  const json command = {{"deviceArr", json::array()}, {"macroRecordUcid", "m1"}, {"cycleNumbe", 3}, {"cycleInterval", 5}};
  handler.handle(Web2NativeMessage{"request-start-macro-command", std::nullopt, command});
  json incomplete = command;
  // Starts from the command that was just accepted and removes a single key, so the refusal can
  // only come from that missing value.
  incomplete.erase("cycleNumbe");
  handler.handle(Web2NativeMessage{"request-start-macro-command", std::nullopt, incomplete});
  EXPECT_EQ(printed, (Lines{"🎬 开始宏录制: m1", "❌ 开始宏录制参数不完整", "⏹️ 停止执行宏指令"}));
  EXPECT_TRUE(log.hasLineEndingWith("▶️ 执行宏指令: m1, 循环3次, 间隔5秒"));
  EXPECT_EQ(log.linesContaining("❌ 执行宏指令参数不完整").size(), 1u);
}

}  // namespace
}  // namespace kz
