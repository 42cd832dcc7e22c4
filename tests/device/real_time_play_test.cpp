/*
 * Follows real-time play from the start request to the stop: the player view in its container, the
 * delegates on the device, the handlers, and the path of touches. A start takes a lease and notes
 * a playback request; once the device is ready, play begins if the request and the container are
 * still there. From then on playing keeps the device, and stopping removes the play entries and
 * closes it when nothing else holds it. Connecting runs on the harness's loop, so tests turn the
 * loop between steps and advance its clock to reach a timeout.
 */
#include "support/play_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::seconds;
using platform::ui::MouseEvent;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using testing::addReadyDevice;
using testing::CommunicatorHarness;
using testing::PlayHandler;
using testing::ScriptedDevice;
using testing::ScriptedVideoView;

class RealTimePlay : public ::testing::Test {
 protected:
  void SetUp() override { h.configure(); }

  void start(const std::string& deviceID, const std::shared_ptr<View>& into, DeviceRealTimeOptions options = {}) {
    // The same handler serves device events and stream events, so its call list covers both.
    h.communicator->startRealTimePlay(deviceID, options, handler, handler, into);
    // The lease the start took ends on the next turn.
    h.loop.runUntilIdle();
  }

  std::int64_t leaseCount(const std::string& deviceID) {
    return h.peer.leaseCount(deviceID, 0);
  }

  CommunicatorHarness h;
  std::shared_ptr<PlayHandler> handler = std::make_shared<PlayHandler>();
  std::shared_ptr<View> container = std::make_shared<View>(Rect::make(0, 0, 300, 400));
};

TEST_F(RealTimePlay, AReadyDevicePlaysIntoThePinnedPlayerAndStopsCleanly) {
  auto device = addReadyDevice(h, "7");
  start("7", container);

  ASSERT_EQ(container->subviews().size(), 1u);
  auto player = std::dynamic_pointer_cast<CloudPhonePlayerView>(container->subviews()[0]);
  ASSERT_NE(player, nullptr);
  // "101" is the tag by which the landscape and rotation calls later find the player among a
  // container's subviews.
  EXPECT_EQ(player->identifier(), "101");
  EXPECT_EQ(player->uuid(), "7");
  EXPECT_TRUE(player->widthConstraint()->isActive());
  // The player is sized by its own constraints. If the autoresizing mask were translated too, it
  // would add constraints that conflict with them.
  EXPECT_FALSE(player->translatesAutoresizingMaskIntoConstraints());
  // The touch view holds its delegate weakly, so the entry in touchEventForwarders is what keeps
  // the forwarder available while the device plays.
  EXPECT_EQ(player->touchView()->delegate().lock(), h.peer.touchEventForwarders().at("7"));
  EXPECT_EQ(h.communicator->playerView("7"), player);
  EXPECT_EQ(h.communicator->realTimeDevice("7"), device);
  EXPECT_THAT(h.communicator->realTimeDeviceIDs(), ElementsAre("7"));
  EXPECT_FALSE(h.communicator->isNotPlaying("7"));
  // Both delegates are set before startRealPlay, so a callback made during the start already has a
  // receiver.
  EXPECT_THAT(h.framework.callNames("7"),
              ElementsAre("setAudioDelegate", "setPlayDelegate", "startRealPlay", "switchIme"));
  EXPECT_EQ(device->playDelegate(), h.peer.streamDelegate());
  EXPECT_EQ(testing::callsNamed(h.framework, "7", "switchIme")[0], (nlohmann::json{{"type", 0}, {"customIme", nullptr}}));
  ASSERT_EQ(h.linesContaining("CloudPhoneCommunicator.startRealTimePlay,设备:7,options:").size(), 1u);
  EXPECT_THAT(h.breadcrumbs.messages(), ElementsAre("sdk.startRealTimePlay"));

  // The mouse on the player's touch view reaches the device.
  container->layoutSubtreeIfNeeded();
  player->touchView()->mouseDown(MouseEvent{Point{150, 100}});
  player->touchView()->mouseUp(MouseEvent{Point{150, 100}});
  EXPECT_THAT(h.framework.callNames("7"), ::testing::IsSupersetOf({"touchBegin", "touchMove", "touchEnd"}));
  // Positions are scaled to 0..1 and y is flipped, as the view counts from the bottom and the
  // device from the top. In the 300 by 400 container, (150, 100) gives x = 150/300 = 0.5 and y = 1
  // - 100/400 = 0.75.
  EXPECT_EQ(testing::callsNamed(h.framework, "7", "touchMove")[0]["touches"][0],
            (nlohmann::json{{"index", 0}, {"x", 0.5}, {"y", 0.75}}));

  h.framework.clearCalls();
  h.breadcrumbs.recorded.clear();
  h.communicator->stopRealTimePlay("7");
  // The play delegate is changed after stopRealPlay, so it is still in place while the stream
  // stops. The close follows because no lease or group holds the device.
  EXPECT_THAT(h.framework.callNames("7"), ElementsAre("setAudioDelegate", "stopRealPlay", "setPlayDelegate", "close"));
  EXPECT_TRUE(container->subviews().empty());
  EXPECT_TRUE(h.communicator->isNotPlaying("7"));
  EXPECT_TRUE(h.peer.realTimeDevices().empty());
  EXPECT_TRUE(h.peer.touchEventForwarders().empty());
  EXPECT_TRUE(h.peer.deviceEventHandlers().empty());
  EXPECT_TRUE(h.peer.streamEventHandlers().empty());
  EXPECT_TRUE(h.peer.playbackRequests().empty());
  // Stopping ends the play and the connection but not the registration, so the device can be
  // started again.
  EXPECT_TRUE(h.communicator->isRegistered("7"));

  // The forwarder went with the play entry: simulated touches are refused.
  h.printed.clear();
  h.communicator->simulateTap("7", Point{1, 1});
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.simulateTap(onDevice:at:)设备7渲染代理不存在"));
}

