/*
 * Checks how input to a group's main device is mirrored to its followers, and how a group is
 * formed, refused, paused and ended. Input is an action handed to sendInput and run on each device
 * it reaches; the framework's call log shows which devices those were and in what order. The
 * mirror delay comes from the syncTime setting and runs on the harness's loop, so tests move the
 * clock with advance(). Input passes only when the group's members are ready, which readyGroup()
 * arranges before it clears the log.
 */
#include "support/captured_log.h"
#include "support/play_test_support.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::seconds;
using testing::addReadyDevice;
using testing::CommunicatorHarness;
using testing::ScriptedDevice;

// Plays both outlets at once. The fixture passes the same object for each, so status reports and
// toolbar refreshes can be counted side by side.
class RecordingOutlets final : public BatchControlStatusSending, public InputSyncToolbarRefreshing {
 public:
  void sendBatchControlStatus(std::int64_t status) override { statuses.push_back(status); }
  void refreshInputSyncToolbarItems() override { ++refreshes; }
  std::vector<std::int64_t> statuses;
  int refreshes = 0;
};

// A touch action; the call log shows which devices it reached, in order.
DeviceAction tapAction() {
  return [](const KZDevicePtr& device) { device->touchBegin(); };
}

class GroupInput : public ::testing::Test {
 protected:
  void SetUp() override {
    h.configure();
    h.communicator->setInputSyncOutlets({&settings, outlets, outlets});
  }

  // Which devices got a touchBegin, in order.
  std::vector<std::string> touched() const {
    std::vector<std::string> targets;
    for (const auto& call : h.framework.calls()) {
      if (call.name == "touchBegin") {
        targets.push_back(call.target);
      }
    }
    return targets;
  }

  void setSyncTime(std::optional<std::string> value) { settings.set(value, SettingsKey::syncTime); }

  // Main "1" with followers "9" and "10", all ready.
  void readyGroup() {
    for (const char* id : {"1", "9", "10"}) {
      addReadyDevice(h, id);
    }
    ASSERT_TRUE(h.communicator->enableInputSync("1", {"9", "10"}));
    // The connecting work that enabling queued has to finish before the log is cleared, or its
    // calls would mix with those of the test.
    h.loop.runUntilIdle();
    h.framework.clearCalls();
  }

  // The order of these members matters. The defaults need the folder and the settings need the
  // defaults; the harness is declared after them and so is destroyed before the settings its
  // communicator points to.
  testing::TempHome home;
  platform::UserDefaults defaults{home.root() / "defaults.json"};
  SettingsManager settings{defaults};
  testing::CapturedLog log;
  CommunicatorHarness h;
  std::shared_ptr<RecordingOutlets> outlets = std::make_shared<RecordingOutlets>();
};

TEST_F(GroupInput, TheMainDevicesInputIsMirroredByTextOrderAtOnceOrAfterTheSyncTime) {
  struct Case {
    std::optional<std::string> syncTime;
    double delay;  // seconds until the followers get the input
  };
  // The whole text must be a number for a delay to apply: a leading space or a trailing newline
  // gives 0, as do words, negatives and "nan". A sign and an exponent are accepted, so "+2e0" is
  // 2. Values above 1000 seconds, infinity included, are cut to 1000.
  const std::vector<Case> cases = {
      {std::nullopt, 0}, {"0", 0},      {"", 0},          {"abc", 0},      {"-3", 0},      {"nan", 0},
      {" 2", 0},         {"2\n", 0},    {"2", 2},         {"0.5", 0.5},    {"+2e0", 2},    {"5000", 1000},
      {"inf", 1000},
  };
  readyGroup();
  for (const auto& c : cases) {
    setSyncTime(c.syncTime);
    h.framework.clearCalls();
    h.communicator->sendInput("1", tapAction());
    if (c.delay == 0) {
      // The loop has not been run, so the followers got the input within sendInput itself. "10"
      // comes before "9" because ids are compared as text, where '1' sorts before '9'.
      EXPECT_THAT(touched(), ElementsAre("1", "10", "9")) << c.syncTime.value_or("<absent>");
      continue;
    }
    EXPECT_THAT(touched(), ElementsAre("1")) << *c.syncTime;
    // Stops one millisecond short of the delay and then takes the last step. With "0.5" the
    // followers have nothing at 499 ms and the touch at 500 ms.
    h.loop.advance(seconds(c.delay) - std::chrono::milliseconds(1));
    EXPECT_THAT(touched(), ElementsAre("1")) << *c.syncTime;
    h.loop.advance(std::chrono::milliseconds(1));
    EXPECT_THAT(touched(), ElementsAre("1", "10", "9")) << *c.syncTime;
  }
}

