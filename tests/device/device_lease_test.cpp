/*
 * Exercises how leases keep a shared device open, from the request through creation and readiness
 * to the release that closes it. A request is answered at once when the device is ready or cannot
 * be had; otherwise it waits until the device reports ready or is removed. Releases are only
 * queued, so the tests run the harness loop before they expect a lower count. The harness drives
 * the communicator through a scripted framework and a clock moved by hand, and its peer gives
 * access to the communicator's internal records. Removal and reset cut through all of this, and
 * late reports or releases must then have no effect.
 */
#include "support/communicator_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::seconds;
using testing::CommunicatorHarness;
using testing::LeaseOutcome;
using testing::ScriptedDevice;

class DeviceLeases : public ::testing::Test {
 protected:
  void SetUp() override { h.configure(); }

  // A registered device, created, ready and held by one lease.
  std::shared_ptr<ScriptedDevice> readyDevice(const std::string& deviceID, std::shared_ptr<LeaseOutcome>* lease) {
    // Creation has to be started first, since it supplies the scripted device that then reports
    // ready. Draining the loop leaves no queued work to blur the counts a test checks next.
    auto device = h.startCreation(deviceID, lease);
    device->becomeReady();
    h.loop.runUntilIdle();
    return device;
  }

  // Answers -1 when the device has no lease record at all, which keeps that state apart from a
  // recorded count of 0.
  std::int64_t leaseCount(const std::string& deviceID) {
    return h.peer.leaseCount(deviceID, -1);
  }

  CommunicatorHarness h;
};

TEST_F(DeviceLeases, LeasesOnAReadyDeviceAreCountedAndTheLastReleaseClosesIt) {
  std::shared_ptr<LeaseOutcome> first;
  auto device = readyDevice("7", &first);
  auto second = h.request("7");
  // A ready device is handed over inside the call.
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(second->device, device);
  EXPECT_EQ(leaseCount("7"), 2);

  first->release();
  // Releasing never acts during the call.
  EXPECT_EQ(leaseCount("7"), 2);
  h.loop.runUntilIdle();
  EXPECT_EQ(leaseCount("7"), 1);
  EXPECT_FALSE(device->isClosed());

  second->release();
  h.loop.runUntilIdle();
  // The record itself is gone, not just down to zero. The metadata stays, so the ID is still
  // registered and can be requested again.
  EXPECT_EQ(leaseCount("7"), -1);
  EXPECT_TRUE(device->isClosed());
  EXPECT_TRUE(h.peer.metadata().contains("7"));
  EXPECT_FALSE(h.peer.readyDevices().contains("7"));
}

TEST_F(DeviceLeases, AReleaseActsOnceFromAnyThread) {
  std::shared_ptr<LeaseOutcome> first;
  auto device = readyDevice("7", &first);
  auto second = h.request("7");
  std::thread other([&] {
    first->release();
    first->release();
  });
  // Joining before the checks makes the outcome independent of thread timing.
  other.join();
  first->release();
  // Three release calls from two threads have been made, yet the count is still 2 until the loop
  // runs. It then drops by one only, to 1, because they all belong to the same lease.
  EXPECT_EQ(leaseCount("7"), 2);
  h.loop.runUntilIdle();
  EXPECT_EQ(leaseCount("7"), 1);
  EXPECT_FALSE(device->isClosed());
}

TEST_F(DeviceLeases, AReleaseAfterTheDeviceWentDoesNotTouchANewerDevice) {
  std::shared_ptr<LeaseOutcome> old;
  auto first = readyDevice("7", &old);
  // Removal closes the device even though a lease on it is still out.
  h.communicator->removeDevice("7");
  EXPECT_TRUE(first->isClosed());
  std::shared_ptr<LeaseOutcome> current;
  auto second = readyDevice("7", &current);
  ASSERT_NE(first, second);
  // The old lease belongs to the first device, although both share the ID 7. If releases were
  // matched by ID alone, the count would fall from 1 to 0 and the new device would close under its
  // holder.
  old->release();
  h.loop.runUntilIdle();
  EXPECT_EQ(leaseCount("7"), 1);
  EXPECT_FALSE(second->isClosed());
}

