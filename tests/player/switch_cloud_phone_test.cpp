/*
 * Checks what moving an open player window to another device does to playback, held keys, the
 * title and the active device.
 */
#include "support/player_window_fixture.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using SwitchCloudPhone = testing::PlayerWindowFixture;

TEST_F(SwitchCloudPhone, TheWindowStopsItsDeviceAndConnectsTheNewOne) {
  for (const char* id : {"7", "8"}) {
    testing::addReadyDevice(h, id);
  }
  auto window = open(7, "seven");
  h.loop.runUntilIdle();
  ASSERT_TRUE(h.peer.playbackRequests().contains("7"));
  holdKeyMappingKeys(*window, "7");

  // Switching to the device already shown changes nothing, not even the name: "again" is ignored
  // and the held keys are not released.
  window->switchCloudPhone(7, "again");
  EXPECT_EQ(window->partsForTesting().state.shownDevice.deviceName, "seven");
  EXPECT_TRUE(testing::callsNamed(h.framework, "7", "touchEnd").empty()) << "the same device keeps its keys held";

  window->switchCloudPhone(8, "eight");
  EXPECT_TRUE(deviceSawKeyMappingKeysLetGo("7"));
  h.loop.runUntilIdle();
  EXPECT_EQ(window->deviceID(), 8);
  EXPECT_EQ(window->window()->title(), "eight");
  EXPECT_FALSE(h.peer.playbackRequests().contains("7"));
  EXPECT_TRUE(h.peer.playbackRequests().contains("8"));
  EXPECT_TRUE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());
  EXPECT_EQ(active.activeDeviceID(), 8);
}

TEST_F(SwitchCloudPhone, ABackgroundWindowLeavesTheActiveDeviceAlone) {
  auto background = open(7);
  auto front = open(9);  // takes the active device
  // Device 9 is active by now, so the background window takes on device 8 without claiming the
  // active place. A switch in the front window, as in the test above, does move it.
  background->switchCloudPhone(8, "eight");
  EXPECT_EQ(active.activeDeviceID(), 9);
  EXPECT_EQ(background->deviceID(), 8);
}

}  // namespace
}  // namespace kz
