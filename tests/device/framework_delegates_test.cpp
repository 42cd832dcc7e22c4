/*
 * Feeds framework callbacks about device "7" to the communicator's event and stream delegates and
 * checks what comes out: the handler call, the printed line and the breadcrumb. The fixture brings
 * the device to ready and then clears what that left behind, so counts and indexes in a test begin
 * with its own first callback. Handlers are in place once play() has run; a test that leaves it
 * out sees what happens without them. Callbacks enter either through the scripted device, whose
 * stream reports go to the play delegate set on it, or directly through events() and stream().
 */
#include "support/captured_log.h"
#include "support/communicator_harness.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using testing::CommunicatorHarness;
using testing::LeaseOutcome;
using testing::ScriptedDevice;
using testing::ScriptedVideoView;

// A player window as far as the handlers go: every call as one line.
class RecordingHandler final : public CloudPhoneEventProtocol, public CloudPhoneStreamProtocol {
 public:
  // The reason is written as the enum's number, so the expected lines show which value a raw
  // framework reason was turned into.
  void didLoseControl(const std::string& id, TerminatedReason reason) override {
    add(fmt::format("didLoseControl {} {}", id, static_cast<int>(reason)));
  }
  void didAdd(const std::string& id, bool successfully) override { add(fmt::format("didAdd {} {}", id, successfully)); }
  void didEncounterError(const std::string& id, std::int64_t code) override {
    add(fmt::format("didEncounterError {} {}", id, code));
  }
  void didUpdateConnection(const std::string& id, std::int64_t state, const std::optional<std::string>& message) override {
    add(fmt::format("didUpdateConnection {} {} {}", id, state, message.value_or("<none>")));
  }
  void didUpdateScreenSize(const std::string& id, double width, double height) override {
    add(fmt::format("didUpdateScreenSize {} {} {}", id, width, height));
  }
  void didUpdateOrientation(const std::string& id, std::int64_t rotatedType) override {
    add(fmt::format("didUpdateOrientation {} {}", id, rotatedType));
  }
  // The line carries just the id; the state goes to keyboardStates, one entry for each such line
  // and in the same order.
  void didUpdateKeyboardState(const std::string& id, const DeviceKeyboardState& state) override {
    keyboardStates.push_back(state);
    add("didUpdateKeyboardState " + id);
  }
  void didCopyText(const std::string& id, const std::string& text) override { add("didCopyText " + id + " " + text); }
  void didReceivePushMessage(const std::string& id, const std::optional<std::string>& message) override {
    add("didReceivePushMessage " + id + " " + message.value_or("<none>"));
  }
  void didStreamReady(const std::string& id, std::int64_t rotation) override {
    add(fmt::format("didStreamReady {} {}", id, rotation));
  }
  void didReceiveFirstVideoFrame(const std::string& id, std::int64_t rotation) override {
    add(fmt::format("didReceiveFirstVideoFrame {} {}", id, rotation));
  }
  void didTimeout(const std::string& id, DeviceTimeoutReason reason) override {
    add(fmt::format("didTimeout {} {}", id, static_cast<int>(reason)));
  }
  void didUpdateNetworkStatus(const std::string& id, const FrameworkDictionary& info) override {
    add("didUpdateNetworkStatus " + id + " " + info.dump());
  }
  void StallDueToPoorNetwork(const std::string& id) override { add("StallDueToPoorNetwork " + id); }

  std::vector<std::string> calls;
  std::vector<DeviceKeyboardState> keyboardStates;

 private:
  void add(std::string call) { calls.push_back(std::move(call)); }
};

// The device is ready but not playing when a test starts: the creation has finished, and no
// handler or play delegate has been set by the fixture.
class FrameworkDelegates : public ::testing::Test {
 protected:
  void SetUp() override {
    h.configure();
    device = h.startCreation("7", &lease);
    device->becomeReady();
    // The work queued by becoming ready has to run before the two clears. Otherwise its lines and
    // breadcrumbs would turn up later and shift the indexes the tests use.
    h.loop.runUntilIdle();
    h.breadcrumbs.recorded.clear();
    h.printed.clear();
  }

  // The five play entries with the recording handler, and the device's play delegate, as starting play leaves them.
  void play() {
    // One object is passed as both event handler and stream handler, so the two kinds of calls
    // land in a single list in the order they arrive.
    h.peer.putPlaying("7", handler, handler, renderView);
    device->setPlayDelegate(h.peer.streamDelegate());
  }

  // Both accessors dereference what the peer returns at that moment. The last test therefore keeps
  // the delegate pointer before it destroys the communicator.
  KZDeviceDelegate& events() { return *h.peer.eventDelegate(); }
  KZDeviceRealPlayDelegate& stream() { return *h.peer.streamDelegate(); }

