/*
 * Exercises the registry of player windows: opening, reusing, placing, arranging and closing them,
 * and refreshing their toolbars. The manager under test gets its windows from the fixture's open()
 * and its settings from a map, so a test steers placement by changing the map and the screen.
 * Results are read from the windows' frames, from the registry's order and from the play requests
 * that reach the peer.
 */
#include "player/communicator_player_device.h"
#include "player/window_manager.h"
#include "support/player_window_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::Size;

// Real player windows on the headless host, registered through the window manager, on one screen whose visible
// frame spans x 0…1000 with its top at y 900.
class WindowRegistry : public testing::PlayerWindowFixture {
 protected:
  WindowRegistry() {
    host.setScreens({Screen{Rect::make(0, 0, 1000, 1000), Rect::make(0, 0, 1000, 900), 1}});
    // Only device 1 is registered here; a test that checks play on another device registers that
    // one first.
    h.communicator->registerDevice("1", std::nullopt, std::nullopt, std::nullopt);
  }

  std::vector<std::int64_t> registeredIDs() const {
    std::vector<std::int64_t> ids;
    for (const auto& window : manager.windows()) {
      ids.push_back(window->deviceID());
    }
    return ids;
  }
  // Starting and stopping play goes through the loop, so it is drained before the peer's requests
  // are read.
  bool requestsPlay(std::int64_t deviceID) {
    h.loop.runUntilIdle();
    return h.peer.playbackRequests().contains(std::to_string(deviceID));
  }
  void resize(const std::shared_ptr<AspectRatioWindowController>& window, Size size) {
    window->window()->setFrame(Rect{window->window()->frame().origin, size});
  }

  // The setting is looked up on each call, so a test can change it between two openings; a missing
  // key gives nullopt. As a member of the derived fixture the manager is destroyed before the base
  // members that its callbacks use.
  WindowManager manager{{*h.communicator,
                         [this](SettingsKey key) -> std::optional<std::string> {
                           const auto found = settings.find(key);
                           return found == settings.end() ? std::nullopt : std::optional(found->second);
                         },
                         [this](std::int64_t id, const std::string& name) { return open(id, name); }}};
};

TEST_F(WindowRegistry, OpeningADeviceTwiceBringsItsWindowToTheFrontWithoutMakingAnother) {
  auto first = manager.openWindow(1, "one");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->window()->isVisible());
  EXPECT_TRUE(first->window()->isKeyWindow());
  EXPECT_EQ(first->window()->title(), "one");
  auto other = manager.openWindow(2, "two");
  EXPECT_TRUE(other->window()->isKeyWindow());

  // The second name is ignored and the counter stays at 2, because no window is made. Asking for a
  // device without a window, such as 3, returns false.
  EXPECT_EQ(manager.openWindow(1, "renamed"), first);
  EXPECT_TRUE(first->window()->isKeyWindow());
  EXPECT_EQ(first->partsForTesting().state.shownDevice.deviceName, "one");
  EXPECT_THAT(registeredIDs(), ElementsAre(1, 2));
  EXPECT_EQ(manager.windowCounter(), 2);
  EXPECT_FALSE(manager.bringToFront(3));

  // A miniaturised window is brought back and to the front.
  first->window()->miniaturize();
  EXPECT_TRUE(manager.bringToFront(1));
  EXPECT_FALSE(first->window()->isMiniaturized());
}

TEST_F(WindowRegistry, AHiddenWindowIsStoppedClosedAndDroppedSoTheDeviceCanPlayInANewOne) {
  auto hidden = manager.openWindow(1, "one");
  ASSERT_TRUE(requestsPlay(1));
  hidden->window()->orderOut();

  // The caller gets back the old window, already closed and no longer registered. It takes one
  // more openWindow() call to get a usable one.
  EXPECT_EQ(manager.openWindow(1, "one"), hidden);
  EXPECT_THAT(manager.windows(), IsEmpty());
  // The counter tells how many windows have been made, not how many are registered, so it does not
  // drop.
  EXPECT_EQ(manager.windowCounter(), 1);
  EXPECT_TRUE(hidden->window()->isClosed());
  EXPECT_FALSE(requestsPlay(1));

  auto fresh = manager.openWindow(1, "one");
  EXPECT_NE(fresh, hidden);
  EXPECT_TRUE(requestsPlay(1));
  EXPECT_THAT(manager.windows(), ElementsAre(fresh));
}

