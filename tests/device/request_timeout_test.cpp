/*
 * Leaves requests of the communicator unanswered and checks that each ends by itself with a
 * time-out error once the limit has passed on the fake loop's clock. Nothing waits in real time: a
 * test scripts the framework's answer, sends the request and then moves the clock with advance.
 * Besides the completion, the tests watch the lease that the request holds on its device, since a
 * lease that outlived its request would keep the device's place occupied.
 */
#include "device/device_request_fixture.h"
#include "support/play_test_support.h"

#include <gmock/gmock.h>

#include <functional>

namespace kz {
namespace {

using platform::seconds;
using testing::AnswerMode;
using testing::DeviceRequestTest;
using testing::Received;

// Taken from the communicator, so the steps around the limit follow its value. The tests subtract
// up to one second from it and need it to be longer than that.
constexpr auto kTimeout = CloudPhoneCommunicator::kOneOffRequestTimeout;

// The assertion guards the two dereferences below; when it fails it leaves this helper only, and
// the calling test goes on.
void expectTimedOut(const FrameworkError& error) {
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "CloudPhoneCommunicator.timeout");
  EXPECT_EQ(error->code, 408);
}

SnapshotOptions snapshotOptions() {
  SnapshotOptions options;
  options.size = {720, 1280};
  return options;
}

class RequestTimeout : public DeviceRequestTest {};

TEST_F(RequestTimeout, AnUnansweredRequestEndsWithATimeOutAndReleasesItsLease) {
  struct Case {
    const char* request;  // the framework request left unanswered
    // Brings completions of different shapes down to one that takes just the error, so a single
    // loop can count and check them all.
    std::function<void(CloudPhoneCommunicator&, std::function<void(FrameworkError)>)> send;
  };
  const std::vector<Case> cases = {
      {"getPreview",
       [](CloudPhoneCommunicator& c, auto done) {
         c.captureSnapshot("7", snapshotOptions(), [done](auto, const std::string&, FrameworkError e) { done(e); });
       }},
      {"sendAdbCommand",
       [](CloudPhoneCommunicator& c, auto done) { c.sendCommand(ADBCommand{ADBCommand::Home{}}, "7", done); }},
      {"sendAdbCommandWithResult",
       [](CloudPhoneCommunicator& c, auto done) {
         c.fetchActivePackageName("7", [done](auto, FrameworkError e) { done(e); });
       }},
      {"queryDiskDetail",
       [](CloudPhoneCommunicator& c, auto done) { c.fetchDiskInfo("7", [done](auto, FrameworkError e) { done(e); }); }},
      {"getAppForStart",
       [](CloudPhoneCommunicator& c, auto done) {
         c.fetchLaunchableAppInfo("7", [done](auto, FrameworkError e) { done(e); });
       }},
      {"queryTransFileTask",
       [](CloudPhoneCommunicator& c, auto done) {
         c.queryTransferTask("7", "task", [done](auto, FrameworkError e) { done(e); });
       }},
      {"transferFileEx",
       [](CloudPhoneCommunicator& c, auto done) { c.startTransferTask("7", KZTransFileParamObc{}, done); }},
      {"installWithUrl",
       [](CloudPhoneCommunicator& c, auto done) { c.installFile("http://127.0.0.1/a.apk", "7", done); }},
  };
  for (const auto& testCase : cases) {
    // Each row gets its own harness, so no clock position, lease or pending time-out carries over
    // from the row before.
    testing::CommunicatorHarness fresh;
    fresh.configure();
    fresh.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
    KZDeviceParamsObc params;
    params.deviceID = "7";
    auto device = std::make_shared<testing::ScriptedDevice>(fresh.framework, params, fresh.peer.eventDelegate());
    fresh.peer.putReadyDevice("7", device);
    // A playing device stays open when its lease ends, so its count can still be read as 0 at the
    // end of the row.
    fresh.peer.putPlaying("7");
    fresh.framework.script(testCase.request, AnswerMode::never);

    int calls = 0;
    FrameworkError received;
    testCase.send(*fresh.communicator, [&](FrameworkError error) {
      ++calls;
      received = std::move(error);
    });
    fresh.loop.runUntilIdle();
    // Without a lease held here, the 0 expected after the time-out would prove nothing.
    ASSERT_EQ(fresh.peer.leases().at("7"), 1) << testCase.request;
    // Stops one millisecond short of the limit, where the completion must not have run. The next
    // millisecond lands exactly on it, so the time-out has to fire at the limit and not some time
    // after.
    fresh.loop.advance(kTimeout - seconds(0.001));
    EXPECT_EQ(calls, 0) << testCase.request;
    fresh.loop.advance(seconds(0.001));
    ASSERT_EQ(calls, 1) << testCase.request;
    expectTimedOut(received);
    EXPECT_EQ(fresh.peer.leases().at("7"), 0) << testCase.request;
  }
}

TEST_F(RequestTimeout, AnAnswerInTimeIsHandedOnOnceAndTheTimeOutFindsNothing) {
  readyDevice("7");
  h.framework.script("queryDiskDetail", AnswerMode::later, {.dictionary = FrameworkDictionary{{"total", 1}}});
  Received<std::optional<FrameworkDictionary>, FrameworkError> received;
  h.communicator->fetchDiskInfo("7", received.completion());
  // The answer comes one second before the limit, and the clock then moves to one second past it.
  // A time-out still armed would raise the call count to 2.
  h.loop.advance(kTimeout - seconds(1));
  ASSERT_TRUE(h.framework.answerPending("queryDiskDetail"));
  h.loop.advance(seconds(2));
  EXPECT_EQ(received.calls, 1);
  EXPECT_FALSE(received.get<1>());
  EXPECT_EQ(received.get<0>(), FrameworkDictionary({{"total", 1}}));
}

TEST_F(RequestTimeout, AnUnansweredSnapshotAtNinetyNinePlayingNoLongerBlocksANewDevice) {
  for (int id = 1; id <= 99; ++id) {
    playingDevice(std::to_string(id));
  }
  // With 99 devices playing, this one makes 100, and the request for "101" below has to wait until
  // it goes.
  readyDevice("100");
  h.framework.script("getPreview", AnswerMode::never);
  Received<std::optional<SnapshotInfo>, std::string, FrameworkError> received;
  h.communicator->captureSnapshot("100", snapshotOptions(), received.completion());
  h.loop.runUntilIdle();

  registerOnly("101");
  auto opened = h.request("101");
  h.loop.advance(kTimeout - seconds(0.001));
  EXPECT_TRUE(h.peer.creating().empty());

  h.loop.advance(seconds(0.001));
  ASSERT_EQ(received.calls, 1);
  expectTimedOut(received.get<2>());
  // The time-out has ended the lease; this pass of the loop lets the idle "100" close and the
  // creation of "101" begin.
  h.loop.runUntilIdle();
  EXPECT_FALSE(h.peer.deviceMap().contains("100"));
  ASSERT_TRUE(h.peer.creating().contains("101"));
  h.framework.device("101")->becomeReady();
  EXPECT_TRUE(opened->device);
}

}  // namespace
}  // namespace kz