  CommunicatorHarness h;
  std::shared_ptr<LeaseOutcome> lease;
  std::shared_ptr<ScriptedDevice> device;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  // Source of the two frame figures that network statistics are completed with; see setFigures
  // below.
  std::shared_ptr<ScriptedVideoView> renderView = std::make_shared<ScriptedVideoView>();
};

TEST_F(FrameworkDelegates, KickOutReasonsReachTheHandlerAndTheBreadcrumbKeepsTheNumber) {
  play();
  // Of these reasons 2 keeps its number on the way to the handler, while 5, 100 and -1 arrive as
  // 0. A reason outside the known values is thus still reported and not dropped.
  for (std::int64_t reason : {2, 5, 100, -1}) {
    device->kickOut(reason);
  }
  EXPECT_THAT(handler->calls, ElementsAre("didLoseControl 7 2", "didLoseControl 7 0", "didLoseControl 7 0",
                                          "didLoseControl 7 0"));
  // The size is asserted and not just expected, because the lines below index up to 3 and would
  // read past the end of a shorter list.
  ASSERT_EQ(h.breadcrumbs.recorded.size(), 4u);
  EXPECT_EQ(h.breadcrumbs.recorded[2].data, (nlohmann::json{{"reason", 100}}));
  EXPECT_EQ(h.breadcrumbs.recorded[3].data, (nlohmann::json{{"reason", -1}}));
  EXPECT_EQ(h.breadcrumbs.recorded[0].category, "cloud_phone.event");
  EXPECT_EQ(h.breadcrumbs.recorded[0].message, "sdk.onKickout");
  EXPECT_EQ(h.breadcrumbs.recorded[0].level, 3);
  EXPECT_EQ(h.breadcrumbs.recorded[0].deviceID, "7");
  EXPECT_EQ(h.printed[0], "CloudPhoneCommunicator.eventDelegate.onKickout,device:7, reason:2");
}

TEST_F(FrameworkDelegates, ErrorsOfAPlayingDeviceReachTheHandlerWithoutEndingIt) {
  play();
  device->fail(platform::Error("KZClientErrorDomain", 7, "stream broke"));
  // A report without an error still reaches the handler, with the code -999, but adds neither a
  // printed line nor a breadcrumb. That is why two reports leave one of each.
  device->fail(std::nullopt);
  EXPECT_THAT(handler->calls, ElementsAre("didEncounterError 7 7", "didEncounterError 7 -999"));
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.eventDelegate.onError,device:7,error:7"));
  ASSERT_EQ(h.breadcrumbs.recorded.size(), 1u);
  // Errors are recorded at level 4, one above the 3 of a kick-out.
  EXPECT_EQ(h.breadcrumbs.recorded[0].level, 4);
  EXPECT_EQ(h.breadcrumbs.recorded[0].data,
            (nlohmann::json{{"error_code", 7}, {"error_domain", "KZClientErrorDomain"}}));
  // The creation is over, so the reports do not close the device.
  EXPECT_FALSE(device->isClosed());
  EXPECT_TRUE(h.peer.readyDevices().contains("7"));
}

TEST_F(FrameworkDelegates, ReadyReportReachesTheHandler) {
  play();
  // The device already became ready in SetUp, before the handler was registered. The one didAdd
  // expected here comes from this second report.
  events().onReady(device);
  EXPECT_THAT(handler->calls, ElementsAre("didAdd 7 true"));
  EXPECT_EQ(h.breadcrumbs.messages(), std::vector<std::string>{"sdk.onReady"});
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.eventDelegate.onReady,device:7");
}

TEST_F(FrameworkDelegates, ExceptionStatusLevelsAndMissingMessages) {
  play();
  // The status picks the breadcrumb level: 0 is recorded at level 2, and 5 at level 3.
  events().onExceptionStatus(device, 0, std::string("fine"));
  events().onExceptionStatus(device, 5, std::nullopt);
  stream().onRealPlayExceptionStatus(device, 5, std::nullopt);
  EXPECT_THAT(handler->calls, ElementsAre("didUpdateConnection 7 0 fine", "didUpdateConnection 7 5 <none>",
                                          "didUpdateConnection 7 5 <none>"));
  // A missing message has three forms: the handler gets an empty optional, the printed line says
  // "none", and the breadcrumb stores an empty string.
  EXPECT_EQ(h.printed[1], "CloudPhoneCommunicator.eventDelegate.onExceptionStatus,device:7, status:5, msg:none");
  EXPECT_EQ(h.printed[2], "CloudPhoneCommunicator.streamDelegate.onRealPlayExceptionStatus,device:7, status:5, msg:none");
  ASSERT_EQ(h.breadcrumbs.recorded.size(), 3u);
  EXPECT_EQ(h.breadcrumbs.recorded[0].level, 2);
  EXPECT_EQ(h.breadcrumbs.recorded[1].level, 3);
  EXPECT_EQ(h.breadcrumbs.recorded[1].data, (nlohmann::json{{"status", 5}, {"message", ""}}));
  EXPECT_EQ(h.breadcrumbs.recorded[2].category, "cloud_phone.stream");
  EXPECT_EQ(h.breadcrumbs.recorded[2].message, "sdk.onRealPlayExceptionStatus");
}