TEST_F(GroupInput, PausingOrEndingWithinTheDelayDropsTheMirrorsScheduledBefore) {
  readyGroup();
  setSyncTime("2");
  h.communicator->sendInput("1", tapAction());
  // Pausing invalidates the mirror already scheduled, and resuming does not bring it back. Of the
  // two touches on "1", just the second is mirrored, which gives "1", "1", "10", "9".
  h.communicator->setInputSyncActive(false);
  h.communicator->setInputSyncActive(true);
  h.communicator->sendInput("1", tapAction());  // after the resume: mirrored
  h.loop.advance(seconds(5));
  EXPECT_THAT(touched(), ElementsAre("1", "1", "10", "9"));

  h.framework.clearCalls();
  h.communicator->sendInput("1", tapAction());
  h.communicator->disableInputSync();
  h.loop.advance(seconds(5));
  EXPECT_THAT(touched(), ElementsAre("1"));
}

TEST_F(GroupInput, ANotReadyMemberDropsTheInputAndAMissingFollowerIsSkipped) {
  readyGroup();
  // Readiness is checked for the whole group before the action runs, so one follower that is not
  // ready holds back the main device as well.
  h.peer.setReady("9", false);
  h.communicator->sendInput("1", tapAction());
  EXPECT_TRUE(touched().empty()) << "the main device gets nothing either";

  // Ready, but without a device object when the mirror runs.
  h.peer.setReady("9", true);
  // The device still counts as ready, so the input passes the check. The mirror then finds no
  // object for "10" and goes on to "9".
  h.peer.dropDeviceObject("10");
  h.communicator->sendInput("1", tapAction());
  EXPECT_THAT(touched(), ElementsAre("1", "9"));

  // A member that is not the main device gets its own input only.
  h.framework.clearCalls();
  h.communicator->sendInput("9", tapAction());
  EXPECT_THAT(touched(), ElementsAre("9"));
}

TEST_F(GroupInput, AfterAFollowerIsRemovedADragReachesTheRemainingMembersOnly) {
  readyGroup();
  auto drag = [](const KZDevicePtr& device) { device->touchMove({KZTouchObc{}}); };
  h.communicator->sendInput("1", drag);
  h.communicator->removeDevice("9");
  // The first drag went out while "9" was still a member; clearing the log leaves the second drag
  // alone to be judged.
  h.framework.clearCalls();
  h.communicator->sendInput("1", drag);
  std::vector<std::string> dragged;
  for (const auto& call : h.framework.calls()) {
    if (call.name == "touchMove") {
      dragged.push_back(call.target);
    }
  }
  EXPECT_THAT(dragged, ElementsAre("1", "10"));
}

TEST_F(GroupInput, EnablingAboveOneHundredDevicesIsRefusedAndLeavesTheOldGroup) {
  struct Case {
    int members;        // "m0".. besides the main device "main"
    int playingInside;  // of the members, how many play
    int playingOutside;
    bool accepted;
  };
  // The limit counts distinct devices: the main one, the members, and those playing outside the
  // group. In the third case the 10 playing members are not counted twice, so 59 + 1 gives 60. In
  // the last, 59 + 1 + 50 gives 110 and is refused.
  const std::vector<Case> cases = {
      {99, 0, 0, true},    // 100 with the main device
      {100, 0, 0, false},  // the 101st device
      {59, 10, 0, true},   // 60
      {59, 0, 50, false},  // 110
  };
  for (const auto& c : cases) {
    // Each case gets its own harness, since devices left playing by an earlier case would count
    // towards the limit.
    CommunicatorHarness fresh;
    testing::CapturedLog captured;
    fresh.configure();
    addReadyDevice(fresh, "old");
    // A group of one, with no followers. Its main device must still be in charge after a refusal.
    ASSERT_TRUE(fresh.communicator->enableInputSync("old", {}));
    std::vector<std::string> members;
    for (int i = 0; i < c.members; ++i) {
      members.push_back("m" + std::to_string(i));
      addReadyDevice(fresh, members.back());
      if (i < c.playingInside) {
        fresh.peer.putPlaying(members.back());
      }
    }
    for (int i = 0; i < c.playingOutside; ++i) {
      addReadyDevice(fresh, "p" + std::to_string(i));
      fresh.peer.putPlaying("p" + std::to_string(i));
    }
    addReadyDevice(fresh, "main");
    EXPECT_EQ(fresh.communicator->enableInputSync("main", members), c.accepted) << c.members;
    EXPECT_EQ(fresh.communicator->inputSyncMainDeviceID(), c.accepted ? "main" : "old") << c.members;
    EXPECT_EQ(captured.linesContaining("群控超过活跃设备上限 100，未切换群控").size(), c.accepted ? 0u : 1u);
  }
}

