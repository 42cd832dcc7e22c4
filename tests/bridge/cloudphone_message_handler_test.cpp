/*
 * Sends page messages to a CloudphoneMessageHandler and compares the calls it makes on fake
 * devices and windows, and the replies it sends to the page, with expected lines. The fakes write
 * to one shared journal, so the order of calls across devices and windows is checked too. Table
 * tests run many messages through one fixture that is reset between cases. Tests of asynchronous
 * answers instead keep the fakes' completions, call them by hand in a chosen order and then run
 * the loop, since replies reach the page only from there. Settings and user storage are the real
 * classes, working in a temporary home.
 */
#include "bridge/handlers/cloudphone_message_handler.h"

#include "foundation/kz_domestic_user.h"
#include "platform/json_text.h"
#include "platform/user_defaults.h"
#include "support/captured_log.h"
#include "support/cloudphone_fakes.h"
#include "support/fake_run_loop.h"
#include "support/handler_fakes.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

namespace kz {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Members are public so that the case tables can prepare them.
class CloudphoneHandlerTest : public ::testing::Test {
 public:
  // The handler is made last, in the body, because it is given the devices, windows, users and
  // settings built above it.
  CloudphoneHandlerTest()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "cloudphone-test")),
        settings_(defaults_),
        storage_(home_.folders(), [](const std::string&) {}),
        users_(storage_, notifications_, loop_, nullptr, nullptr, [](const std::string&) {}),
        devices_(journal_),
        windows_(journal_) {
    makeHandler();
  }

  void makeHandler() {
    // An image is kept as its ID, an equals sign and its bytes, so the bytes w, e, b, p for device
    // 3 become "3=webp".
    handler_ = std::make_unique<CloudphoneMessageHandler>(CloudphoneMessageHandler::Collaborators{
        devices_, windows_, users_, settings_, loop_, page_,
        [this](std::string data, const std::string& id) { images_.push_back(id + "=" + data); },
        [this](const std::string& line) { printed_.push_back(line); }});
  }

  // Saves the user straight to the storage file, with the sign "old" so that a later change of it
  // can be seen. A failed ASSERT leaves only this function, so the calling test would carry on
  // without a stored user.
  void signIn() {
    ASSERT_TRUE(storage_.save(KZDomesticUser::decode(json{{"uid", "u1"}, {"token", "t"}, {"sign", "old"}}).value(),
                              MQWUserTool::userDataFile()));
  }

  // Handles the message and lets the queued window work and replies run.
  void handle(const std::string& type, const json& data) {
    // Tests that need the queued work to stay pending call handler_->handle themselves, because
    // this helper drains the loop before it returns.
    handler_->handle(Web2NativeMessage{type, std::nullopt, data});
    loop_.runUntilIdle();
  }

  // The page's messages as "type data" lines.
  Lines sent() const {
    // Reads without emptying page_.sent and without running the loop, so the caller must do both
    // where it matters. No message may carry a macrequestid. The expected texts list their keys
    // alphabetically because nlohmann::json keeps object keys sorted.
    Lines lines;
    for (const auto& message : page_.sent) {
      EXPECT_FALSE(message.macrequestid);
      lines.push_back(message.type + " " + platform::jsonText(message.data));
    }
    return lines;
  }

  // Members are built from top to bottom and destroyed in reverse. home_ must come before
  // defaults_ and storage_, journal_ before the two fakes that write to it, and handler_ stays
  // last so that it goes before everything it uses.
  testing::TempHome home_;
  testing::CapturedLog log_;
  testing::FakeRunLoop loop_;
  platform::NotificationCenter notifications_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  SecureStorageManager storage_;
  MQWUserTool users_;
  Lines journal_;
  testing::FakeDeviceControl devices_;
  testing::FakeWindowRegistry windows_;
  testing::RecordingSender page_;
  Lines images_;
  Lines printed_;
  std::unique_ptr<CloudphoneMessageHandler> handler_;
};

// One message with its expected outcome. A null setup means the reset state is used as it is.
// calls and replies are compared whole and in order, so an empty list asserts that nothing
// happened.
struct Case {
  std::string name;
  std::function<void(CloudphoneHandlerTest&)> setup;
  std::string type;
  json data;
  Lines calls;
  Lines replies;
};

