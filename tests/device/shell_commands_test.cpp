/*
 * Runs shell lines on a device through sendCommand, which reports just an error, and
 * fetchActivePackageName, which also finds a package name in the output. Given a device ID, both
 * take a lease, wait until the device is ready, print a line, send the request and give the lease
 * back after the answer. A device that nothing else holds then closes on a pass of the loop, which
 * is how many of the tests see that the lease has ended. The two calls differ in where the
 * completion runs: for sendCommand on the thread that answers, for the package name on the main
 * queue.
 */
#include "device/device_request_fixture.h"
#include "foundation/log_redaction.h"

#include <gmock/gmock.h>

namespace kz {
namespace {

using testing::AnswerMode;
using testing::DeviceRequestTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Received;
using testing::ScriptedAnswer;

// The function works on text alone and needs no device. In the first row both lines hold a
// component, and the one further left wins, giving com.example.game. In the second the focus line
// says null, so the search goes on to the next line and gives com.example.app. Text with no
// complete pair around a "/" gives nullopt.
TEST(ExtractPackageName, TakesThePackageOfTheLeftmostComponentName) {
  struct Case {
    const char* output;
    std::optional<std::string> package;
  };
  const Case cases[] = {
      {"  mCurrentFocus=Window{1 u0 com.example.game/com.example.game.MainActivity}\n"
       "  mFocusedApp=ActivityRecord{2 u0 com.example.other/.Main t3}\n",
       "com.example.game"},
      {"  mCurrentFocus=null\n  mFocusedApp=ActivityRecord{2 u0 com.example.app/.MainActivity t3}\n",
       "com.example.app"},
      {"com.example/com.example.Main$Inner", "com.example"},
      {"x com.a_b/c_d", "com.a_b"},
      // A "/" needs component characters on both sides; the later pair is found.
      {"a/ /b com.x/y", "com.x"},
      {"path/ and /end", std::nullopt},
      {"mCurrentFocus=null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CloudPhoneCommunicator::extractPackageName(c.output), c.package) << c.output;
  }
}

class ShellCommands : public DeviceRequestTest {};

TEST_F(ShellCommands, ACommandOnAReadyDeviceHoldsItsLeaseUntilTheFrameworkAnswers) {
  auto device = readyDevice("7");
  // The configured ID differs from the registered "7", so the printed line below shows which of
  // the two it takes.
  device->setConfig({"7-framework", 0});
  h.framework.script("sendAdbCommand", AnswerMode::later);
  Received<FrameworkError> received;

  h.communicator->sendCommand(ADBCommand{ADBCommand::LaunchApp{"com.example.game", "Main"}}, "7",
                              received.completion());

  // Checked before the loop runs: on a ready device the command is printed during the call itself.
  // The package and activity of LaunchApp are joined with a "/".
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.sendCommand(_:toDevice:completionHandler:).设备:"
                                     "7-framework,cmd:am start com.example.game/Main"));
  EXPECT_EQ(leaseCount("7"), 1);
  // Gives a lease released too early the chance to close the device, so that finding it open means
  // something.
  h.loop.runUntilIdle();
  EXPECT_FALSE(device->isClosed());

  // The completion runs inside this call and gets the framework's error unchanged. Closing the
  // device takes a further pass of the loop.
  ASSERT_TRUE(h.framework.answerPending("sendAdbCommand", {.error = testing::frameworkFailure()}));
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<0>(), testing::frameworkFailure());
  h.loop.runUntilIdle();
  // The lease ended and nothing else holds the device.
  EXPECT_TRUE(device->isClosed());
}

TEST_F(ShellCommands, AnUnregisteredDeviceFailsAtOnceWithoutPrintingOrTouchingTheFramework) {
  Received<FrameworkError> command;
  Received<std::optional<std::string>, FrameworkError> package;
  h.communicator->sendCommand(ADBCommand{ADBCommand::Reboot{}}, "9", command.completion());
  // The loop is never run in this test, so both completions must have been called before their
  // methods returned.
  h.communicator->fetchActivePackageName("9", package.completion());

  ASSERT_EQ(command.calls, 1);
  expectDeviceMissing(command.get<0>(), "CloudPhoneCommunicator.");
  ASSERT_EQ(package.calls, 1);
  EXPECT_EQ(package.get<0>(), std::nullopt);
  expectDeviceMissing(package.get<1>(), "CloudPhoneCommunicator.");
  EXPECT_THAT(h.printed, IsEmpty());
  EXPECT_THAT(h.framework.calls(), IsEmpty());
}

