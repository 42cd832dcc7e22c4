/*
 * Calls the device report handlers directly and checks what each one leaves behind: hook calls,
 * system-log lines, log output, view-model values and the clipboard. The fixture's hooks append a
 * word to `steps` and its log callback appends to `systemLog`, so a test can compare effects and
 * their order in one go. The window shows device 7, so a report for "8" belongs to some other
 * window. Reports made on the test's own thread are checked at once, while those from another
 * thread take effect when the fake main loop runs.
 */
#include "player_part_fixture.h"

#include "player/player_device_events.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace kz {
namespace {

class PlayerDeviceEventsTest : public testing::PlayerPartFixture {
 protected:
  // The lambdas capture `this` and write to `steps` and `systemLog`, which are declared below and
  // so built after `events` and destroyed before it. This works as long as no hook runs while
  // `events` is being constructed or destroyed.
  PlayerDeviceEvents events{
      {.shownDevice = shownDevice,
       .viewModel = viewModel,
       .mainQueue = h.loop,
       .printLine = printLine(),
       .systemLog = [this](const std::string& line) { systemLog.push_back(line); },
       .application = &application,
       .lifetime = lifetime(),
       .hooks = {.showReconnectOverlay = [this] { steps.push_back("reconnect overlay"); },
                 .hideConnectionOverlay = [this] { steps.push_back("hide overlay"); },
                 .rotationForOrientationIndex =
                     [this](std::int64_t index) { steps.push_back("rotation " + std::to_string(index)); },
                 .yieldKeysToDeviceInputMethod = [this] { steps.push_back("yield keys"); },
                 .refreshPingAppearance = [this] { steps.push_back("ping"); }}}};
  std::vector<std::string> steps;
  std::vector<std::string> systemLog;
};

// A missing message and an empty one give the same line, while broken JSON and valid JSON that is
// not an object each get their own. Fields fall back one by one: a type given as the string "6" is
// logged as -1, and an absent desc as 未知通知.
TEST_F(PlayerDeviceEventsTest, PushMessagesAreWrittenToTheSystemLogAsTheyCame) {
  const struct {
    std::optional<std::string> message;
    std::string line;
  } cases[] = {
      {std::nullopt, "收到来自设备 7 的空通知"},
      {"", "收到来自设备 7 的空通知"},
      {"{not json", "解析设备 7 的通知失败: 内容不是有效的 JSON，原始内容: {not json"},
      {"[1]", "设备 7 的通知JSON格式不正确: [1]"},
      {R"({"type":6,"desc":"重启"})", "收到设备 7 的通知 - 类型: 6, 描述: 重启"},
      {R"({"type":"6"})", "收到设备 7 的通知 - 类型: -1, 描述: 未知通知"},
  };
  for (const auto& c : cases) {
    systemLog.clear();
    events.didReceivePushMessage("7", c.message);
    EXPECT_EQ(systemLog, std::vector<std::string>{c.line}) << c.message.value_or("(none)");
  }
}

TEST_F(PlayerDeviceEventsTest, OnlyTheWindowsOwnDeviceMovesItsOverlayAndOrientation) {
  events.didReceiveFirstVideoFrame("8", 1);
  events.didEncounterError("8", 3);
  events.didUpdateOrientation("8", 1);
  EXPECT_TRUE(steps.empty());

  // The second argument of a first frame is an orientation index, applied after the overlay is
  // hidden: 1 yields "hide overlay", then "rotation 1". The error code 3 leaves no trace in
  // `steps`.
  events.didReceiveFirstVideoFrame("7", 1);
  events.didEncounterError("7", 3);
  events.didUpdateOrientation("7", 3);
  EXPECT_EQ(steps, (std::vector<std::string>{"hide overlay", "rotation 1", "reconnect overlay", "rotation 3"}));
}

TEST_F(PlayerDeviceEventsTest, ReportsFromAnotherThreadActOnTheMainQueueWhileTheWindowLives) {
  std::thread([this] {
    events.didUpdateOrientation("7", 1);
    events.didUpdateKeyboardState("7", DeviceKeyboardState{.imeActive = true});
  }).join();
  // The thread has been joined, so both calls have returned; the empty list shows that they only
  // queued their work.
  EXPECT_TRUE(steps.empty());
  h.loop.runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"rotation 1", "yield keys"}));
  EXPECT_TRUE(shownDevice.isIMEInputActive);

  steps.clear();
  std::thread([this] { events.didReceiveFirstVideoFrame("7", 0); }).join();
  // The window goes away after the report was made but before the loop runs, so its lifetime has
  // to be checked when the queued work runs, not when it is posted.
  windowAlive.reset();
  h.loop.runUntilIdle();
  EXPECT_TRUE(steps.empty()) << "a closed window takes no more reports";
}