class CloudphoneTable : public CloudphoneHandlerTest {
 protected:
  // The cases share one fixture, and only what is reset here starts afresh. The stored user, the
  // log and the fakes' pending completions carry over: once a case has called signIn, later cases
  // in the same table have a stored user too. That is why the token update without a user stands
  // before those with one.
  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      journal_.clear();
      page_.sent.clear();
      windows_.closeAll();
      windows_.hidden.clear();
      devices_.playing.clear();
      devices_.mainDevice.reset();
      devices_.refuseGroup = false;
      // Removing both values puts the settings back to unset, which the handler treats as switched
      // on: windows are then arranged, and other windows are closed when group input starts.
      settings_.setString(std::nullopt, "batch-cloundphone-position-sort");
      settings_.setString(std::nullopt, "sync-ctl-close-other-devices");
      if (c.setup) {
        c.setup(*this);
      }
      // Drops whatever the reset and the setup have logged, so that the journal holds only the
      // calls caused by the message under test.
      journal_.clear();
      handle(c.type, c.data);
      EXPECT_EQ(journal_, c.calls) << c.name;
      EXPECT_EQ(sent(), c.replies) << c.name;
    }
  }
};

TEST_F(CloudphoneTable, DeviceListAndToken) {
  const json user = {{"uid", "u1"}, {"token", "tk"}};
  // In the first case an unusable address does not lose the device: 4 (port 0), 6 (port text with
  // a space), 7 (no ip) and 8 (port 65536) are registered with "-" in place of an address. Port
  // text "8080" and the number 65535 are both accepted, and 9.0 counts as ID 9. The entry keyed
  // deviceId and the one whose ID is the text "10" are left out. Elsewhere one wrong element, such
  // as the text "4" among IDs to delete, refuses the whole list.
  run({
      {"add registers usable addresses and skips entries without deviceid", nullptr, "add-cloundphone",
       {{"userInfo", user},
        {"deviceArr",
         {{{"deviceid", 3}, {"ip", "10.0.0.1"}, {"port", "8080"}},
          {{"deviceid", 4}, {"ip", "h"}, {"port", "0"}},
          {{"deviceId", 5}, {"ip", "h"}, {"port", 80}},
          {{"deviceid", 6}, {"ip", "h"}, {"port", " 80"}},
          {{"deviceid", 7}, {"port", 80}},
          {{"deviceid", 8}, {"ip", "h"}, {"port", 65536}},
          {{"deviceid", 9.0}, {"ip", "h"}, {"port", 65535}},
          {{"deviceid", "10"}}}}},
       {"refreshUserToken", "registerDevices u1 tk [3@10.0.0.1:8080;4@-;6@-;7@-;8@-;9@h:65535;]"},
       {}},
      {"add with no devices still refreshes and registers", nullptr, "add-cloundphone",
       {{"userInfo", user}, {"deviceArr", json::array()}},
       {"refreshUserToken", "registerDevices u1 tk []"},
       {}},
      {"add without a token does nothing", nullptr, "add-cloundphone",
       {{"userInfo", {{"uid", "u1"}}}, {"deviceArr", json::array()}}, {}, {}},
      {"add with a list of numbers does nothing", nullptr, "add-cloundphone",
       {{"userInfo", user}, {"deviceArr", {1, 2}}}, {}, {}},
      {"token update without a stored user answers -1 and refreshes nothing", nullptr, "updata-token",
       {{"token", "new"}, {"deviceArr", {1, 2}}},
       {},
       {R"(response-updata-token {"code":-1,"deviceId":1})", R"(response-updata-token {"code":-1,"deviceId":2})"}},
      {"token update with a stored user refreshes and answers 0",
       [](CloudphoneHandlerTest& t) { t.signIn(); }, "updata-token",
       {{"token", "new"}, {"deviceArr", {1}}},
       {"refreshUserToken"},
       {R"(response-updata-token {"code":0,"deviceId":1})"}},
      {"token update for no devices answers nothing", [](CloudphoneHandlerTest& t) { t.signIn(); }, "updata-token",
       {{"token", "new"}, {"deviceArr", json::array()}}, {"refreshUserToken"}, {}},
      {"token update with IDs as text is incomplete", nullptr, "updata-token",
       {{"token", "new"}, {"deviceArr", {"1"}}}, {}, {}},
      {"delete removes each device", nullptr, "request-delete-cloundphone",
       {{"deviceArr", {3, 4.0}}}, {"removeDevice 3", "removeDevice 4"}, {}},
      {"delete with one text ID removes nothing", nullptr, "request-delete-cloundphone",
       {{"deviceArr", {3, "4"}}}, {}, {}},
  });
}

