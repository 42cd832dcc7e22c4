/*
 * Checks how the communicator is set up, reconfigured, reset and shut down, against a framework
 * that records the calls made on it. Most tests write state straight into the records through the
 * harness's peer, run one communicator method, and then read the records and the call log, which
 * is also where the order of steps is checked. The ways of ending build up: a reset answers
 * waiters and forgets records but leaves devices open, closing all devices also ends group input
 * and closes them, and destory stops play first and releases the framework last.
 */
#include "support/communicator_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace kz {
namespace {

using ::testing::ElementsAre;
using testing::CommunicatorHarness;
using testing::FakeIdentityProvider;
using testing::ScriptedDevice;

class CommunicatorSetup : public ::testing::Test {
 protected:
  // Skips the creation path: the device is built without a delegate and entered as ready at once.
  // Tests that need a registration or a lease add it themselves.
  std::shared_ptr<ScriptedDevice> readyDevice(const std::string& deviceID) {
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    auto device = std::make_shared<ScriptedDevice>(h.framework, params, std::weak_ptr<KZDeviceDelegate>());
    h.peer.putReadyDevice(deviceID, device);
    return device;
  }

  // Calls made on framework devices, in order, as "ID.name".
  std::vector<std::string> deviceCalls() const {
    std::vector<std::string> result;
    for (const auto& call : h.framework.calls()) {
      // Device calls carry the device ID as their target, so whatever is not one of these three
      // fixed targets belongs to a device: a close on device 1 becomes "1.close".
      if (call.target != "framework" && call.target != "client" && call.target != "resources") {
        result.push_back(call.target + "." + call.name);
      }
    }
    return result;
  }

  CommunicatorHarness h;
};

TEST_F(CommunicatorSetup, SetupWithLogPathPointsLogsAndRaisesTheLimitBeforeStartingTheFramework) {
  h.communicator->setupWithLogPath("/home/u/Documents/videoLogs");

  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.setupWithLogPath,path:/home/u/Documents/videoLogs"));
  const auto calls = h.framework.calls();
  // Exactly three calls, so nothing else reaches the framework during setup; the assertion also
  // guards the indexing below.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "setResourceLogDirectory");
  EXPECT_EQ(calls[0].arguments["path"], "/home/u/Documents/videoLogs");
  EXPECT_EQ(calls[1].name, "raiseOpenFileLimit");
  EXPECT_EQ(calls[1].arguments["desired"], 10240);
  EXPECT_EQ(calls[2].name, "sdkInit");
  EXPECT_EQ(calls[2].arguments["logFolder"], "/home/u/Documents/videoLogs");
}

TEST_F(CommunicatorSetup, ConfigClientMakesANewClientEachTimeAndKeepsEarlierDevices) {
  auto provider = std::make_shared<FakeIdentityProvider>("42", "token");
  h.communicator->configClient({}, provider);

  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.configClient,path:ClientInitOptions(appKey: nil, area: domestic)"));
  auto firstClient = h.peer.client();
  ASSERT_NE(firstClient, nullptr);
  EXPECT_EQ(h.framework.client()->params().appKey, "");
  EXPECT_FALSE(h.framework.client()->params().isOversea);
  EXPECT_EQ(h.peer.userIdentityProvider(), provider);

  auto device = readyDevice("7");
  // The missing provider is taken over too: the earlier one is replaced and not kept as a
  // fallback.
  h.communicator->configClient({"key", ClientInitOptions::Area::international}, nullptr);
  EXPECT_NE(h.peer.client(), firstClient);
  EXPECT_TRUE(h.framework.client()->params().isOversea);
  EXPECT_EQ(h.peer.clientOptions()->appKey, "key");
  EXPECT_EQ(h.peer.userIdentityProvider(), nullptr);
  EXPECT_THAT(h.peer.devices(), ElementsAre(device));
  EXPECT_EQ(h.peer.deviceMap().at("7"), device);
}

TEST_F(CommunicatorSetup, ResetFailsEveryWaiterWithTheLogoutErrorAndForgetsRegistrations) {
  std::vector<std::string> answered;
  // Device 1 appears twice so that two waiters share one ID; both have to be answered, not just
  // the first.
  for (const std::string deviceID : {"1", "1", "2"}) {
    h.peer.setRegistration(deviceID);
    h.peer.pendingDevices().push_back(deviceID);
    // The ID is captured by copy because the loop variable is gone by the time reset calls the
    // waiter; the list of answers outlives the call and is captured by reference.
    h.peer.addWaiter(deviceID, [&, deviceID](KZDevicePtr device, FrameworkError error) {
      EXPECT_EQ(device, nullptr);
      // A failed assertion leaves only this lambda, before the error is dereferenced. The ID is
      // then not noted, so the count after the reset fails as well.
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain, "CloudPhoneCommunicator.logout");
      EXPECT_EQ(error->code, -1);
      EXPECT_EQ(error->userInfo, (nlohmann::json{{"msg", "设备不存在。"}}));
      answered.push_back(deviceID);
    });
  }
  // Together with the loop above, this puts something into each kind of record that is checked
  // afterwards, so no emptiness check passes just because nothing was there.
  h.peer.setCreating("2", "token");
  h.peer.setLeases("3", 2);
  h.peer.setPlaybackRequest("3", "request");
  h.peer.batchFDCount() = 30;
  auto device = readyDevice("3");

