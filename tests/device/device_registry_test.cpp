/*
 * Tests how the communicator registers devices, creates them and lends them out. A request for a
 * registered ID waits among the pending ones, moves into a batch of up to fifty, becomes one of at
 * most eight creations in flight and ends with a device or an error for its waiter. The tests play
 * the outside world: the scripted framework reports ready or failed, h.loop runs the main queue
 * and moves its clock, and h.peer shows the communicator's inner state. Because work is queued,
 * the loop usually has to run between an action and its check.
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
using testing::ScriptedAnswer;

// The IDs run from first to first + count - 1, so entries(1000, 120) ends with "1119". No entry
// has options of its own.
std::vector<CloudPhoneCommunicator::RegistrationEntry> entries(int first, int count) {
  std::vector<CloudPhoneCommunicator::RegistrationEntry> list;
  for (int id = first; id < first + count; ++id) {
    list.emplace_back(std::to_string(id), std::nullopt);
  }
  return list;
}

class DeviceRegistry : public ::testing::Test {
 protected:
  // Without this a creation would have no client and fail, as the bare harness further down shows.
  void SetUp() override { h.configure(); }

  // The outcome at index i belongs to ID first + i: after requestAll(1, 120), outcomes[50] is that
  // of device 51. The loop is not run here; that is left to the caller.
  std::vector<std::shared_ptr<LeaseOutcome>> requestAll(int first, int count) {
    std::vector<std::shared_ptr<LeaseOutcome>> outcomes;
    for (int id = first; id < first + count; ++id) {
      h.communicator->registerDevice(std::to_string(id), std::nullopt, std::nullopt, std::nullopt);
      outcomes.push_back(h.request(std::to_string(id)));
    }
    return outcomes;
  }

  // Finishes up to most of the creations in flight at the time of the call. Those that the last
  // loop run starts in their place are left for the next call.
  void makeCreatingReady(size_t most = SIZE_MAX) {
    // The IDs are copied first because becomeReady may change the map that creating() reads from.
    std::vector<std::string> creating;
    for (const auto& [id, token] : h.peer.creating()) {
      creating.push_back(id);
    }
    for (size_t index = 0; index < creating.size() && index < most; ++index) {
      h.framework.device(creating[index])->becomeReady();
    }
    h.loop.runUntilIdle();
  }

  // Registered IDs seen after each of the next main-queue turns.
  std::vector<size_t> registeredPerTurn(int turns) {
    std::vector<size_t> seen;
    for (int turn = 0; turn < turns; ++turn) {
      h.loop.runOneTurn();
      seen.push_back(h.peer.metadata().size());
    }
    return seen;
  }

  CommunicatorHarness h;
};

TEST_F(DeviceRegistry, BulkRegistrationRunsInChunksOfAHundredPerTurn) {
  h.communicator->registerDevices(entries(1, 250), "u", "t");
  // The call itself registers nothing; even the first chunk waits for a turn.
  EXPECT_TRUE(h.peer.metadata().empty());
  // 250 entries make chunks of 100, 100 and 50, so the fourth turn has nothing to add.
  EXPECT_THAT(registeredPerTurn(4), ElementsAre(100, 200, 250, 250));
  // ID 250 is in the last chunk, which shows that the user and token are carried through to the
  // end.
  EXPECT_EQ(h.peer.metadata().at("250").userID, "u");
  EXPECT_EQ(h.peer.metadata().at("250").userToken, "t");
}

TEST_F(DeviceRegistry, ANewerBulkRegistrationStopsTheOneInProgress) {
  h.communicator->registerDevices(entries(1, 250), "u", "t");
  EXPECT_THAT(registeredPerTurn(1), ElementsAre(100));
  h.communicator->registerDevices(entries(1000, 120), "v", "w");
  h.loop.runUntilIdle();
  // 100 from the stopped call and 120 from the new one; the other 150 were dropped.
  EXPECT_EQ(h.peer.metadata().size(), 220u);
  // 101 would have opened the second chunk of the stopped call.
  EXPECT_FALSE(h.peer.metadata().contains("101"));
  EXPECT_EQ(h.peer.metadata().at("1119").userID, "v");

  // An empty list registers nothing but still stops the call before it.
  h.communicator->registerDevices(entries(2000, 150), "u", "t");
  // No turn has run since the call above, so not even its first hundred get registered and the
  // count stays at 220.
  h.communicator->registerDevices({}, "u", "t");
  h.loop.runUntilIdle();
  EXPECT_EQ(h.peer.metadata().size(), 220u);
}

TEST_F(DeviceRegistry, AResetBetweenChunksKeepsTheRemainingChunksOfThatRegistration) {
  h.communicator->registerDevices(entries(1, 250), "u", "t");
  EXPECT_THAT(registeredPerTurn(1), ElementsAre(100));
  h.communicator->reset();
  h.loop.runUntilIdle();
  // The reset drops the first hundred but does not stop the call in progress, which goes on to add
  // 101 to 250.
  EXPECT_EQ(h.peer.metadata().size(), 150u);
  EXPECT_FALSE(h.peer.metadata().contains("100"));
  EXPECT_TRUE(h.peer.metadata().contains("101"));
}

TEST_F(DeviceRegistry, RegistrationOffTheMainThreadStopsTheProcess) {
  // The threadsafe style runs the test anew in a fresh process instead of carrying on from a fork,
  // which matters because the statement below starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread other([&] { h.communicator->registerDevice("1", std::nullopt, std::nullopt, std::nullopt); });
        other.join();
      },
      "registerDevice must be called on the main thread");
}

TEST_F(DeviceRegistry, BatchesOfFiftyWithEightCreationsInFlight) {
  auto outcomes = requestAll(1, 120);
  h.loop.runUntilIdle();
  // Of 120 requests fifty form the batch and 70 stay pending. The batch list leaves out what is
  // already being created: 50 - 8 = 42.
  EXPECT_EQ(h.peer.creating().size(), 8u);
  EXPECT_EQ(h.peer.currentBatch().size(), 42u);
  EXPECT_EQ(h.peer.pendingDevices().size(), 70u);
  EXPECT_EQ(h.framework.countCalls("createDevice"), 8u);

  // Every finished creation makes room for one more, within the batch.
  makeCreatingReady(1);
  EXPECT_EQ(h.peer.creating().size(), 8u);
  EXPECT_EQ(h.peer.currentBatch().size(), 41u);
  // Each round finishes eight and starts up to eight more, so the list goes 41, 33, 25, 17, 9, 1,
  // 0. The last round had only one left to start, hence the single creation checked below.
  while (!h.peer.currentBatch().empty()) {
    makeCreatingReady();
  }
  // The next batch waits for the last creation of this one.
  EXPECT_EQ(h.peer.creating().size(), 1u);
  EXPECT_EQ(h.peer.pendingDevices().size(), 70u);
  // Index 50 is device 51, the first one of the second batch.
  EXPECT_EQ(outcomes[50]->calls, 0);
  makeCreatingReady();
  // The second batch takes fifty of the 70, and eight of those start at once.
  EXPECT_EQ(h.peer.pendingDevices().size(), 20u);
  EXPECT_EQ(h.peer.currentBatch().size(), 42u);
  EXPECT_EQ(h.peer.creating().size(), 8u);
  for (int index = 0; index < 50; ++index) {
    EXPECT_EQ(outcomes[index]->calls, 1);
    EXPECT_TRUE(outcomes[index]->device);
  }
  // None of the fifty leases was released, so the line counts fifty active devices.
  EXPECT_THAT(h.resources.lines, ::testing::Contains("Device batch completed: FD 20 -> 20, active=50"));
}

TEST_F(DeviceRegistry, AtAHundredActiveDevicesThePumpWaitsWhileALeaseIsHeld) {
  auto held = requestAll(1, 100);
  // A batch of fifty takes seven rounds at eight a time, so two batches need about 14. The rounds
  // beyond that find nothing to finish.
  for (int round = 0; round < 20; ++round) {
    makeCreatingReady();
  }
  ASSERT_EQ(h.peer.deviceMap().size(), 100u);
  auto waiting = requestAll(101, 1).front();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.peer.creating().empty());
  // Neither device nor error yet: while leases are held, a release can still make room, so the
  // request waits instead of failing.
  EXPECT_EQ(waiting->calls, 0);

  // The release of a lease closes that idle device and lets the pump go on.
  held[0]->release();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.device("1")->isClosed());
  EXPECT_TRUE(h.peer.creating().contains("101"));
}

TEST_F(DeviceRegistry, RemovingTheDevicesBeingCreatedLetsTheBatchGoOn) {
  auto outcomes = requestAll(1, 20);
  h.loop.runUntilIdle();
  ASSERT_EQ(h.peer.creating().size(), 8u);
  for (int id = 1; id <= 8; ++id) {
    ASSERT_TRUE(h.peer.creating().contains(std::to_string(id)));
    h.communicator->removeDevice(std::to_string(id));
  }
  // The eight freed places go to the next devices in line, from 9 on.
  h.loop.runUntilIdle();
  EXPECT_EQ(h.peer.creating().size(), 8u);
  EXPECT_TRUE(h.peer.creating().contains("9"));
  // Twelve devices remain, eight in flight and four in the batch, so two rounds finish them and
  // the third is spare.
  for (int round = 0; round < 3; ++round) {
    makeCreatingReady();
  }
  for (int index = 0; index < 20; ++index) {
    ASSERT_EQ(outcomes[index]->calls, 1) << index;
    // Index 8 is device 9. The eight removed ones were answered too, but without a device.
    EXPECT_EQ(outcomes[index]->device != nullptr, index >= 8) << index;
  }
}

TEST_F(DeviceRegistry, RemovingALeasedDeviceAtAHundredActiveLetsThePumpGoOn) {
  auto held = requestAll(1, 100);
  for (int round = 0; round < 20; ++round) {
    makeCreatingReady();
  }
  auto waiting = requestAll(101, 1).front();
  h.loop.runUntilIdle();
  ASSERT_TRUE(h.peer.creating().empty());

  // Removed, not released: its lease goes with it.
  h.communicator->removeDevice("1");
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.device("1")->isClosed());
  EXPECT_TRUE(h.peer.creating().contains("101"));
  // The holder lets go of a lease that went with the removed device. This must not disturb the
  // creation that took its place.
  held[0]->release();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.peer.creating().contains("101"));
}

TEST_F(DeviceRegistry, WithoutALeaseHeldTheHundredAndFirstDeviceFailsWith100) {
  // 99 open devices leave room for one more. At 100 there is none, and with no lease held there is
  // no release to wait for, so the request fails at once.
  for (const auto& [groupSize, fails] : std::vector<std::pair<int, bool>>{{99, false}, {100, true}}) {
    // This harness hides the fixture's, so that the devices of one case do not count in the next.
    CommunicatorHarness h;
    h.configure();
    // Group members stay open without a lease.
    for (int id = 1; id <= groupSize; ++id) {
      KZDeviceParamsObc params;
      params.deviceID = std::to_string(id);
      // Put in place as ready without passing through the pump. The empty delegate means that
      // these devices report to nobody.
      h.peer.putReadyDevice(params.deviceID, std::make_shared<testing::ScriptedDevice>(h.framework, params,
                                                                                      std::weak_ptr<KZDeviceDelegate>()));
      h.peer.addInputSyncMember(params.deviceID);
    }
    h.communicator->registerDevice("500", std::nullopt, std::nullopt, std::nullopt);
    auto outcome = h.request("500");
    h.loop.runUntilIdle();
    if (!fails) {
      EXPECT_TRUE(h.peer.creating().contains("500"));
      continue;
    }
    ASSERT_EQ(outcome->calls, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, "DeviceResources");
    EXPECT_EQ(outcome->error->code, 100);
    EXPECT_EQ(outcome->error->text, "活跃设备已达 100 台，请关闭部分设备后重试");
    // The refusal comes before the framework is asked for parameters.
    EXPECT_EQ(h.framework.countCalls("getDeviceParams"), 0u);
  }
}

TEST_F(DeviceRegistry, TheDescriptorReserveRefusesCreationsWith101) {
  struct Case {
    std::int64_t open;
    std::optional<std::uint64_t> softLimit;
    bool created;
  };
  // More than 256 descriptors must stay free: 1024 - 767 = 257 passes, while 1024 - 768 and 256 -
  // 0 leave exactly 256 and are refused. A count of -1 would pass by arithmetic alone, with 1025
  // free, so it has to be refused for itself, as does an absent limit.
  const std::vector<Case> cases = {
      {767, 1024, true}, {768, 1024, false}, {-1, 1024, false}, {20, std::nullopt, false}, {0, 256, false}};
  int id = 1;
  for (const auto& testCase : cases) {
    h.resources.descriptorCount = testCase.open;
    h.resources.softLimit = testCase.softLimit;
    // Each case uses a new ID, since the device made in the first case stays open with its lease.
    auto outcome = requestAll(id++, 1).front();
    h.loop.runUntilIdle();
    if (testCase.created) {
      // Not refused, but not answered either: the creation is waiting for its device to become
      // ready.
      EXPECT_EQ(outcome->calls, 0) << testCase.open;
      makeCreatingReady();
      EXPECT_TRUE(outcome->device) << testCase.open;
    } else {
      ASSERT_EQ(outcome->calls, 1) << testCase.open;
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->code, 101);
      EXPECT_EQ(outcome->error->text, "可用文件句柄不足，请关闭部分设备后重试");
    }
  }
}

TEST_F(DeviceRegistry, ACreationTimesOutAfterThirtySecondsAndALateReadyIsIgnored) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  ASSERT_TRUE(device);
  h.loop.advance(seconds(29.999));
  EXPECT_EQ(outcome->calls, 0);
  // Brings the clock to 30 seconds in all; a millisecond earlier the request was still waiting.
  h.loop.advance(seconds(0.001));
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error->domain, "DeviceResources");
  EXPECT_EQ(outcome->error->code, 408);
  EXPECT_EQ(outcome->error->text, "设备连接超时");
  EXPECT_TRUE(device->isClosed());
  EXPECT_TRUE(h.peer.deviceMap().empty());
  // The time-out discards the device but not its registration, so the ID can be requested again.
  EXPECT_TRUE(h.peer.metadata().contains("7"));

  // The closed object can still report. The report must neither make the device ready nor answer
  // the waiter a second time.
  device->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_FALSE(h.peer.readyDevices().contains("7"));
  EXPECT_EQ(outcome->calls, 1);
}

TEST_F(DeviceRegistry, AReadyDeviceIsNotTimedOut) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  h.loop.advance(seconds(29.999));
  device->becomeReady();
  // Moves well past the moment at which the creation would have timed out; the waiter's single
  // answer and the open device must stand.
  h.loop.advance(seconds(60));
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->device, device);
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(device->isClosed());
}

TEST_F(DeviceRegistry, CreationFailuresReachTheWaiters) {
  // arrange sets up the fault before the creation starts, and act reports one on the device after
  // it exists. Either may be null when a case does not need it.
  struct Case {
    const char* name;
    std::function<void(CommunicatorHarness&)> arrange;
    std::function<void(CommunicatorHarness&)> act;
    std::string domain;
    int code;
  };
  const platform::Error frameworkError("KZClientErrorDomain", 12, "refused");
  // An error object from the framework reaches the waiter with its own domain and code, here
  // KZClientErrorDomain and 12. Where there is none, the communicator supplies an error of its own
  // with code -1.
  const std::vector<Case> cases = {
      {"no identity", [](CommunicatorHarness& h) { h.communicator->configClient({}, nullptr); }, nullptr,
       "CloudPhoneCommunicator.identity", -1},
      {"parameter error",
       [&](CommunicatorHarness& h) {
         h.framework.script("getDeviceParams", testing::AnswerMode::immediately, ScriptedAnswer{frameworkError});
       },
       nullptr, "KZClientErrorDomain", 12},
      {"createDevice error", [&](CommunicatorHarness& h) { h.framework.failNextCreateDevice(frameworkError); },
       nullptr, "KZClientErrorDomain", 12},
      {"createDevice success without a device",
       [](CommunicatorHarness& h) { h.framework.returnNoDeviceFromNextCreate(); }, nullptr,
       "CloudPhoneCommunicator.createDevice", -1},
      {"device error report", nullptr,
       [&](CommunicatorHarness& h) { h.framework.device("7")->fail(frameworkError); }, "KZClientErrorDomain", 12},
      {"error report without an error object", nullptr,
       [](CommunicatorHarness& h) { h.framework.device("7")->fail(std::nullopt); }, "CloudPhoneCommunicator.onError",
       -1},
      {"loader without an answer",
       [](CommunicatorHarness& h) {
         h.communicator->setDeviceParamsLoader(
             [](const std::string&, const std::string&, const std::string&, KZClient::DeviceParamsCompletion done) {
               // Answers with neither parameters nor an error, which has to end the creation
               // rather than leave it waiting.
               done.run(std::nullopt, std::nullopt);
             });
       },
       nullptr, "CloudPhoneCommunicator.", -1},
  };
  for (const auto& testCase : cases) {
    CommunicatorHarness h;
    h.configure();
    if (testCase.arrange) {
      testCase.arrange(h);
    }
    std::shared_ptr<LeaseOutcome> outcome;
    // The returned device is not used, because several of the cases fail before one is made.
    h.startCreation("7", &outcome);
    if (testCase.act) {
      testCase.act(h);
    }
    h.loop.runUntilIdle();
    ASSERT_EQ(outcome->calls, 1) << testCase.name;
    ASSERT_TRUE(outcome->error) << testCase.name;
    EXPECT_EQ(outcome->error->domain, testCase.domain) << testCase.name;
    EXPECT_EQ(outcome->error->code, testCase.code) << testCase.name;
    EXPECT_TRUE(h.peer.deviceMap().empty()) << testCase.name;
    // A failed creation must leave no lease entry behind for the ID.
    EXPECT_FALSE(h.peer.leases().contains("7")) << testCase.name;
    // The creation's time-out finds nothing left to end.
    h.loop.advance(CloudPhoneCommunicator::kCreationTimeout);
    EXPECT_EQ(outcome->calls, 1) << testCase.name;
  }
}

TEST_F(DeviceRegistry, ParametersAnsweredOnAnotherThreadAreUsedOnTheMainQueue) {
  h.framework.script("getDeviceParams", testing::AnswerMode::onAnotherThread);
  std::shared_ptr<LeaseOutcome> outcome;
  h.startCreation("7", &outcome);
  // The answer comes from another thread at an unknown moment, so the loop is run until the device
  // appears, not just until it is idle.
  ASSERT_TRUE(h.loop.runUntil([&] { return h.framework.device("7") != nullptr; }));
  EXPECT_EQ(h.peer.deviceMap().at("7"), h.framework.device("7"));
  h.framework.device("7")->becomeReady();
  // No loop turn lies between becomeReady and this check: the waiter is answered inside that call.
  EXPECT_EQ(outcome->device, h.framework.device("7"));
}

TEST_F(DeviceRegistry, WithoutAClientTheCreationFailsWithCreateDevice) {
  CommunicatorHarness bare;
  // The loader answers by itself, so the creation gets past the parameters without a client and
  // fails only at createDevice.
  bare.communicator->setDeviceParamsLoader(
      [](const std::string& id, const std::string&, const std::string&, KZClient::DeviceParamsCompletion done) {
        KZDeviceParamsObc params;
        params.deviceID = id;
        done.run(params, std::nullopt);
      });
  bare.communicator->registerDevice("7", std::nullopt, "u", "t");
  auto outcome = bare.request("7");
  bare.loop.runUntilIdle();
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, "CloudPhoneCommunicator.createDevice");
}

TEST_F(DeviceRegistry, TheParameterSourceIsTheAddressThenTheLastCreationThenTheFramework) {
  // Ports outside 1..65535 do not make an address.
  for (std::int64_t port : {0, 70000, -1}) {
    h.communicator->registerDevice("7", DeviceOptions{"10.0.0.7", port, DeviceConnectType::udp}, std::nullopt,
                                   std::nullopt);
    auto outcome = h.request("7");
    h.loop.runUntilIdle();
    EXPECT_EQ(h.framework.countCalls("getDeviceParams"), 1u) << port;
    // Ends this creation so that the next round can start another for the same ID.
    h.framework.device("7")->fail(platform::Error("x", 1));
    h.loop.runUntilIdle();
    h.framework.clearCalls();
    // Otherwise the next port would find the parameters of this creation and the framework would
    // not be asked again.
    h.peer.forgetLastParams();
  }

  h.communicator->registerDevice("7", DeviceOptions{"10.0.0.7", 5555, DeviceConnectType::tcp}, std::nullopt,
                                 std::nullopt);
  auto first = h.request("7");
  h.loop.runUntilIdle();
  // Address and port are both usable, so the framework is not asked for parameters.
  EXPECT_EQ(h.framework.countCalls("getDeviceParams"), 0u);
  const auto created = h.framework.device("7")->params();
  EXPECT_EQ(created.ipAddress, "10.0.0.7");
  EXPECT_EQ(created.port, 5555);
  // tcp arrives as transport 1. The uid and token checked next come from the harness's identity,
  // as the registration gave none.
  EXPECT_EQ(created.transport, 1);
  EXPECT_EQ(created.uid, "42");
  EXPECT_EQ(created.token, "token");
  EXPECT_EQ(h.resources.lines.back(), "createDevice 7: FD 20 -> 20, active=1");

  // Registered again without an address: the last creation's parameters are used again.
  h.framework.device("7")->fail(platform::Error("x", 1));
  h.loop.runUntilIdle();
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  h.request("7");
  h.loop.runUntilIdle();
  EXPECT_EQ(h.framework.countCalls("getDeviceParams"), 0u);
  EXPECT_EQ(h.framework.device("7")->params().ipAddress, "10.0.0.7");
  // The address is taken over from the last creation, but transport is 0 again now that the
  // registration names no connect type.
  EXPECT_EQ(h.framework.device("7")->params().transport, 0);
}

TEST_F(DeviceRegistry, IdentityAndDeviceTokens) {
  // Without a provider the registration's identity is used.
  h.communicator->configClient({}, nullptr);
  h.communicator->registerDevice("1", std::nullopt, "u1", "raw-token");
  h.request("1");
  h.loop.runUntilIdle();
  EXPECT_EQ(h.framework.device("1")->params().uid, "u1");
  EXPECT_EQ(h.framework.device("1")->params().token, "raw-token");
  h.framework.device("1")->becomeReady();

  // With an app key the token names the device and the user; a provider overrides the registration.
  h.configure("app-key");
  h.loop.runUntilIdle();
  h.communicator->registerDevice("2", std::nullopt, "u1", "raw-token");
  h.request("2");
  h.loop.runUntilIdle();
  ASSERT_TRUE(h.framework.device("2"));
  // Parsing checks the content. The comparison after it fixes the exact text as well: keys in
  // sorted order and no spaces.
  EXPECT_EQ(nlohmann::json::parse(h.framework.device("2")->params().token),
            (nlohmann::json{{"deviceId", "2"}, {"token", "token"}, {"uid", "42"}}));
  EXPECT_EQ(h.framework.device("2")->params().token, R"({"deviceId":"2","token":"token","uid":"42"})");
  h.framework.device("2")->becomeReady();

  // A token that cannot be serialised ends the creation with the serialiser's error.
  h.loop.runUntilIdle();
  // The bytes ff and fe cannot occur in UTF-8, so the token has no JSON form.
  h.identity->setUserToken("\xff\xfe");
  h.communicator->registerDevice("3", std::nullopt, std::nullopt, std::nullopt);
  auto outcome = h.request("3");
  h.loop.runUntilIdle();
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, "JSONConversionError");
  EXPECT_EQ(outcome->error->code, 0);
}

TEST_F(DeviceRegistry, ReportsFromOtherDeviceObjectsOrAfterTheCreationAreIgnored) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  KZDeviceParamsObc params;
  params.deviceID = "7";
  // The stranger has the same ID and the same delegate as the real device, so only the identity of
  // the object can tell them apart.
  auto stranger = std::make_shared<testing::ScriptedDevice>(h.framework, params, h.peer.eventDelegate());
  stranger->becomeReady();
  stranger->fail(platform::Error("x", 1));
  h.loop.runUntilIdle();
  EXPECT_EQ(outcome->calls, 0);

  device->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_EQ(outcome->device, device);
  // This report does come from the right device, but its creation is over, so the device stays
  // ready and open.
  device->fail(platform::Error("x", 1));
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.peer.readyDevices().contains("7"));
  EXPECT_FALSE(device->isClosed());
}

TEST_F(DeviceRegistry, ANewDeviceIsKeptForItsWaitersAndClosedWhenTheyRelease) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  auto first = h.request("7");
  // Both requests share one creation; neither is answered until the device is ready.
  auto second = h.request("7");
  h.loop.runUntilIdle();
  EXPECT_EQ(h.peer.pendingDevices().size(), 0u);
  h.framework.device("7")->becomeReady();
  h.loop.runUntilIdle();
  // One lease for each of the two waiters, so the device can close only after both have released.
  EXPECT_EQ(h.peer.leases().at("7"), 2);
  first->release();
  second->release();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.device("7")->isClosed());
  EXPECT_TRUE(h.peer.deviceMap().empty());
  // Closing an idle device keeps its registration.
  EXPECT_TRUE(h.peer.metadata().contains("7"));
}

}  // namespace
}  // namespace kz