TEST_F(WindowRegistry, NewWindowsAreCascadedFromTheLastVisibleOneOnlyWhenCentringIsOff) {
  struct Case {
    std::optional<std::string> setting;
    bool cascades;
  };
  // Only "off", in any mix of capitals, turns centring off; an absent setting or another word such
  // as "no" leaves it on.
  for (const auto& [setting, cascades] : {Case{"off", true}, Case{"OFF", true}, Case{"Off", true},
                                          Case{std::nullopt, false}, Case{"on", false}, Case{"no", false}}) {
    SCOPED_TRACE(setting.value_or("(absent)"));
    // Tall enough that the cascade stays on the screen as it is.
    host.setScreens({Screen{Rect::make(0, 0, 1920, 1200), Rect::make(0, 0, 1920, 1175), 1}});
    // Leaves the registry empty, so the window opened below for device 1 is the one reference for
    // the cascade.
    manager.closeAll();
    if (setting) {
      settings[SettingsKey::cloundphonePositionCentre] = *setting;
    } else {
      settings.erase(SettingsKey::cloundphonePositionCentre);
    }
    auto reference = manager.openWindow(1, "one");
    reference->window()->setFrameOrigin({100, 500});
    const Size size = reference->window()->frame().size;
    auto placed = manager.openWindow(2, "two");
    const Point origin = placed->window()->frame().origin;
    if (cascades) {
      // The cascade steps 36 to the right and 56 down from (100, 500); y grows upwards, so down
      // means 500 - 56 = 444.
      EXPECT_EQ(origin, (Point{136, 444}));
    } else {
      // Centred across, but with two thirds of the free height below the window: a window 575 high
      // would leave 600 free, 400 below it and 200 above.
      EXPECT_EQ(origin, (Point{(1920 - size.width) / 2, (1175 - size.height) * 2 / 3}));
    }
  }
}

TEST_F(WindowRegistry, ACascadeIsKeptOnTheScreenAndFollowsOnlyVisibleWindows) {
  settings[SettingsKey::cloundphonePositionCentre] = "off";
  auto reference = manager.openWindow(1, "one");
  const Size size = reference->window()->frame().size;
  // The right edge is at 990 and the bottom at 20. A full step would put them at 1026 and -36,
  // past the screen on both sides, so the new window is held at 1000 and 0.
  reference->window()->setFrameOrigin({990 - size.width, 20});
  auto placed = manager.openWindow(2, "two");
  EXPECT_EQ(placed->window()->frame(), (Rect{{1000 - size.width, 0}, size}));

  // With every registered window hidden there is no reference: the new window is centred.
  reference->window()->orderOut();
  placed->window()->orderOut();
  auto centred = manager.openWindow(3, "three");
  EXPECT_EQ(centred->window()->frame().origin, (Point{(1000 - size.width) / 2, (900 - size.height) * 2 / 3}));
}

