/*
 * Tests the connection on its own, with bare views and hooks standing in for the rest of the
 * player window. A connect reads the settings, the shown device and the hooks, writes the
 * real-time options, raises the overlay and requests play. The part of this that is queued shows
 * once the loop has run.
 */
#include "player_part_fixture.h"

#include "player/cloud_phone_connection.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

class CloudPhoneConnectionTest : public testing::PlayerPartFixture {
 protected:
  CloudPhoneConnectionTest() {
    views.mainView = std::make_shared<platform::ui::View>();
    views.overlay = std::make_shared<platform::ui::View>();
    views.spinner = platform::ui::ProgressIndicator::makeSpinner();
    views.reconnectButton = platform::ui::Button::make("Reconnect", nullptr);
  }

  // The hooks capture the fixture and read its fields when called, so a test can change
  // idleDisconnectEnabled between connects. The connection must not outlive the fixture.
  std::unique_ptr<CloudPhoneConnection> makeConnection() {
    return std::make_unique<CloudPhoneConnection>(CloudPhoneConnection::Collaborators{
        .shownDevice = shownDevice,
        .views = views,
        .device = device,
        .readSetting = readSetting(),
        .lifetime = lifetime(),
        .hooks = {.isCloudPhoneIdleDisconnectEnabled = [this] { return idleDisconnectEnabled; },
                  .eventHandler = [this] { return handler; },
                  .streamHandler = [this] { return handler; },
                  .keepKeyMappingOverlayAbovePlayer = [this] { ++overlayRaises; }}});
  }
  // What the overlay shows: whether it is up, the reconnect button is up, the spinner turns.
  std::tuple<bool, bool, bool> overlay() const {
    return {!views.overlay->isHidden(), !views.reconnectButton->isHidden(), views.spinner->isAnimating()};
  }

  bool idleDisconnectEnabled = false;
  int overlayRaises = 0;
  std::shared_ptr<testing::PlayHandler> handler = std::make_shared<testing::PlayHandler>();
};

TEST_F(CloudPhoneConnectionTest, OnlyTheExactTextOffUnmutes) {
  EXPECT_TRUE(mutedFromSetting(std::nullopt));
  EXPECT_TRUE(mutedFromSetting("OFF"));
  EXPECT_TRUE(mutedFromSetting(" off"));
  EXPECT_TRUE(mutedFromSetting("on"));
  EXPECT_FALSE(mutedFromSetting("off"));
}

TEST_F(CloudPhoneConnectionTest, AConnectTakesTheChosenQualityTheMutedSettingAndTheIdleTimeout) {
  const struct {
    std::optional<std::string> muted;
    bool idle;
    VideoQuality quality;
    std::int64_t operationTimeout;
  } cases[] = {
      {std::nullopt, true, VideoQuality::p720, 180},
      {"off", false, VideoQuality::p1080, 0},
  };
  for (const auto& c : cases) {
    // Settings last from one case to the next, so the case with no muted value has to come before
    // the one that stores "off".
    if (c.muted) {
      settings[SettingsKey::cloudphoneMuted] = *c.muted;
    }
    idleDisconnectEnabled = c.idle;
    shownDevice.selectedVideoQuality = c.quality;
    auto connection = makeConnection();
    connection->connectCloudPhone();
    const auto& options = connection->realTimeOptions();
    // This holds because "off" is the only value in the table; another stored text would leave the
    // sound muted.
    EXPECT_EQ(options.muted, !c.muted.has_value());
    EXPECT_EQ(options.videoQuality, c.quality);
    EXPECT_EQ(options.operationTimeout, c.operationTimeout);
    EXPECT_EQ(options.codecFormat, CodecFormat::H265);
    EXPECT_EQ(options.connectType, DeviceConnectType::udp);
  }
}

TEST_F(CloudPhoneConnectionTest, AConnectRequestsPlayAndShowsTheSpinnerUntilTheFirstFrame) {
  testing::addReadyDevice(h, "7");
  auto connection = makeConnection();
  connection->connectCloudPhone();
  // Checked before the loop runs: the overlay and its spinner go up within the call itself.
  EXPECT_EQ(overlay(), std::make_tuple(true, false, true));
  EXPECT_EQ(overlayRaises, 1) << "the markers stay above the new player view";
  h.loop.runUntilIdle();
  // Counted after the loop has run, and exactly once, so one connect must not start play twice.
  EXPECT_EQ(testing::callsNamed(h.framework, "7", "startRealPlay").size(), 1u);
  // The keyboard goes external and the disk is asked for, as at every connect.
  EXPECT_FALSE(testing::callsNamed(h.framework, "7", "switchIme").empty());
  EXPECT_EQ(testing::callsNamed(h.framework, "7", "queryDiskDetail").size(), 1u);

  connection->showReconnectOverlay();
  EXPECT_EQ(overlay(), std::make_tuple(true, true, false));
  // Hiding puts the reconnect button away with the overlay, so the next connect does not start
  // with it showing.
  connection->hideConnectionOverlay();
  EXPECT_EQ(overlay(), std::make_tuple(false, false, false));
}

}  // namespace
}  // namespace kz
