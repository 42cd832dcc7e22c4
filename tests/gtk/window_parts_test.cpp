#include "gui_test.h"

#include "platform/gtk/view_canvas.h"
#include "platform/gtk/window_placement.h"
#include "platform/gtk/window_size_hints.h"
#include "platform/gtk/window_size_negotiation.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::WindowPlacement;
using platform::gtk::WindowSizeHints;
using platform::gtk::WindowSizeNegotiation;

// The virtual X server's one screen, as the model counts it (y up from its bottom).
const ui::Screen kScreen{ui::Rect::make(0, 0, 1280, 1024), ui::Rect::make(0, 0, 1280, 1024), 1};

// A drawing widget that asks for the model's content size and hands each size it is given to the negotiation, as the
// window peer's does.
class NegotiatingCanvas final : public platform::gtk::CanvasDelegate {
 public:
  explicit NegotiatingCanvas(const ui::Window& model) : model_(model) {}
  void measureCanvas(bool horizontal, int* minimum, int* natural) const override {
    const ui::Size content = model_.contentRect().size;
    *minimum = horizontal ? minimumWidth : 0;
    *natural = std::max(*minimum, static_cast<int>(std::lround(horizontal ? content.width : content.height)));
  }
  void allocateCanvas(int width, int height) override {
    if (!firstAllocation) {
      firstAllocation = ui::Size{static_cast<double>(width), static_cast<double>(height)};
    }
    if (negotiation) {
      negotiation->contentAllocated(width, height);
    }
  }
  void snapshotCanvas(GtkSnapshot*) override {}

  WindowSizeNegotiation* negotiation = nullptr;
  int minimumWidth = 0;
  std::optional<ui::Size> firstAllocation;

 private:
  const ui::Window& model_;
};

// Counts the live resizes the model window went through: a user's drag starts one, no answer to our request does.
class LiveResizeCounter final : public ui::WindowDelegate {
 public:
  void windowWillStartLiveResize(ui::Window&) override { ++started; }
  int started = 0;
};

// The window parts alone on a bare GTK window under the window manager. The model window lives on a headless host,
// so nothing but the parts under test answers for the GTK window.
class WindowPartsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    headless_.setScreens({kScreen});
    application_ = std::make_unique<ui::Application>(headless_);
    model_ = ui::Window::make(ui::Rect{{100, 300}, {320, 180}}, ui::kWindowStyleTitled | ui::kWindowStyleResizable);
    model_->setDelegate(liveResizes_);
    canvasDelegate_ = std::make_unique<NegotiatingCanvas>(*model_);
    window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new()));
    canvas_ = platform::gtk::makeViewCanvas(canvasDelegate_.get());
    gtk_window_set_child(window_, canvas_);
    hints_ = std::make_unique<WindowSizeHints>(*model_, window_, canvas_);
    sizes_ = std::make_unique<WindowSizeNegotiation>(*model_, window_, canvas_, *hints_);
    canvasDelegate_->negotiation = sizes_.get();
  }
  void TearDown() override {
    canvasDelegate_->negotiation = nullptr;
    platform::gtk::detachViewCanvas(canvas_);
    sizes_.reset();
    hints_.reset();
    gtk_window_destroy(window_);
    g_object_unref(window_);
    model_->close();
    model_.reset();
    application_.reset();
    GuiTest::TearDown();
  }

  void show() {
    gtk_window_present(window_);
    ASSERT_TRUE(waitUntilDrawn(canvas_));
  }
  XSizeHints readHints() {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_))), &hints,
                      &supplied);
    return hints;
  }
  ui::Size canvasSize() const {
    return ui::Size{static_cast<double>(gtk_widget_get_width(canvas_)),
                    static_cast<double>(gtk_widget_get_height(canvas_))};
  }

  ui::HeadlessWindowHost headless_;
  std::unique_ptr<ui::Application> application_;
  std::shared_ptr<ui::Window> model_;
  std::shared_ptr<LiveResizeCounter> liveResizes_ = std::make_shared<LiveResizeCounter>();
  std::unique_ptr<NegotiatingCanvas> canvasDelegate_;
  GtkWindow* window_ = nullptr;
  GtkWidget* canvas_ = nullptr;
  std::unique_ptr<WindowSizeHints> hints_;
  std::unique_ptr<WindowSizeNegotiation> sizes_;
};

TEST_F(WindowPartsTest, SizeHintsCountAsNewOnlyWhenTheWindowManagerGetsOtherHints) {
  // Hints for a window without an X window reach nobody: they are still new once it has one.
  EXPECT_FALSE(hints_->apply());
  show();
  struct Step {
    const char* name;
    std::function<void(WindowSizeHints&)> change;
    bool newHints;
  };
  const Step steps[] = {
      // The first layout, with the border known, gave the window manager the hints.
      {"the hints of the first layout again", [](WindowSizeHints&) {}, false},
      {"a larger minimum", [](WindowSizeHints& h) { h.setMinSize(ui::Size{200, 150}); }, true},
      {"only the level (keep-above is no size hint)", [](WindowSizeHints& h) { h.setLevel(ui::kWindowLevelFloating); },
       false},
      {"an aspect ratio", [](WindowSizeHints& h) { h.setAspectRatio(ui::Size{16, 9}); }, true},
      {"another aspect base", [](WindowSizeHints& h) { h.setAspectBase(ui::Size{0, 40}); }, true},
      {"the same ratio once more", [](WindowSizeHints& h) { h.setAspectRatio(ui::Size{16, 9}); }, false},
  };
  for (const Step& step : steps) {
    step.change(*hints_);
    EXPECT_EQ(hints_->apply(), step.newHints) << step.name;
  }
  // The model's minimum is of the frame; the hint is of the X window: content plus whatever GTK puts around it.
  const XSizeHints written = readHints();
  const ui::Size margin = platform::gtk::x11ContentMargin(window_, canvas_).value_or(ui::Size{});
  ASSERT_TRUE(written.flags & PMinSize);
  EXPECT_EQ(written.min_width, 200 + margin.width);
  EXPECT_EQ(written.min_height, std::lround(150 - model_->decorationHeight() + margin.height));
  EXPECT_FALSE(hints_->marginChanged());
}

