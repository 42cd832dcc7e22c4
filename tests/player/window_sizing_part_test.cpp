/*
 * Tests how a player window's smallest size, video ratio and live-resize state are worked out,
 * with the sizing part alone and its neighbours replaced by hooks. The hooks read the fixture's
 * fields or append to one list of steps, so a test can change the inputs between calls and then
 * check which refreshes ran and in what order.
 */
#include "player_part_fixture.h"

#include "player/window_sizing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kz {
namespace {

using platform::ui::Size;

class WindowSizingPartTest : public testing::PlayerPartFixture {
 protected:
  WindowSizingPartTest() {
    views.mainViewportContainer = std::make_shared<platform::ui::View>();
    views.mainView = std::make_shared<platform::ui::View>();
    window->contentView()->addSubview(views.mainViewportContainer);
    views.mainViewportContainer->addSubview(views.mainView);
  }
  // Turns a frame size into the content size, so that title bar and borders do not enter the
  // comparisons.
  Size contentOf(Size frame) const { return window->contentRectForFrameRect({{}, frame}).size; }

  bool panelOpen = false;
  std::size_t rightButtons = 8;
  std::vector<std::string> steps;
  WindowSizing sizing{{.window = *window,
                       .shownDevice = shownDevice,
                       .viewModel = viewModel,
                       .views = views,
                       .device = device,
                       .mainQueue = h.loop,
                       .readSetting = readSetting(),
                       .lifetime = lifetime(),
                       .hooks = {.isKeyMappingPanelVisible = [this] { return panelOpen; },
                                 .scheduleKeyMappingOverlayRefresh = [this] { steps.push_back("overlay"); },
                                 .updatePingButtonAppearance = [this] { steps.push_back("ping"); },
                                 .rightButtonCount = [this] { return rightButtons; }}}};
};

TEST_F(WindowSizingPartTest, TheOpenPanelAndTheButtonColumnWidenAndHeightenTheSmallestWindow) {
  sizing.updateWindowMinSize();
  const Size closed = contentOf(window->minSize());
  panelOpen = true;
  sizing.updateWindowMinSize();
  const Size open = contentOf(window->minSize());
  EXPECT_NEAR(open.width - closed.width, WindowSizing::kPanelOpenWidth, 1e-6);
  EXPECT_NEAR(open.height, closed.height, 1e-6);

  // In landscape the window is at least as tall as the button column with its gaps, and the bar below it.
  viewModel.isLandscape = true;
  rightButtons = 12;
  sizing.updateWindowMinSize();
  // Twelve buttons of 40 with eleven gaps of 6 make 480 + 66 = 546, and the bar's height comes on
  // top.
  EXPECT_NEAR(contentOf(window->minSize()).height, 12 * 40 + 11 * 6 + WindowSizing::kBarHeight, 1e-6);
}

TEST_F(WindowSizingPartTest, AnOrientationReportTurnsTheRatioAndRefitsThenTheOverlayFollows) {
  const struct {
    std::int64_t index;
    bool landscape;
    double ratio;
  } cases[] = {{1, true, 16.0 / 9.0}, {2, false, 0.5625}, {3, true, 16.0 / 9.0}, {0, false, 0.5625}};
  // Odd indexes are landscape and even ones portrait. The button column and the bar are taken off
  // the content before the ratio is compared, since it applies to the video alone. One overlay
  // refresh per report is expected.
  for (const auto& c : cases) {
    steps.clear();
    sizing.rotationForOrientationIndex(c.index);
    EXPECT_EQ(viewModel.isLandscape, c.landscape) << c.index;
    EXPECT_NEAR(viewModel.currentAspectRatio, c.ratio, 1e-9) << c.index;
    const Size content = window->contentRect().size;
    const Size video{content.width - WindowSizing::kColumnWidth, content.height - WindowSizing::kBarHeight};
    EXPECT_NEAR(video.width / video.height, c.ratio, 1e-6) << c.index;
    EXPECT_EQ(steps, std::vector<std::string>{"overlay"}) << c.index;
  }
}

TEST_F(WindowSizingPartTest, TheEndOfALiveResizeCatchesUpOnThePingAndTheOverlay) {
  sizing.windowWillStartLiveResize(*window);
  EXPECT_TRUE(sizing.isWindowLiveResizing());
  // Both requests are held back during the drag, and its end runs a single ping refresh for them,
  // before the overlay.
  sizing.refreshPingAppearanceUnlessLiveResizing();
  sizing.refreshPingAppearanceUnlessLiveResizing();
  EXPECT_TRUE(steps.empty());
  sizing.windowDidEndLiveResize();
  EXPECT_FALSE(sizing.isWindowLiveResizing());
  EXPECT_EQ(steps, (std::vector<std::string>{"ping", "overlay"}));
}

TEST(LandscapeRotation, QuarterTurnsAreLandscapeWhateverTheirSign) {
  // Whole turns are ignored: 450 is 360 + 90 and -630 is -720 + 90. A fraction above the quarter
  // turn is dropped, so 90.7 counts as 90 while 89.9 does not.
  for (const double degrees : {90.0, 270.0, -90.0, -270.0, 450.0, 90.7, -630.0}) {
    EXPECT_TRUE(WindowSizing::isLandscapeRotation(degrees)) << degrees;
  }
  // 1e300 and NaN fit no integer type, and converting them to one is undefined in C++, so they
  // have to be answered without such a conversion.
  for (const double degrees : {0.0, 180.0, -180.0, 360.0, 89.9, 1e300, std::nan("")}) {
    EXPECT_FALSE(WindowSizing::isLandscapeRotation(degrees)) << degrees;
  }
}

}  // namespace
}  // namespace kz
