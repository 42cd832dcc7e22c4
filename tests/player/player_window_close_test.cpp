/*
 * Brings player windows to the front, closes them in several ways and checks what remains outside
 * the window: the active device, the target of error reports, the registry's list, the players in
 * the device layer and the group-input status told to the page. Windows get their hooks from
 * collaborators(), which writes report changes as strings into one list, so a test can compare
 * their exact order. openRegistered goes through the registry, whose factory uses the same
 * collaborators(), while some tests call create directly. The fake loop is run before a test looks
 * for players or holds keys, so that work queued by opening is done.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "player/window_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Player windows with error reporting, the page and the registry recorded.
class PlayerWindowActivation : public testing::PlayerWindowFixture {
 protected:
  std::shared_ptr<AspectRatioWindowController> openRegistered(std::int64_t deviceID, std::string name = "phone") {
    return registry.openWindow(deviceID, std::move(name));
  }

  // The settings reader answers nullopt for every key, so the fixture's settings map has no effect
  // on these windows. The hooks capture this and the registry's address, so a window must not use
  // them once the fixture is gone.
  AspectRatioWindowController::Collaborators collaborators() {
    AspectRatioWindowController::Collaborators c{*h.communicator, active, h.loop, notifications,
                                                 [](SettingsKey) { return std::nullopt; },
                                                 [this](const std::string& line) { printed.push_back(line); },
                                                 [](const std::string&) {}, KZ_SOURCE_RESOURCES_DIR};
    c.setCloudPhoneWindow = [this](std::int64_t id, const std::string& name) {
      reports.push_back("set " + std::to_string(id) + " " + name);
    };
    c.clearCloudPhoneWindow = [this](std::int64_t id) { reports.push_back("clear " + std::to_string(id)); };
    c.pageMessages = &pageMessages;
    c.windowManager = &registry;
    return c;
  }

  // The factory only captures this here; collaborators() takes the registry's address later, when
  // a window is opened and the registry is fully built.
  WindowManager registry{{*h.communicator, [](SettingsKey) { return std::nullopt; },
                          [this](std::int64_t deviceID, const std::string& name) {
                            return AspectRatioWindowController::create(collaborators(), deviceID, name);
                          }}};
  std::vector<std::string> reports;
  // The group-input statuses the page was told.
  std::vector<std::int64_t> statuses() const {
    std::vector<std::int64_t> told;
    for (const auto& message : pageMessages.sent) {
      // Filtering by type keeps the result independent of whatever else the windows send. at()
      // throws when a status message lacks the field, so a malformed message fails the test
      // instead of going unnoticed.
      if (message.type == "batch-control-status") {
        told.push_back(message.data.at("status").get<std::int64_t>());
      }
    }
    return told;
  }
};

TEST_F(PlayerWindowActivation, TheWindowInFrontNamesTheActiveDeviceAndTheDeviceOfErrorReports) {
  // Only device 7 is made ready, because its window must have touches to let go of; window 8 is
  // checked for window state alone.
  testing::addReadyDevice(h, "7");
  auto seven = AspectRatioWindowController::create(collaborators(), 7, "Seven");
  auto eight = AspectRatioWindowController::create(collaborators(), 8, "Eight");
  seven->window()->makeKeyAndOrderFront();
  EXPECT_EQ(active.activeDeviceID(), 7);
  h.loop.runUntilIdle();
  holdKeyMappingKeys(*seven, "7");
  // This one call takes both key and main status from window 7 and gives both to window 8, which
  // is why two lines are expected for each window in the log.
  eight->window()->makeKeyAndOrderFront();
  EXPECT_EQ(active.activeDeviceID(), 8);
  // Key and main each activate.
  EXPECT_THAT(reports, ElementsAre("set 7 Seven", "set 7 Seven", "set 8 Eight", "set 8 Eight"));
  EXPECT_TRUE(log.hasLineEndingWith("✅ 窗口 8 成为激活窗口"));
  EXPECT_TRUE(log.hasLineEndingWith("✅ 窗口 8 成为主窗口"));
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 窗口 7 失去激活状态"));
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 窗口 7 失去主窗口状态"));
  // The cast yields the address of the controller's Responder base, the pointer type that
  // firstResponder() is compared with.
  EXPECT_EQ(eight->window()->firstResponder(), static_cast<platform::ui::Responder*>(eight.get()));
  EXPECT_TRUE(eight->partsForTesting().textInput.hasInputContext());
  // The window that lost the keyboard let go of every key-mapping key and touch.
  EXPECT_TRUE(deviceSawKeyMappingKeysLetGo("7"));
}

TEST_F(PlayerWindowActivation, EveryWayOfClosingLeavesNoTimerMonitorOrWindowStateBehind) {
  const struct {
    const char* path;
    std::function<void(AspectRatioWindowController&, WindowManager&)> close;
    // The registry stops play before it closes a window directly; the window's own close leaves that to it.
    bool stopsPlay;
  } paths[] = {
      {"the user's close", [](auto& window, auto&) { window.window()->performClose(); }, true},
      {"close all", [](auto&, auto& registry) { registry.closeAll(); }, true},
      {"the window's own close", [](auto& window, auto&) { window.close(); }, false},
  };
  // Each path gets its own device, 7, 8 and then 9, because the window's own close leaves its
  // player in the map and a reused id would blur the next round's counts.
  std::int64_t deviceID = 7;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.path);
    reports.clear();
    const std::string id = std::to_string(deviceID);
    testing::addReadyDevice(h, id);
    // The test's own shared_ptr keeps the controller alive after the registry drops it, so its
    // parts can still be inspected below.
    auto window = openRegistered(deviceID);
    window->window()->makeKeyAndOrderFront();
    h.loop.runUntilIdle();
    ASSERT_TRUE(window->partsForTesting().idle.isIdleTimerRunning());
    // Exactly one window is open at this point, so a monitor left over from an earlier path would
    // make this 2.
    ASSERT_EQ(application.monitorCount(), 1u);
    ASSERT_EQ(h.peer.realTimeDevicePlayerMap().count(id), 1u);

    path.close(*window, registry);
    EXPECT_FALSE(window->partsForTesting().idle.isIdleTimerRunning());
    EXPECT_EQ(application.monitorCount(), 0u);
    EXPECT_FALSE(window->partsForTesting().idle.cloudPhoneEventMonitor().has_value());
    EXPECT_EQ(active.activeDeviceID(), std::nullopt);
    // Key and main status each report once and the close clears once: for device 7 that is "set 7
    // phone", "set 7 phone", "clear 7".
    const std::vector<std::string> expected{"set " + id + " phone", "set " + id + " phone", "clear " + id};
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(window->partsForTesting().textInput.hasInputContext());
    EXPECT_THAT(registry.windows(), IsEmpty());
    EXPECT_EQ(h.peer.realTimeDevicePlayerMap().count(id), path.stopsPlay ? 0u : 1u);

    // A second close and a later idle period do nothing more.
    window->close();
    // Repeats the close notification by hand, so the cleanup must tolerate being entered again
    // after it has run.
    window->windowWillClose(*window->window());
    // 400 seconds is well past the 180-second idle limit, so a timer that survived the close would
    // have marked the device disconnected.
    h.loop.advance(std::chrono::seconds(400));
    EXPECT_EQ(reports, expected);
    EXPECT_FALSE(window->partsForTesting().idle.isCloudPhoneDisconnectedForIdle());
    // Observers are gone: a change of the idle mode does not start a timer again.
    notifications.post("reduce-bitrate-mode");
    EXPECT_FALSE(window->partsForTesting().idle.isIdleTimerRunning());
    ++deviceID;
  }
}

TEST_F(PlayerWindowActivation, ClosingTheGroupMainDevicesWindowEndsGroupInputOnce) {
  auto seven = openRegistered(7);
  auto other = openRegistered(9);
  // A window of the registry that is not on screen: it takes no key status when the others close.
  other->window()->orderOut();
  auto eight = openRegistered(8);
  // Writes the main device straight into the peer, without starting a group; the communicator
  // reads the same value back below.
  h.peer.inputSyncMainDeviceID() = "8";

  // Device 7 is not the main device, so its close must neither tell the page anything nor end
  // group input.
  seven->window()->performClose();
  EXPECT_THAT(statuses(), IsEmpty());
  EXPECT_EQ(h.communicator->inputSyncMainDeviceID(), "8");

  eight->window()->makeKeyAndOrderFront();
  seven.reset();
  // Device 5 has no window here. It stands in front of the close of 8 to show that a window clears
  // the active device only when that device is its own.
  active.setActiveDevice(5);
  eight->window()->performClose();
  EXPECT_THAT(statuses(), ElementsAre(2));
  EXPECT_EQ(h.communicator->inputSyncMainDeviceID(), std::nullopt);
  // Its device was not the active one: the active device stays.
  EXPECT_EQ(active.activeDeviceID(), 5);
  EXPECT_THAT(registry.windows(), ElementsAre(other));
}

TEST_F(PlayerWindowActivation, TheUsersCloseStopsPlayAndMakesAContextOnlyToDropIt) {
  auto inputMethod = std::make_shared<platform::ui::ScriptedInputMethod>();
  // The input method must be in place before the window makes its text context, or the
  // deactivation counted at the end would not reach it.
  host.setInputMethod(inputMethod);
  testing::addReadyDevice(h, "7");
  auto window = AspectRatioWindowController::create(collaborators(), 7, "phone");
  h.loop.runUntilIdle();
  // The window was never brought to the front, so it has no context yet. The close therefore
  // creates one and drops it at once, which gives the single deactivation and the creation line in
  // the log.
  ASSERT_FALSE(window->partsForTesting().textInput.hasInputContext());
  ASSERT_EQ(h.peer.realTimeDevicePlayerMap().size(), 1u);
  holdKeyMappingKeys(*window, "7");

  window->window()->performClose();
  EXPECT_FALSE(testing::callsNamed(h.framework, "7", "touchEnd").empty()) << "the held finger came up";
  EXPECT_TRUE(h.peer.realTimeDevicePlayerMap().empty());
  EXPECT_FALSE(window->partsForTesting().textInput.hasInputContext());
  EXPECT_EQ(inputMethod->deactivations(), 1);
  EXPECT_TRUE(log.hasLineEndingWith("✅ 创建了 NSTextInputContext"));
}

}  // namespace
}  // namespace kz