TEST_F(WindowPartsTest, TheWindowOpensAtTheContentSizeAskedForAndTheModelKeepsItsFrame) {
  const ui::Rect frame = model_->frame();
  sizes_->requestContentSize(model_->contentRect().size);
  EXPECT_TRUE(sizes_->isWaitingForSize());  // no window yet has that size
  show();
  ASSERT_TRUE(iterateUntil([&] { return !sizes_->isWaitingForSize(); }));
  EXPECT_EQ(canvasSize(), model_->contentRect().size);
  EXPECT_EQ(model_->frame(), frame);
  EXPECT_EQ(liveResizes_->started, 0);
}

// A header bar of the client's own makes GTK draw the window's border too (a margin on every side, for the resize
// handles or a compositor's shadow): the first size asked for counts both, so the window's first layout already
// shows the content at the model's size and nothing on the way can be taken for it.
TEST_F(WindowPartsTest, WithAHeaderBarTheFirstLayoutIsAlreadyAtTheContentSize) {
  gtk_window_set_titlebar(window_, gtk_header_bar_new());
  sizes_->requestContentSize(model_->contentRect().size);
  show();
  ASSERT_TRUE(canvasDelegate_->firstAllocation);
  EXPECT_EQ(*canvasDelegate_->firstAllocation, model_->contentRect().size);
  ASSERT_TRUE(iterateUntil([&] { return !sizes_->isWaitingForSize(); }));
  EXPECT_EQ(canvasSize(), model_->contentRect().size);
  EXPECT_EQ(liveResizes_->started, 0);
}

TEST_F(WindowPartsTest, ASizeTheWindowKeepsAgainstTheRequestStandsOnceAllIsQuiet) {
  sizes_->requestContentSize(model_->contentRect().size);
  show();
  ASSERT_TRUE(iterateUntil([&] { return !sizes_->isWaitingForSize(); }));
  // The model asks for less than the content's minimum (as a program's setFrame does, taking the size at once):
  // GTK never gives the window that size, and the window gets the minimum instead.
  canvasDelegate_->minimumWidth = 300;
  hints_->setMinSize(ui::Size{300, 0});
  gtk_widget_queue_resize(canvas_);
  const ui::Rect before = model_->contentRect();
  model_->setContentSize(ui::Size{200, before.size.height});
  sizes_->requestContentSize(model_->contentRect().size);
  ASSERT_TRUE(sizes_->isWaitingForSize());
  ASSERT_TRUE(iterateUntil([&] { return !sizes_->isWaitingForSize(); }));
  EXPECT_EQ(model_->contentRect().size.width, canvasSize().width);
  EXPECT_GE(model_->contentRect().size.width, 300);
  EXPECT_EQ(model_->contentRect().maxY(), before.maxY());  // the content keeps its top-left corner
  EXPECT_EQ(liveResizes_->started, 0);  // nobody's drag
}

TEST_F(WindowPartsTest, WhereTheWindowIsPutReachesTheModelUntilItCloses) {
  int configured = 0;
  WindowPlacement placement(*model_, window_, [&] { ++configured; });
  show();
  placement.watch();
  const ui::Rect frame = model_->frame();
  placement.moveTo(frame);
  // The model's y counts up from the bottom of the screen to the frame's lower edge; X counts down to its top.
  const ui::Point asked{frame.origin.x, 1024 - frame.maxY()};
  ASSERT_TRUE(iterateUntil([&] { return platform::gtk::x11WindowPosition(window_) == asked && configured > 0; }));
  EXPECT_EQ(model_->frame(), frame);

  // Moved by someone else (the user's drag, the window manager): the model follows.
  ASSERT_TRUE(platform::gtk::moveX11Window(window_, 400, 250));
  ASSERT_TRUE(iterateUntil([&] { return model_->frame().origin.x == 400; }));
  EXPECT_EQ(model_->frame().maxY(), 1024 - 250);
  EXPECT_EQ(model_->frame().size, frame.size);

  placement.windowClosing();
  const int configuredBefore = configured;
  ASSERT_TRUE(platform::gtk::moveX11Window(window_, 500, 250));
  ASSERT_TRUE(iterateUntil([&] { return configured > configuredBefore; }));
  EXPECT_EQ(model_->frame().origin.x, 400);
  placement.stopWatching();
}

}  // namespace
}  // namespace kz::testing