TEST_F(WindowRegistry, ArrangingLinesWindowsUpInRowsFromTheTopLeft) {
  std::vector<std::shared_ptr<AspectRatioWindowController>> windows;
  for (std::int64_t id = 1; id <= 3; ++id) {
    windows.push_back(manager.openWindow(id, "phone"));
    resize(windows.back(), {400, 700});
  }
  // Two windows fill 800 of the 1000 points across, and a third would reach 1200, so it starts a
  // row. That row hangs from y 200, the bottom of the first, and ends at 200 - 700 = -500: rows
  // may run off the screen.
  manager.arrange(windows);
  EXPECT_EQ(windows[0]->window()->frame().origin, (Point{0, 200}));
  EXPECT_EQ(windows[1]->window()->frame().origin, (Point{400, 200}));
  EXPECT_EQ(windows[2]->window()->frame().origin, (Point{0, -500}));
  EXPECT_EQ(windows[2]->window()->frame().size, (Size{400, 700}));

  // Exactly reaching the right edge stays in the row; a first window wider than the screen is not moved down.
  resize(windows[0], {1200, 300});
  resize(windows[1], {600, 200});
  resize(windows[2], {400, 100});
  // The first window is 1200 wide, so the second cannot follow it and starts a row at y 600. The
  // third ends at 600 + 400 = 1000 and still fits. Windows in a row share their top edge: 600 -
  // 200 = 400 and 600 - 100 = 500.
  manager.arrange(windows);
  EXPECT_EQ(windows[0]->window()->frame().origin, (Point{0, 600}));
  EXPECT_EQ(windows[1]->window()->frame().origin, (Point{0, 400}));
  EXPECT_EQ(windows[2]->window()->frame().origin, (Point{600, 500}));
}

TEST_F(WindowRegistry, OneFourAndNineWindowsFillRowsOfThree) {
  for (int count : {1, 4, 9}) {
    SCOPED_TRACE(count);
    manager.closeAll();
    std::vector<std::shared_ptr<AspectRatioWindowController>> windows;
    for (int i = 0; i < count; ++i) {
      windows.push_back(manager.openWindow(i + 1, "phone"));
      resize(windows.back(), {300, 400});
    }
    manager.arrange(windows);
    for (int i = 0; i < count; ++i) {
      // Three windows take 900 points and a fourth would need 1200. For i = 4 the column is 1 and
      // the row is 1, which gives x 300 and y 900 - 800 = 100.
      EXPECT_EQ(windows[i]->window()->frame().origin, (Point{300.0 * (i % 3), 900 - 400.0 * (i / 3 + 1)})) << i;
    }
  }
}

TEST_F(WindowRegistry, ArrangingNothingOrWithoutAScreenMovesNothing) {
  auto window = manager.openWindow(1, "one");
  const Rect before = window->window()->frame();
  manager.arrange({});
  // A null entry is skipped like an absent one, and without a screen there is no frame to line up
  // against.
  manager.arrange({nullptr});
  host.setScreens({});
  manager.arrange({window});
  EXPECT_EQ(window->window()->frame(), before);
}

TEST_F(WindowRegistry, CloseOperationsStopPlayAndCloseOnlyTheirWindows) {
  // Keeps the windows alive after the registry has dropped them, so that isClosed() can still be
  // asked.
  std::map<std::int64_t, std::shared_ptr<AspectRatioWindowController>> windows;
  for (std::int64_t id : {1, 2, 3, 4, 5}) {
    h.communicator->registerDevice(std::to_string(id), std::nullopt, std::nullopt, std::nullopt);
    windows[id] = manager.openWindow(id, "phone");
  }
  ASSERT_TRUE(requestsPlay(4));

  manager.closeWindow(9);
  manager.closeWindows({});
  EXPECT_THAT(registeredIDs(), ElementsAre(1, 2, 3, 4, 5));

  // Naming 4 twice does no harm: it is closed once and the second mention finds nothing.
  manager.closeWindows({2, 4, 4});
  EXPECT_THAT(registeredIDs(), ElementsAre(1, 3, 5));
  EXPECT_TRUE(windows[4]->window()->isClosed());
  EXPECT_FALSE(requestsPlay(4));
  EXPECT_FALSE(windows[3]->window()->isClosed());

  manager.closeOtherWindows(3);
  EXPECT_THAT(registeredIDs(), ElementsAre(3));
  EXPECT_TRUE(windows[1]->window()->isClosed());
  EXPECT_TRUE(windows[5]->window()->isClosed());
  EXPECT_TRUE(requestsPlay(3));

  manager.closeWindow(3);
  EXPECT_THAT(manager.windows(), IsEmpty());
  EXPECT_FALSE(requestsPlay(3));
  // Closing everything with nothing left is allowed, and the counter still shows the five windows
  // made.
  manager.closeAll();
  EXPECT_EQ(manager.windowCounter(), 5);
}

