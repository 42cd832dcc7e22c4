/*
 * Checks how a window's frame relates to its content: the decoration height is added on top of the
 * content height, and size limits apply to the whole frame. The first test goes through
 * combinations of title bar, toolbar and toolbar style; the second sends resize requests through
 * the limits.
 */
#include "platform/main_queue.h"
#include "platform/shared_instance.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"
#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kz::platform::ui {
namespace {

// Windows without an application: no peer reports a decoration height, so the toolkit's usual ones apply.
class UiWindowSizingTest : public ::testing::Test {
 protected:
  testing::FakeRunLoop loop;
  // Declared after loop because it installs that object as the main queue; being destroyed first,
  // it never outlives the loop it refers to.
  Installation<MainQueue> loopInstalled{loop};
};

TEST_F(UiWindowSizingTest, TheDecorationFollowsTheTitleBarTheToolbarAndItsStyle) {
  struct Case {
    std::string name;
    unsigned style;
    bool toolbar;
    ToolbarStyle toolbarStyle;
    double height;
  };
  // A toolbar's height replaces the plain 28 of the title bar instead of adding to it, and a
  // borderless window stays at 0 even with a toolbar.
  const Case cases[] = {
      {"borderless", kWindowStyleBorderless, false, ToolbarStyle::automatic, 0},
      {"borderless with a toolbar", kWindowStyleBorderless, true, ToolbarStyle::automatic, 0},
      {"title bar", kWindowStyleTitled, false, ToolbarStyle::automatic, 28},
      {"toolbar, automatic", kWindowStyleTitled, true, ToolbarStyle::automatic, 67},
      {"toolbar, unified", kWindowStyleTitled, true, ToolbarStyle::unified, 52},
      {"toolbar, unified compact", kWindowStyleTitled, true, ToolbarStyle::unifiedCompact, 38},
  };
  for (const auto& c : cases) {
    auto window = Window::make(Rect::make(0, 0, 400, 300), c.style);
    if (c.toolbar) {
      window->setToolbar(std::make_shared<Toolbar>("main"));
    }
    window->setToolbarStyle(c.toolbarStyle);
    EXPECT_EQ(window->decorationHeight(), c.height) << c.name;
    // The content keeps its size whatever sits above it.
    EXPECT_EQ(window->contentRect().size, (Size{400, 300})) << c.name;
    // With the automatic toolbar style, for example, the frame is 300 + 67 = 367 high.
    EXPECT_EQ(window->frame().size, (Size{400, 300 + c.height})) << c.name;
  }
}

TEST_F(UiWindowSizingTest, AUserResizeStaysWithinTheLimitsAndAZeroMaximumIsNone) {
  auto window = Window::make(Rect::make(0, 0, 400, 300), kWindowStyleTitled | kWindowStyleResizable);
  window->setContentMinSize(Size{200, 100});
  // The content minimum of 100 becomes a frame minimum of 100 + 28 = 128, which is also what
  // raises the requested height of 10 below.
  EXPECT_EQ(window->minSize(), (Size{200, 128}));
  EXPECT_EQ(window->contentMinSize(), (Size{200, 100}));
  EXPECT_EQ(window->handleResizeRequest(Size{5000, 10}), (Size{5000, 128}));

  window->setMaxSize(Size{800, 0});
  // The width is cut to 800, while the zero height sets no limit and lets 5000 through.
  EXPECT_EQ(window->handleResizeRequest(Size{5000, 5000}), (Size{800, 5000}));
}

}  // namespace
}  // namespace kz::platform::ui