TEST_F(RealTimePlay, AForwarderThatOutlivesTheCommunicatorDropsItsReports) {
  addReadyDevice(h, "7");
  start("7", container);
  auto forwarder = h.peer.touchEventForwarders().at("7");
  h.framework.clearCalls();
  // Destroys the communicator, while the test's own pointer keeps the forwarder alive. Its touches
  // now have nowhere to go and must not reach the device.
  h.communicator.reset();
  h.loop.runUntilIdle();
  forwarder->touchBegin();
  forwarder->touchEnd();
  EXPECT_EQ(h.framework.countCalls("touchBegin"), 0u);
  EXPECT_EQ(h.framework.countCalls("touchEnd"), 0u);
}

TEST_F(RealTimePlay, AMutedStartSetsNoAudioDelegate) {
  auto device = addReadyDevice(h, "7");
  DeviceRealTimeOptions options;
  options.muted = true;
  start("7", container, options);
  // The list equals that of an unmuted start without its first entry: the audio delegate is not
  // set at all, not even to null.
  EXPECT_THAT(h.framework.callNames("7"), ElementsAre("setPlayDelegate", "startRealPlay", "switchIme"));
  EXPECT_EQ(device->audioDelegate(), nullptr);
}

TEST_F(RealTimePlay, ADeviceThatIsNotConnectedPlaysOnceThePumpHasMadeItReady) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  start("7", container);
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  ASSERT_NE(device, nullptr);
  // The device exists but is still connecting, and the container stays empty until it is ready.
  EXPECT_TRUE(container->subviews().empty());
  device->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_FALSE(h.communicator->isNotPlaying("7"));
  EXPECT_EQ(container->subviews().size(), 1u);
  // The lease has ended; playing keeps the device.
  EXPECT_EQ(leaseCount("7"), 0);
  EXPECT_FALSE(device->isClosed());
}

TEST_F(RealTimePlay, OnlyTheLatestRequestPlaysAndAStopCancelsAPendingOne) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  auto first = std::make_shared<View>(Rect::make(0, 0, 10, 10));
  start("7", first);
  // The second start replaces the request of the first while the device connects. When the device
  // is ready the player goes into the later container, and the replaced request is dropped without
  // a word to the handler.
  start("7", container);
  h.loop.runUntilIdle();
  h.framework.device("7")->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(container->subviews().size(), 1u);
  EXPECT_TRUE(handler->calls.empty());

  // A stop while the device still connects: the continuation finds no request, and the idle device goes.
  h.communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  auto other = std::make_shared<View>();
  start("8", other);
  h.loop.runUntilIdle();
  auto device = h.framework.device("8");
  h.communicator->stopRealTimePlay("8");
  // The ready report comes after the stop, the order in which a start could wrongly go ahead if
  // the request were not looked up again.
  device->becomeReady();
  h.loop.advance(seconds(1));
  EXPECT_TRUE(other->subviews().empty());
  EXPECT_TRUE(device->isClosed());
}