TEST_F(ShellCommands, ACommandForAConnectingDeviceRunsOnceItIsReady) {
  registerOnly("7");
  Received<FrameworkError> received;
  h.communicator->sendCommand(ADBCommand{ADBCommand::Home{}}, "7", received.completion());
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  ASSERT_NE(device, nullptr);
  // The device object exists by now but is not ready, and the command has to wait for readiness,
  // not just for the object.
  EXPECT_EQ(requestsOn("7", "sendAdbCommand"), 0u);

  device->becomeReady();
  h.loop.runUntilIdle();
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<0>(), std::nullopt);
  ASSERT_EQ(requestsOn("7", "sendAdbCommand"), 1u);
  EXPECT_EQ(lastRequest("7", "sendAdbCommand")["line"],
            "am start -W -c android.intent.category.HOME -a android.intent.action.MAIN");
  // The request was not scripted and is answered without an error, which ends the lease and lets
  // the device close.
  EXPECT_TRUE(device->isClosed());
}

TEST_F(ShellCommands, AFailedConnectionReachesTheCompletionAndNoCommandIsSent) {
  registerOnly("7");
  Received<FrameworkError> command;
  Received<std::optional<std::string>, FrameworkError> package;
  h.communicator->sendCommand(ADBCommand{ADBCommand::Root{}}, "7", command.completion());
  h.communicator->fetchActivePackageName("7", package.completion());
  h.loop.runUntilIdle();

  // Both calls wait for the same connection, so this one failure has to reach both completions.
  h.framework.device("7")->fail(testing::frameworkFailure(5));
  h.loop.runUntilIdle();
  ASSERT_EQ(command.calls, 1);
  EXPECT_EQ(command.get<0>(), testing::frameworkFailure(5));
  ASSERT_EQ(package.calls, 1);
  EXPECT_EQ(package.get<1>(), testing::frameworkFailure(5));
  // The counts are unsigned, so the sum is 0 only if both are.
  EXPECT_EQ(requestsOn("7", "sendAdbCommand") + requestsOn("7", "sendAdbCommandWithResult"), 0u);
  // The line is printed when the request goes out, not when the method is called; a connection
  // that failed leaves no line.
  EXPECT_THAT(h.linesContaining("sendCommand"), IsEmpty());
  EXPECT_THAT(h.linesContaining("fetchActivePackageName"), IsEmpty());
}

// The release must hang on the framework's answer and not on the caller's completion, or a call
// without one would keep the device open for good.
TEST_F(ShellCommands, ACommandWithoutCompletionStillRunsAndReleasesItsLease) {
  auto device = readyDevice("7");
  h.framework.script("sendAdbCommand", AnswerMode::later);
  h.communicator->sendCommand(ADBCommand{ADBCommand::KeyEventBack{}}, "7");
  EXPECT_EQ(leaseCount("7"), 1);

  ASSERT_TRUE(h.framework.answerPending("sendAdbCommand"));
  h.loop.runUntilIdle();
  EXPECT_TRUE(device->isClosed());
}

TEST_F(ShellCommands, AnAnswerOnAnotherThreadReachesTheCompletionThereAndTheLeaseEndsOnTheMainQueue) {
  auto device = readyDevice("7");
  h.framework.script("sendAdbCommand", AnswerMode::onAnotherThread, {.error = testing::frameworkFailure()});
  Received<FrameworkError> received;
  h.communicator->sendCommand(ADBCommand{ADBCommand::Custom{"ls /sdcard"}}, "7", received.completion());

  // Waits for both events, as they happen on different threads: the completion where the answer
  // arrives, the closing on the main loop. Checking right after the completion could come before
  // the lease has ended.
  ASSERT_TRUE(h.loop.runUntil([&] { return received.calls == 1 && device->isClosed(); }));
  EXPECT_NE(received.thread, std::this_thread::get_id());
  EXPECT_EQ(received.get<0>(), testing::frameworkFailure());
}

TEST_F(ShellCommands, WithoutADeviceIDTheCommandGoesToAPlayingDeviceWithoutALease) {
  Received<FrameworkError> none;
  // With nothing playing there is no device to choose, and the call fails before it returns.
  // Unlike the call with an unknown ID, it prints a line that says so.
  h.communicator->sendCommand(ADBCommand{ADBCommand::KeyEventHome{}}, none.completion());
  ASSERT_EQ(none.calls, 1);
  expectDeviceMissing(none.get<0>(), "CloudPhoneCommunicator.sendCommand");
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.sendCommand(_:completionHandler:), 没有实时连接的设备"));
  EXPECT_THAT(h.framework.calls(), IsEmpty());

  playingDevice("7");
  // Drops the line of the failed call, so the match below sees just the second one.
  h.printed.clear();
  Received<FrameworkError> played;
  h.framework.script("sendAdbCommand", AnswerMode::immediately, {.error = testing::frameworkFailure()});
  h.communicator->sendCommand(ADBCommand{ADBCommand::KeyEventBrowser{}}, played.completion());
  ASSERT_EQ(played.calls, 1);
  EXPECT_EQ(played.get<0>(), testing::frameworkFailure());
  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.sendCommand(_:completionHandler:).设备:7,cmd:input keyevent 64"));
  // A finished lease on a playing device would leave 0; -1 shows that none was counted.
  EXPECT_EQ(leaseCount("7"), -1);
}