TEST_F(DeviceLeases, RequestsThatCannotHaveTheirDeviceFailAtOnce) {
  auto unregistered = h.request("8");
  ASSERT_EQ(unregistered->calls, 1);
  EXPECT_EQ(unregistered->error, deviceMissingError());
  EXPECT_FALSE(unregistered->device);
  // A failed request holds no lease, and releasing it must still be harmless.
  unregistered->release();

  // A request made from inside a waiter that the reset is failing fails too.
  h.communicator->registerDevice("9", std::nullopt, std::nullopt, std::nullopt);
  std::shared_ptr<LeaseOutcome> inner;
  // The waiter runs while reset is in progress. It registers the ID again and asks for it, which
  // must not start a new creation in the middle of the teardown.
  h.communicator->withDeviceLease("9", [&](KZDevicePtr, FrameworkError error, CloudPhoneCommunicator::ReleaseCallback) {
    EXPECT_EQ(error->domain, "CloudPhoneCommunicator.logout");
    h.communicator->registerDevice("9", std::nullopt, std::nullopt, std::nullopt);
    inner = h.request("9");
  });
  h.communicator->reset();
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->calls, 1);
  EXPECT_EQ(inner->error, deviceMissingError());
  // Running the loop first gives any wrongly queued creation the chance to show up in the count.
  h.loop.runUntilIdle();
  EXPECT_EQ(h.framework.countCalls("createDevice"), 0u);
}

TEST_F(DeviceLeases, RequestsForADeviceNotYetReadyWaitInOrder) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  std::vector<int> order;
  std::vector<KZDevicePtr> handed;
  for (int index = 0; index < 3; ++index) {
    // The index is captured by value because the callbacks run after the loop variable is gone.
    h.communicator->withDeviceLease("7", [&, index](KZDevicePtr device, FrameworkError error,
                                                    CloudPhoneCommunicator::ReleaseCallback) {
      EXPECT_FALSE(error);
      order.push_back(index);
      handed.push_back(device);
    });
  }
  // Three requests make one pending device with three waiters, so the device is created once.
  EXPECT_THAT(h.peer.pendingDevices(), ElementsAre("7"));
  EXPECT_EQ(h.peer.waiters().at("7"), 3u);
  h.loop.runUntilIdle();
  h.framework.device("7")->becomeReady();
  // The loop is not run after becomeReady: the waiters are served inside that report, in the order
  // they asked.
  EXPECT_THAT(order, ElementsAre(0, 1, 2));
  EXPECT_THAT(handed, ElementsAre(h.framework.device("7"), h.framework.device("7"), h.framework.device("7")));
  // Each waiter got a lease of its own. None of them calls its release callback, and dropping the
  // callback does not give the lease back.
  EXPECT_EQ(leaseCount("7"), 3);
}

TEST_F(DeviceLeases, ARequestFromAnotherThreadRunsOnTheMainQueue) {
  std::shared_ptr<LeaseOutcome> first;
  auto device = readyDevice("7", &first);
  std::shared_ptr<LeaseOutcome> outcome;
  std::thread other([&] { outcome = h.request("7"); });
  other.join();
  // The other thread has finished, but its request is only queued, so the callback has not run
  // yet.
  EXPECT_EQ(outcome->calls, 0);
  h.loop.runUntilIdle();
  EXPECT_EQ(outcome->device, device);
  EXPECT_EQ(leaseCount("7"), 2);
}

TEST_F(DeviceLeases, AcquireDeviceHoldsTheDeviceForTwoSeconds) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  h.communicator->acquireDevice("7");
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  device->becomeReady();
  EXPECT_THAT(h.framework.callNames("7"), ElementsAre("kickoutOther"));
  EXPECT_EQ(leaseCount("7"), 1);

  // Checks both sides of the two-second limit: still held at 1.999 seconds, closed at 2.000.
  h.loop.advance(seconds(1.999));
  EXPECT_EQ(leaseCount("7"), 1);
  EXPECT_FALSE(device->isClosed());
  h.loop.advance(seconds(0.001));
  EXPECT_TRUE(device->isClosed());
  EXPECT_EQ(leaseCount("7"), -1);

  // An unregistered ID does nothing visible.
  h.communicator->acquireDevice("8");
  h.loop.advance(seconds(5));
  EXPECT_EQ(h.framework.device("8"), nullptr);
}