TEST_F(RealTimePlay, FailuresReachTheHandlerWithTheErrorCode) {
  // Each failure reaches the handler with its own code, -1 for an unregistered device and 408 for
  // the timeout after 30 seconds, and removes the playback request.
  start("404", container);  // not registered
  h.loop.runUntilIdle();
  EXPECT_THAT(handler->calls, ElementsAre("didEncounterError 404 -1"));
  EXPECT_FALSE(h.peer.playbackRequests().contains("404"));

  // The connection times out.
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  start("7", container);
  h.loop.runUntilIdle();
  h.loop.advance(seconds(30));
  EXPECT_THAT(handler->calls, ElementsAre("didEncounterError 404 -1", "didEncounterError 7 408"));
  EXPECT_FALSE(h.peer.playbackRequests().contains("7"));
  EXPECT_TRUE(container->subviews().empty());
}

TEST_F(RealTimePlay, ASignOutWhileTheDeviceConnectsEndsTheRequestWithoutAHandlerCall) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  start("7", container);
  // start() turned the loop, so the pump has already made the device and the sign-out below falls
  // in the middle of connecting.
  ASSERT_NE(h.framework.device("7"), nullptr);
  // This is the communicator's own reset(), called through the arrow, which leaves the object
  // alive. The dot form in an earlier test destroys it.
  h.communicator->reset();
  h.loop.runUntilIdle();
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_TRUE(h.peer.playbackRequests().empty());
  EXPECT_TRUE(container->subviews().empty());
}

TEST_F(RealTimePlay, AContainerThatWentAwayGetsNothing) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  auto gone = std::make_shared<View>();
  start("7", gone);
  // This drops the only strong reference the test holds. The pending start does not keep the
  // container alive, so it finds none when the device is ready.
  gone.reset();
  h.loop.runUntilIdle();
  h.framework.device("7")->becomeReady();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.communicator->isNotPlaying("7"));
  EXPECT_TRUE(handler->calls.empty());
  // Play does not begin and the handler is not told, yet the request stays noted, unlike after a
  // failure or a sign-out.
  EXPECT_TRUE(h.peer.playbackRequests().contains("7"));
}

TEST_F(RealTimePlay, ASecondStartKeepsTheRunningPlayAndItsHandlers) {
  addReadyDevice(h, "7");
  start("7", container);
  auto player = h.communicator->playerView("7");
  auto otherHandler = std::make_shared<PlayHandler>();
  auto otherContainer = std::make_shared<View>();
  // Called without the loop turn of start(): the existing player is found at once and nothing is
  // left to wait for. The new handler and container are not taken over.
  h.communicator->startRealTimePlay("7", {}, otherHandler, otherHandler, otherContainer);
  EXPECT_EQ(h.communicator->playerView("7"), player);
  EXPECT_EQ(h.peer.deviceEventHandlers().at("7"), handler);
  EXPECT_TRUE(otherContainer->subviews().empty());
  EXPECT_EQ(h.linesContaining("设备渲染代理已存在。").size(), 1u);
  EXPECT_EQ(h.breadcrumbs.messages().back(), "sdk.startRealTimePlay.player_exists");
}

TEST_F(RealTimePlay, StartingADeviceThatIsNotConnectedRegistersNothing) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  // This entry point expects a connected device and does not wait for one. It gives up before it
  // registers anything, leaving a printed line and a warning breadcrumb but no handler call.
  h.communicator->startReadyDevice("7", {}, handler, handler, container);
  EXPECT_THAT(h.printed, ::testing::Contains("CloudPhoneCommunicator.startReadyDevice(deviceID:options:"
                                             "deviceEventHandler:streamEventHandler:containerView:)设备7尚未没添加"));
  EXPECT_THAT(h.breadcrumbs.messages(), ElementsAre("sdk.startRealTimePlay.device_missing"));
  EXPECT_EQ(h.breadcrumbs.recorded.back().level, BreadcrumbRecorder::kWarningLevel);
  EXPECT_TRUE(container->subviews().empty());
  EXPECT_TRUE(h.peer.deviceEventHandlers().empty());
  EXPECT_TRUE(h.peer.touchEventForwarders().empty());
  EXPECT_TRUE(handler->calls.empty());
}

TEST_F(RealTimePlay, OptionsTheFrameworkCannotTakeRegisterNothing) {
  addReadyDevice(h, "7");
  DeviceRealTimeOptions options;
  // 2 to the power of 40 is 1,099,511,627,776, far more than a 32-bit integer holds. The options
  // are refused before startRealPlay, and the handler gets -1.
  options.fps = std::int64_t{1} << 40;
  start("7", container, options);
  EXPECT_TRUE(h.communicator->isNotPlaying("7"));
  EXPECT_TRUE(container->subviews().empty());
  EXPECT_TRUE(h.peer.deviceEventHandlers().empty());
  EXPECT_THAT(handler->calls, ElementsAre("didEncounterError 7 -1"));
  EXPECT_EQ(h.framework.countCalls("startRealPlay"), 0u);
}