// A command the page wrote reaches the device whole; its line shows neither a password nor more than a bounded part.
TEST_F(ShellCommands, APageCommandLineHidesItsPasswordAndIsCut) {
  playingDevice("7");
  const std::string withPassword = "settings put global wifi_ap password=hunter2-secret";
  // The text is 10,485,765 bytes long: five for "echo " and 10 * 1024 * 1024 for the letters.
  const std::string huge = "echo " + std::string(10 * 1024 * 1024, 'a');
  for (const std::string& command : {withPassword, huge}) {
    h.framework.script("sendAdbCommand", AnswerMode::immediately);
    Received<FrameworkError> received;
    h.communicator->sendCommand(ADBCommand{ADBCommand::Custom{command}}, "7", received.completion());
    h.loop.runUntilIdle();
    EXPECT_EQ(received.calls, 1);
  }
  // Hiding and cutting apply to the printed line alone, so the framework must have received both
  // commands byte for byte and in order.
  std::vector<std::string> sent;
  for (const auto& call : h.framework.calls()) {
    if (call.name == "sendAdbCommand") sent.push_back(call.arguments["line"]);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{withPassword, huge}));
  ASSERT_EQ(h.printed.size(), 2u);
  EXPECT_EQ(h.printed[0].find("hunter2"), std::string::npos) << h.printed[0];
  // The size is that of the whole command, here 51 bytes, and not of the password.
  EXPECT_NE(h.printed[0].find("<redacted " + std::to_string(withPassword.size()) + " bytes>"), std::string::npos);
  // Twice the limit leaves room for the text printed around the command. The next check makes sure
  // that the start of a long command can still be read.
  EXPECT_LT(h.printed[1].size(), 2 * kLoggedPayloadLimit);
  EXPECT_NE(h.printed[1].find("cmd:echo aaa"), std::string::npos);
}

class ForegroundPackage : public DeviceRequestTest {};

TEST_F(ForegroundPackage, TheAnswerFromAnotherThreadIsHandedOnOnTheMainQueueBeforeTheLeaseEnds) {
  auto device = readyDevice("7");
  h.framework.script("sendAdbCommandWithResult", AnswerMode::onAnotherThread,
                     {.error = testing::frameworkFailure(),
                      .text = "  mCurrentFocus=Window{1 u0 com.example.game/com.example.game.MainActivity}\n"});
  std::optional<std::string> package;
  FrameworkError error;
  bool onMainThread = false;
  // Differs from the -1 that leaseCount gives without a lease, so a completion that never ran
  // cannot pass for one that found no lease.
  std::int64_t leasesDuringCompletion = -2;
  // The lambda writes to locals of the test, so the test must not end before it has run; waiting
  // for the device to close below sees to that.
  h.communicator->fetchActivePackageName("7", [&](std::optional<std::string> name, FrameworkError failure) {
    package = std::move(name);
    error = std::move(failure);
    onMainThread = h.loop.isMainThread();
    leasesDuringCompletion = leaseCount("7");
  });

  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.fetchActivePackageName(for:completionHandler:).设备:7,"
                                     "cmd:dumpsys window windows | grep -E 'mCurrentFocus|mFocusedApp'"));
  // The lease ends after the completion, so once the device is closed the values written there are
  // ready to be checked.
  ASSERT_TRUE(h.loop.runUntil([&] { return device->isClosed(); }));
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(leasesDuringCompletion, 1);
  // Package and error travel independently.
  EXPECT_EQ(package, "com.example.game");
  EXPECT_EQ(error, testing::frameworkFailure());
}

TEST_F(ForegroundPackage, AnAnswerWithoutOutputGivesNoPackageStillOnTheMainQueue) {
  readyDevice("7");
  h.framework.script("sendAdbCommandWithResult", AnswerMode::later);
  int calls = 0;
  // Starts with a value, so the nullopt expected at the end must have been written by the
  // completion.
  std::optional<std::string> package = "unset";
  h.communicator->fetchActivePackageName("7", [&](std::optional<std::string> name, FrameworkError failure) {
    ++calls;
    package = std::move(name);
    EXPECT_EQ(failure, std::nullopt);
  });

  ASSERT_TRUE(h.framework.answerPending("sendAdbCommandWithResult"));
  // Even an answer that arrives on the main thread is queued and not handed on at once, so callers
  // see the same order whichever thread the framework uses.
  EXPECT_EQ(calls, 0);
  h.loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(package, std::nullopt);
}

}  // namespace
}  // namespace kz