TEST_F(GroupInput, AMemberThatCannotConnectSwitchesTheGroupOffAndTellsThePageAndToolbars) {
  addReadyDevice(h, "1");
  // An unregistered member fails at once, so the call itself returns false and the group is
  // already off when it returns.
  EXPECT_FALSE(h.communicator->enableInputSync("1", {"404"}));  // "404" is not registered
  EXPECT_FALSE(h.communicator->hasInputSyncMain());
  EXPECT_FALSE(h.communicator->isInputSyncEnabled());
  EXPECT_THAT(outlets->statuses, ElementsAre(2));
  EXPECT_EQ(outlets->refreshes, 1);
  EXPECT_EQ(log.linesContaining("群控设备连接失败 404: Optional(Error Domain=CloudPhoneCommunicator. Code=-1").size(), 1u);

  // Later: a member still connecting times out.
  h.communicator->registerDevice("2", std::nullopt, std::nullopt, std::nullopt);
  // A registered member that is not ready yet does not stop the enabling. The failure comes later,
  // after 30 seconds, and switches the group off by the same route: a second status 2 and a second
  // refresh.
  EXPECT_TRUE(h.communicator->enableInputSync("1", {"2"}));
  EXPECT_THAT(h.printed, ::testing::Contains("⚠️ 批量输入同步设备尚未添加: [\"2\"]"));
  EXPECT_THAT(h.printed, ::testing::Contains("批量输入同步已开启，主控: 1，设备: [\"1\", \"2\"]"));
  h.loop.runUntilIdle();
  h.loop.advance(seconds(30));
  EXPECT_FALSE(h.communicator->hasInputSyncMain());
  EXPECT_EQ(log.linesContaining("群控设备连接失败 2: Optional(Error Domain=DeviceResources Code=408").size(), 1u);
  EXPECT_THAT(outlets->statuses, ElementsAre(2, 2));
  EXPECT_EQ(outlets->refreshes, 2);
}

TEST_F(GroupInput, MembersConnectThroughThePumpAndStayConnectedWhileGrouped) {
  addReadyDevice(h, "1");
  h.communicator->registerDevice("2", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(h.communicator->enableInputSync("1", {"2"}));
  h.loop.runUntilIdle();
  auto member = h.framework.device("2");
  ASSERT_NE(member, nullptr);
  member->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_FALSE(member->isClosed()) << "the warm-up lease ended at once; membership keeps the device";
  EXPECT_TRUE(h.peer.readyDevices().contains("2"));

  // Membership was the last thing keeping the device, which is neither leased nor playing, so
  // ending the group closes it.
  h.communicator->disableInputSync();
  EXPECT_TRUE(member->isClosed());
}

TEST_F(GroupInput, EnablingTheSameGroupAgainReconnectsIdleMembersAndKeepsPlayingOnes) {
  auto idle = addReadyDevice(h, "1");
  auto playing = addReadyDevice(h, "2");
  // Playing is the one difference between the two members, and it decides which of them survives
  // the second enabling.
  h.peer.putPlaying("2");
  ASSERT_TRUE(h.communicator->enableInputSync("1", {"2"}));
  h.loop.runUntilIdle();

  ASSERT_TRUE(h.communicator->enableInputSync("1", {"2"}));
  EXPECT_TRUE(idle->isClosed());
  EXPECT_FALSE(playing->isClosed());
  h.loop.runUntilIdle();
  auto reconnected = h.framework.device("1");
  ASSERT_NE(reconnected, idle) << "the pump made a new device for the closed member";
  reconnected->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.peer.readyDevices().contains("1"));
  EXPECT_FALSE(reconnected->isClosed());
  EXPECT_EQ(h.communicator->inputSyncMainDeviceID(), "1");
}

TEST_F(GroupInput, PausingLiftsTheFollowersFingersOnceAndTheMainStateIsReported) {
  readyGroup();
  // The answer has three values: true for the main device of an active group, false for that of a
  // paused one, and none for a device that is not the main one.
  EXPECT_EQ(h.communicator->isInputSyncMain("1"), true);
  EXPECT_EQ(h.communicator->isInputSyncMain("9"), std::nullopt);
  h.communicator->setInputSyncActive(false);
  EXPECT_EQ(h.communicator->isInputSyncMain("1"), false);
  // Three calls in total for a group of three devices. The second pause finds the group already
  // paused and adds none.
  EXPECT_EQ(h.framework.countCalls("touchEnd"), 3u);
  h.communicator->setInputSyncActive(false);  // already paused: nothing to lift
  EXPECT_EQ(h.framework.countCalls("touchEnd"), 3u);
  EXPECT_THAT(h.linesContaining("批量输入同步已"), ::testing::Contains("批量输入同步已暂停"));

  h.communicator->disableInputSync();
  h.communicator->setInputSyncActive(true);  // no group: nothing
  EXPECT_FALSE(h.communicator->isInputSyncEnabled());
}

}  // namespace
}  // namespace kz