  h.communicator->reset();

  // Only the number of answers is checked, not the order in which the waiters are called.
  EXPECT_EQ(answered.size(), 3u);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), "1"), 2);
  EXPECT_TRUE(h.peer.metadata().empty());
  EXPECT_TRUE(h.peer.pendingDevices().empty());
  EXPECT_TRUE(h.peer.creating().empty());
  EXPECT_TRUE(h.peer.waiters().empty());
  EXPECT_TRUE(h.peer.leases().empty());
  EXPECT_TRUE(h.peer.readyDevices().empty());
  EXPECT_TRUE(h.peer.playbackRequests().empty());
  EXPECT_EQ(h.peer.batchFDCount(), std::nullopt);
  // Framework devices are left as they are.
  EXPECT_EQ(h.peer.deviceMap().at("3"), device);
  EXPECT_FALSE(device->isClosed());
}

TEST_F(CommunicatorSetup, CloseAllDevicesChangesNothingWhileAPlayerViewIsRegistered) {
  auto playing = readyDevice("1");
  // One registered player view is enough to make the whole call do nothing: even the waiter of
  // device 2, which is not playing, is left unanswered.
  h.peer.putPlaying("1");
  h.peer.setRegistration("1");
  h.peer.setLeases("1", 1);
  bool waiterCalled = false;
  h.peer.addWaiter("2", [&](KZDevicePtr, FrameworkError) { waiterCalled = true; });

  h.communicator->closeAllDevices();

  EXPECT_FALSE(waiterCalled);
  EXPECT_FALSE(playing->isClosed());
  EXPECT_EQ(h.peer.metadata().size(), 1u);
  EXPECT_EQ(h.peer.leases().at("1"), 1);
  EXPECT_EQ(h.peer.deviceMap().size(), 1u);
}

TEST_F(CommunicatorSetup, CloseAllDevicesResetsEndsGroupInputAndClosesEveryDevice) {
  auto first = readyDevice("1");
  auto second = readyDevice("2");
  auto third = readyDevice("3");
  auto fourth = readyDevice("4");
  h.peer.setRegistration("1");
  h.peer.setLeases("1", 1);
  // A lease normally keeps a device open, but the reset at the start of the call drops the leases.
  // Device 1 is therefore idle when it leaves the group and is closed at that step, and device 3
  // is closed with the rest.
  h.peer.setLeases("3", 1);
  h.peer.inputSyncMainDeviceID() = "1";
  h.peer.setInputSyncMembers({"1", "2"});
  h.peer.isInputSyncEnabled() = true;

  h.communicator->closeAllDevices();

  EXPECT_TRUE(h.peer.metadata().empty());
  EXPECT_FALSE(h.peer.isInputSyncEnabled());
  EXPECT_EQ(h.peer.inputSyncMainDeviceID(), std::nullopt);
  EXPECT_TRUE(h.peer.inputSyncDeviceIDs().empty());
  for (const auto& device : {first, second, third, fourth}) {
    EXPECT_TRUE(device->isClosed()) << device->params().deviceID;
  }
  EXPECT_TRUE(h.peer.devices().empty());
  EXPECT_TRUE(h.peer.deviceMap().empty());
  // Group input ends with the fingers lifted; leaving the group closes its idle members; the rest are closed in
  // list order.
  const auto calls = deviceCalls();
  // Two touchEnd calls and four closes: the devices closed on leaving the group are not closed a
  // second time when the rest of the list is walked.
  ASSERT_EQ(calls.size(), 6u);
  // The order within the group is left open here and for the next pair; only the order of the
  // three stages is fixed.
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              ::testing::UnorderedElementsAre("1.touchEnd", "2.touchEnd"));
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 2, calls.begin() + 4),
              ::testing::UnorderedElementsAre("1.close", "2.close"));
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 4, calls.end()), ElementsAre("3.close", "4.close"));
  EXPECT_EQ(h.linesContaining("批量输入同步已关闭").size(), 1u);
}

