/*
 * Drives a whole player window opened by the shared fixture and checks its view tree, the options
 * written at a connect, the states of the overlay and the device's callbacks. The tests reach the
 * inner parts through partsForTesting, and feed events in through the stream handler, the peer or
 * the window's own callback methods. Queued work is let run with h.loop.runUntilIdle, so checks
 * before and after that call tell immediate effects from queued ones.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::PlayerWindowFixture;

using PlayerWindowConstruction = PlayerWindowFixture;

TEST_F(PlayerWindowConstruction, TheWindowAndItsViewTreeHaveTheirMetricsAfterLayout) {
  auto window = open(7, "Phone 7");
  auto& w = *window->window();
  EXPECT_EQ(w.title(), "Phone 7");
  EXPECT_EQ(w.styleMask(), 0x200Fu);
  EXPECT_EQ(w.delegate(), window.get());
  EXPECT_EQ(w.toolbar()->identifier(), "VideoPlayerToolbar");
  EXPECT_EQ(w.toolbarStyle(), platform::ui::ToolbarStyle::unifiedCompact);
  // The width is 332.5 of video plus 40 of buttons on the right, 372.5. The height is 332.5 /
  // 0.5625, about 591.11 for a 9:16 video, plus 30 for the buttons below.
  EXPECT_NEAR(w.contentRect().size.width, 372.5, 1e-9);
  EXPECT_NEAR(w.contentRect().size.height, 332.5 / 0.5625 + 30, 1e-9);

  // The frames of the views are set by layout, so they are read after it.
  w.layoutIfNeeded();
  const auto& views = window->partsForTesting().state.views;
  const auto viewport = views.mainViewportContainer->frame();
  EXPECT_NEAR(viewport.size.width, 332.5, 1e-9);
  EXPECT_NEAR(viewport.size.height, 591.1111111, 1e-6);
  EXPECT_EQ(views.mainView->frame().size, viewport.size);
  EXPECT_EQ(views.rightButtonsContainer->frame().size.width, 40);
  EXPECT_EQ(views.bottomButtonsContainer->frame().size.height, 30);
  EXPECT_EQ(views.bottomButtonsContainer->frame().size.width, 372.5);
  // The panel starts hidden and with no width, so it takes nothing from the video: 332.5 + 40 + 0
  // is the full 372.5.
  EXPECT_EQ(views.keyMappingPanel->frame().size.width, 0);
  EXPECT_TRUE(views.keyMappingPanel->isHidden());

  const auto& content = w.contentView()->subviews();
  // ElementsAre checks the order as well as the members, and the order of subviews decides which
  // lies on top.
  EXPECT_THAT(content, ElementsAre(views.mainViewportContainer, views.rightButtonsContainer,
                                   views.bottomButtonsContainer, views.keyMappingPanel));
  // The overlay lies above the video and holds the image, the spinner and the button, in that order.
  EXPECT_THAT(views.mainViewportContainer->subviews(), ElementsAre(views.mainView, views.overlay));
  const auto& overlay = views.overlay->subviews();
  // Asserted rather than expected, because the lines below index the list.
  ASSERT_EQ(overlay.size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<platform::ui::ImageView>(overlay[0])->imageName(),
            "cloudphone_loading_background");
  EXPECT_EQ(overlay[1], views.spinner);
  EXPECT_EQ(overlay[2], views.reconnectButton);
  EXPECT_EQ(views.reconnectButton->title(), "Reconnect");
}

TEST_F(PlayerWindowConstruction, ANewWindowTakesTheActiveDeviceInstallsItsMonitorAndStartsConnecting) {
  auto first = open(7);
  first->window()->makeKeyAndOrderFront();
  h.communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  auto second = open(8);
  // The first window was made key before this, so it is the opening of the second that moves the
  // active device.
  EXPECT_EQ(active.activeDeviceID(), 8);
  ASSERT_TRUE(second->partsForTesting().idle.cloudPhoneEventMonitor().has_value());

  const auto& views = second->partsForTesting().state.views;
  // This is the connecting state: the overlay is up with a turning spinner, and the reconnect
  // button is held back until an attempt fails.
  EXPECT_FALSE(views.overlay->isHidden());
  EXPECT_TRUE(views.reconnectButton->isHidden());
  EXPECT_TRUE(views.spinner->isAnimating());
}

using PlayerWindowConnection = PlayerWindowFixture;

// Muted is the default. An absent value, other capitals or a trailing space all leave the sound
// off.
TEST_F(PlayerWindowConnection, OnlyTheExactTextOffUnmutes) {
  EXPECT_FALSE(mutedFromSetting("off"));
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("on"),
                            std::optional<std::string>("OFF"), std::optional<std::string>("off ")}) {
    EXPECT_TRUE(mutedFromSetting(value)) << value.value_or("<absent>");
  }
}

TEST_F(PlayerWindowConnection, EveryConnectWritesTheOptionsOfTheIdleMode) {
  settings[SettingsKey::cloudphoneMuted] = "off";
  auto window = open(7);
  // A copy, so it keeps the values of the first connect until it is assigned again below.
  auto options = window->partsForTesting().connection.realTimeOptions();
  EXPECT_EQ(options.videoQuality, VideoQuality::p720);
  EXPECT_EQ(options.codecFormat, CodecFormat::H265);
  // 180 goes with the idle disconnect being enabled, which is checked below; in the
  // reduced-bitrate mode the same option becomes 0.
  EXPECT_EQ(options.operationTimeout, 180);
  EXPECT_EQ(options.streamTimeout, 15);
  EXPECT_EQ(options.fps, 30);
  EXPECT_EQ(options.displaySize.width, 720);
  EXPECT_EQ(options.displaySize.height, 1280);
  EXPECT_EQ(options.connectType, DeviceConnectType::udp);
  EXPECT_FALSE(options.muted);
  EXPECT_TRUE(window->partsForTesting().idle.isCloudPhoneIdleDisconnectEnabled());

  settings[SettingsKey::reduceBitrateMode] = "true";
  settings.erase(SettingsKey::cloudphoneMuted);
  notifications.post("reduce-bitrate-mode");
  // The options are checked after a new connect, which writes them again: operationTimeout goes
  // from 180 to 0, and with the muted setting erased the sound is off again.
  window->partsForTesting().connection.connectCloudPhone();
  options = window->partsForTesting().connection.realTimeOptions();
  EXPECT_EQ(options.operationTimeout, 0);
  EXPECT_TRUE(options.muted);
}

TEST_F(PlayerWindowConnection, AReadyDevicePlaysIntoTheVideoAreaAndTheFirstFrameHidesTheOverlay) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  // The play request has run by now and put one player view into the video area.
  ASSERT_EQ(window->partsForTesting().state.views.mainView->subviews().size(), 1u);
  // The window itself is the device's event handler, compared through the base type under which it
  // is registered.
  EXPECT_EQ(h.peer.deviceEventHandlers().at("7").get(), static_cast<CloudPhoneEventProtocol*>(window.get()));

  // Called on the test's own thread, this takes effect at once, with no run of the loop before the
  // checks.
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 1);
  EXPECT_TRUE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.spinner->isAnimating());
  // Orientation 1 turns the view to 90 degrees, on its side.
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, 90);
  EXPECT_TRUE(window->partsForTesting().state.viewModel.isLandscape);
}

TEST_F(PlayerWindowConnection, ARefusedTokenStopsPlayAndStillLeavesTheReconnectOverlay) {
  auto device = testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  // Hides the overlay first, so that an overlay seen at the end can only come from the error.
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 0);
  ASSERT_EQ(window->partsForTesting().state.views.mainView->subviews().size(), 1u);

  h.peer.eventDelegate()->onError(device, platform::Error("KZClientErrorDomain", 3, "token refused"));
  h.loop.runUntilIdle();
  // Stopping the play removes the player view, but that clean-up must not take the reconnect
  // overlay away with it.
  EXPECT_TRUE(window->partsForTesting().state.views.mainView->subviews().empty());
  EXPECT_FALSE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
}

TEST_F(PlayerWindowConnection, AnUnknownDeviceEndsInTheReconnectOverlayAndReconnectConnectsAgain) {
  auto window = open(404);
  // Opening the window has already started a connect; running the loop lets it fail.
  h.loop.runUntilIdle();
  EXPECT_FALSE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.spinner->isAnimating());
  EXPECT_THAT(printed, ElementsAre("AspectRatioWindowController.callback.didEncounterError,device:404,code:-1"));

  EXPECT_FALSE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());
  window->partsForTesting().state.views.reconnectButton->performClick();
  h.loop.runUntilIdle();
  // Counts the error lines, one from the opening and one from the click, which shows that the
  // button made a second attempt.
  EXPECT_EQ(std::count_if(printed.begin(), printed.end(),
                          [](const auto& line) { return line.find("didEncounterError") != std::string::npos; }),
            2);
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  EXPECT_TRUE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());
  // After the click the window's controller is first responder, not the button, so key presses go
  // to the controller.
  EXPECT_EQ(window->window()->firstResponder(), static_cast<platform::ui::Responder*>(window.get()));
}

TEST_F(PlayerWindowConnection, AReconnectAfterAnErrorThatLeftPlayRunningPlaysAfresh) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 0);
  // Kept to compare with the view after the reconnect; a different view means a different play.
  const auto before = h.communicator->playerView("7");
  ASSERT_TRUE(before);

  // The device reports an error but its play goes on.
  window->didEncounterError("7", 5);
  ASSERT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  // The old play must still be running here, or the rest would show no more than an ordinary
  // connect.
  ASSERT_EQ(h.communicator->playerView("7"), before);

  // The reconnect has to end the running play before it asks for a new one, since a second play of
  // the same device would be refused.
  window->partsForTesting().state.views.reconnectButton->performClick();
  h.loop.runUntilIdle();
  const auto after = h.communicator->playerView("7");
  ASSERT_TRUE(after);
  EXPECT_NE(after, before) << "a new play, not the refusal of a second one";
  EXPECT_TRUE(window->partsForTesting().state.views.spinner->isAnimating());
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 0);
  EXPECT_TRUE(window->partsForTesting().state.views.overlay->isHidden());
}

TEST_F(PlayerWindowConnection, DeletingAPlayingDeviceOnThePageLeavesTheReconnectOverlay) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 0);
  // With the overlay down at this point, the one seen after the removal must come from the
  // removal.
  ASSERT_TRUE(window->partsForTesting().state.views.overlay->isHidden());

  h.communicator->removeDevice("7");
  h.loop.runUntilIdle();
  EXPECT_FALSE(h.communicator->playerView("7"));
  EXPECT_FALSE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  EXPECT_FALSE(window->partsForTesting().state.views.spinner->isAnimating());
}

TEST_F(PlayerWindowConnection, ADoubleReconnectLeavesOneLiveRequest) {
  // The device is registered but not ready, so a play request stays pending and can be read from
  // the peer.
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  auto window = open(7);
  h.loop.runUntilIdle();
  window->partsForTesting().state.views.reconnectButton->performClick();
  const auto first = h.peer.playbackRequests().at("7");
  // The second click replaces the pending request of the first instead of adding to it.
  window->partsForTesting().state.views.reconnectButton->performClick();
  const auto second = h.peer.playbackRequests().at("7");
  EXPECT_NE(first, second);
  h.loop.runUntilIdle();
  // A device that becomes ready lets pending requests play. Two player views would mean that the
  // replaced request was still alive.
  testing::addReadyDevice(h, "7");
  h.loop.runUntilIdle();
  EXPECT_LE(window->partsForTesting().state.views.mainView->subviews().size(), 1u);
}

using PlayerWindowCallbacks = PlayerWindowFixture;

TEST_F(PlayerWindowCallbacks, AFirstFrameOfAnotherDeviceIsIgnoredAndOneFromAnotherThreadHidesTheOverlayOnce) {
  auto window = open(7);
  // Device 77 is not this window's device, so the frame neither hides the overlay nor turns the
  // view.
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("77", 0);
  EXPECT_FALSE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, 0);

  // The join ensures that the call has returned, yet the overlay is still up: a call from another
  // thread is queued, and takes effect when the loop runs.
  std::thread([&] { window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 3); }).join();
  EXPECT_FALSE(window->partsForTesting().state.views.overlay->isHidden());
  h.loop.runUntilIdle();
  EXPECT_TRUE(window->partsForTesting().state.views.overlay->isHidden());
  // Orientation 3 turns the view to -90, the opposite way from orientation 1.
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, -90);
}

TEST_F(PlayerWindowCallbacks, NetworkStatusStoresTheClampedDelayAndDefersThePingRefreshDuringALiveResize) {
  auto window = open(7);
  log.logger().setLogLevel(LogLevel::verbose);  // where the reports' lines show
  // The delay is held within 0 to 999: 1500 becomes 999 and -20 becomes 0. A missing rtt and one
  // sent as text both count as 0. The last case has all four fields, for the log line checked
  // below, and leaves 40 as the current delay.
  const struct {
    nlohmann::json info;
    std::int64_t rtt;
  } cases[] = {
      {{{"rtt", 1500}}, 999}, {{{"rtt", -20}}, 0}, {nlohmann::json::object(), 0}, {{{"rtt", "40"}}, 0},
      {{{"rtt", 40}, {"fps", 30}, {"loss", 1.5}, {"netFps", 29}}, 40},
  };
  for (const auto& c : cases) {
    window->partsForTesting().events.streamHandler()->didUpdateNetworkStatus("7", c.info);
    EXPECT_EQ(window->partsForTesting().state.viewModel.currentRTT, c.rtt) << c.info.dump();
  }
  EXPECT_TRUE(log.hasLineEndingWith("视频帧率：30fps | 丢包率：1.5% | 延迟：40ms | 传输帧率：29fps"));
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "40ms");

  window->windowWillStartLiveResize(*window->window());
  // The delay of 10 does not reach the button while the live resize runs; the pending flag records
  // that a refresh is still owed.
  window->partsForTesting().events.streamHandler()->didUpdateNetworkStatus("7", {{"rtt", 10}});
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "40ms");
  EXPECT_TRUE(window->partsForTesting().sizing.pendingPingAppearanceRefresh());
}

TEST_F(PlayerWindowCallbacks, PushMessagesGoToTheSystemLog) {
  auto window = open(7);
  // An absent and an empty message are treated alike. A missing desc gets a default text, a type
  // sent as text reads as -1, and "[1]" is valid JSON but not an object, so it gets a different
  // line from text that does not parse.
  const struct {
    std::optional<std::string> message;
    std::string systemLine;
    bool warns;
  } cases[] = {
      {std::nullopt, "收到来自设备 7 的空通知", false},
      {"", "收到来自设备 7 的空通知", false},
      {R"({"type":11})", "收到设备 7 的通知 - 类型: 11, 描述: 未知通知", true},
      {R"({"type":"6","desc":"x"})", "收到设备 7 的通知 - 类型: -1, 描述: x", false},
      {"[1]", "设备 7 的通知JSON格式不正确: [1]", false},
      {"{oops", "解析设备 7 的通知失败: 内容不是有效的 JSON，原始内容: {oops", false},
  };
  for (const auto& c : cases) {
    systemLog.clear();
    // Cleared for each case, so that the warning of one case cannot count for the next.
    log.clear();
    window->didReceivePushMessage("7", c.message);
    EXPECT_THAT(systemLog, ElementsAre(c.systemLine));
    EXPECT_EQ(log.hasLineEndingWith("系统初始化中,请稍后再连"), c.warns) << c.systemLine;
  }
  // The number 6 is recognised and logs its own advice, whereas the text "6" in the table read as
  // type -1.
  window->didReceivePushMessage("7", R"({"type":6})");
  EXPECT_TRUE(log.hasLineEndingWith("重启中，请稍后重新连接设备"));
}

TEST_F(PlayerWindowCallbacks, AnActiveInputMethodReleasesHeldKeyMappingInput) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  holdKeyMappingKeys(*window, "7");
  // Without keys held at this point, the checks for their release would pass for nothing.
  ASSERT_FALSE(window->partsForTesting().keyMappingViewModel.heldKeys().pressedKeys().empty());
  DeviceKeyboardState active;
  active.imeActive = true;
  window->didUpdateKeyboardState("7", active);
  // The same report again must do no harm: the keys stay released and the flag stays set.
  window->didUpdateKeyboardState("7", active);
  EXPECT_TRUE(window->partsForTesting().state.shownDevice.isIMEInputActive);
  EXPECT_TRUE(window->partsForTesting().keyMappingViewModel.heldKeys().pressedKeys().empty());
  // Emptying the window's own record is not enough; the device has to be told of the releases too.
  EXPECT_TRUE(deviceSawKeyMappingKeysLetGo("7"));

  // A default state has the input method inactive, which clears the flag.
  window->didUpdateKeyboardState("7", DeviceKeyboardState{});
  EXPECT_FALSE(window->partsForTesting().state.shownDevice.isIMEInputActive);
}

TEST_F(PlayerWindowCallbacks, CopiedTextReplacesTheClipboardUnlessEmptyAndStreamTroubleKeepsTheOverlayAsItIs) {
  auto window = open(7);
  host.fakePasteboard().setString("before");
  window->didCopyText("7", "");
  EXPECT_EQ(host.fakePasteboard().string(), "before");
  window->didCopyText("7", "copied");
  EXPECT_EQ(host.fakePasteboard().string(), "copied");

  // Hidden by hand, so that any of the next three calls that raised the overlay would show.
  window->partsForTesting().connection.hideConnectionOverlay();
  window->partsForTesting().events.streamHandler()->didEncounterError("7", 5);
  window->partsForTesting().events.streamHandler()->didTimeout("7", DeviceTimeoutReason::stream);
  window->didLoseControl("7", TerminatedReason::occupied);
  EXPECT_TRUE(window->partsForTesting().state.views.overlay->isHidden());
  EXPECT_TRUE(log.hasLineEndingWith("AspectRatioWindowController.callback.didLoseControl,device:7,reason:occupied"));
  EXPECT_THAT(printed, ::testing::Contains("云手机出现了错误，错误码：5。"));

  // An error for another device changes nothing here.
  window->didEncounterError("8", 5);
  EXPECT_TRUE(window->partsForTesting().state.views.overlay->isHidden());
  // Code 5 left the overlay down when it came through the stream handler. Reported to the window
  // itself it brings up the reconnect button, so the route of an error decides, not its code.
  window->didEncounterError("7", 5);
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
}

}  // namespace
}  // namespace kz