// Adding devices also renews the token of a stored user: the token "fresh" must replace the sign
// "old" that signIn saved. The observer shows that this is not announced as a new login, and the
// last check that the token does not get into the log.
TEST_F(CloudphoneHandlerTest, TokenUpdateWritesTheStoredSignWithoutAnnouncingASignIn) {
  signIn();
  std::vector<std::string> posted;
  // The observer has to exist before the message is handled, or a notification posted meanwhile
  // would go unnoticed.
  platform::ScopedObserver observer(notifications_, kUserLoginNotification,
                                    [&](const platform::Notification& n) { posted.push_back(n.name); });
  handle("add-cloundphone", {{"userInfo", {{"uid", "u1"}, {"token", "fresh"}}}, {"deviceArr", json::array()}});
  ASSERT_TRUE(users_.loadUser());
  EXPECT_EQ(users_.loadUser()->sign, "fresh");
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(log_.linesContaining("fresh").empty());
}

TEST_F(CloudphoneTable, PlayerWindows) {
  // The ID is captured by value because the returned setup runs later, inside run, when this
  // call's parameter no longer exists.
  const auto withWindow = [](std::int64_t id) { return [id](CloudphoneHandlerTest& t) { t.windows_.add(id); }; };
  // Opening first tries to bring the window forward, so "bringToFront 3" is expected even where no
  // window exists. "openWindow 3 A" follows only if that fails and the device is not playing
  // elsewhere. For several devices, an entry without a name is skipped (1 and 3 open and are
  // arranged), but a device that already plays ends the run: with 2 playing, only 1 opens and
  // nothing is arranged.
  run({
      {"open brings a visible window forward", withWindow(3), "cloudphone-open",
       {{"deviceId", 3}, {"devicename", "A"}}, {"bringToFront 3"}, {}},
      {"open of a new device opens its window", nullptr, "cloudphone-open", {{"deviceid", 3}, {"devicename", "A"}},
       {"bringToFront 3", "openWindow 3 A"}, {}},
      {"open with a hidden window opens a new one",
       [](CloudphoneHandlerTest& t) {
         // The window is registered but hidden, which counts as no window to bring forward, so a
         // new one is opened.
         t.windows_.add(3);
         t.windows_.hidden.insert(3);
       },
       "cloudphone-open", {{"deviceId", 3}, {"devicename", "A"}}, {"bringToFront 3", "openWindow 3 A"}, {}},
      {"open of a device playing elsewhere opens nothing",
       [](CloudphoneHandlerTest& t) { t.devices_.playing.insert("3"); }, "cloudphone-open",
       {{"deviceId", 3}, {"devicename", "A"}}, {"bringToFront 3"}, {}},
      {"open with the ID as text does nothing", nullptr, "cloudphone-open", {{"deviceId", "3"}, {"devicename", "A"}},
       {}, {}},
      {"open at exist switches the old window", withWindow(3), "cloudphone-open-at-exist",
       {{"oldDeviceId", 3}, {"deviceId", 4}, {"devicename", "B"}}, {"switch 3->4 B"}, {}},
      {"open at exist with equal IDs restarts the device", withWindow(3), "cloudphone-open-at-exist",
       {{"oldDeviceId", 3}, {"deviceId", 3}, {"devicename", "A"}}, {"switch 3->3 A"}, {}},
      {"open at exist without the old window does nothing", withWindow(5), "cloudphone-open-at-exist",
       {{"oldDeviceId", 3}, {"deviceId", 4}, {"devicename", "B"}}, {}, {}},
      {"open at exist of a device playing elsewhere brings it forward",
       [](CloudphoneHandlerTest& t) {
         // The old window exists and could be switched, but the target already plays, so 4 is
         // brought forward and window 3 is left as it is.
         t.windows_.add(3);
         t.devices_.playing.insert("4");
       },
       "cloudphone-open-at-exist", {{"oldDeviceId", 3}, {"deviceId", 4}, {"devicename", "B"}}, {"bringToFront 4"},
       {}},
      {"close all ends group input first",
       [](CloudphoneHandlerTest& t) {
         // A main device means that group input is on. It has to end before the windows close,
         // because both toolbars are refreshed while windows 1 and 2 are still there; status 2
         // then tells the page that it is off.
         t.windows_.add(1);
         t.windows_.add(2);
         t.devices_.mainDevice = "1";
       },
       "close-all-cloudphone", json::object(),
       {"disableInputSync", "refreshToolbar 1", "refreshToolbar 2", "closeAll"},
       {R"(batch-control-status {"status":2})"}},
      {"close selected of a member still ends group input",
       [](CloudphoneHandlerTest& t) { t.devices_.mainDevice = "1"; }, "close-select-cloudphone",
       {{"deviceArr", {7, 8}}}, {"disableInputSync", "closeWindows 7 8"}, {R"(batch-control-status {"status":2})"}},
      {"close selected without group input only closes", nullptr, "close-select-cloudphone", {{"deviceArr", {7}}},
       {"closeWindows 7"}, {}},
      {"close selected without a list does nothing", nullptr, "close-select-cloudphone", {{"deviceArr", 7}}, {}, {}},
      {"more open arranges when the setting is unset", nullptr, "more-cloudphone-open",
       {{"deviceArr", {{{"deviceid", 1}, {"devicename", "a"}}, {{"deviceid", 2}}, {{"deviceid", 3}, {"devicename", "c"}}}}},
       {"openWindow 1 a", "openWindow 3 c", "arrange 1 3"}, {}},
      {"more open stops at a device that already plays",
       [](CloudphoneHandlerTest& t) { t.devices_.playing.insert("2"); }, "more-cloudphone-open",
       {{"deviceArr", {{{"deviceid", 1}, {"devicename", "a"}}, {{"deviceid", 2}, {"devicename", "b"}},
                       {{"deviceid", 3}, {"devicename", "c"}}}}},
       {"openWindow 1 a"}, {}},
      {"more open does not arrange when the setting is off",
       [](CloudphoneHandlerTest& t) { t.settings_.setString("FALSE", "batch-cloundphone-position-sort"); },
       "more-cloudphone-open", {{"deviceArr", {{{"deviceid", 1}, {"devicename", "a"}}}}}, {"openWindow 1 a"}, {}},
  });
}