TEST_F(RealTimePlay, TheFirstFrameNamesTheDeviceByItsFrameworkIDElseByThePlayer) {
  struct Case {
    std::string frameworkID;
    std::string expected;
  };
  // A framework ID that is set is used as it stands; an empty one falls back to the player's "7".
  // Each round ends with a stop, which closes the device, so the next one adds a new device.
  for (const auto& c : {Case{"dev-7", "dev-7"}, Case{"", "7"}}) {
    auto device = addReadyDevice(h, "7");
    device->setConfig(KZDeviceConfig{c.frameworkID, 0});
    device->setRotation(KZRotationObc::rotation270);
    handler->calls.clear();
    start("7", container);
    auto video = std::dynamic_pointer_cast<ScriptedVideoView>(h.communicator->playerView("7")->renderView());
    ASSERT_NE(video, nullptr);
    // The view reports outside the loop, and the handler call is queued. It therefore shows up
    // after the loop has run, with 3 for rotation270.
    video->reportFirstFrame();
    EXPECT_TRUE(handler->calls.empty()) << "told on the main queue";
    h.loop.runUntilIdle();
    EXPECT_THAT(handler->calls, ElementsAre("didReceiveFirstVideoFrame " + c.expected + " 3"));
    EXPECT_EQ(h.linesContaining("onFirstVideoFrameReceived,device:" + c.expected + ")").size(), 1u);
    h.communicator->stopRealTimePlay("7");
    h.printed.clear();
  }
}

TEST_F(RealTimePlay, RotationGoesToTheFirstTaggedSubviewOnly) {
  addReadyDevice(h, "7");
  start("7", container);
  auto player = h.communicator->playerView("7");
  h.communicator->setPlayerLandscape(true, *container);
  EXPECT_TRUE(player->isLandscape());
  h.communicator->rotatePlayer(*container, 180);
  EXPECT_EQ(player->currentRotationDegrees(), 180);

  // A plain view tagged "101" in front of the player stops the search.
  auto decoy = std::make_shared<View>();
  decoy->setIdentifier("101");
  // Placed below with no sibling named, the view goes under the player and comes first in the
  // subview list, so the search meets it before the player.
  container->addSubview(decoy, View::Ordering::below, nullptr);
  h.communicator->setPlayerLandscape(true, *container);
  // The search ends at the first view with the tag even though that view is no player, so the real
  // player behind it keeps its 180 degrees.
  EXPECT_EQ(player->currentRotationDegrees(), 180);
}

TEST_F(RealTimePlay, SimulatedTouchesTravelToTheDeviceAsCompleteLists) {
  auto device = addReadyDevice(h, "7");
  start("7", container);
  container->layoutSubtreeIfNeeded();
  // The first finger down sends touchBegin and touchMove. The second finger and the move send one
  // touchMove each, and the cancel sends touchEnd. The later lift finds no held finger and sends
  // nothing, and the tap adds a begin, a move and an end.
  h.communicator->simulateTouchDown("7", Point{0, 400}, 1);
  h.communicator->simulateTouchDown("7", Point{300, 0}, 2);
  h.communicator->simulateTouchMove("7", Point{150, 200}, 1);
  h.communicator->cancelSimulatedTouches("7");
  h.communicator->simulateTouchUp("7", Point{0, 0}, 1);  // no longer held: nothing
  h.communicator->simulateTap("7", Point{150, 200});
  EXPECT_THAT(h.framework.callNames("7"),
              ::testing::ElementsAreArray({"setAudioDelegate", "setPlayDelegate", "startRealPlay", "switchIme",
                                           "touchBegin", "touchMove", "touchMove", "touchMove", "touchEnd",
                                           "touchBegin", "touchMove", "touchEnd"}));
  const auto moves = testing::callsNamed(h.framework, "7", "touchMove");
  // The list after the second finger went down names both fingers, although the first had not
  // moved. Its (0, 400) gives x = 0 and y = 1 - 400/400 = 0; the second's (300, 0) gives x = 1 and
  // y = 1.
  EXPECT_EQ(moves[1]["touches"], (nlohmann::json{{{"index", 1}, {"x", 0.0}, {"y", 0.0}},
                                                 {{"index", 2}, {"x", 1.0}, {"y", 1.0}}}));
}

}  // namespace
}  // namespace kz
