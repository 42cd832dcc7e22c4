/*
 * Tests sending a file to a device, installing one, and starting and querying transfer tasks. A
 * request that names a device takes a lease, waits for the connection if there is none yet, goes
 * to the framework and hands its answer to the completion; once the last lease ends, the main loop
 * closes the device. The forms without an ID use a playing device and take no lease. Answers are
 * gathered in Received, whose get may be called only after the completion has run, since there are
 * no values before that.
 */
#include "device/device_request_fixture.h"

#include <gmock/gmock.h>

namespace kz {
namespace {

using testing::AnswerMode;
using testing::DeviceRequestTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Received;
using testing::ScriptedAnswer;

using ErrorReceived = Received<FrameworkError>;
using StatusReceived = Received<std::optional<KZTransFileStatusObc>, FrameworkError>;

class FileTransfer : public DeviceRequestTest {};

TEST_F(FileTransfer, AnUnregisteredDeviceFailsEveryFormAtOnceWithoutTheFramework) {
  ErrorReceived transfer, install, start;
  StatusReceived query;
  h.communicator->transferFile("https://files.invalid/a.apk", "9", transfer.completion());
  h.communicator->installFile("https://files.invalid/a.apk", "9", install.completion());
  h.communicator->startTransferTask("9", KZTransFileParamObc{0, "https://files.invalid/a.apk", "task-1"},
                                    start.completion());
  h.communicator->queryTransferTask("9", "task-1", query.completion());

  // The loop has not run, so these completions were called inside the requests themselves.
  for (auto* received : {&transfer, &install, &start}) {
    ASSERT_EQ(received->calls, 1);
    expectDeviceMissing(received->get<0>(), "CloudPhoneCommunicator.");
  }
  // Checked apart from the others because its first value is the status and the error comes
  // second.
  ASSERT_EQ(query.calls, 1);
  EXPECT_FALSE(query.get<0>().has_value());
  expectDeviceMissing(query.get<1>(), "CloudPhoneCommunicator.");
  // Only the address forms print their missing-device line.
  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.transferFile(at:toDevice:completionHandler:), Device is null",
                          "CloudPhoneCommunicator.installFile(at:toDevice:completionHandler:), Device is null"));
  EXPECT_THAT(h.framework.calls(), IsEmpty());
}

TEST_F(FileTransfer, ATransferWithoutCompletionForAnUnregisteredDeviceOnlyPrints) {
  // With no completion to receive the error, the printed line is the only trace of the failure.
  h.communicator->transferFile("https://files.invalid/a.apk", "9");
  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.transferFile(at:toDevice:completionHandler:), Device is null"));
  EXPECT_THAT(h.framework.calls(), IsEmpty());
}

TEST_F(FileTransfer, ARequestForAConnectingDeviceWaitsForItAndTheFrameworksAnswer) {
  registerOnly("7");
  h.framework.script("installWithUrl", AnswerMode::later);
  ErrorReceived received;
  h.communicator->installFile("https://files.invalid/a.apk", "7", received.completion());
  // Lets the pump create the device, which stays connecting until becomeReady. Until then the
  // install must not reach the framework.
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(requestsOn("7", "installWithUrl"), 0u);

  device->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_EQ(lastRequest("7", "installWithUrl"), nlohmann::json({{"url", "https://files.invalid/a.apk"}}));
  // The line is printed when the request goes out; the framework has not answered yet.
  EXPECT_THAT(h.linesContaining("installFile"),
              ElementsAre("CloudPhoneCommunicator.installFile(at:toDevice:completionHandler:).设备:7"));
  EXPECT_EQ(received.calls, 0);
  // The open request holds a lease, which keeps the device from closing.
  EXPECT_FALSE(device->isClosed());

  // The script above named no answer, so the error is supplied here, at the moment of answering.
  ASSERT_TRUE(h.framework.answerPending("installWithUrl", {.error = testing::frameworkFailure()}));
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<0>(), testing::frameworkFailure());
  h.loop.runUntilIdle();
  EXPECT_TRUE(device->isClosed());
}