TEST_F(CommunicatorSetup, DestoryStopsPlayThenClosesAndReleasesTheFramework) {
  h.communicator->setAuthenticationFailureHandler([](const std::string&) {});
  // Set beforehand so that the check at the end shows destory clearing the flag, not a flag that
  // was never set.
  h.peer.setHandlingAuthenticationFailure(true);
  auto playing = readyDevice("1");
  auto idle = readyDevice("2");
  auto view = h.peer.putPlaying("1");
  h.peer.inputSyncMainDeviceID() = "2";
  h.peer.setInputSyncMembers({"2"});
  h.peer.isInputSyncEnabled() = true;
  // Drops the calls made while arranging the test, so the exact lists below hold only what destory
  // does.
  h.framework.clearCalls();

  h.communicator->destory();

  EXPECT_EQ(h.printed.front(), "CloudPhoneCommunicator.destory");
  EXPECT_EQ(h.linesContaining("CloudPhoneCommunicator.stopRealTimePlay,设备:1").size(), 1u);
  const auto playingCalls = h.framework.callNames("1");
  // Play is taken down before the device goes: stopRealPlay comes between the two delegate calls,
  // and close is last.
  EXPECT_THAT(playingCalls, ElementsAre("setAudioDelegate", "stopRealPlay", "setPlayDelegate", "close"));
  // Device 2 is the main device of the group, yet it gets no touchEnd here, unlike when
  // closeAllDevices ends group input.
  EXPECT_THAT(h.framework.callNames("2"), ElementsAre("close"));
  const auto all = h.framework.calls();
  ASSERT_FALSE(all.empty());
  // The framework is released only after the last call on a device.
  EXPECT_EQ(all.back().name, "sdkCleanup");

  EXPECT_TRUE(h.peer.devices().empty());
  EXPECT_TRUE(h.peer.deviceMap().empty());
  EXPECT_TRUE(h.peer.realTimeDevices().empty());
  EXPECT_TRUE(h.peer.realTimeDevicePlayerMap().empty());
  EXPECT_TRUE(h.peer.touchEventForwarders().empty());
  EXPECT_FALSE(h.peer.isInputSyncEnabled());
  EXPECT_TRUE(h.peer.inputSyncDeviceIDs().empty());
  EXPECT_EQ(h.peer.eventDelegate(), nullptr);
  EXPECT_EQ(h.peer.streamDelegate(), nullptr);
  EXPECT_FALSE(h.communicator->authenticationFailureHandler());
  EXPECT_FALSE(h.peer.isHandlingAuthenticationFailure());
  EXPECT_EQ(h.breadcrumbs.messages(), std::vector<std::string>{"sdk.stopRealTimePlay"});
}

TEST_F(CommunicatorSetup, DestoryStopsEveryPlayBeforeClosingAnyDeviceThenClosesInListOrder) {
  readyDevice("1");
  readyDevice("2");
  readyDevice("3");
  // Play is entered for 3 before 1, so closing in the order 1, 2, 3 shows that the device list
  // decides and not the order of play.
  h.peer.putPlaying("3");
  h.peer.putPlaying("1");
  h.framework.clearCalls();

  h.communicator->destory();

  const auto calls = deviceCalls();
  std::vector<std::string> closes;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(closes),
               [](const std::string& call) { return call.ends_with(".close"); });
  EXPECT_THAT(closes, ElementsAre("1.close", "2.close", "3.close"));
  // The list check above has shown that 1.close is the first close of all, so it splits the log in
  // two: both stops must lie before it and none after it.
  const auto firstClose = std::find(calls.begin(), calls.end(), "1.close");
  EXPECT_EQ(std::count_if(firstClose, calls.end(),
                          [](const std::string& call) { return call.ends_with(".stopRealPlay"); }),
            0);
  EXPECT_EQ(std::count_if(calls.begin(), firstClose,
                          [](const std::string& call) { return call.ends_with(".stopRealPlay"); }),
            2);
  EXPECT_TRUE(h.peer.leases().empty());
}

TEST_F(CommunicatorSetup, StopRealTimePlayWithoutAPlayerOrDeviceOnlyReleasesAnIdleDevice) {
  auto device = readyDevice("1");
  h.communicator->stopRealTimePlay("1");
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.stopRealTimePlay(deviceID:)设备渲染代理不存在");
  // The missing player is reported, but the call still goes on to release the device, which
  // nothing holds, and so it is closed.
  EXPECT_TRUE(device->isClosed());
  EXPECT_EQ(h.breadcrumbs.recorded.back().message, "sdk.stopRealTimePlay.player_missing");
  EXPECT_EQ(h.breadcrumbs.recorded.back().level, 3);
  EXPECT_EQ(h.breadcrumbs.recorded.back().category, "cloud_phone.stream");

  // A player whose device went away keeps its play entries.
  readyDevice("2");
  h.peer.putPlaying("2");
  // Play is entered while the device exists and the device is dropped afterwards, which leaves a
  // player entry with no device behind it.
  h.peer.dropDeviceObject("2");
  h.communicator->stopRealTimePlay("2");
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.stopRealTimePlay(deviceID:)设备2尚未没添加");
  EXPECT_EQ(h.breadcrumbs.recorded.back().message, "sdk.stopRealTimePlay.device_missing");
  EXPECT_TRUE(h.peer.realTimeDevicePlayerMap().contains("2"));
}

}  // namespace
}  // namespace kz
