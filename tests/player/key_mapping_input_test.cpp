/*
 * Drives the key mapping input of a player window with synthetic key, modifier and mouse events
 * and compares the touch reports that come out. The fixture opens a window on device 7, puts a
 * plan straight into its view model and hooks a recorder to the touch view, so a test reads as
 * events in, report texts out. Time is moved by hand on the fixture's loop, which makes the repeat
 * timers exact. Tests usually empty the recorder between steps, because each comparison covers
 * what arrived since the last emptying. A few tests need no window and check the pad geometry,
 * finger numbering and debug line directly.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "device/views/cloud_phone_player_view.h"
#include "keymapping/windows_key_table.h"
#include "platform/ui/key_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace kz {
namespace {

using platform::ui::Event;
using platform::ui::EventType;
namespace vk = platform::ui::vk;

// The touch view's reports: "begin", "end", or a move with every finger down as (index, x, y).
class RecordingTouchDelegate final : public KZDeviceTouchDelegate {
 public:
  // Begin and end are stored with an empty finger list, so their text is the bare name.
  void touchBegin() override { reports.push_back({"begin", {}}); }
  void touchMove(const std::vector<KZTouchObc>& touches) override { reports.push_back({"move", touches}); }
  void touchEnd() override { reports.push_back({"end", {}}); }

  // One text per report, positions rounded to three places: "move 1:0.500,0.380".
  std::vector<std::string> texts() const {
    // A move carries the whole set of fingers that are down. A lifted finger therefore shows up as
    // an index missing from the next move, not as a report of its own.
    std::vector<std::string> result;
    for (const auto& [name, touches] : reports) {
      std::string text = name;
      for (const auto& touch : touches) {
        text += fmt::format(" {}:{:.3f},{:.3f}", touch.index, touch.x, touch.y);
      }
      result.push_back(text);
    }
    return result;
  }
  // Returns the texts and empties the recorder. A later check that reports is empty means "nothing
  // since the last take", so a step whose reports don't matter still has to be taken before such a
  // check.
  std::vector<std::string> take() {
    auto result = texts();
    reports.clear();
    return result;
  }

  std::vector<std::pair<std::string, std::vector<KZTouchObc>>> reports;
};

KeyMappingKeyBinding binding(MacKeyCode keyCode, WindowsKeyCode windowsKey, std::string name) {
  return {keyCode, windowsKey, std::nullopt, std::nullopt, std::move(name)};
}

// The key code is optional because wheel steps and mouse buttons are known by their Windows key
// alone. The point is stored as given, without clamping, which the out-of-range case further down
// relies on.
KeyMappingItem tapItem(std::optional<MacKeyCode> keyCode, WindowsKeyCode windowsKey, NormalizedPoint point) {
  auto item = KeyMappingItem::make(KeyMappingType::tap, point);
  item.keyCode = keyCode;
  item.windowsKey = windowsKey;
  item.keyDisplayName = windowsKeyDisplayName(windowsKey);
  return item;
}

// A W A S D pad; arrows give a second pad where a test needs one.
KeyMappingItem padItem(NormalizedPoint point, std::optional<double> radius = 0.12, bool arrows = false) {
  // Passing std::nullopt as the radius is different from leaving the argument out: it keeps the
  // item without a radius, so that the code under test has to supply its own default. The arrow
  // pad binds up and right and has no left or down.
  auto item = KeyMappingItem::make(KeyMappingType::move, point);
  item.moveRadius = radius;
  item.directionBindings = arrows ? KeyMappingDirectionBindings{{KeyMappingDirection::up, binding(vk::kUpArrow, 38, "↑")},
                                                                {KeyMappingDirection::right, binding(vk::kRightArrow, 39, "→")}}
                                  : KeyMappingDirectionBindings{{KeyMappingDirection::up, binding(vk::kW, 87, "W")},
                                                                {KeyMappingDirection::left, binding(vk::kA, 65, "A")},
                                                                {KeyMappingDirection::down, binding(vk::kS, 83, "S")},
                                                                {KeyMappingDirection::right, binding(vk::kD, 68, "D")}};
  return item;
}

Event keyDown(MacKeyCode keyCode, std::string characters, bool repeat = false) {
  return Event::key(EventType::keyDown, keyCode, characters, characters, 0, repeat);
}
Event keyUp(MacKeyCode keyCode, std::string characters) {
  return Event::key(EventType::keyUp, keyCode, characters, characters);
}

// A window playing device 7 whose touch view reports to a recorder; the video area fills the touch view, so the
// reported positions are the mappings' own normalised points.
class KeyMappingInputTest : public testing::PlayerWindowFixture {
 protected:
  // The loop runs and the window is laid out before the player is used, since tests take their
  // distances from the player's bounds. The recorder is attached last, so whatever the setup
  // itself sends is not among the reports.
  KeyMappingInputTest() {
    testing::addReadyDevice(h, "7");
    window = open(7);
    h.loop.runUntilIdle();
    window->window()->layoutIfNeeded();
    player = h.communicator->playerView("7");
    player->touchView()->setDelegate(touches);
  }

  void apply(std::vector<KeyMappingItem> items, ImportedMouseConfiguration mouse = {}) {
    // Fills the applied lists directly instead of going through applyPlan. Input is matched
    // against these applied lists; the working copy in keyMappings is a separate list that a test
    // must fill itself.
    auto& model = window->partsForTesting().keyMappingViewModel;
    model.appliedKeyMappings = std::move(items);
    model.appliedMouseConfiguration = std::move(mouse);
  }

  Event mouse(EventType type, double deltaX = 0, double deltaY = 0) {
    // The centre of the video area, in window coordinates.
    const auto centre = player->convertPointToWindow({player->bounds().size.width / 2, player->bounds().size.height / 2});
    auto event = Event::mouse(type, centre);
    // The window number has to match, because an event carrying another window's number is refused
    // before any mapping sees it.
    event.windowNumber = window->window()->windowNumber();
    event.deltaX = deltaX;
    event.deltaY = deltaY;
    return event;
  }

  std::shared_ptr<AspectRatioWindowController> window;
  std::shared_ptr<CloudPhonePlayerView> player;
  std::shared_ptr<RecordingTouchDelegate> touches = std::make_shared<RecordingTouchDelegate>();
};

TEST_F(KeyMappingInputTest, AHeldTapKeyTapsAtOnceThenEveryIntervalAndStopsAtItsRelease) {
  apply({tapItem(vk::kQ, 81, {0.25, 0.75})});
  // A true result means that key mapping has claimed the key and the window must not pass it on;
  // false leaves the key to the device.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q")));
  // A tap is a complete begin, move, end within the key press itself, and it uses finger 0. Pads
  // and mouse look take their fingers from 1 upwards, so a tap never shares an index with a held
  // finger.
  EXPECT_THAT(touches.get()->take(), ::testing::ElementsAre("begin", "move 0:0.250,0.750", "end"));
  EXPECT_THAT(printed, ::testing::Not(::testing::Contains(::testing::HasSubstr("keyEvent"))))
      << "key events are written only with debug logging on";

  // The repeat interval is 120 ms. One millisecond short of it nothing may have been sent; the
  // last millisecond then brings one tap of three reports.
  h.loop.advance(std::chrono::milliseconds(119));
  EXPECT_TRUE(touches->reports.empty());
  // Key repeats of the keyboard add no taps of their own.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q", true)));
  h.loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(touches->take().size(), 3u);
  h.loop.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(touches->take().size(), 3u);

  // The release has to remove the timer as well as silence it, so the quiet second is followed by
  // a look at the timer map.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kQ, "q")));
  h.loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(touches->reports.empty());
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeTapKeyMappingTimers.empty());
}

TEST_F(KeyMappingInputTest, ATapTimerStopsByItselfOnceTheDeviceIsNoLongerActive) {
  // Two taps are started and E is released again, which shows that a release stops the timer of
  // its own mapping: after 120 ms just Q's point at 0.25, 0.75 is reported.
  apply({tapItem(vk::kQ, 81, {0.25, 0.75}), tapItem(vk::kE, 69, {0.75, 0.25})});
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kE, "e"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kE, "e"));
  touches->take();
  h.loop.advance(std::chrono::milliseconds(120));
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("begin", "move 0:0.250,0.750", "end"));

  // The window plays device 7, so making 8 active leaves Q's timer running for a device that is no
  // longer in front. No release arrives here; the timer finds out at its next firing, sends
  // nothing and removes its own entry.
  active.setActiveDevice(8);
  h.loop.advance(std::chrono::milliseconds(120));
  EXPECT_TRUE(touches->reports.empty());
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeTapKeyMappingTimers.empty());
  // The key still answers as mapped: the action did nothing, but the key was key mapping's.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q")));
  EXPECT_TRUE(touches->reports.empty());
}

TEST_F(KeyMappingInputTest, DirectionKeysPushThePadFingerAndTheLastReleaseLiftsItAtTheCentre) {
  apply({padItem({0.5, 0.5})});
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kD, "d"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kD, "d"));
  // The first direction puts finger 1 down at the centre and then pushes it by the radius: up is
  // 0.5 - 0.12 = 0.38. With W and D held the push is split over both axes, 0.12 / √2 ≈ 0.085 each,
  // giving 0.585, 0.415, so a diagonal is no longer than a straight push. Releasing W leaves right
  // alone at 0.62. The last release goes back to the centre before the end.
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("begin", "move 1:0.500,0.500", "move 1:0.500,0.380",
                                                      "move 1:0.585,0.415", "move 1:0.620,0.500",
                                                      "move 1:0.500,0.500", "end"));
  // The finger and the set of held directions are kept in two maps. Both entries must go with the
  // last release, or the next press would continue a pad that is no longer touched.
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingTouches.empty());
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingDirections.empty());
}

TEST_F(KeyMappingInputTest, APointIsMeasuredFromTheTopLeftOfTheVideoAndClamped) {
  const auto& main = *window->partsForTesting().state.views.mainView;
  const auto size = main.bounds().size;
  // The y of 1.5 lies below the picture and is clamped to 1, so the view point lands on the full
  // height, while x stays at a quarter of the width.
  const auto points = window->partsForTesting().keyMapping.keyMappingViewPoint(main, {0.25, 1.5});
  EXPECT_EQ(points.viewPoint, (platform::ui::Point{size.width * 0.25, size.height}));
  ASSERT_TRUE(points.mainViewPoint.has_value());
  // Views count y from the bottom: the bottom edge of the picture is y 0 there.
  EXPECT_NEAR(points.mainViewPoint->x, size.width * 0.25, 1e-9);
  EXPECT_NEAR(points.mainViewPoint->y, 0, 1e-9);

  // Device 9 was never made ready, so its window has no picture to measure against. All three
  // points must then be empty rather than zero, which would be a valid corner.
  auto idle = open(9);
  const auto unplayed =
      idle->partsForTesting().keyMapping.keyMappingViewPoint(*idle->partsForTesting().state.views.mainView, {0.5, 0.5});
  EXPECT_FALSE(unplayed.touchViewPoint || unplayed.playerViewPoint || unplayed.mainViewPoint);
}

TEST(MoveKeyMappingPoint, PadTargetsClampCancelAndDefaultTheirRadius) {
  struct Case {
    NormalizedPoint centre;
    std::optional<double> radius;
    std::set<KeyMappingDirection> held;
    NormalizedPoint target;
  };
  using D = KeyMappingDirection;
  // Up and down cancel out and leave the centre. From 0.95, a push of 0.12 would reach 1.07 and is
  // cut to 1.0; from 0.05, the diagonal 0.05 - 0.085 falls below zero and is cut to 0.0 on both
  // axes. A missing radius counts as 0.12, hence 0.62. With no direction held the target is the
  // centre itself.
  const std::vector<Case> cases = {
      {{0.5, 0.5}, 0.12, {D::up, D::down}, {0.5, 0.5}},
      {{0.95, 0.5}, 0.12, {D::right}, {1.0, 0.5}},
      {{0.05, 0.05}, 0.12, {D::left, D::up}, {0.0, 0.0}},
      {{0.5, 0.5}, std::nullopt, {D::down}, {0.5, 0.62}},
      {{0.3, 0.4}, 0.2, {}, {0.3, 0.4}},
  };
  for (const auto& c : cases) {
    const auto target = moveKeyMappingPoint(padItem(c.centre, c.radius), c.held);
    EXPECT_NEAR(target.x, c.target.x, 1e-9) << c.centre.x << "," << c.centre.y;
    EXPECT_NEAR(target.y, c.target.y, 1e-9) << c.centre.x << "," << c.centre.y;
  }
  // A tap item stays where it is, directions or not.
  EXPECT_EQ(moveKeyMappingPoint(tapItem(vk::kQ, 81, {1.5, 0.5}), {D::right}), (NormalizedPoint{1.5, 0.5}));
}

TEST_F(KeyMappingInputTest, TwoHeldPadsTakeTwoIndexesAndTheReleaseSequenceLiftsBoth) {
  // The two pads use different keys and different radii, so that the positions tell them apart: W
  // moves the first to 0.3, 0.58 and the right arrow moves the second to 0.7 + 0.1 = 0.8, 0.3.
  apply({padItem({0.3, 0.7}), padItem({0.7, 0.3}, 0.1, true)});
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kRightArrow, ""));
  EXPECT_EQ(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingTouches.size(), 2u);
  touches->take();

  window->partsForTesting().keyMapping.runKeyMappingReleaseSequence();
  // Pads are lifted one after the other, each going to its centre first. Finger 1 returns to 0.3,
  // 0.7 while finger 2 is still pushed, then a move without finger 1 lifts it. Finger 2 is then
  // centred, and since it is the last one, the end report lifts it.
  EXPECT_THAT(touches->take(),
              ::testing::ElementsAre("move 1:0.300,0.700 2:0.800,0.300", "move 2:0.800,0.300",
                                     "move 2:0.700,0.300", "end"));
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingTouches.empty());
  EXPECT_TRUE(player->touchView()->simulatedTouches().empty());
  // Nothing held: the sequence sends nothing, not even the cancel.
  window->partsForTesting().keyMapping.runKeyMappingReleaseSequence();
  EXPECT_TRUE(touches->reports.empty());
}

TEST(KeyMappingInputState, NineFingersAreAllThereIsAndMouseLookTakesOneOfThem) {
  KeyMappingInputState state;
  // Indexes start at 1, so pad0 to pad7 take 1 to 8 and only 9 is left. Index 0 is not handed out
  // here.
  for (int pad = 0; pad < 8; ++pad) {
    state.activeMoveKeyMappingTouches["pad" + std::to_string(pad)] = *state.freeTouchIndex();
  }
  EXPECT_EQ(state.freeTouchIndex(), 9);
  state.activeMouseLookTouchIndex = 9;
  EXPECT_EQ(state.freeTouchIndex(), std::nullopt);
  // pad2 was the third to ask and held index 3, so that is the number that becomes free. The
  // trigger finger then takes it, which shows that pads, mouse look and trigger all draw on the
  // same nine.
  state.activeMoveKeyMappingTouches.erase("pad2");
  EXPECT_EQ(state.freeTouchIndex(), 3);
  state.activeMouseTriggerTouchIndex = 3;
  EXPECT_EQ(state.freeTouchIndex(), std::nullopt);
}

TEST_F(KeyMappingInputTest, GatesLeaveKeysToTheDeviceWhileThePanelIsOpenOrTheInputMethodIsActive) {
  apply({tapItem(vk::kQ, 81, {0.25, 0.75})});
  // While the panel is open both keys and mouse events are refused, although Q is mapped. The
  // panel is closed again before the next step so that each gate is tested alone.
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q")));
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::rightMouseDown)));
  window->partsForTesting().panelHost.setKeyMappingPanelVisible(false);

  DeviceKeyboardState ime;
  ime.imeActive = true;
  window->didUpdateKeyboardState("7", ime);
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q")));
  EXPECT_TRUE(touches->reports.empty());

  // The input method is switched off first, so that the refusal of Z can come only from Z having
  // no mapping.
  window->didUpdateKeyboardState("7", DeviceKeyboardState{});
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kZ, "z")));
  EXPECT_THAT(printed, ::testing::Not(::testing::Contains(::testing::HasSubstr("keyEvent"))));
}

// Keys typed into a player window may be a password: with debug logging off nothing is written, and with it on
// a key that reached no mapping is written without its characters or codes.
TEST(KeyMappingKeyEventLine, WrittenOnlyWithDebugLoggingAndNeverWithTypedKeys) {
  // The mapping is filled with plain numbers and a name that appear in the expected line, so a
  // swapped field would be seen.
  KeyMappingItem mapping = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
  mapping.keyCode = 12;
  mapping.windowsKey = 81;
  mapping.keyDisplayName = "Q";
  EXPECT_EQ(keyMappingKeyEventLine(nullptr, false), std::nullopt);
  EXPECT_EQ(keyMappingKeyEventLine(&mapping, false), std::nullopt);
  EXPECT_EQ(keyMappingKeyEventLine(nullptr, true), "[KEYMAPPING] keyEvent matched=false");
  // When a mapping matched, the line shows the mapping's own values from the plan. The optional
  // second key is printed as nil when it is absent.
  EXPECT_EQ(keyMappingKeyEventLine(&mapping, true),
            "[KEYMAPPING] keyEvent matched=true mappingKey=Q mappingMacKeyCode=12 mappingWindowsKey=81 "
            "mappingSecondWindowsKey=nil");

  ::setenv(kKeyMappingDebugLogVariable, "1", 1);
  EXPECT_TRUE(keyMappingDebugLoggingEnabled());
  ::setenv(kKeyMappingDebugLogVariable, "0", 1);
  EXPECT_FALSE(keyMappingDebugLoggingEnabled());
  ::unsetenv(kKeyMappingDebugLogVariable);
  // The variable belongs to the whole process, so it is removed at the end. Left at a value that
  // enables logging, it would break the tests that expect no keyEvent line.
  EXPECT_FALSE(keyMappingDebugLoggingEnabled());
}

// Key 192 is the one the grave key presses below answer to. Look starts at the centre with a
// sensitivity of 1 on both axes, and the trigger sits apart at 0.8, 0.6 so that the two fingers
// are easy to tell apart in a report.
ImportedMouseConfiguration shooterMouse(ImportedMouseConfiguration::DragMode mode) {
  ImportedMouseConfiguration mouse;
  mouse.triggerPoint = NormalizedPoint{0.8, 0.6};
  mouse.drag = ImportedMouseConfiguration::Drag{192, mode, {0.5, 0.5}, 1, 1};
  return mouse;
}

TEST_F(KeyMappingInputTest, MouseLookMovesItsFingerByScaledDeltasAndStartsOverFromTheCentreAtTheEdge) {
  // Raising only the horizontal sensitivity makes the axes behave differently: a tenth of the
  // width moves the finger by 0.2, a tenth of the height by 0.1.
  auto config = shooterMouse(ImportedMouseConfiguration::DragMode::view);
  config.drag->sensitivityX = 2;
  apply({}, config);
  const auto size = player->bounds().size;
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kGrave, "`")));
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);
  EXPECT_TRUE(window->window()->isPointerLocked());
  EXPECT_TRUE(application.isCursorHidden());

  // Right by a tenth of the width at sensitivity 2, then up by a tenth of the height, then out past 0.95.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(
      mouse(EventType::mouseMoved, size.width * 0.1, 0)));
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(
      mouse(EventType::mouseMoved, 0, size.height * 0.1)));
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(
      mouse(EventType::mouseMoved, size.width * 0.2, 0)));
  // The third move would take x from 0.7 to 0.7 + 0.2 × 2 = 1.1, past the edge. The point goes
  // back to the centre on both axes, and nothing is reported for that event.
  EXPECT_EQ(window->partsForTesting().keyMapping.keyMappingInput().mouseLookPoint, (NormalizedPoint{0.5, 0.5}));
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(
      mouse(EventType::leftMouseDragged, -size.width * 0.05, 0)));
  // Finger 1 goes down at the centre, then right to 0.7 and up to 0.4, as a positive delta y moves
  // it towards the top. After the silent restart the drag of -0.05 × 2 gives 0.5 - 0.1 = 0.4,
  // reported with the centre's y of 0.5.
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("begin", "move 1:0.500,0.500", "move 1:0.700,0.500",
                                                      "move 1:0.700,0.400", "move 1:0.400,0.500"));

  // View mode: looking lasts while the key is held.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kGrave, "`")));
  // Unlike a pad, the look finger is lifted where it stands and not taken back to the centre
  // first.
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("move 1:0.400,0.500", "end"));
  EXPECT_FALSE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);
  EXPECT_FALSE(window->window()->isPointerLocked());
  EXPECT_FALSE(application.isCursorHidden());
}

TEST_F(KeyMappingInputTest, SightModeTogglesAtEachPressAndTheTriggerFingerEndsWithMouseLook) {
  apply({}, shooterMouse(ImportedMouseConfiguration::DragMode::sight));
  // Left click with mouse look off stays the mouse's own touch.
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::leftMouseDown)));

  // A press, a keyboard repeat and a release in sight mode must leave mouse look on. If the repeat
  // counted as a press it would toggle look off again, and the release has no say in this mode.
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kGrave, "`"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kGrave, "`", true));
  window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kGrave, "`"));
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);

  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::leftMouseDown)));
  // Mouse look already holds finger 1, so the trigger gets the next free index, 2.
  EXPECT_EQ(window->partsForTesting().keyMapping.keyMappingInput().activeMouseTriggerTouchIndex, 2);
  touches->take();
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kGrave, "`"));
  // The trigger goes first: its last position is repeated beside the look finger, then a move
  // without finger 2 lifts it. After that the look finger repeats its position and the end report
  // lifts it.
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("move 1:0.500,0.500 2:0.800,0.600", "move 1:0.500,0.500",
                                                      "move 1:0.500,0.500", "end"));
  EXPECT_FALSE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);
  // The later release is the window's again.
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::leftMouseUp)));
}

TEST_F(KeyMappingInputTest, ModifierKeysLookWhileHeldAndAModifierAloneTapsOnceAtItsRelease) {
  auto config = shooterMouse(ImportedMouseConfiguration::DragMode::view);
  config.drag->windowsKey = 18;  // Option
  apply({tapItem(vk::kShift, 16, {0.3, 0.3})}, config);
  // A modifier key has no down or up event of its own. The flags tell which it was: with the
  // modifier's flag set it is a press, with 0 a release.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingFlagsChanged(
      Event::flagsChanged(vk::kOption, platform::ui::kModifierOption)));
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingFlagsChanged(Event::flagsChanged(vk::kOption, 0)));
  EXPECT_FALSE(window->partsForTesting().keyMapping.keyMappingInput().isMouseLookActive);
  touches->take();

  // Shift may still start a combination while it is held; alone, it taps once when it goes up.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingFlagsChanged(
      Event::flagsChanged(vk::kShift, platform::ui::kModifierShift)));
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingFlagsChanged(Event::flagsChanged(vk::kShift, 0)));
  // A full second passes before the check, long enough for several 120 ms intervals, so a single
  // tap in the list proves that no repeat timer was started.
  h.loop.advance(std::chrono::seconds(1));
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("begin", "move 0:0.300,0.300", "end"));
}

TEST_F(KeyMappingInputTest, MouseButtonsAndWheelStepsActAsTheirKeys) {
  // Mouse keys have no key code of their own in a plan.
  auto wheelUp = tapItem(std::nullopt, mouse_key::kWheelUp, {0.1, 0.1});
  auto wheelDown = tapItem(std::nullopt, mouse_key::kWheelDown, {0.9, 0.9});
  auto right = tapItem(std::nullopt, mouse_key::kRightButton, {0.4, 0.6});
  apply({wheelUp, wheelDown, right});

  // The flag reverses the meaning of the sign: a delta of 1 taps the wheel-up point without it and
  // the wheel-down point with it. A delta of 0 is no step in either direction and is refused.
  auto scroll = [&](double deltaY, bool natural) {
    auto event = mouse(EventType::scrollWheel);
    event.scrollingDeltaY = deltaY;
    event.isDirectionInvertedFromDevice = natural;
    return window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(event);
  };
  EXPECT_TRUE(scroll(1, false));
  EXPECT_TRUE(scroll(1, true));
  EXPECT_FALSE(scroll(0, false));
  // The button behaves like a held key. No time passes between down and up, so it taps once, and
  // the release is claimed too.
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::rightMouseDown)));
  EXPECT_TRUE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(mouse(EventType::rightMouseUp)));
  EXPECT_THAT(touches->take(),
              ::testing::ElementsAre("begin", "move 0:0.100,0.100", "end", "begin", "move 0:0.900,0.900", "end",
                                     "begin", "move 0:0.400,0.600", "end"));

  auto side = mouse(EventType::otherMouseDown);
  side.buttonNumber = 5;
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(side));
  // Outside the video with mouse look off, and from another window, the event is the window's.
  auto outside = mouse(EventType::rightMouseDown);
  outside.locationInWindow = {-5, -5};
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(outside));
  // The position is still the centre of the video, so the foreign window number alone is the
  // reason for the refusal.
  auto elsewhere = mouse(EventType::rightMouseDown);
  elsewhere.windowNumber = window->window()->windowNumber() + 1;
  EXPECT_FALSE(window->partsForTesting().keyMapping.handleKeyMappingMouseEvent(elsewhere));
  EXPECT_TRUE(touches->reports.empty());
}

// Deleting one mapping of the working copy lifts only its own finger or stops only its own timer.
TEST_F(KeyMappingInputTest, DeletingAMappingLiftsItsFingerAndStopsItsTimerAndLeavesTheOthers) {
  const auto pad = padItem({0.5, 0.5});
  const auto tap = tapItem(vk::kQ, 81, {0.25, 0.75});
  apply({pad, tap});
  // The working copy and the applied list hold the same items with the same ids, so the id passed
  // to the release finds the input that the applied mapping started.
  window->partsForTesting().keyMappingViewModel.keyMappings = {pad, tap};
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q"));
  touches->take();

  // W had pushed finger 1 away from the centre. Releasing the item brings it back and lifts it
  // without any key release.
  window->partsForTesting().keyMapping.releaseKeyMappingItemInput(pad.id);
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("move 1:0.500,0.500", "end"));
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingTouches.empty());
  h.loop.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(touches->take().size(), 3u) << "the other mapping's timer still taps";

  window->partsForTesting().keyMapping.releaseKeyMappingItemInput(tap.id);
  h.loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(touches->reports.empty());
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeTapKeyMappingTimers.empty());
  // An unknown id is accepted and changes nothing.
  window->partsForTesting().keyMapping.releaseKeyMappingItemInput("no-such-mapping");
  EXPECT_TRUE(touches->reports.empty());
}

TEST_F(KeyMappingInputTest, ANewPlanWhileAKeyIsHeldLiftsTheOldFingerAndStopsTheOldTimerFirst) {
  auto& model = window->partsForTesting().keyMappingViewModel;
  ImportedKeyMappingPlan plan;
  plan.fileName = "first.kmp";
  ImportedKeyMapping pad;
  pad.type = ImportedKeyMapping::MappingType::move;
  pad.directionBindings = padItem({0.5, 0.5}).directionBindings;
  pad.moveRadius = 0.12;
  pad.normalizedPoint = {0.5, 0.5};
  ImportedKeyMapping tap;
  tap.windowsKey = 81;
  tap.macKeyCode = vk::kQ;
  tap.displayName = "Q";
  tap.normalizedPoint = {0.2, 0.2};
  plan.mappings = {pad, tap};
  // Here the plan goes through applyPlan and not through the fixture's shortcut, because the
  // release of held input on a change of plan is what is being tested.
  model.applyPlan(plan, "com.game", 1, false, false);
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kQ, "q"));
  touches->take();

  auto second = plan;
  second.fileName = "second.kmp";
  // The second plan keeps the Q mapping on purpose. Its timer from the first plan must stop all
  // the same, so the second of silence below holds even though Q was never released and is still
  // mapped.
  second.mappings = {tap};
  model.applyPlan(second, "com.game", 1, false, false);
  EXPECT_THAT(touches->take(), ::testing::ElementsAre("move 1:0.500,0.500", "end"));
  h.loop.advance(std::chrono::seconds(1));
  EXPECT_TRUE(touches->reports.empty());
  EXPECT_TRUE(window->partsForTesting().keyMapping.keyMappingInput().activeMoveKeyMappingTouches.empty());
}

TEST_F(KeyMappingInputTest, WithGroupInputOnAHeldPadReachesEveryDeviceOfTheGroup) {
  testing::addReadyDevice(h, "8");
  ASSERT_TRUE(h.communicator->enableInputSync("7", {"8"}));
  h.loop.runUntilIdle();
  // The recorder is replaced by device 7's touch forwarder, so the touches travel on to the
  // framework and are read there per device.
  player->touchView()->setDelegate(h.peer.touchEventForwarders().at("7"));
  apply({padItem({0.5, 0.5})});
  // Clears what the setup has already called, leaving just the pad's touches in the lists.
  h.framework.clearCalls();
  window->partsForTesting().keyMapping.handleKeyMappingKeyDown(keyDown(vk::kW, "w"));
  window->partsForTesting().keyMapping.handleKeyMappingKeyUp(keyUp(vk::kW, "w"));
  h.loop.runUntilIdle();
  for (const char* id : {"7", "8"}) {
    // The three moves are the centre and the push from the key press, then the centre again from
    // the release. Device 8 must receive the same sequence as 7, including the end, or its finger
    // would stay down.
    EXPECT_THAT(h.framework.callNames(id),
                ::testing::ElementsAre("touchBegin", "touchMove", "touchMove", "touchMove", "touchEnd"))
        << id;
  }
}

}  // namespace
}  // namespace kz
