/*
 * Drives a CloudPhoneIdleMonitor by hand: time passes when a test advances the simulated loop, and
 * use of a window is a mouse event passed in with that window's number. The monitor's effects show
 * in two shared places, the real-time options it writes the timeout to and a step list its hooks
 * append to. Refreshing the settings comes before any wait, because it puts the 180-second timeout
 * in force.
 */
#include "player_part_fixture.h"

#include "player/cloud_phone_idle_monitor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kz {
namespace {

using std::chrono::seconds;

class CloudPhoneIdleMonitorTest : public testing::PlayerPartFixture {
 protected:
  // The hooks refer back to the fixture, so the monitor has to be gone before the fixture is; the
  // tests keep it as a local.
  std::unique_ptr<CloudPhoneIdleMonitor> makeMonitor() {
    return std::make_unique<CloudPhoneIdleMonitor>(CloudPhoneIdleMonitor::Collaborators{
        .window = *window,
        .shownDevice = shownDevice,
        .device = device,
        .mainQueue = h.loop,
        .readSetting = readSetting(),
        .application = &application,
        .lifetime = lifetime(),
        .hooks = {.realTimeOptions = [this]() -> DeviceRealTimeOptions& { return options; },
                  .reconnectCloudPhone = [this] { steps.push_back("reconnect"); },
                  .showReconnectOverlay = [this] { steps.push_back("reconnect overlay"); },
                  .releaseKeyMappingInput = [this] { steps.push_back("release keys"); },
                  .handleKeyMappingMouseEvent = [](const platform::ui::Event&) { return false; }}});
  }
  // The factory takes no window number, so it is set afterwards; the monitor compares it with its
  // own window's.
  platform::ui::Event eventIn(int windowNumber) {
    auto event = platform::ui::Event::mouse(platform::ui::EventType::mouseMoved, {10, 10});
    event.windowNumber = windowNumber;
    return event;
  }

  DeviceRealTimeOptions options;
  std::vector<std::string> steps;
};

TEST_F(CloudPhoneIdleMonitorTest, ThreeMinutesWithoutUseOfItsOwnWindowDisconnectTheDeviceOnce) {
  auto monitor = makeMonitor();
  monitor->refreshCloudPhoneIdleSettings();
  EXPECT_TRUE(monitor->isCloudPhoneIdleDisconnectEnabled());
  EXPECT_EQ(options.operationTimeout, 180);

  h.loop.advance(seconds(100));
  // Use of another window says nothing about this device; use of its own restarts the clock.
  monitor->noteCloudPhoneInteraction(eventIn(window->windowNumber() + 1));
  // Now 190 seconds without own use, past 180. Had the other window's event restarted the clock,
  // it would stand at 90.
  h.loop.advance(seconds(90));
  EXPECT_TRUE(monitor->isCloudPhoneDisconnectedForIdle());
  EXPECT_EQ(steps, (std::vector<std::string>{"release keys", "reconnect overlay"}));

  steps.clear();
  monitor->noteCloudPhoneInteraction(eventIn(window->windowNumber()));
  // More than two full timeouts, so a clock restarted by the event would have shown a second
  // disconnect.
  h.loop.advance(seconds(400));
  EXPECT_TRUE(steps.empty()) << "only a reconnect brings a disconnected device back";
}

TEST_F(CloudPhoneIdleMonitorTest, UseOfItsOwnWindowKeepsTheDeviceConnected) {
  auto monitor = makeMonitor();
  monitor->refreshCloudPhoneIdleSettings();
  // Ten minutes pass in all, but no gap between two uses exceeds 60 seconds.
  for (int minute = 0; minute < 10; ++minute) {
    h.loop.advance(seconds(60));
    monitor->noteCloudPhoneInteraction(eventIn(window->windowNumber()));
  }
  EXPECT_FALSE(monitor->isCloudPhoneDisconnectedForIdle());
  EXPECT_TRUE(steps.empty());
}

TEST_F(CloudPhoneIdleMonitorTest, TurningTheReducedBitRateModeOnBringsAnIdleDisconnectedDeviceBack) {
  auto monitor = makeMonitor();
  monitor->refreshCloudPhoneIdleSettings();
  h.loop.advance(seconds(195));
  ASSERT_TRUE(monitor->isCloudPhoneDisconnectedForIdle());
  steps.clear();

  // The spaces and capitals are deliberate: the setting still has to count as on.
  settings[SettingsKey::reduceBitrateMode] = " ON ";
  monitor->refreshCloudPhoneIdleSettings();
  EXPECT_FALSE(monitor->isCloudPhoneIdleDisconnectEnabled());
  EXPECT_EQ(options.operationTimeout, 0);
  EXPECT_FALSE(monitor->isCloudPhoneDisconnectedForIdle());
  EXPECT_EQ(steps, std::vector<std::string>{"reconnect"});
  // Without a playing device there is no stream to lower: idleness now changes nothing.
  h.loop.advance(seconds(600));
  EXPECT_EQ(steps, std::vector<std::string>{"reconnect"});
}

TEST_F(CloudPhoneIdleMonitorTest, TheTimerStopsWhenTheWindowGoesAndTheMonitorLeavesWithTheMonitoring) {
  auto monitor = makeMonitor();
  monitor->installEventMonitor();
  monitor->refreshCloudPhoneIdleSettings();
  EXPECT_TRUE(monitor->cloudPhoneEventMonitor().has_value());
  monitor->stopIdleMonitoring();
  EXPECT_FALSE(monitor->isIdleTimerRunning());
  EXPECT_FALSE(monitor->cloudPhoneEventMonitor().has_value());

  monitor->refreshCloudPhoneIdleSettings();
  // The monitor object lives on; ending the lifetime it was given is what must silence it.
  windowAlive.reset();
  h.loop.advance(seconds(600));
  EXPECT_FALSE(monitor->isCloudPhoneDisconnectedForIdle()) << "a closed window's timer must not act";
}

}  // namespace
}  // namespace kz
