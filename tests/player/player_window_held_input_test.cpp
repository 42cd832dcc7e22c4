#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "player/window_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kz {
namespace {

using platform::ui::Event;
using platform::ui::EventType;

// Player windows in the registry, each playing a ready device, and one more window that can take the focus.
class PlayerWindowHeldInput : public testing::PlayerWindowFixture {
 protected:
  AspectRatioWindowController::Collaborators collaborators() {
    AspectRatioWindowController::Collaborators c{*h.communicator, active, h.loop, notifications,
                                                 [](SettingsKey) { return std::nullopt; },
                                                 [](const std::string&) {}, [](const std::string&) {},
                                                 KZ_SOURCE_RESOURCES_DIR};
    c.windowManager = &registry;
    return c;
  }

  std::shared_ptr<AspectRatioWindowController> openPlaying(const std::string& id) {
    testing::addReadyDevice(h, id);
    auto window = registry.openWindow(std::stoll(id), "phone");
    window->window()->makeKeyAndOrderFront();
    h.loop.runUntilIdle();
    // The first frame takes the connection overlay off the video.
    window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame(id, 0);
    window->window()->layoutIfNeeded();
    return window;
  }

  platform::ui::Point videoCentre(const std::string& id) {
    auto player = h.communicator->playerView(id);
    return player->convertPointToWindow({player->bounds().size.width / 2, player->bounds().size.height / 2});
  }

  // The left button pressed on the middle of the video and moved in two steps: a touch is down on the device.
  void pressAndMoveOnVideo(AspectRatioWindowController& window, const std::string& id) {
    const auto centre = videoCentre(id);
    window.window()->handleMouseEvent(Event::mouse(EventType::leftMouseDown, centre));
    window.window()->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {centre.x + 6, centre.y + 3}));
    window.window()->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {centre.x + 12, centre.y + 6}));
    h.loop.runUntilIdle();
    ASSERT_EQ(testing::callsNamed(h.framework, id, "touchBegin").size(), 1u) << "no touch began on " << id;
  }

  // The touch ends that reached the device before its play stopped (all of them when it did not stop).
  long touchEndsWhilePlaying(const std::string& id) {
    const auto names = h.framework.callNames(id);
    return std::count(names.begin(), std::find(names.begin(), names.end(), "stopRealPlay"), "touchEnd");
  }
  long touchEnds(const std::string& id) { return static_cast<long>(testing::callsNamed(h.framework, id, "touchEnd").size()); }

  WindowManager registry{{*h.communicator, [](SettingsKey) { return std::nullopt; },
                          [this](std::int64_t deviceID, const std::string& name) {
                            return AspectRatioWindowController::create(collaborators(), deviceID, name);
                          }}};
  std::shared_ptr<AspectRatioWindowController> other = AspectRatioWindowController::create(collaborators(), 99, "x");
};

struct Way {
  const char* name;
  std::function<void(AspectRatioWindowController&, PlayerWindowHeldInput&)> go;
  bool closes;
};

// Every way a window goes, hides or loses the user's input, as the host or the client brings it about. The title
// bar's ×, Alt+F4 and the window manager's close all reach the model as the host's close request.
std::vector<Way> ways(WindowManager& registry, AspectRatioWindowController& other) {
  return {
      {"the close request (×, Alt+F4, window manager)", [](auto& w, auto&) { w.window()->handleCloseRequest(); }, true},
      {"the window's own close", [](auto& w, auto&) { w.close(); }, true},
      {"quit or sign-out closing every window", [&registry](auto&, auto&) { registry.closeAll(); }, true},
      {"the registry closing the device's window",
       [&registry](auto& w, auto&) { registry.closeWindow(w.deviceID()); }, true},
      {"minimised by the window manager", [](auto& w, auto&) { w.window()->handleMiniaturizedChanged(true); }, false},
      {"minimised by the client", [](auto& w, auto&) { w.window()->miniaturize(); }, false},
      {"the host's focus going elsewhere", [](auto& w, auto&) { w.window()->handleKeyStateChanged(false); }, false},
      {"another window taking the focus", [&other](auto&, auto&) { other.window()->makeKeyAndOrderFront(); }, false},
      {"the pointer grab lost", [](auto& w, auto&) { w.window()->handlePointerGrabLost(); }, false},
      {"hidden", [](auto& w, auto&) { w.window()->orderOut(); }, false},
  };
}