TEST_F(PlayerDeviceEventsTest, TheKeysGoToTheDevicesInputMethodOnlyWhenItTurnsOn) {
  // Only a change from off to on counts. In this sequence that happens at the second and fifth
  // reports; the repeated true in third place adds nothing, which gives two entries.
  const bool reports[] = {false, true, true, false, true};
  for (const bool imeActive : reports) {
    events.didUpdateKeyboardState("7", DeviceKeyboardState{.imeActive = imeActive});
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"yield keys", "yield keys"}));
}

TEST_F(PlayerDeviceEventsTest, NetworkReportsAreLoggedOnlyAtTheVerboseLevel) {
  testing::CapturedLog log;
  log.logger().setLogLevel(LogLevel::debug);
  log.clear();  // the level's own line
  events.didUpdateNetworkStatus("7", {{"fps", 30}, {"loss", 0.5}, {"rtt", 40}, {"netFps", 29}});
  EXPECT_TRUE(log.lines().empty()) << "a playing device reports every second";

  log.logger().setLogLevel(LogLevel::verbose);
  log.clear();
  events.didUpdateNetworkStatus("7", {{"fps", 30}, {"loss", 0.5}, {"rtt", 40}, {"netFps", 29}});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("[VERBOSE][VIDEO]"), std::string::npos) << line;
  }
  EXPECT_TRUE(log.hasLineEndingWith("视频帧率：30fps | 丢包率：0.5% | 延迟：40ms | 传输帧率：29fps"));
}

TEST_F(PlayerDeviceEventsTest, TheRoundTripTimeIsHeldBetweenZeroAndNineHundredNinetyNine) {
  // 5000 is cut to 999 and -4 raised to 0. A value that is not a number, or no value at all, also
  // reads as 0.
  const std::pair<FrameworkDictionary, std::int64_t> cases[] = {
      {{{"rtt", 120}}, 120}, {{{"rtt", 5000}}, 999}, {{{"rtt", -4}}, 0}, {{{"rtt", "fast"}}, 0}, {{}, 0}};
  for (const auto& [info, rtt] : cases) {
    // Starting from 55, which no case expects, shows that a result of 0 was written and not just
    // left over.
    viewModel.currentRTT = 55;
    events.didUpdateNetworkStatus("7", info);
    EXPECT_EQ(viewModel.currentRTT, rtt) << info.dump();
  }
  // `steps` is not cleared between cases, so five reports must leave five entries, including those
  // without a usable time.
  EXPECT_EQ(steps.size(), std::size(cases)) << "the ping read-out follows every report";
}

TEST_F(PlayerDeviceEventsTest, CopiedTextReplacesTheClipboardUnlessEmpty) {
  host.fakePasteboard().setString("before");
  events.didCopyText("7", "");
  EXPECT_EQ(host.fakePasteboard().string(), "before");
  events.didCopyText("7", "copied");
  EXPECT_EQ(host.fakePasteboard().string(), "copied");
}

}  // namespace
}  // namespace kz