TEST_F(CloudphoneTable, ShellCommandsPreviewsAndPaste) {
  // A blank or missing command is answered at once with status 1, but without a msgId there is no
  // answer at all. Type "paste" pairs texts with devices by position: x goes to 1, y to 2, and 3
  // gets nothing. An entry without id stops a paste that has already reached device 1, whereas a
  // number among the texts refuses the message before anything is pasted. Previews skip an entry
  // keyed deviceid and go on with the next.
  run({
      {"blank command answers status 1 without running", nullptr, "request-adb",
       {{"deviceId", 3}, {"msgId", "m"}, {"adbLine", " \n "}}, {}, {R"(response-adb {"deviceId":3,"msgId":"m","status":1})"}},
      {"missing command answers status 1", nullptr, "request-adb", {{"deviceid", 3}, {"msgId", "m"}}, {},
       {R"(response-adb {"deviceId":3,"msgId":"m","status":1})"}},
      {"no msgId answers nothing", nullptr, "request-adb", {{"deviceId", 3}, {"adbLine", "ls"}}, {}, {}},
      {"a command runs untrimmed", nullptr, "request-adb", {{"deviceId", 3}, {"msgId", "m"}, {"adbLine", " ls -l "}},
       {"sendCommand 3 < ls -l >"}, {}},
      {"paste of two texts to three devices", nullptr, "request-paste-to-cloudphone",
       {{"content", {"x", "y"}}, {"type", "paste"}, {"deviceArr", {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}}},
       {"paste 1 x", "paste 2 y"}, {}},
      {"paste-all sends the first text to all", nullptr, "request-paste-to-cloudphone",
       {{"content", {"x", "y"}}, {"type", "paste-all"}, {"deviceArr", {{{"id", 1}}, {{"id", 2}}, {{"id", 3}}}}},
       {"paste 1 x", "paste 2 x", "paste 3 x"}, {}},
      {"an entry without id ends the paste", nullptr, "request-paste-to-cloudphone",
       {{"content", {"x"}}, {"type", "paste-all"}, {"deviceArr", {{{"id", 1}}, {{"deviceId", 2}}, {{"id", 3}}}}},
       {"paste 1 x"}, {}},
      {"empty content pastes nothing", nullptr, "request-paste-to-cloudphone",
       {{"content", json::array()}, {"type", "paste-all"}, {"deviceArr", {{{"id", 1}}}}}, {}, {}},
      {"content with a number is refused", nullptr, "request-paste-to-cloudphone",
       {{"content", {"x", 1}}, {"type", "paste-all"}, {"deviceArr", {{{"id", 1}}}}}, {}, {}},
      {"previews are asked for entries keyed deviceId only", nullptr, "batch-request-preview",
       {{"quality", 60}, {"deviceArr", {{{"deviceId", 1}}, {{"deviceid", 2}}, {{"deviceId", 3}}}}},
       {"captureSnapshot 1 q60 720x1280", "captureSnapshot 3 q60 720x1280"}, {}},
      {"previews without quality ask nothing", nullptr, "batch-request-preview",
       {{"deviceArr", {{{"deviceId", 1}}}}}, {}, {}},
  });
}