// Unlike openWindow(), this does not look for an existing window, so two registered windows can
// share device ID 0. Code that searches by ID has to allow for that.
TEST_F(WindowRegistry, NewWindowMakesAnotherCentredWindowForDeviceZeroEachTime) {
  auto first = manager.newWindow();
  auto second = manager.newWindow();
  EXPECT_NE(first, second);
  EXPECT_THAT(registeredIDs(), ElementsAre(0, 0));
  EXPECT_EQ(second->partsForTesting().state.shownDevice.deviceName, "null");
  EXPECT_TRUE(second->window()->isVisible());
  const Size size = second->window()->frame().size;
  EXPECT_EQ(second->window()->frame().origin, (Point{(1000 - size.width) / 2, (900 - size.height) * 2 / 3}));

  // Closing device 0 closes both, in registry order.
  manager.closeAll();
  EXPECT_TRUE(first->window()->isClosed());
  EXPECT_TRUE(second->window()->isClosed());
}

TEST_F(WindowRegistry, WithoutAWindowFactoryNothingIsRegistered) {
  // An empty factory makes both ways of opening return null, which callers have to expect, and no
  // empty entry is left in the registry.
  WindowManager bare{{*h.communicator, [](SettingsKey) { return std::nullopt; }, {}}};
  EXPECT_EQ(bare.openWindow(1, "one"), nullptr);
  EXPECT_EQ(bare.newWindow(), nullptr);
  EXPECT_THAT(bare.windows(), IsEmpty());
}

TEST_F(WindowRegistry, ToolbarsAreRefreshedSoTheItemFollowsTheGroup) {
  auto one = manager.openWindow(1, "one");
  auto two = manager.openWindow(2, "two");
  h.peer.inputSyncMainDeviceID() = "2";
  h.peer.isInputSyncEnabled() = true;
  // A change in the group shows up in the toolbars after this call. Only the main device's window
  // carries the item, so window 1 has none while 2 is main.
  manager.refreshInputSyncToolbarItems();
  EXPECT_EQ(one->partsForTesting().toolbar.inputSyncToolbarItem(), nullptr);
  ASSERT_TRUE(two->partsForTesting().toolbar.inputSyncToolbarItem());
  h.peer.inputSyncMainDeviceID() = std::nullopt;
  manager.refreshInputSyncToolbarItems();
  EXPECT_EQ(two->partsForTesting().toolbar.inputSyncToolbarItem(), nullptr);

  const CommunicatorPlayerDevice groupInput(*h.communicator);
  EXPECT_EQ(inputSyncToolbarItemLook(1, groupInput), std::nullopt);
  h.peer.inputSyncMainDeviceID() = "1";
  h.peer.isInputSyncEnabled() = true;
  EXPECT_EQ(inputSyncToolbarItemLook(1, groupInput),
            (InputSyncToolbarItemLook{"暂停同步", "pause.fill", InputSyncToolbarItemLook::Tint::orange}));
  // The whole ID has to match: 11 does not count as main device 1, although it begins with the
  // same digit.
  EXPECT_EQ(inputSyncToolbarItemLook(11, groupInput), std::nullopt);
  // A paused group keeps its item and only changes the look to "start"; the item goes when the
  // device is no longer main.
  h.peer.isInputSyncEnabled() = false;
  EXPECT_EQ(inputSyncToolbarItemLook(1, groupInput),
            (InputSyncToolbarItemLook{"启动同步", "play.fill", InputSyncToolbarItemLook::Tint::green}));
}

}  // namespace
}  // namespace kz
