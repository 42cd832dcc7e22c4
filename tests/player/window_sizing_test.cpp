/*
 * Exercises how a player window's size follows its video through saved sizes, border drags,
 * orientation reports, aspect ratio commands, the key mapping panel and full screen. The tests
 * open a window for device 7 through the fixture, push a change in through the window, its parts
 * or a notification, and read the resulting size back. The expected numbers share one sum: the
 * content is the video plus 40 in width and 30 in height, with 280 more in width while the panel
 * shows. An upright video has the ratio 0.5625, so the 332.5 wide video of a window without a
 * usable saved size is 591.11 high.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kz {
namespace {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using testing::PlayerWindowFixture;

constexpr double kTall = 175 / 0.5625;  // 311.111…, the long side of the smallest video

// Inside this unnamed namespace the fixture's name hides the sizing class of the same name, so the
// tests spell that one kz::WindowSizing. The helpers compare content sizes, since the frame's
// height also includes what the window adds around its content.
class WindowSizing : public PlayerWindowFixture {
 protected:
  static Size content(const AspectRatioWindowController& controller, Size frame) {
    return controller.window()->contentRectForFrameRect(Rect{{}, frame}).size;
  }
  static Size contentSize(const AspectRatioWindowController& controller) {
    return controller.window()->contentRect().size;
  }
  static void expectSize(Size actual, Size expected, const std::string& label = "") {
    // Heights come from dividing by 0.5625 or multiplying by 16/9, which doubles hold only
    // approximately, so the sizes are compared within a millionth instead of exactly.
    EXPECT_NEAR(actual.width, expected.width, 1e-6) << label;
    EXPECT_NEAR(actual.height, expected.height, 1e-6) << label;
  }
  // A drag of the window's border that started at the point (window coordinates) and proposes each frame size.
  static void drag(AspectRatioWindowController& controller, Point start, const std::vector<Size>& proposals) {
    auto& window = *controller.window();
    // The live resize is started but not ended here: a test can look at the state in mid-drag, or
    // drag again, and must call handleLiveResizeEnded itself.
    window.handleLiveResizeStarted(start);
    for (const auto proposal : proposals) {
      // The window answers each proposal with the size it allows, and that answer, not the
      // proposal, becomes the frame. Passing the proposal straight on would bypass the ratio and
      // minimum rules under test.
      window.handleFrameChanged(Rect{window.frame().origin, window.handleResizeRequest(proposal)});
    }
  }
};

// The saved number is the whole content width: 800 leaves 800 - 40 = 760 for the video, which
// makes it 760 / 0.5625 = 1351.11 high. Text with a leading space or a trailing unit counts as
// unusable as a whole, so no leading digits are salvaged from "800px".
TEST_F(WindowSizing, TheSavedSizeGivesTheWindowItsWidthInPortraitAndIsIgnoredUnlessAPlainPositiveNumber) {
  const struct {
    const char* saved;
    Size content;
  } cases[] = {
      {"800", {800, 760 / 0.5625 + 30}},
      {"0", {372.5, 332.5 / 0.5625 + 30}},
      {"-5", {372.5, 332.5 / 0.5625 + 30}},
      {"wide", {372.5, 332.5 / 0.5625 + 30}},
      {" 800", {372.5, 332.5 / 0.5625 + 30}},
      {"800px", {372.5, 332.5 / 0.5625 + 30}},
      {"inf", {372.5, 332.5 / 0.5625 + 30}},
  };
  for (const auto& c : cases) {
    // The setting has to be in place before the window opens, because the size is checked straight
    // after opening with no further step.
    settings[SettingsKey::cloudphoneSize] = c.saved;
    auto window = open(7);
    expectSize(contentSize(*window), c.content, c.saved);
  }
}

TEST_F(WindowSizing, ASavedDimensionGivesFramesForBothOrientationsWithAndWithoutThePanel) {
  auto window = open(7);
  // In landscape the saved value is a frame height, so the cases add everything that is not video:
  // the window's own share, measured from the live window, and the 30 inside the content. A value
  // of 500 + barsAndTitle therefore stands for a video exactly 500 high.
  const double barsAndTitle = window->window()->frame().size.height - contentSize(*window).height + 30;
  // The column of eight buttons is the smallest landscape video height: 8 × 40 + 7 × 6.
  const double smallestFrameHeight = 362 + barsAndTitle;
  // With the panel, 800 leaves 800 - 320 = 480 for a portrait video. A portrait value of 30 is
  // less than the 40 beside the video, so the video shrinks to nothing and {40, 30} remains; no
  // minimum is applied there. Landscape does have a floor: 100 is raised to a video height of 362,
  // and the last case sits exactly on that limit.
  const struct {
    bool landscape;
    bool panel;
    double value;
    Size content;
  } cases[] = {
      {false, false, 800, {800, 760 / 0.5625 + 30}},
      {false, true, 800, {800, 480 / 0.5625 + 30}},
      {false, false, 30, {40, 30}},
      {true, false, 500 + barsAndTitle, {500 * 16.0 / 9 + 40, 530}},
      {true, true, 500 + barsAndTitle, {500 * 16.0 / 9 + 320, 530}},
      {true, false, 100, {362 * 16.0 / 9 + 40, 392}},
      {true, false, smallestFrameHeight, {362 * 16.0 / 9 + 40, 392}},
  };
  for (const auto& c : cases) {
    // One window serves all the cases, so the panel is switched only when its state differs from
    // what the case wants.
    if (window->partsForTesting().panelHost.isKeyMappingPanelVisible() != c.panel) {
      window->partsForTesting().panelHost.setKeyMappingPanelVisible(c.panel);
    }
    expectSize(content(*window, window->partsForTesting().sizing.windowSizeForSavedDimension(c.landscape, c.value)),
               c.content, std::to_string(c.value));
  }
}

// The smallest video is 175 wide, which gives 175 + 40 = 215, or 175 + 320 = 495 with the panel.
// In landscape the limit comes from the height instead: 362 high is 643.56 wide, so the minimum
// content is 683.56 by 392.
TEST_F(WindowSizing, TheMinimumSizeFollowsOrientationAndThePanelAndHoldsAgainstADrag) {
  auto window = open(7);
  auto& w = *window->window();
  expectSize(w.contentMinSize(), {215, kTall + 30});
  // A start 5 inside the right border and well above the bottom makes this a width drag. The
  // proposed width of 100 is far below the minimum, so the result shows the limit itself.
  drag(*window, {w.frame().size.width - 5, 300}, {{100, w.frame().size.height}});
  EXPECT_NEAR(contentSize(*window).width, 215, 1e-6);
  w.handleLiveResizeEnded();

  window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
  // The minimum is recomputed explicitly after the panel is shown; the turn further down needs no
  // such call before its minimum is read.
  window->partsForTesting().sizing.updateWindowMinSize();
  expectSize(w.contentMinSize(), {495, kTall + 30});
  drag(*window, {w.frame().size.width - 5, 300}, {{100, w.frame().size.height}});
  EXPECT_NEAR(contentSize(*window).width, 495, 1e-6);
  w.handleLiveResizeEnded();

  window->partsForTesting().panelHost.setKeyMappingPanelVisible(false);
  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  expectSize(w.contentMinSize(), {362 * 16.0 / 9 + 40, 392});
  // The window system keeps the same ratio for the video alone.
  EXPECT_EQ(w.contentAspectBase(), (Size{40, 30}));
  // The base {40, 30} is what the ratio leaves out. Dividing the whole content, 683.56 / 392,
  // would give about 1.74, not 16/9.
  EXPECT_NEAR(w.contentAspectRatio()->width / w.contentAspectRatio()->height, 16.0 / 9, 1e-9);
}

TEST_F(WindowSizing, ADragKeepsTheVideoRatioAlongTheAxisItStartedOn) {
  auto window = open(7);
  auto& w = *window->window();
  w.setFrameOrigin({100, 1055 - w.frame().size.height});  // at the top of the screen: room to grow below
  const double height = w.frame().size.height;
  // The right edge: the height follows the width.
  drag(*window, {w.frame().size.width - 5, 300}, {{500, height}});
  expectSize(contentSize(*window), {500, 460 / 0.5625 + 30});
  EXPECT_TRUE(window->partsForTesting().sizing.isWindowLiveResizing());
  w.handleLiveResizeEnded();
  EXPECT_FALSE(window->partsForTesting().sizing.liveResizeAxis().has_value());
  EXPECT_TRUE(window->partsForTesting().sizing.hasUserResizedWindow());

  // A corner: the first step's larger change picks the height, and it keeps driving.
  const Size start = w.frame().size;
  // The start is near both the right and the bottom border, so the position alone does not settle
  // the axis. The width changes by 10 and the height by 100, so height wins.
  drag(*window, {start.width - 5, 5}, {{start.width + 10, start.height - 100}});
  EXPECT_EQ(window->partsForTesting().sizing.liveResizeAxis(), kz::WindowSizing::LiveResizeAxis::height);
  const double videoHeight = contentSize(*window).height - 30;
  expectSize(contentSize(*window), {videoHeight * 0.5625 + 40, videoHeight + 30});
  // The first drag was not ended, so its axis still holds although this start point is the origin.
  // The height is proposed unchanged and the extra 300 in width has no effect: the width is still
  // worked out from the height.
  drag(*window, {}, {{start.width + 300, w.frame().size.height}});
  expectSize(contentSize(*window), {videoHeight * 0.5625 + 40, videoHeight + 30});
  w.handleLiveResizeEnded();
}

TEST_F(WindowSizing, AWidthDragStopsWhereTheHeightReachesTheBottomOfTheVisibleFrame) {
  auto window = open(7);
  auto& w = *window->window();
  platform::ui::Screen screen = platform::ui::currentScreens().main();
  screen.frame = Rect::make(0, 0, 1280, 1024);
  screen.visibleFrame = Rect::make(0, 40, 1280, 960);  // a panel along the bottom
  host.setScreens({screen});
  w.setFrameOrigin({100, 1000 - w.frame().size.height});
  const double top = w.frame().maxY();

  // The top edge is at 1000 and the visible frame begins at 40, which leaves 960 for the frame. A
  // width of 1200 would need a video 1160 / 0.5625 = 2062 high, so the height stops at 960 and the
  // width is derived back from it.
  drag(*window, {w.frame().size.width - 5, 300}, {{1200, w.frame().size.height}});
  EXPECT_NEAR(w.frame().size.height, top - 40, 1e-6);
  const Size bounded = contentSize(*window);
  EXPECT_NEAR(bounded.width, (bounded.height - 30) * 0.5625 + 40, 1e-6) << "the ratio holds";
  w.handleLiveResizeEnded();

  // Room enough below: the drag is the user's alone.
  w.setFrameOrigin({100, 900});
  drag(*window, {w.frame().size.width - 5, 300}, {{400, w.frame().size.height}});
  expectSize(contentSize(*window), {400, 360 / 0.5625 + 30});
  w.handleLiveResizeEnded();
}

TEST_F(WindowSizing, TheAspectRatioCommandActsForItsOwnDeviceOrEveryWindow) {
  // IDs 0 and -1 address every window and 7 addresses this one. Another ID, a missing ID, an ID
  // given as text or a ratio given as text leaves the ratio alone. A ratio of 0.05 is accepted but
  // raised to 0.1.
  const struct {
    nlohmann::json info;
    double ratio;  // 0.5625: the command was ignored
  } cases[] = {
      {{{"deviceID", 0}, {"aspectRatio", 1.0}}, 1.0},
      {{{"deviceID", 7}, {"aspectRatio", 1.0}}, 1.0},
      {{{"deviceID", -1}, {"aspectRatio", 1.0}}, 1.0},
      {{{"deviceID", 8}, {"aspectRatio", 1.0}}, 0.5625},
      {{{"aspectRatio", 1.0}, {"windowNumber", 0}}, 0.5625},
      {{{"deviceID", "7"}, {"aspectRatio", 1.0}}, 0.5625},
      {{{"deviceID", 7}, {"aspectRatio", "wide"}}, 0.5625},
      {{{"deviceID", 7}, {"aspectRatio", 0.05}}, 0.1},
  };
  for (const auto& c : cases) {
    // Each case opens its own window, so a ratio accepted in one case cannot show up in the next.
    auto window = open(7);
    notifications.post("aspectRatioCommand", c.info);
    EXPECT_DOUBLE_EQ(window->partsForTesting().state.viewModel.currentAspectRatio, c.ratio) << c.info.dump();
    // The window is refitted to the ratio at the height it had, its video at least 175 wide.
    const double videoWidth = c.ratio == 0.5625 ? 332.5 : std::max(c.ratio * 332.5 / 0.5625, 175.0);
    expectSize(contentSize(*window), {videoWidth + 40, 332.5 / 0.5625 + 30}, c.info.dump());
  }
}

TEST_F(WindowSizing, OrientationReportsTurnTheWindowAndASameClassTurnKeepsItsSize) {
  auto window = open(7);
  const Size portrait = contentSize(*window);

  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  EXPECT_TRUE(window->partsForTesting().state.viewModel.isLandscape);
  EXPECT_DOUBLE_EQ(window->partsForTesting().state.viewModel.currentAspectRatio, 16.0 / 9);
  // The portrait video's width becomes the landscape video's height, here raised to the button column's 362 (eight
  // buttons): turned back, the window is the portrait one it was.
  expectSize(contentSize(*window), {362 * 16.0 / 9 + 40, 362 + 30});
  const Size landscape = contentSize(*window);

  window->window()->layoutIfNeeded();
  // Index 3 is landscape the other way round. Both turns are landscape, so the size must not be
  // worked out again from the current one.
  window->partsForTesting().sizing.rotationForOrientationIndex(3);
  EXPECT_EQ(window->partsForTesting().state.viewModel.currentRotation, -90);
  expectSize(contentSize(*window), landscape, "90 to -90");

  window->window()->layoutIfNeeded();
  // The way back must give a 332.5 wide video. Taking the present landscape height of 362 as the
  // new width would make the window grow with each pair of turns.
  window->partsForTesting().sizing.rotationForOrientationIndex(0);
  expectSize(contentSize(*window), portrait, "back upright");
  window->window()->layoutIfNeeded();
  window->partsForTesting().sizing.rotationForOrientationIndex(2);
  expectSize(contentSize(*window), portrait, "0 to 180");

  // A commanded ratio gives way to the orientation's own.
  notifications.post("aspectRatioCommand", {{"deviceID", 0}, {"aspectRatio", 1.0}});
  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  EXPECT_DOUBLE_EQ(window->partsForTesting().state.viewModel.currentAspectRatio, 16.0 / 9);
}

// The window grows and shrinks from its top-left corner, where the user put it, and moves only as far as it takes to
// stay on its screen.
TEST_F(WindowSizing, TurnsAndThePanelKeepTheTopLeftCornerAndTheWindowOnItsScreen) {
  platform::ui::Screen screen = platform::ui::currentScreens().main();
  screen.frame = Rect::make(0, 0, 1280, 1024);
  screen.visibleFrame = Rect::make(0, 40, 1280, 960);  // a panel along the bottom
  host.setScreens({screen});
  // Each case places the top-left corner, applies its change and names the edges that must not
  // move. An edge left as nullopt is one the screen forces to move, and the opposite border is
  // checked instead.
  const struct {
    const char* name;
    double left;
    double top;
    std::function<void(AspectRatioWindowController&)> change;
    // None: against the visible frame's right edge, or its bottom.
    std::optional<double> expectedLeft;
    std::optional<double> expectedTop;
  } cases[] = {
      {"a turn", 100, 900, [](auto& w) { w.partsForTesting().sizing.rotationForOrientationIndex(1); }, 100, 900},
      {"a turn at the right edge", 900, 900, [](auto& w) { w.partsForTesting().sizing.rotationForOrientationIndex(1); },
       std::nullopt, 900},
      {"the panel at the right edge", 900, 900,
       [](auto& w) { w.partsForTesting().panelHost.setKeyMappingPanelVisible(true); }, std::nullopt, 900},
      {"the panel opened and closed", 100, 900,
       [](auto& w) {
         w.partsForTesting().panelHost.setKeyMappingPanelVisible(true);
         w.partsForTesting().panelHost.setKeyMappingPanelVisible(false);
       },
       100, 900},
      {"a turn back upright low on the screen", 100, 500,
       [](auto& w) {
         w.partsForTesting().sizing.rotationForOrientationIndex(1);
         // The landscape window fits below 500, but the upright one is over 621 high and only 500
         // - 40 = 460 is free. It has to move up until its bottom rests on 40, while its left edge
         // stays at 100.
         w.window()->setFrameTopLeftPoint({100, 500});
         w.window()->layoutIfNeeded();
         w.partsForTesting().sizing.rotationForOrientationIndex(0);
       },
       100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto window = open(7);
    auto& w = *window->window();
    // Vertical positions grow upwards, so the top edge is the frame's maxY. From left 900 the
    // upright window ends at 1272.5 and just fits into 1280; turned it would end at 1583.56, which
    // is why it must shift left.
    w.setFrameTopLeftPoint({c.left, c.top});
    c.change(*window);
    const Rect frame = w.frame();
    if (c.expectedLeft) {
      EXPECT_DOUBLE_EQ(frame.minX(), *c.expectedLeft) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(frame.maxX(), 1280) << c.name;
    }
    if (c.expectedTop) {
      EXPECT_DOUBLE_EQ(frame.maxY(), *c.expectedTop) << c.name;
    } else {
      EXPECT_DOUBLE_EQ(frame.minY(), 40) << c.name;
    }
  }
}

TEST_F(WindowSizing, AnUnchangedOrientationTurnsOnlyANewPlayerAfterAReconnect) {
  testing::addReadyDevice(h, "7");
  auto window = open(7);
  h.loop.runUntilIdle();
  window->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("7", 1);
  auto player = h.peer.realTimeDevicePlayerMap().at("7");
  EXPECT_EQ(player->currentRotationDegrees(), 90);
  const Size frame = window->window()->frame().size;

  // Turning the player behind the window's back makes the two disagree. If the repeated report
  // were acted on, the player would return to 90, so a 0 afterwards shows that it was ignored.
  player->applyRotation(0);
  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  EXPECT_EQ(player->currentRotationDegrees(), 0) << "no reconnect: nothing happens";
  // A player made anew after a reconnect starts upright.
  window->partsForTesting().state.views.reconnectButton->performClick();
  h.loop.runUntilIdle();
  auto renewed = h.peer.realTimeDevicePlayerMap().at("7");
  // Without a really new player, the 0 read next could simply be left over from the rotation
  // applied by hand above.
  ASSERT_NE(renewed, player);
  EXPECT_EQ(renewed->currentRotationDegrees(), 0);
  // The same index now does reach the player, but the window is already landscape, so its frame
  // must stay as it was. The pending flag is used up, and later repeats are ignored again.
  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  EXPECT_EQ(renewed->currentRotationDegrees(), 90);
  EXPECT_EQ(window->window()->frame().size, frame);
  EXPECT_FALSE(window->partsForTesting().sizing.shouldSyncRotationAfterReconnect());
}

TEST_F(WindowSizing, AUserResizedWindowRefitsFromItsOwnFrame) {
  auto window = open(7);
  auto& w = *window->window();
  w.setFrameOrigin({100, 1055 - w.frame().size.height});  // at the top of the screen: room to grow below
  drag(*window, {w.frame().size.width - 5, 300}, {{500, w.frame().size.height}});
  w.handleLiveResizeEnded();
  // The frame's full width of 500 is carried over, not the 460 of the video alone as for a window
  // the user has not resized.
  const double frameWidth = w.frame().size.width;

  window->partsForTesting().sizing.rotationForOrientationIndex(1);
  // The portrait frame's width becomes the landscape frame's height.
  EXPECT_NEAR(w.frame().size.height, frameWidth, 1e-6);
  // Fitting to the ratio no longer moves a window the user sized.
  const Size landscape = w.frame().size;
  window->partsForTesting().sizing.fitWindowToAspectRatio();
  EXPECT_EQ(w.frame().size, landscape);
}

TEST_F(WindowSizing, FullScreenCentresTheVideoAtItsScaledSizeAndLeavingItFillsAgain) {
  auto window = open(7);
  auto& w = *window->window();
  w.layoutIfNeeded();
  // The sizes recorded on entering come from the window's video: 332.5 by 591.11 upright, and
  // 591.11 by 332.5 turned. The 362 floor of a landscape window is not applied to them.
  w.toggleFullScreen();
  // The video's size is settled on a later turn, once the container has its full-screen size.
  w.layoutIfNeeded();
  h.loop.runUntilIdle();
  ASSERT_TRUE(window->partsForTesting().sizing.fullScreenMainViewportSizes().has_value());
  expectSize(window->partsForTesting().sizing.fullScreenMainViewportSizes()->portrait, {332.5, 332.5 / 0.5625});
  expectSize(window->partsForTesting().sizing.fullScreenMainViewportSizes()->landscape, {332.5 * 16 / 9, 332.5});
  const Size container = window->partsForTesting().state.views.mainViewportContainer->bounds().size;
  // The container's height is the tighter limit for an upright video, so the height sets the scale
  // and the width follows it, leaving equal space on both sides.
  const double scale = container.height / (332.5 / 0.5625);
  const Size expected{332.5 * scale, container.height};
  ASSERT_TRUE(window->partsForTesting().sizing.appliedMainViewConstraintMode()->fixedSize.has_value());
  expectSize(*window->partsForTesting().sizing.appliedMainViewConstraintMode()->fixedSize, expected);
  expectSize(window->partsForTesting().state.views.mainView->frame().size, expected);
  EXPECT_NEAR(window->partsForTesting().state.views.mainView->frame().midX(), container.width / 2, 1e-6);

  w.toggleFullScreen();
  EXPECT_FALSE(window->partsForTesting().sizing.fullScreenMainViewportSizes().has_value());
  EXPECT_EQ(window->partsForTesting().sizing.appliedMainViewConstraintMode(),
            kz::WindowSizing::MainViewConstraintMode::fill());
  w.layoutIfNeeded();
  EXPECT_EQ(window->partsForTesting().state.views.mainView->frame().size,
            window->partsForTesting().state.views.mainViewportContainer->bounds().size);
}

TEST_F(WindowSizing, TheEndOfALiveResizeRefreshesThePingButtonOnce) {
  auto window = open(7);
  auto& w = *window->window();
  w.handleLiveResizeStarted();
  window->partsForTesting().events.streamHandler()->didUpdateNetworkStatus("7", {{"rtt", 250}});
  // The status arrives between the start and the end of the resize, so the button keeps its old
  // "0ms" even after a new frame; only a pending mark is kept. Ending the resize shows 250ms and
  // clears the mark.
  w.handleFrameChanged(Rect{w.frame().origin, w.handleResizeRequest({500, 900})});
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "0ms");
  EXPECT_TRUE(window->partsForTesting().sizing.pendingPingAppearanceRefresh());
  w.handleLiveResizeEnded();
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ControlButtonID::ping)->title(), "250ms");
  EXPECT_FALSE(window->partsForTesting().sizing.pendingPingAppearanceRefresh());
}

}  // namespace
}  // namespace kz