TEST_F(CloudphoneHandlerTest, EveryShellCommandIsAnsweredOnceWithItsOutcome) {
  handle("request-adb", {{"deviceId", 3}, {"msgId", "a"}, {"adbLine", "ls"}});
  handle("request-adb", {{"deviceId", 4}, {"msgId", "b"}, {"adbLine", "ls"}});
  // The fake keeps one completion for each command, in the order sent: index 0 belongs to device 3
  // and index 1 to device 4.
  ASSERT_EQ(devices_.commands.size(), 2u);
  EXPECT_TRUE(page_.sent.empty());
  // Completing the second command first shows that each answer carries its own deviceId and msgId.
  // An error gives status 1, no error gives status 0, and replies follow the order of completion.
  std::move(devices_.commands[1])(platform::Error("KZClient", 7, "设备不存在。"));
  std::move(devices_.commands[0])(std::nullopt);
  EXPECT_TRUE(page_.sent.empty());  // answers go out on the main queue
  loop_.runUntilIdle();
  EXPECT_EQ(sent(), (Lines{R"(response-adb {"deviceId":4,"msgId":"b","status":1})",
                           R"(response-adb {"deviceId":3,"msgId":"a","status":0})"}));
}

TEST_F(CloudphoneHandlerTest, PreviewsAnswerEachImageAndNotTheFailures) {
  handle("batch-request-preview", {{"quality", 50}, {"deviceArr", {{{"deviceId", 1}}, {{"deviceId", 2}}, {{"deviceId", 3}}}}});
  ASSERT_EQ(devices_.snapshots.size(), 3u);
  SnapshotInfo image;
  image.data = std::vector<std::uint8_t>{'w', 'e', 'b', 'p'};
  image.rotation = 1;
  // Device 3 returns a real image, and its rotation of 1 is reported to the page as 90. The empty
  // SnapshotInfo for device 1 gives an answer but no image, and the error for device 2 gives
  // neither.
  std::move(devices_.snapshots[2])(image, "3", std::nullopt);
  std::move(devices_.snapshots[0])(SnapshotInfo{}, "1", std::nullopt);
  std::move(devices_.snapshots[1])(std::nullopt, "2", platform::Error("KZClient", 5, "timeout"));
  loop_.runUntilIdle();
  EXPECT_EQ(images_, (Lines{"3=webp"}));
  EXPECT_EQ(sent(), (Lines{R"(batch-response-preview {"deviceId":3,"rotation":90})",
                           R"(batch-response-preview {"deviceId":0,"rotation":0})"}));
}

TEST_F(CloudphoneHandlerTest, AnswersArrivingAfterTheHandlerIsGoneAreDropped) {
  handle("request-adb", {{"deviceId", 3}, {"msgId", "a"}, {"adbLine", "ls"}});
  // Calls the handler directly so that the loop does not run: the immediate status 1 reply for the
  // missing command is still queued when the handler goes. Together with the unanswered command
  // "a", this covers both a late completion and a reply already waiting.
  handler_->handle(Web2NativeMessage{"request-adb", std::nullopt, {{"deviceId", 3}, {"msgId", "b"}}});
  handler_.reset();
  std::move(devices_.commands[0])(std::nullopt);
  loop_.runUntilIdle();
  EXPECT_TRUE(page_.sent.empty());
}

