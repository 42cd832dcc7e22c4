#pragma once

#include "support/play_test_support.h"

#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/key_codes.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "support/captured_log.h"
#include "support/communicator_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kz::testing {

// A player window over the scripted framework, the fake run loop and the headless host, with its settings, printed
// lines and system-log lines kept for the test.
class PlayerWindowFixture : public ::testing::Test {
 protected:
  PlayerWindowFixture() { h.configure(); }

  std::shared_ptr<AspectRatioWindowController> open(std::int64_t deviceID, std::string name = "phone") {
    return AspectRatioWindowController::create(
        {*h.communicator, active, h.loop, notifications,
         [this](SettingsKey key) -> std::optional<std::string> {
           const auto found = settings.find(key);
           return found == settings.end() ? std::nullopt : std::optional(found->second);
         },
         [this](const std::string& line) { printed.push_back(line); },
         [this](const std::string& line) { systemLog.push_back(line); },
         KZ_SOURCE_RESOURCES_DIR,
         &pageMessages,
         [this](const std::vector<std::uint8_t>& image, const std::string& fileName, auto completion) {
           saveSnapshot(image, fileName, std::move(completion));
         },
         planStore},
        deviceID, std::move(name));
  }

  // Holds W of a W A S D pad, and with `tapping` Q of a tap mapping, on a window playing `deviceID`: a finger stays
  // down on the device, and Q taps again at every interval, until the window lets go of its key-mapping input.
  void holdKeyMappingKeys(AspectRatioWindowController& window, const std::string& deviceID, bool tapping = true) {
    namespace vk = platform::ui::vk;
    auto pad = KeyMappingItem::make(KeyMappingType::move, {0.3, 0.7});
    pad.moveRadius = 0.12;
    pad.directionBindings = {{KeyMappingDirection::up, {vk::kW, 87, std::nullopt, std::nullopt, "W"}}};
    auto tap = KeyMappingItem::make(KeyMappingType::tap, {0.6, 0.4});
    tap.keyCode = vk::kQ;
    tap.windowsKey = 81;
    window.partsForTesting().keyMappingViewModel.appliedKeyMappings = {pad, tap};
    // Touches land on the laid-out video.
    window.window()->layoutIfNeeded();
    using platform::ui::Event;
    using platform::ui::EventType;
    ASSERT_TRUE(
        window.partsForTesting().keyMapping.handleKeyMappingKeyDown(Event::key(EventType::keyDown, vk::kW, "w", "w")));
    if (tapping) {
      ASSERT_TRUE(window.partsForTesting().keyMapping.handleKeyMappingKeyDown(
          Event::key(EventType::keyDown, vk::kQ, "q", "q")));
    }
    h.loop.runUntilIdle();
    ASSERT_FALSE(testing::callsNamed(h.framework, deviceID, "touchBegin").empty()) << "nothing reached the device";
    h.framework.clearCalls();
  }

  // Whether the device saw the window let go of what holdKeyMappingKeys holds: the finger lifted, and no tap in the
  // second after. Moves time on by that second.
  bool deviceSawKeyMappingKeysLetGo(const std::string& deviceID) {
    h.loop.runUntilIdle();
    const bool lifted = !testing::callsNamed(h.framework, deviceID, "touchEnd").empty();
    h.framework.clearCalls();
    h.loop.advance(std::chrono::seconds(1));
    return lifted && testing::callsNamed(h.framework, deviceID, "touchBegin").empty();
  }

  platform::ui::HeadlessWindowHost host;
  platform::ui::Application application{host};
  CapturedLog log;
  platform::NotificationCenter notifications;
  WindowActiveManager active{notifications};
  std::map<SettingsKey, std::string> settings;
  std::vector<std::string> printed;
  std::vector<std::string> systemLog;
  // What the windows send to the page.
  struct RecordingPageMessages final : Native2WebMessageSending {
    void send(const Native2WebMessage& message, Completion) override { sent.push_back(message); }
    std::vector<Native2WebMessage> sent;
  };
  RecordingPageMessages pageMessages;
  // Where screenshots are saved; a test that takes one sets it.
  AspectRatioWindowController::Collaborators::SnapshotSaver saveSnapshot = [](auto&, auto&, auto) {};
  // The plan store windows opened from now on use; none by default.
  KeyMappingPlanStore* planStore = nullptr;
  // Last: the device layer holds the windows it plays for, and they use everything above.
  CommunicatorHarness h;
};

}  // namespace kz::testing