TEST_F(DeviceLeases, SetConnectType) {
  // leased tells whether the lease is kept during the switch, result is what the completion
  // receives, and closed is whether the switch closed the current device.
  struct Case {
    const char* name;
    bool leased;
    bool playing;
    DeviceConnectType newType;
    bool result;
    bool closed;
  };
  // A switch to the transport already in use succeeds without touching the device. A real change
  // is refused while a lease is out, but a device that is merely playing is closed for it.
  const std::vector<Case> cases = {
      {"same transport", true, false, DeviceConnectType::udp, true, false},
      {"leased device", true, false, DeviceConnectType::tcp, false, false},
      {"playing device without lease", false, true, DeviceConnectType::tcp, true, true},
  };
  for (const auto& testCase : cases) {
    // Hides the fixture's harness so that each row starts with its own communicator and records.
    CommunicatorHarness h;
    h.configure();
    std::shared_ptr<LeaseOutcome> lease;
    auto device = h.startCreation("7", &lease);
    device->becomeReady();
    h.loop.runUntilIdle();
    // Playing has to be set before the lease is given back, because the last release closes an
    // idle device.
    if (testCase.playing) {
      h.peer.putPlaying("7");
    }
    if (!testCase.leased) {
      lease->release();
      h.loop.runUntilIdle();
    }
    std::optional<bool> result;
    h.communicator->setConnectType("7", testCase.newType, [&](bool value) { result = value; });
    EXPECT_EQ(result, testCase.result) << testCase.name;
    EXPECT_EQ(device->isClosed(), testCase.closed) << testCase.name;
    // The new type is recorded even when the answer is false, so a refused switch takes effect at
    // the next creation.
    EXPECT_EQ(h.peer.metadata().at("7").options->connectType, testCase.newType) << testCase.name;
    if (testCase.playing) {
      EXPECT_TRUE(h.peer.realTimeDevicePlayerMap().empty());
    }
    if (testCase.newType == DeviceConnectType::tcp) {
      // The next creation uses the new transport.
      if (testCase.leased) {
        // The refused switch left the old device open. Its lease must end first, or the request
        // below would get that device instead of a new one.
        lease->release();
        h.loop.runUntilIdle();
      }
      h.request("7");
      h.loop.runUntilIdle();
      EXPECT_EQ(h.framework.device("7")->params().transport, 1) << testCase.name;
    }
  }

  std::optional<bool> result;
  h.communicator->setConnectType("8", DeviceConnectType::tcp, [&](bool value) { result = value; });
  EXPECT_EQ(result, false);
  h.communicator->registerDevice("9", std::nullopt, std::nullopt, std::nullopt);
  // A registered device that was never created has nothing to close, so the change succeeds at
  // once.
  h.communicator->setConnectType("9", DeviceConnectType::tcp, [&](bool value) { result = value; });
  EXPECT_EQ(result, true);
  EXPECT_FALSE(h.peer.metadata().at("9").options->hostStr);
  // The completion is optional.
  h.communicator->setConnectType("9", DeviceConnectType::udp, nullptr);
  EXPECT_EQ(h.peer.metadata().at("9").options->connectType, DeviceConnectType::udp);
}

TEST_F(DeviceLeases, RemovingADeviceWhileItIsCreatedFailsItsWaitersAndIgnoresLateReports) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  // The sync group is written straight into the records, with 7 as its main device, so that its
  // removal also has to end the sync.
  h.peer.inputSyncMainDeviceID() = "7";
  h.peer.setInputSyncMembers({"7"});
  h.peer.isInputSyncEnabled() = true;
  h.communicator->removeDevice("7");
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error, deviceMissingError());
  EXPECT_TRUE(device->isClosed());
  EXPECT_FALSE(h.peer.metadata().contains("7"));
  EXPECT_FALSE(h.peer.isInputSyncEnabled());

  // The ready report comes after the removal. Neither it nor any timer due in the next 31 seconds
  // may call the waiter again or bring the device back.
  device->becomeReady();
  h.loop.advance(seconds(31));
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_TRUE(h.peer.readyDevices().empty());

  // A parameter answer that arrives after the removal is ignored as well.
  h.framework.script("getDeviceParams", testing::AnswerMode::later);
  std::shared_ptr<LeaseOutcome> second;
  h.startCreation("8", &second);
  h.communicator->removeDevice("8");
  // The removal already failed the waiter, so this answer must not lead to a creation or a second
  // callback.
  h.framework.answerPending("getDeviceParams");
  h.loop.runUntilIdle();
  EXPECT_EQ(h.framework.device("8"), nullptr);
  EXPECT_EQ(second->calls, 1);
}

TEST_F(DeviceLeases, RemovingALeasedPlayingGroupedDeviceLeavesNothingOfIt) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  device->becomeReady();
  h.peer.putPlaying("7", nullptr, nullptr);
  ASSERT_TRUE(h.communicator->enableInputSync("7", {"7"}));
  h.loop.runUntilIdle();
  h.peer.setPlaybackRequest("7", "request");
  // Makes sure that the records exist beforehand; otherwise the zero count after the removal would
  // prove nothing.
  ASSERT_EQ(h.peer.leases().at("7"), 1);
  ASSERT_TRUE(h.peer.realTimeDeviceParamsMap().contains("7"));

  h.communicator->removeDevice("7");
  // Checked without running the loop: the removal clears every record during the call.
  EXPECT_EQ(h.peer.recordCount(), 0u);
  EXPECT_TRUE(device->isClosed());
  // The lease taken before the removal ends without effect.
  outcome->release();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.peer.recordCount(), 0u);
}

}  // namespace
}  // namespace kz