TEST_F(CloudphoneTable, GroupInput) {
  const auto withWindow = [](std::int64_t id) { return [id](CloudphoneHandlerTest& t) { t.windows_.add(id); }; };
  // Member IDs may be numbers or text under either spelling of the key. The third entry has no ID
  // and is dropped, which gives "[13;14;]" in the expected calls.
  const json members = {{{"deviceId", 13}}, {{"deviceid", "14"}}, {{"name", "x"}}};
  // Group input is enabled first, and a refusal ends the work there with status 2. Otherwise other
  // windows are closed if the setting allows, and the main window is brought forward or opened.
  // Status 1 is reported only when a window had to be opened. A main device without a name is
  // opened under its ID, hence "openWindow 12 12". An unknown status such as 7 still refreshes the
  // toolbars, while the text "1" is ignored.
  run({
      {"main ID as text with an open window comes forward", withWindow(12), "batch-control",
       {{"mainDevice", {{"deviceId", "12"}, {"deviceName", "Main"}}}, {"deviceArr", members}},
       {"enableInputSync 12 [13;14;]", "setInputSyncActive true", "closeOtherWindows 12", "bringToFront 12",
        "refreshToolbar 12"},
       {}},
      {"main device without a window opens it and reports on", nullptr, "batch-control",
       {{"mainDevice", {{"deviceid", 12}, {"devicename", "Main"}}}, {"deviceArr", members}},
       {"enableInputSync 12 [13;14;]", "setInputSyncActive true", "closeOtherWindows 12", "bringToFront 12",
        "openWindow 12 Main", "refreshToolbar 12"},
       {R"(batch-control-status {"status":1})"}},
      {"other windows stay open when the setting is off",
       [](CloudphoneHandlerTest& t) { t.settings_.setString("off", "sync-ctl-close-other-devices"); },
       "batch-control", {{"mainDevice", {{"deviceId", 12}}}, {"deviceArr", json::array()}},
       {"enableInputSync 12 []", "setInputSyncActive true", "bringToFront 12", "openWindow 12 12",
        "refreshToolbar 12"},
       {R"(batch-control-status {"status":1})"}},
      {"main device playing in a window elsewhere is left alone",
       [](CloudphoneHandlerTest& t) { t.devices_.playing.insert("12"); }, "batch-control",
       {{"mainDevice", {{"deviceId", 12}}}, {"deviceArr", json::array()}},
       {"enableInputSync 12 []", "setInputSyncActive true", "closeOtherWindows 12", "bringToFront 12"}, {}},
      {"an invalid main ID leaves group input unchanged", nullptr, "batch-control",
       {{"mainDevice", {{"deviceId", "12a"}}}, {"deviceArr", members}}, {}, {}},
      {"a refused group reports off", [](CloudphoneHandlerTest& t) { t.devices_.refuseGroup = true; },
       "batch-control", {{"mainDevice", {{"deviceId", 12}}}, {"deviceArr", members}},
       {"enableInputSync 12 [13;14;]"}, {R"(batch-control-status {"status":2})"}},
      {"no main ID is incomplete", nullptr, "batch-control",
       {{"mainDevice", {{"deviceId", ""}}}, {"deviceArr", members}}, {}, {}},
      {"status 0 pauses", withWindow(1), "batch-control-status", {{"status", 0}},
       {"setInputSyncActive false", "refreshToolbar 1"}, {}},
      {"status 2 ends", withWindow(1), "batch-control-status", {{"status", 2}},
       {"disableInputSync", "refreshToolbar 1"}, {}},
      {"unknown status still refreshes", withWindow(1), "batch-control-status", {{"status", 7}},
       {"refreshToolbar 1"}, {}},
      {"missing status does nothing", withWindow(1), "batch-control-status", {{"status", "1"}}, {}, {}},
  });
  // The log is not reset between cases, so a count of 1 covers the whole table: no other case may
  // log these lines.
  EXPECT_EQ(log_.linesContaining("批量输入同步主控设备ID无效: 12a").size(), 1u);
  EXPECT_EQ(log_.linesContaining("未知的批量输入同步状态: 7").size(), 1u);
}

TEST(DeviceIDText, TakesTextAndNumbers) {
  EXPECT_EQ(CloudphoneMessageHandler::deviceIDText("12"), "12");
  EXPECT_EQ(CloudphoneMessageHandler::deviceIDText(12), "12");
  // A fraction is kept in the text, so a result is not necessarily a whole number.
  EXPECT_EQ(CloudphoneMessageHandler::deviceIDText(12.5), "12.5");
  EXPECT_FALSE(CloudphoneMessageHandler::deviceIDText(""));
  // nlohmann::json keeps booleans apart from numbers, so true does not turn into "1".
  EXPECT_FALSE(CloudphoneMessageHandler::deviceIDText(true));
  EXPECT_FALSE(CloudphoneMessageHandler::deviceIDText(nullptr));
}

}  // namespace
}  // namespace kz