TEST_F(FrameworkDelegates, NetworkStatisticsReachOnlyALiveStreamWithTheViewsFigures) {
  device->setPlayDelegate(h.peer.streamDelegate());
  // A registered stream handler alone does not make the stream live. Without the other play
  // entries, which play() adds further down, the statistics stay away from the handler.
  h.peer.setStreamHandler("7", handler);
  testing::CapturedLog log;
  device->reportStatistics(FrameworkDictionary{{"fps", 60}});
  EXPECT_TRUE(handler->calls.empty());
  // Every second per device: not at the default level, only at VERBOSE.
  EXPECT_TRUE(log.lines().empty());
  log.logger().setLogLevel(LogLevel::verbose);
  device->reportStatistics(FrameworkDictionary{{"fps", 60}});
  EXPECT_TRUE(log.hasLineEndingWith(R"(CloudPhoneCommunicator.streamDelegate.onRealPlayNetStat,device:7,stat:{"fps":60})"));
  // One line for two reports: the one made before the level was raised was dropped, not kept for
  // later.
  EXPECT_EQ(log.linesContaining("[VERBOSE][VIDEO]").size(), 1u);

  play();
  // The view's figures 25 and 24 come out as "fps" and "netFps". The framework's own fps of 60 is
  // overwritten with 25, while loss and rtt pass through unchanged.
  renderView->setFigures(25, 24);
  device->reportStatistics(FrameworkDictionary{{"fps", 60}, {"loss", 0.5}, {"rtt", 40}});
  // A report without a dictionary still produces a handler call, holding just the view's two
  // figures.
  device->reportStatistics(std::nullopt);
  EXPECT_THAT(handler->calls,
              ElementsAre(R"(didUpdateNetworkStatus 7 {"fps":25,"loss":0.5,"netFps":24,"rtt":40})",
                          R"(didUpdateNetworkStatus 7 {"fps":25,"netFps":24})"));
  EXPECT_TRUE(h.breadcrumbs.recorded.empty());
}

TEST_F(FrameworkDelegates, StreamCallbacksReachTheStreamHandler) {
  play();
  // The rotation is read from the device when the stream reports ready: rotation90 gives 1, both
  // in the handler call and in the breadcrumb.
  device->setRotation(KZRotationObc::rotation90);
  stream().onRealPlayReady(device);
  stream().onRealPlayStreamTimeout(device);
  stream().onRealPlayNoOpTimeout(device);
  stream().onRealPlayError(device, platform::Error("KZClientErrorDomain", 9));
  // As with event errors, a missing error reaches the handler as -999 and leaves no breadcrumb.
  // Six callbacks therefore give six handler calls but five breadcrumbs.
  stream().onRealPlayError(device, std::nullopt);
  stream().onRealPlayNetworkStuck(device);
  EXPECT_THAT(handler->calls, ElementsAre("didStreamReady 7 1", "didTimeout 7 0", "didTimeout 7 1",
                                          "didEncounterError 7 9", "didEncounterError 7 -999",
                                          "StallDueToPoorNetwork 7"));
  EXPECT_THAT(h.breadcrumbs.messages(),
              ElementsAre("sdk.onRealPlayReady", "sdk.onRealPlayStreamTimeout", "sdk.onRealPlayNoOpTimeout",
                          "sdk.onRealPlayError", "sdk.onRealPlayNetworkStuck"));
  EXPECT_EQ(h.breadcrumbs.recorded[0].data, (nlohmann::json{{"rotation", 1}}));
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.streamDelegate.onRealPlayNetworkStuck, device:7");
  // Stream errors neither end a creation nor count as authentication failures.
  stream().onRealPlayError(device, platform::Error("KZClientErrorDomain", 3));
  EXPECT_FALSE(device->isClosed());
}