TEST_F(FileTransfer, AFailedConnectionReachesEveryWaitingRequest) {
  registerOnly("7");
  // Three different requests wait on the same connection, and its one failure has to reach each of
  // them.
  ErrorReceived transfer, start;
  StatusReceived query;
  h.communicator->transferFile("https://files.invalid/a.apk", "7", transfer.completion());
  h.communicator->startTransferTask("7", KZTransFileParamObc{1, "https://files.invalid/a.apk", "task-1"},
                                    start.completion());
  h.communicator->queryTransferTask("7", "task-1", query.completion());
  h.loop.runUntilIdle();
  h.framework.device("7")->fail(testing::frameworkFailure(5));
  h.loop.runUntilIdle();

  EXPECT_EQ(transfer.get<0>(), testing::frameworkFailure(5));
  EXPECT_EQ(start.get<0>(), testing::frameworkFailure(5));
  EXPECT_EQ(query.get<1>(), testing::frameworkFailure(5));
  // The line is the same as for an unregistered device; the error, with code 5, is what shows that
  // the connection failed.
  EXPECT_THAT(h.linesContaining("transferFile"),
              ElementsAre("CloudPhoneCommunicator.transferFile(at:toDevice:completionHandler:), Device is null"));
  // The counts are added so that a single check shows that none of the three requests was sent.
  EXPECT_EQ(
      requestsOn("7", "transferWithUrl") + requestsOn("7", "transferFileEx") + requestsOn("7", "queryTransFileTask"),
      0u);
}

TEST_F(FileTransfer, TwoRequestsAtOnceKeepTheDeviceUntilBothAreAnswered) {
  auto device = readyDevice("7");
  h.framework.script("transferFileEx", AnswerMode::later);
  h.framework.script("queryTransFileTask", AnswerMode::later);
  KZTransFileParamObc params{1, "https://files.invalid/b.apk", "task-2", "b.apk", 60000};
  ErrorReceived start;
  StatusReceived query;
  h.communicator->startTransferTask("7", params, start.completion());
  h.communicator->queryTransferTask("7", "task-2", query.completion());
  // One lease for each open request. Both were sent without a loop turn, as the device was already
  // ready.
  EXPECT_EQ(leaseCount("7"), 2);
  // The parameters reach the framework unchanged.
  EXPECT_EQ(lastRequest("7", "transferFileEx"), nlohmann::json({{"type", 1},
                                                                {"url", "https://files.invalid/b.apk"},
                                                                {"taskID", "task-2"},
                                                                {"filename", "b.apk"},
                                                                {"timeoutMS", 60000}}));
  EXPECT_EQ(lastRequest("7", "queryTransFileTask"), nlohmann::json({{"taskID", "task-2"}}));

  ASSERT_TRUE(h.framework.answerPending("transferFileEx"));
  h.loop.runUntilIdle();
  EXPECT_EQ(start.calls, 1);
  // An empty error stands for success.
  EXPECT_EQ(start.get<0>(), std::nullopt);
  // The first answer gives up its own lease only; the query still holds the other, so the device
  // must stay open even though the loop has run.
  EXPECT_EQ(leaseCount("7"), 1);
  EXPECT_FALSE(device->isClosed());

  ASSERT_TRUE(h.framework.answerPending("queryTransFileTask"));
  h.loop.runUntilIdle();
  // Neither status nor error: both absent.
  EXPECT_EQ(query.calls, 1);
  EXPECT_FALSE(query.get<0>().has_value());
  EXPECT_EQ(query.get<1>(), std::nullopt);
  EXPECT_TRUE(device->isClosed());
}

