/*
 * Checks what a player window does after 180 seconds without use: by default it disconnects the
 * device, and with the reduced bit rate setting on it drops the video to the lowest quality
 * instead. Events go through the window or the application's monitors, and the clock moves only
 * when a test advances the fake loop, so the limits can be probed to the second. A changed setting
 * takes effect in an open window through two steps, a write to the settings map and then a posted
 * notification. The results are read from the window's idle state and from the calls recorded by
 * the scripted framework.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "platform/ui/key_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::ui::Event;
using platform::ui::EventType;
using std::chrono::seconds;

// A playing player window in front; time moves only through the fake loop.
class PlayerWindowIdle : public testing::PlayerWindowFixture {
 protected:
  // Device 7 is made ready before the window opens, so that running the loop is enough to get it
  // playing. The player check is an EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value. Clearing the calls at the end leaves a test with only the calls it
  // causes itself.
  std::shared_ptr<AspectRatioWindowController> openPlaying() {
    testing::addReadyDevice(h, "7");
    auto window = open(7);
    window->window()->makeKeyAndOrderFront();
    h.loop.runUntilIdle();
    EXPECT_EQ(h.peer.realTimeDevicePlayerMap().count("7"), 1u);
    h.framework.clearCalls();
    return window;
  }

  // A mouse move over the window, as the host delivers it (through the application's monitors).
  void moveMouse(const AspectRatioWindowController& window) {
    window.window()->handleMouseEvent(Event::mouse(EventType::mouseMoved, {10, 10}));
  }

  // Lists the rates requested for device 7 in call order, so a repeated request shows up as an
  // extra element and not just as the same final rate.
  std::vector<int> bitRates() {
    std::vector<int> rates;
    for (const auto& arguments : testing::callsNamed(h.framework, "7", "switchVideoQuality")) {
      rates.push_back(arguments["bitrateKbps"].get<int>());
    }
    return rates;
  }
};

TEST_F(PlayerWindowIdle, WithoutReducedBitRateAnIdleDeviceIsDisconnectedAndTypingDoesNotBringItBack) {
  auto window = openPlaying();
  holdKeyMappingKeys(*window, "7", false);
  // One second short of the limit: the device must still be connected and the held finger still
  // down. The next advance reaches exactly 180.
  h.loop.advance(seconds(179));
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_TRUE(testing::callsNamed(h.framework, "7", "touchEnd").empty());
  h.loop.advance(seconds(1));
  EXPECT_TRUE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_EQ(h.peer.realTimeDevicePlayerMap().count("7"), 0u);
  EXPECT_FALSE(window->partsForTesting().state.views.reconnectButton->isHidden());
  // The finger held on the device came up with the disconnect.
  EXPECT_FALSE(testing::callsNamed(h.framework, "7", "touchEnd").empty());

  h.framework.clearCalls();
  // Once disconnected, neither a key nor a mouse move counts as a wish to reconnect, and the typed
  // "a" must not be sent to the device as text.
  window->window()->handleKeyEvent(Event::key(EventType::keyDown, platform::ui::vk::kA, "a", "a"));
  moveMouse(*window);
  h.loop.advance(seconds(60));
  EXPECT_TRUE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_THAT(testing::callsNamed(h.framework, "7", "sendText"), IsEmpty());

  // The loop is not run after the click, so the checks see the reconnect under way: one playback
  // request and a turning spinner.
  window->partsForTesting().state.views.reconnectButton->performClick();
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_TRUE(window->partsForTesting().state.views.spinner->isAnimating());
  EXPECT_EQ(h.peer.playbackRequests().count("7"), 1u);
}

TEST_F(PlayerWindowIdle, WithReducedBitRateAnIdleDeviceDropsToTheLowestQualityUntilItsWindowIsUsed) {
  // The capitals, the leading space and the line break are deliberate: the value must still be
  // read as on.
  settings[SettingsKey::reduceBitrateMode] = " ON\n";
  auto window = openPlaying();
  auto other = open(8);
  // 150 and 30 seconds add up to the limit for device 7. If the mouse move over the other window
  // counted here, only 30 seconds would have passed since the last use.
  h.loop.advance(seconds(150));
  // Use of another window does not count for this one.
  moveMouse(*other);
  h.loop.advance(seconds(30));
  EXPECT_TRUE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_THAT(bitRates(), ElementsAre(1024));
  // Staying idle must not request the low rate again, so the list keeps its single 1024.
  h.loop.advance(seconds(60));
  EXPECT_THAT(bitRates(), ElementsAre(1024));

  // Use restores the quality within the event itself, without the loop running, and adds 3072 to
  // the list.
  moveMouse(*window);
  EXPECT_FALSE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  EXPECT_THAT(bitRates(), ElementsAre(1024, 3072));
  // The clock starts again from that use.
  h.loop.advance(seconds(179));
  EXPECT_FALSE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  // This allows up to 194 seconds since the last use instead of exactly 180, so the test does not
  // depend on where a timer tick falls.
  h.loop.advance(seconds(15));
  EXPECT_TRUE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
}

TEST_F(PlayerWindowIdle, ASwitchToAnotherDeviceWatchesTheNewDeviceForIdleAgain) {
  settings[SettingsKey::reduceBitrateMode] = "on";
  auto window = openPlaying();
  h.loop.advance(seconds(180));
  ASSERT_TRUE(window->partsForTesting().idle.isVideoQualityReducedForIdle());

  testing::addReadyDevice(h, "8");
  window->switchCloudPhone(8, "eight");
  // The reduced mark belonged to the old device. If it survived the switch, the new device would
  // count as already reduced and never be lowered.
  EXPECT_FALSE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  h.loop.runUntilIdle();
  // Drops the calls made by the switch itself, so the single quality change counted below can only
  // come from the idle period.
  h.framework.clearCalls();
  // The new device, left alone, drops to the lowest quality in its turn.
  h.loop.advance(seconds(180));
  EXPECT_TRUE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  EXPECT_EQ(testing::callsNamed(h.framework, "8", "switchVideoQuality").size(), 1u);
}

TEST_F(PlayerWindowIdle, UseOfTheWindowResetsTheClock) {
  auto window = openPlaying();
  h.loop.advance(seconds(100));
  window->window()->handleKeyEvent(Event::key(EventType::keyDown, platform::ui::vk::kA, "a", "a"));
  // 200 seconds have passed since opening but only 100 since the key press, so the device stays
  // connected.
  h.loop.advance(seconds(100));
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  // A key release alone is not use.
  window->window()->handleKeyEvent(Event::key(EventType::keyUp, platform::ui::vk::kA, "a", "a"));
  // Now 195 seconds have passed since the key press but only 95 since the release; the disconnect
  // shows that the release did not restart the clock.
  h.loop.advance(seconds(95));
  EXPECT_TRUE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
}

TEST_F(PlayerWindowIdle, EveryWindowHearsTheApplicationsKeyPressesAndCountsOnlyItsOwn) {
  auto seven = openPlaying();
  testing::addReadyDevice(h, "8");
  auto eight = open(8);
  eight->window()->makeKeyAndOrderFront();
  h.loop.runUntilIdle();
  h.loop.advance(seconds(100));
  // A key press of the window behind, as the application's monitors pass it to every window.
  Event press = Event::key(EventType::keyDown, platform::ui::vk::kA, "a", "a");
  // The window number decides whose use this is: the event names window 7 although window 8 is in
  // front.
  press.windowNumber = seven->window()->windowNumber();
  application.runLocalMonitors(press);
  // Window 7 is now 100 seconds past its last use and window 8 is 200 seconds past, so only the
  // second one is over the limit.
  h.loop.advance(seconds(100));
  EXPECT_FALSE(seven->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_TRUE(eight->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
}

TEST_F(PlayerWindowIdle, ADeviceStillConnectingIsNotMarkedReducedAndTheNextTickTriesAgain) {
  settings[SettingsKey::reduceBitrateMode] = "1";
  // No device was made ready, so the window is still connecting when the limit passes and there is
  // no playing video to lower. Marking it reduced anyway would stop a later attempt.
  auto window = open(7);
  h.loop.advance(seconds(180));
  EXPECT_FALSE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());

  testing::addReadyDevice(h, "7");
  window->partsForTesting().state.views.reconnectButton->performClick();
  h.loop.runUntilIdle();
  ASSERT_EQ(h.peer.realTimeDevicePlayerMap().count("7"), 1u);
  // The reconnect reset the clock.
  h.loop.advance(seconds(179));
  EXPECT_FALSE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
  h.loop.advance(seconds(15));
  EXPECT_TRUE(window->partsForTesting().idle.isVideoQualityReducedForIdle());
}

TEST_F(PlayerWindowIdle, AnyChangeOfTheSettingReconnectsAnIdleDisconnectedWindowAtOnce) {
  auto window = openPlaying();
  h.loop.advance(seconds(180));
  ASSERT_TRUE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());

  settings[SettingsKey::reduceBitrateMode] = "true";
  // Writing the map alone tells the window nothing; the post makes it read the setting again. The
  // loop is not run afterwards, so the reconnect must start inside this call.
  notifications.post("reduce-bitrate-mode");
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
  EXPECT_TRUE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());
  EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneIdleDisconnectEnabled());
  // With reduced bit rate on, the timeout is 0 instead of the 180 used when it is off.
  EXPECT_EQ(window->partsForTesting().connection.realTimeOptions().operationTimeout, 0);
  EXPECT_TRUE(window->partsForTesting().state.views.spinner->isAnimating());
  EXPECT_EQ(h.peer.playbackRequests().count("7"), 1u);
}

TEST_F(PlayerWindowIdle, OnlyOnTrueOrOneInAnyCaseTurnReducedBitRateOn) {
  // One window serves all the cases, so each post must replace both the idle mode and the timeout
  // left by the case before it.
  auto window = open(7);
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"on", true},    {" ON\n", true}, {"True", true}, {"1", true},  {"yes", false},
      {"off", false},  {"", false},     {"10", false},  {std::nullopt, false},
  };
  for (const auto& c : cases) {
    if (c.value) {
      settings[SettingsKey::reduceBitrateMode] = *c.value;
    } else {
      // Erasing makes the reader return nullopt, which tests an absent setting apart from the
      // empty string above.
      settings.erase(SettingsKey::reduceBitrateMode);
    }
    notifications.post("reduce-bitrate-mode");
    // Surrounding white space and case are ignored, but the whole word must match: " ON\n" gives
    // false here and a timeout of 0, while "10" gives true and 180 although it begins with "1".
    EXPECT_EQ(window->partsForTesting().idle.isCloudPhoneIdleDisconnectEnabled(), !c.on)
        << c.value.value_or("<absent>");
    EXPECT_EQ(window->partsForTesting().connection.realTimeOptions().operationTimeout, c.on ? 0 : 180)
        << c.value.value_or("<absent>");
  }
}

}  // namespace
}  // namespace kz
