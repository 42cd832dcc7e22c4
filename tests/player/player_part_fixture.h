#pragma once

#include "support/play_test_support.h"

#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/window.h"
#include "player/cloud_phone_window_view_model.h"
#include "player/communicator_player_device.h"
#include "player/idle_disconnection.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"
#include "support/communicator_harness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

// One part of a player window on its own: a headless window, the pieces of the window's state for device 7, the
// scripted device layer on the fake run loop with the parts' device calls over it, settings, and a stand-in for the
// window whose lifetime the part's posted work depends on (drop `windowAlive` to play a closed window).
class PlayerPartFixture : public ::testing::Test {
 protected:
  PlayerPartFixture() {
    h.configure();
    shownDevice.deviceID = 7;
    shownDevice.deviceName = "phone";
  }

  std::function<std::optional<std::string>(SettingsKey)> readSetting() {
    return [this](SettingsKey key) -> std::optional<std::string> {
      const auto found = settings.find(key);
      return found == settings.end() ? std::nullopt : std::optional(found->second);
    };
  }
  PrintLine printLine() {
    return [this](const std::string& line) { printed.push_back(line); };
  }
  WindowLifetime lifetime() const { return WindowLifetime(windowAlive); }

  // First made, last gone: the views are released through its main queue.
  CommunicatorHarness h;
  // The device calls of every part, carried out by the scripted device layer.
  CommunicatorPlayerDevice device{*h.communicator};
  platform::ui::HeadlessWindowHost host;
  platform::ui::Application application{host};
  std::shared_ptr<platform::ui::Window> window =
      platform::ui::Window::make(platform::ui::Rect::make(100, 100, 372.5, 621), platform::ui::kWindowStyleTitled);
  // What the window keeps about its device, the view model and the views, each given to the parts that use it.
  ShownDevice shownDevice;
  CloudPhoneWindowViewModel viewModel;
  PlayerWindowViews views;
  // The idle monitor's answer to the parts that hold input back from an idle-disconnected device.
  struct IdleStandIn final : IdleDisconnection {
    bool isCloudPhoneDisconnectedForIdle() const override { return disconnected; }
    bool disconnected = false;
  } idle;
  std::map<SettingsKey, std::string> settings;
  std::vector<std::string> printed;
  std::shared_ptr<int> windowAlive = std::make_shared<int>(0);
};

}  // namespace kz::testing
