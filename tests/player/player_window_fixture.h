#pragma once

#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "support/captured_log.h"
#include "support/communicator_harness.h"

#include <gtest/gtest.h>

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
         &pageMessages,
         [this](const std::vector<std::uint8_t>& image, const std::string& fileName, auto completion) {
           saveSnapshot(image, fileName, std::move(completion));
         },
         planStore},
        deviceID, std::move(name));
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