TEST_F(FrameworkDelegates, CallbacksWithoutDeviceOrValues) {
  play();
  // With no device the line ends in an empty id, the breadcrumb has no device ID, and the rotation
  // falls back to 0. No handler can be looked up, so the expected calls further down begin with
  // the screen size.
  stream().onRealPlayReady(nullptr);
  EXPECT_EQ(h.breadcrumbs.recorded.back().data, (nlohmann::json{{"rotation", 0}}));
  EXPECT_EQ(h.breadcrumbs.recorded.back().deviceID, std::nullopt);
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.streamDelegate.onRealPlayReady,device:");

  // A missing size is printed as "nil" and goes no further: there is no handler call and no
  // breadcrumb, so recorded[1] below belongs to the report of 1080 by 1920.
  events().onScreenSize(device, std::nullopt);
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.eventDelegate.onScreenSize,device:7,size:nil");
  events().onScreenSize(device, KZSizeObc{1080, 1920});
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.eventDelegate.onScreenSize,device:7,size:{1080, 1920}");
  events().onRotation(device, KZRotationObc::rotation270);
  // Unlike a missing size, a missing input-method dictionary is passed on, as a
  // default-constructed keyboard state. A missing push message is passed on too, as an empty
  // optional.
  events().onIMEStatus(device, std::nullopt);
  events().onPushMsg(device, std::nullopt);
  events().onPushMsg(device, std::string(R"({"k":1})"));
  EXPECT_THAT(handler->calls, ElementsAre("didUpdateScreenSize 7 1080 1920", "didUpdateOrientation 7 3",
                                          "didUpdateKeyboardState 7", "didReceivePushMessage 7 <none>",
                                          R"(didReceivePushMessage 7 {"k":1})"));
  EXPECT_EQ(handler->keyboardStates.front(), DeviceKeyboardState{});
  EXPECT_EQ(h.printed.back(), R"(CloudPhoneCommunicator.eventDelegate.onPushMsg,device:7,msg:{"k":1})");
  // Input-method and push-message callbacks leave no breadcrumbs; size and rotation do.
  EXPECT_THAT(h.breadcrumbs.messages(), ElementsAre("sdk.onRealPlayReady", "sdk.onScreenSize", "sdk.onRotation"));
  EXPECT_EQ(h.breadcrumbs.recorded[1].data, (nlohmann::json{{"width", 1080}, {"height", 1920}}));
}

// The framework's texts need not be UTF-8: a broken sequence prints as U+FFFD and never ends the process.
TEST_F(FrameworkDelegates, ReportsWithBrokenTextArePrinted) {
  device->setPlayDelegate(h.peer.streamDelegate());
  // The two bytes are the start of a three-byte sequence whose last byte is absent. They are
  // replaced together, so one U+FFFD is expected and not two.
  events().onIMEStatus(device, FrameworkDictionary{{"desc", "\xe4\xb8"}});
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.eventDelegate.onIMEStatus,device:7,ime:{\"desc\":\"\xef\xbf\xbd\"}");
  testing::CapturedLog log;
  log.logger().setLogLevel(LogLevel::verbose);
  // Here the broken lead byte comes after good text: "w" is kept and the byte behind it is
  // replaced. The log takes this line at VERBOSE, hence the level set above.
  device->reportStatistics(FrameworkDictionary{{"net", "w\xc3"}});
  EXPECT_TRUE(log.hasLineEndingWith(
      "CloudPhoneCommunicator.streamDelegate.onRealPlayNetStat,device:7,stat:{\"net\":\"w\xef\xbf\xbd\"}"));
}

TEST_F(FrameworkDelegates, ClipboardTextIsPrintedOnlyByItsLength) {
  play();
  // The text has 16 bytes, and that number is what gets printed; the handler receives the text in
  // full. Missing text prints "noText" and makes no handler call.
  events().onClipData(device, std::string("secret code 1234"));
  events().onClipData(device, std::nullopt);
  EXPECT_EQ(h.printed[0], "CloudPhoneCommunicator.eventDelegate.onClipData,device:7,text:<16 bytes>");
  EXPECT_EQ(h.printed[1], "CloudPhoneCommunicator.eventDelegate.onClipData,device:7,text:noText");
  EXPECT_THAT(handler->calls, ElementsAre("didCopyText 7 secret code 1234"));
  EXPECT_TRUE(h.breadcrumbs.recorded.empty());
}

TEST_F(FrameworkDelegates, WithoutHandlersOrCommunicatorTheLinesAndBreadcrumbsStay) {
  // play() was not called, so there is no handler to tell, yet the kick-out leaves its line and
  // its breadcrumb.
  device->kickOut(1);
  EXPECT_EQ(h.printed.size(), 1u);
  EXPECT_EQ(h.breadcrumbs.recorded.size(), 1u);

  // Taken while the communicator exists, so that the delegate can still be called after the reset.
  auto eventDelegate = h.peer.eventDelegate();
  h.communicator.reset();
  eventDelegate->onError(device, platform::Error("KZClientErrorDomain", 3));
  eventDelegate->onReady(device);
  // One line from the kick-out and one each from the error and the ready report, which arrive
  // after the communicator has gone.
  EXPECT_EQ(h.printed.size(), 3u);
  EXPECT_THAT(h.breadcrumbs.messages(), ElementsAre("sdk.onKickout", "sdk.onError", "sdk.onReady"));
  EXPECT_FALSE(device->isClosed());
}

}  // namespace
}  // namespace kz