TEST_F(FileTransfer, AnUnansweredTransferEndsAtTheRequestTimeOutAndFreesItsDevice) {
  auto device = readyDevice("7");
  h.framework.script("transferWithUrl", AnswerMode::never);
  ErrorReceived received;
  h.communicator->transferFile("https://files.invalid/a.apk", "7", received.completion());
  // Stops one second short of the limit: the request is still open and still has its lease.
  h.loop.advance(CloudPhoneCommunicator::kOneOffRequestTimeout - platform::seconds(1.0));
  EXPECT_EQ(received.calls, 0);
  EXPECT_EQ(leaseCount("7"), 1);
  // Reaches the limit exactly. The framework is scripted never to answer, so the completion can
  // only come from the time-out.
  h.loop.advance(platform::seconds(1.0));
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<0>()->domain, "CloudPhoneCommunicator.timeout");
  // The time-out ends the lease as an answer would, and the loop then closes the device.
  h.loop.runUntilIdle();
  EXPECT_TRUE(device->isClosed());
}

TEST_F(FileTransfer, ATaskStatusFromAnotherThreadIsHandedOnUnchanged) {
  auto device = readyDevice("7");
  h.framework.script("queryTransFileTask", AnswerMode::onAnotherThread,
                     {.error = testing::frameworkFailure(), .status = KZTransFileStatusObc{3, 1200, 42.5, 800}});
  StatusReceived received;
  h.communicator->queryTransferTask("7", "task-3", received.completion());

  // The completion raises calls after it has stored the values and the thread, so once the count
  // is 1 both can be read. The unlocked read of thread below relies on this order.
  ASSERT_TRUE(h.loop.runUntil([&] { return received.calls == 1 && device->isClosed(); }));
  // The completion runs on the thread that answered and is not moved to the main queue.
  EXPECT_NE(received.thread, std::this_thread::get_id());
  const auto status = received.get<0>();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, 3);
  EXPECT_EQ(status->downloadTime, 1200u);
  EXPECT_EQ(status->downloadPercent, 42.5);
  EXPECT_EQ(status->installTime, 800u);
  EXPECT_EQ(received.get<1>(), testing::frameworkFailure());
}

TEST_F(FileTransfer, WithoutADeviceIDTheFirstPlayingDeviceIsUsedWithoutALease) {
  ErrorReceived transfer, install;
  h.communicator->transferFile("https://files.invalid/a.apk", transfer.completion());
  h.communicator->installFile("https://files.invalid/a.apk", install.completion());
  // No device is playing yet. The error's domain names the method here, while the forms with an ID
  // use a domain that ends at the dot.
  expectDeviceMissing(transfer.get<0>(), "CloudPhoneCommunicator.transferFile");
  expectDeviceMissing(install.get<0>(), "CloudPhoneCommunicator.installFile");
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.transferFile(at:completionHandler:), 没有实时连接的设备",
                                     "CloudPhoneCommunicator.installFile(at:completionHandler:), 没有实时连接的设备"));
  EXPECT_THAT(h.framework.calls(), IsEmpty());

  // The printed ID is the one the framework device reports.
  playingDevice("7")->setConfig({"7-framework", 0});
  playingDevice("8")->setConfig({"8-framework", 0});
  // Which of the two counts as first is left to the communicator, so the test asks instead of
  // assuming 7.
  const std::string first = h.communicator->realTimeDeviceIDs().front();
  h.printed.clear();
  h.framework.script("installWithUrl", AnswerMode::immediately, {.error = testing::frameworkFailure()});
  ErrorReceived played;
  h.communicator->installFile("https://files.invalid/c.apk", played.completion());
  ASSERT_EQ(played.calls, 1);
  EXPECT_EQ(played.get<0>(), testing::frameworkFailure());
  EXPECT_EQ(requestsOn(first, "installWithUrl"), 1u);
  // The other playing device must not get the request as well.
  EXPECT_EQ(requestsOn(first == "7" ? "8" : "7", "installWithUrl"), 0u);
  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.installFile(at:completionHandler:).设备:" + first + "-framework"));
  // -1 means that the ID has no lease entry at all, not one that has dropped to zero.
  EXPECT_EQ(leaseCount(first), -1);
}

}  // namespace
}  // namespace kz