TEST_F(PlayerWindowHeldInput, EveryWayAWindowGoesEndsTheTouchOfTheButtonHeldOnTheVideo) {
  int device = 10;
  for (const auto& way : ways(registry, *other)) {
    SCOPED_TRACE(way.name);
    const std::string id = std::to_string(device++);
    auto window = openPlaying(id);
    pressAndMoveOnVideo(*window, id);

    way.go(*window, *this);
    h.loop.runUntilIdle();
    EXPECT_EQ(touchEndsWhilePlaying(id), 1);
    EXPECT_EQ(touchEnds(id), 1);
    if (!way.closes) {
      // The release the window may still get ends nothing more, and the video takes a new press.
      h.framework.clearCalls();
      const auto centre = videoCentre(id);
      window->window()->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {centre.x + 20, centre.y}));
      window->window()->handleMouseEvent(Event::mouse(EventType::leftMouseUp, {centre.x + 20, centre.y}));
      h.loop.runUntilIdle();
      EXPECT_TRUE(h.framework.callNames(id).empty());
      if (window->window()->isMiniaturized()) {
        window->window()->deminiaturize();
      }
      window->window()->makeKeyAndOrderFront();
      pressAndMoveOnVideo(*window, id);
      window->window()->handleMouseEvent(Event::mouse(EventType::leftMouseUp, centre));
      window->close();
    }
    h.framework.clearCalls();
  }
}

// The page moves the window to another device while the user holds the button on the video.
TEST_F(PlayerWindowHeldInput, MovingTheWindowToAnotherDeviceEndsTheTouchOnTheOldOne) {
  auto window = openPlaying("15");
  pressAndMoveOnVideo(*window, "15");
  const auto centre = videoCentre("15");

  window->switchCloudPhone(98, "phone 98");
  h.loop.runUntilIdle();
  EXPECT_EQ(touchEndsWhilePlaying("15"), 1);

  h.framework.clearCalls();
  window->window()->handleMouseEvent(Event::mouse(EventType::leftMouseDragged, {centre.x + 20, centre.y}));
  window->window()->handleMouseEvent(Event::mouse(EventType::leftMouseUp, {centre.x + 20, centre.y}));
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.framework.callNames("15").empty());
  EXPECT_EQ(touchEnds("98"), 0);
  window->close();
}

TEST_F(PlayerWindowHeldInput, EveryWayAWindowGoesLiftsTheFingersOfHeldKeyMappingKeys) {
  int device = 10;
  for (const auto& way : ways(registry, *other)) {
    SCOPED_TRACE(way.name);
    const std::string id = std::to_string(device++);
    auto window = openPlaying(id);
    holdKeyMappingKeys(*window, id);

    way.go(*window, *this);
    h.loop.runUntilIdle();
    EXPECT_GE(touchEndsWhilePlaying(id), 1);
    EXPECT_TRUE(deviceSawKeyMappingKeysLetGo(id));
    // No key counts as held any more: a chord needs its keys pressed again.
    EXPECT_TRUE(window->partsForTesting().keyMappingViewModel.heldKeys().pressedKeys().empty());
    window->close();
    h.framework.clearCalls();
  }
}

TEST_F(PlayerWindowHeldInput, WithGroupInputTheTouchEndsOnEveryDeviceOfTheGroup) {
  int device = 10;
  for (const auto& way : ways(registry, *other)) {
    SCOPED_TRACE(way.name);
    const std::string id = std::to_string(device);
    const std::string follower = std::to_string(device + 500);
    ++device;
    auto window = openPlaying(id);
    testing::addReadyDevice(h, follower);
    ASSERT_TRUE(h.communicator->enableInputSync(id, {follower}));
    h.loop.runUntilIdle();
    pressAndMoveOnVideo(*window, id);
    ASSERT_EQ(testing::callsNamed(h.framework, follower, "touchBegin").size(), 1u);

    way.go(*window, *this);
    h.loop.runUntilIdle();
    // Ending group input lifts every touch of the group once more; the held one had ended before.
    EXPECT_GE(touchEndsWhilePlaying(id), 1);
    EXPECT_GE(touchEndsWhilePlaying(follower), 1);
    h.communicator->disableInputSync();
    window->close();
    h.framework.clearCalls();
  }
}

}  // namespace
}  // namespace kz
