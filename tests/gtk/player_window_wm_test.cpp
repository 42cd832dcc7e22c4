// Player windows as a user has them under a real window manager (openbox, started by scripts/run-gui-test): closed
// by the title bar's ×, moved by their title bar, turned and widened by their buttons, pasted into with Ctrl+V.
#include "gui_test.h"

#include "foundation/language_manager.h"
#include "kzclient/test_pattern.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/shared_instance.h"
#include "platform/ui/application.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "player/window_manager.h"
#include "support/communicator_harness.h"
#include "support/play_test_support.h"
#include "support/resident_memory.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

bool windowManagerRuns() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                         0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      count == 1;
  if (data) {
    XFree(data);
  }
  return found;
}

// Asks the window manager to move the window's frame to the point, as a pager does for the user
// (_NET_MOVERESIZE_WINDOW, north-west gravity, from a user's tool).
void moveByTheWindowManager(GtkWindow* window, int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);  // x and y given, by a user's tool
  event.xclient.data.l[1] = x;
  event.xclient.data.l[2] = y;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

class PlayerWindowsUnderTheWindowManager : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    ASSERT_TRUE(windowManagerRuns()) << "scripts/run-gui-test starts openbox";
    host_ = std::make_unique<GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
    h_.configure();
  }
  void TearDown() override {
    manager_.closeAll();
    h_.loop.runUntilIdle();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  std::shared_ptr<AspectRatioWindowController> makeWindow(std::int64_t deviceID, const std::string& name) {
    AspectRatioWindowController::Collaborators collaborators{*h_.communicator, active_, h_.loop, notifications_,
                                                             [](SettingsKey) { return std::nullopt; },
                                                             [](const std::string&) {},
                                                             [](const std::string&) {}, KZ_SOURCE_RESOURCES_DIR};
    collaborators.windowManager = &manager_;
    return AspectRatioWindowController::create(std::move(collaborators), deviceID, name);
  }

  // A device's window opened through the registry, playing and showing the test pattern; only the registry holds
  // the controller, as in the running client.
  std::weak_ptr<AspectRatioWindowController> openPlaying(std::int64_t deviceID) {
    const std::string id = std::to_string(deviceID);
    addReadyDevice(h_, id);
    auto controller = manager_.openWindow(deviceID, "phone " + id);
    h_.loop.runUntilIdle();
    controller->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame(id, 0);
    auto player = h_.communicator->playerView(id);
    EXPECT_TRUE(player);
    if (player) {
      player->renderView()->frameSink()->submit(pattern_);
    }
    EXPECT_TRUE(waitUntilDrawn(canvasOf(*controller)));
    return controller;
  }

  static GtkWidget* canvasOf(const AspectRatioWindowController& controller) {
    return GtkHost::peerOf(*controller.window())->contentWidget();
  }
  static GtkWindow* gtkWindowOf(const AspectRatioWindowController& controller) {
    return GtkHost::peerOf(*controller.window())->gtkWindow();
  }
  GtkWidget* buttonWidget(AspectRatioWindowController& controller, ControlButtonID id) {
    return GtkHost::peerOf(*controller.window())
        ->widgetForView(*controller.partsForTesting().buttons.controlButton(id));
  }
  void clickButton(AspectRatioWindowController& controller, ControlButtonID id) {
    GtkWidget* widget = buttonWidget(controller, id);
    ASSERT_NE(widget, nullptr);
    clickWidgetAt(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  }
  // The model's content size is what the window shows.
  bool showsModelSize(const AspectRatioWindowController& controller) {
    h_.loop.runUntilIdle();
    const ui::Size content = controller.window()->contentRect().size;
    GtkWidget* canvas = canvasOf(controller);
    return std::lround(content.width) == gtk_widget_get_width(canvas) &&
           std::lround(content.height) == gtk_widget_get_height(canvas);
  }
  // The model's frame size as the window shows it, in whole pixels. Until the window manager answers, the model may
  // hold the fraction of a pixel its ratio asked for (659.111 high), which the window shows as 659, as the model has
  // it once it takes the size the window shows.
  static std::pair<long, long> shownFrameSize(const AspectRatioWindowController& controller) {
    const ui::Size size = controller.window()->frame().size;
    return {std::lround(size.width), std::lround(size.height)};
  }
  // The window is as large as the model has it, and no size is on its way to it.
  bool isSettled(const AspectRatioWindowController& controller) {
    return !GtkHost::peerOf(*controller.window())->isWaitingForSize() && showsModelSize(controller);
  }
  // The user moves the window's whole frame to the point (root pixels): the window manager does it, and the model
  // hears of it.
  void moveFrameTo(const AspectRatioWindowController& controller, int x, int y) {
    GtkWindow* gtkWindow = gtkWindowOf(controller);
    moveByTheWindowManager(gtkWindow, x, y);
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      const auto [modelX, modelY] = modelTopLeft(controller);
      const auto frame = onScreenFrame(gtkWindow);
      return frame && frame->x == x && frame->y == y && std::abs(modelX - x) <= 1 && std::abs(modelY - y) <= 1;
    }));
  }
  // The model's top-left corner on screen (root pixels, y down).
  static std::pair<double, double> modelTopLeft(const AspectRatioWindowController& controller) {
    const ui::Rect frame = controller.window()->frame();
    const ui::Screen primary = ui::currentScreens().main();
    return {frame.origin.x - primary.frame.origin.x, primary.frame.maxY() - frame.maxY()};
  }
  // The user widens the window by its right border (the window manager's), and the drag has ended and settled.
  void dragRightBorder(AspectRatioWindowController& controller, int by) {
    GtkWidget* windowWidget = GTK_WIDGET(gtkWindowOf(controller));
    dragWidget(windowWidget, gtk_widget_get_width(windowWidget) + 2, gtk_widget_get_height(windowWidget) / 2.0, by, 0);
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return controller.partsForTesting().sizing.hasUserResizedWindow() &&
             !controller.partsForTesting().sizing.isWindowLiveResizing() && isSettled(controller);
    }));
  }
  // A point of the title bar that no button covers, where a press starts a move of the window; in its own
  // coordinates.
  static std::optional<std::pair<double, double>> titleBarGrip(GtkWidget* titlebar) {
    const double y = gtk_widget_get_height(titlebar) / 2.0;
    for (double x = gtk_widget_get_width(titlebar) / 2.0; x > 0; x -= 8) {
      GtkWidget* picked = gtk_widget_pick(titlebar, x, y, GTK_PICK_DEFAULT);
      if (picked != nullptr && gtk_widget_get_ancestor(picked, GTK_TYPE_BUTTON) == nullptr) {
        return std::pair{x, y};
      }
    }
    return std::nullopt;
  }
  struct MoveThenBorderDrag {
    const char* name;
    int startTop;
    int moveBy;
    bool borderPressedAtOnce;
  };
  // A title bar's drag, then a border's: the border's drag keeps the top where the move left it, whether the client
  // read the move's end before the border's press or only after it (a quick hand, or a busy client).
  void borderDragAfterTitleBarMoveKeepsTheTop(const MoveThenBorderDrag& row) {
    SCOPED_TRACE(row.name);
    auto weak = openPlaying(7);
    auto controller = weak.lock();
    ASSERT_TRUE(controller);
    GtkWindow* gtkWindow = gtkWindowOf(*controller);
    GtkWidget* windowWidget = GTK_WIDGET(gtkWindow);
    ASSERT_TRUE(iterateUntil([&] { return isSettled(*controller); }));
    const int left = onScreenFrame(gtkWindow)->x;
    ASSERT_NO_FATAL_FAILURE(moveFrameTo(*controller, left, row.startTop));

    GtkWidget* titlebar = gtk_window_get_titlebar(gtkWindow);
    ASSERT_NE(titlebar, nullptr);
    const auto grip = titleBarGrip(titlebar);
    ASSERT_TRUE(grip);
    // The window manager follows the pointer from where it took the drag over, a few pixels past the press.
    auto movedOnScreen = [&] {
      const auto frame = onScreenFrame(gtkWindow);
      return frame && std::abs(frame->y - row.startTop - row.moveBy) <= 8;
    };
    dragWidgetHoldingTheButton(titlebar, grip->first, grip->second, 0, row.moveBy);
    releaseTheButton();
    ASSERT_TRUE(movedOnScreen()) << "the title bar's drag moves the window: " << onScreenFrame(gtkWindow)->y;
    const int movedTop = onScreenFrame(gtkWindow)->y;
    if (!row.borderPressedAtOnce) {
      ASSERT_TRUE(iterateUntil([&] {
        h_.loop.runUntilIdle();
        return std::abs(modelTopLeft(*controller).second - movedTop) <= 1;
      })) << "the client has " << modelTopLeft(*controller).second;
    }

    ASSERT_NO_FATAL_FAILURE(dragRightBorder(*controller, 200));
    const auto frame = *onScreenFrame(gtkWindow);
    const std::string where = describe(frame);
    EXPECT_EQ(frame.y, movedTop) << where;
    EXPECT_TRUE(insideScreen(frame)) << where;
    if (!row.borderPressedAtOnce) {
      render(windowWidget, std::string("player-border-drag-after-title-bar-move-") + (row.moveBy > 0 ? "down" : "up"));
    }
    controller.reset();
    closeByTheWindowManager({weak});
  }
  static std::string describe(const ScreenArea& frame) {
    return std::to_string(frame.x) + "," + std::to_string(frame.y) + " " + std::to_string(frame.width) + "x" +
           std::to_string(frame.height);
  }
  // Closes the windows by their ×, each time the one in front (new windows open centred, one over the other, and
  // the user sees only the front one's ×), and waits until each controller is gone and the window manager has taken
  // its frame away from over the next one.
  void closeByTheWindowManager(std::vector<std::weak_ptr<AspectRatioWindowController>> windows) {
    while (!windows.empty()) {
      const auto front = std::max_element(windows.begin(), windows.end(), [](const auto& a, const auto& b) {
        return stackingPlace(xidOf(a)) < stackingPlace(xidOf(b));
      });
      const std::weak_ptr<AspectRatioWindowController> weak = *front;
      windows.erase(front);
      GtkWindow* gtkWindow = nullptr;
      if (auto controller = weak.lock()) {
        gtkWindow = gtkWindowOf(*controller);
      }
      ASSERT_NE(gtkWindow, nullptr);
      const Window xid = xidOf(weak);
      closeAsTheUserDoes(gtkWindow);
      ASSERT_TRUE(iterateUntil([&] {
        h_.loop.runUntilIdle();
        return weak.expired() && stackingPlace(xid) < 0;
      }));
    }
  }
  static Window xidOf(const std::weak_ptr<AspectRatioWindowController>& weak) {
    auto controller = weak.lock();
    return controller ? gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(gtkWindowOf(*controller)))) : 0;
  }
  // Where the window is in the window manager's stacking order, bottom first; -1 when it does not manage it.
  static int stackingPlace(Window xid) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int place = -1;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* stacked = reinterpret_cast<const Window*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        place = xid != 0 && stacked[i] == xid ? static_cast<int>(i) : place;
      }
    }
    if (data != nullptr) {
      XFree(data);
    }
    return place;
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  platform::NotificationCenter notifications_;
  // The captions in the client's own language, as the client has them.
  LanguageManager language_{notifications_, KZ_SOURCE_RESOURCES_DIR};
  platform::Installation<LanguageManager> languageInstalled_{language_};
  WindowActiveManager active_{notifications_};
  CommunicatorHarness h_;
  // "cloundphone-position-centre": absent, new windows open centred.
  std::optional<std::string> positionCentre_;
  WindowManager manager_{{*h_.communicator,
                          [this](SettingsKey key) {
                            return key == SettingsKey::cloundphonePositionCentre ? positionCentre_ : std::nullopt;
                          },
                          [this](std::int64_t deviceID, const std::string& name) { return makeWindow(deviceID, name); }}};
  KZVideoFramePtr pattern_ = std::make_shared<const KZVideoFrame>(makeTestPatternFrame(720, 1280));
};

TEST_F(PlayerWindowsUnderTheWindowManager, ThePlayingWindowClosesByItsTitleBarCloseButton) {
  auto weak = openPlaying(7);
  {
    auto controller = weak.lock();
    ASSERT_TRUE(controller);
    // The controller itself takes the keyboard: the window's first responder is not one of its views.
    ASSERT_EQ(controller->window()->firstResponder(), static_cast<ui::Responder*>(controller.get()));
  }
  closeByTheWindowManager({weak});
  EXPECT_TRUE(manager_.windows().empty());
  EXPECT_FALSE(h_.communicator->playerView("7"));
  EXPECT_EQ(host_->textures().videoTextureCount(), 0u);
  // The client goes on: another window opens and plays.
  auto again = openPlaying(8);
  EXPECT_FALSE(again.expired());
}

// The left button pressed on the playing video and moved in steps, still held when the user closes the window with
// the other hand or by the window manager: the touch that began ends on the device, once, before its play stops. (The
// title bar's × cannot be clicked meanwhile: the held button keeps the pointer with the video.)
TEST_F(PlayerWindowsUnderTheWindowManager, TheButtonHeldOnTheVideoEndsItsTouchWhicheverWayTheWindowCloses) {
  enum class Closed { altF4, windowManager };
  const struct {
    const char* name;
    Closed closed;
  } rows[] = {{"Alt+F4", Closed::altF4}, {"the window manager's close", Closed::windowManager}};
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  std::int64_t deviceID = 7;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = std::to_string(deviceID);
    const auto weak = openPlaying(deviceID++);
    GtkWindow* gtkWindow = nullptr;
    GtkWidget* canvas = nullptr;
    ui::Point centre;
    if (auto controller = weak.lock()) {
      gtkWindow = gtkWindowOf(*controller);
      canvas = canvasOf(*controller);
      auto player = h_.communicator->playerView(id);
      ASSERT_TRUE(player);
      const ui::Point inWindow =
          player->convertPointToWindow({player->bounds().size.width / 2, player->bounds().size.height / 2});
      centre = {inWindow.x, controller->window()->contentRect().size.height - inWindow.y};
    }
    ASSERT_NE(gtkWindow, nullptr);
    h_.framework.clearCalls();
    const auto [rootX, rootY] = rootPointOf(canvas, centre.x, centre.y);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    for (int step = 1; step <= 8; ++step) {
      XTestFakeMotionEvent(display, -1, rootX + 3 * step, rootY + 2 * step, CurrentTime);
    }
    XSync(display, False);
    // GTK may merge the moves it had queued: the press's own place and one move at least.
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return callsNamed(h_.framework, id, "touchMove").size() >= 2;
    })) << "the press and its moves reach the device: " << callsNamed(h_.framework, id, "touchBegin").size()
        << " begin, " << callsNamed(h_.framework, id, "touchMove").size() << " moves";
    ASSERT_EQ(callsNamed(h_.framework, id, "touchBegin").size(), 1u);
    ASSERT_TRUE(callsNamed(h_.framework, id, "touchEnd").empty());

    switch (row.closed) {
      case Closed::altF4:
        pressKeyWithModifier(XKeysymToKeycode(display, XK_Alt_L), XKeysymToKeycode(display, XK_F4));
        break;
      case Closed::windowManager: testing::closeByTheWindowManager(gtkWindow); break;
    }
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return weak.expired();
    })) << "the window closes";
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    h_.loop.runUntilIdle();
    const auto names = h_.framework.callNames(id);
    const auto end = std::find(names.begin(), names.end(), "touchEnd");
    ASSERT_NE(end, names.end()) << "the touch ended on the device";
    EXPECT_EQ(std::count(names.begin(), names.end(), "touchEnd"), 1);
    EXPECT_EQ(std::find(names.begin(), end, "stopRealPlay"), end) << "the touch ended before the play stopped";
  }
}

// AddressSanitizer keeps freed memory in quarantine, so the resident figure says nothing there; the cycles still run
// under it, for what they would touch after it was freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryIsQuarantined = true;
#else
constexpr bool kFreedMemoryIsQuarantined = false;
#endif

TEST_F(PlayerWindowsUnderTheWindowManager, ThreeWindowsOpenedAndClosedFiveTimesKeepNoMemory) {
  double afterFirst = 0;
  for (int cycle = 1; cycle <= 5; ++cycle) {
    std::vector<std::weak_ptr<AspectRatioWindowController>> windows;
    for (std::int64_t id : {7, 8, 9}) {
      windows.push_back(openPlaying(id));
    }
    closeByTheWindowManager(windows);
    EXPECT_EQ(host_->textures().videoTextureCount(), 0u) << cycle;
    // What GTK still had to destroy.
    for (int turn = 0; turn < 50; ++turn) {
      g_main_context_iteration(nullptr, FALSE);
    }
    h_.loop.runUntilIdle();
    // What was freed goes back to the system, so the figure is what the process still holds.
    malloc_trim(0);
    const double resident = residentMegabytes();
    std::printf("cycle %d: resident %.1f MB\n", cycle, resident);
    if (cycle == 1) {
      afterFirst = resident;
    } else if (cycle == 5 && !kFreedMemoryIsQuarantined) {
      EXPECT_LE(resident, afterFirst + 15) << "after the first cycle " << afterFirst << " MB";
    }
  }
}

// The panel's own close button (its ×), found by its caption.
std::shared_ptr<ui::Button> panelCloseButton(const ui::View& view) {
  for (const auto& subview : view.subviews()) {
    if (auto button = std::dynamic_pointer_cast<ui::Button>(subview); button && button->title() == "×") {
      return button;
    }
    if (auto found = panelCloseButton(*subview)) {
      return found;
    }
  }
  return nullptr;
}

TEST_F(PlayerWindowsUnderTheWindowManager, AWindowTheUserMovedStaysThereWhenItTurnsAndOpensThePanel) {
  auto weak = openPlaying(7);
  auto controller = weak.lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  ASSERT_TRUE(iterateUntil([&] { return showsModelSize(*controller); }));

  EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow()) << "opening is no user's resize";
  // The user moves the window 120 right and 60 down: the window manager does it, as for a drag of its title bar
  // or a pager's move, and the client only hears of it.
  const auto before = *platform::gtk::x11WindowPosition(gtkWindow);
  moveByTheWindowManager(gtkWindow, static_cast<int>(before.x) + 120, static_cast<int>(before.y) + 60);
  ASSERT_TRUE(iterateUntil([&] {
    const auto now = platform::gtk::x11WindowPosition(gtkWindow);
    return now && std::abs(now->x - before.x - 120) <= 2 && std::abs(now->y - before.y - 60) <= 2;
  }));
  const auto placed = *platform::gtk::x11WindowPosition(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] {
    const auto [x, y] = modelTopLeft(*controller);
    return std::abs(x - placed.x) <= 1 && std::abs(y - placed.y) <= 1;
  })) << "the model learns where the window manager put the window";

  // The frame the model asks for is where the window then is (root pixels of its top-left corner).
  auto isWhereTheModelAsked = [&] {
    const auto now = platform::gtk::x11WindowPosition(gtkWindow);
    const auto [x, y] = modelTopLeft(*controller);
    return now && std::abs(now->x - x) <= 2 && std::abs(now->y - y) <= 2 && showsModelSize(*controller);
  };

  // 旋转: the window turns to landscape from where the user left it, not from where it was opened.
  const ui::Point moved = controller->window()->frame().origin;
  const ui::Size portrait = controller->window()->frame().size;
  clickButton(*controller, ControlButtonID::rotation);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return controller->window()->frame().size.width > portrait.width;
  }));
  ASSERT_TRUE(iterateUntil(isWhereTheModelAsked));
  // Its left edge stays where the user put it; it does not jump back to where it opened.
  EXPECT_NEAR(controller->window()->frame().origin.x, moved.x, 1);
  EXPECT_NEAR(platform::gtk::x11WindowPosition(gtkWindow)->x, placed.x, 2);
  EXPECT_GT(std::abs(platform::gtk::x11WindowPosition(gtkWindow)->x - before.x), 100);
  EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow())
      << "the window manager's answer is no user's resize";
  // The turned picture with GTK's cairo renderer: the test pattern, never the pink of a transform it cannot draw.
  controller->partsForTesting().connection.hideConnectionOverlay();
  ASSERT_TRUE(waitUntilDrawn(canvasOf(*controller)));
  auto picture = render(canvasOf(*controller), "player-turned-cairo", platform::gtk::Renderer::cairo);
  int pink = 0;
  int bars = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const auto pixel = picture.at(x, y);
      pink += pixelNear(pixel, 255, 105, 180, 30) ? 1 : 0;
      bars += pixelNear(pixel, 16, 235, 235) || pixelNear(pixel, 235, 235, 16) ? 1 : 0;
    }
  }
  EXPECT_EQ(pink, 0);
  EXPECT_GT(bars, 500) << "the cyan and yellow bars of the test pattern";

  // 按键: the panel widens the window to the size asked for (kept on the screen), and the window manager's answer
  // is not taken for the user's resize.
  const ui::Size landscape = controller->window()->frame().size;
  clickButton(*controller, ControlButtonID::keyboardMapping);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return controller->window()->frame().size.width > landscape.width;
  }));
  ASSERT_TRUE(iterateUntil(isWhereTheModelAsked));
  EXPECT_NEAR(controller->window()->frame().size.width - landscape.width, WindowSizing::kPanelOpenWidth, 1);
  // Once the window manager has answered whatever was on its way, nothing has taken the window back.
  ASSERT_TRUE(iterateUntil([&] { return isSettled(*controller); }));
  EXPECT_TRUE(isWhereTheModelAsked());
  EXPECT_GT(controller->window()->frame().size.width, 505);
  EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow());
  render(canvasOf(*controller), "player-moved-turned-panel");

  // The panel's ×: the window gives the panel's width back, and its top edge stays where the user put it (it may
  // have moved left to keep the wider window on the screen).
  auto close = panelCloseButton(*controller->partsForTesting().state.views.keyMappingPanel);
  ASSERT_TRUE(close);
  GtkWidget* closeWidget = GtkHost::peerOf(*controller->window())->widgetForView(*close);
  ASSERT_NE(closeWidget, nullptr);
  clickWidgetAt(closeWidget, gtk_widget_get_width(closeWidget) / 2.0, gtk_widget_get_height(closeWidget) / 2.0);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return !controller->partsForTesting().panelHost.isKeyMappingPanelVisible() && isSettled(*controller);
  }));
  EXPECT_NEAR(controller->window()->frame().size.width, landscape.width, 1);
  EXPECT_TRUE(isWhereTheModelAsked());
  EXPECT_NEAR(platform::gtk::x11WindowPosition(gtkWindow)->y, placed.y, 2);
}

TEST_F(PlayerWindowsUnderTheWindowManager, ThePanelWidensAPortraitWindowByItsWidthAndGivesItBackTenTimes) {
  auto controller = openPlaying(7).lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  GtkWidget* canvas = canvasOf(*controller);
  auto* peer = GtkHost::peerOf(*controller->window());
  auto settled = [&] { return isSettled(*controller); };
  ASSERT_TRUE(iterateUntil(settled));
  const auto closed = shownFrameSize(*controller);
  const int closedWidth = gtk_widget_get_width(canvas);
  const int height = gtk_widget_get_height(canvas);
  const auto topLeft = *platform::gtk::x11WindowPosition(gtkWindow);
  ASSERT_LT(closed.first, closed.second) << "a portrait window";

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    clickButton(*controller, ControlButtonID::keyboardMapping);
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return controller->partsForTesting().panelHost.isKeyMappingPanelVisible() && settled() &&
             gtk_widget_get_width(canvas) > closedWidth;
    }));
    EXPECT_EQ(gtk_widget_get_width(canvas), closedWidth + 280);
    EXPECT_EQ(gtk_widget_get_height(canvas), height);
    EXPECT_EQ(shownFrameSize(*controller).second, closed.second);
    EXPECT_EQ(platform::gtk::x11WindowPosition(gtkWindow)->y, topLeft.y);
    EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow());
    if (round == 1) {
      ASSERT_TRUE(waitUntilDrawn(canvas));
      render(canvas, "player-portrait-panel-open");
    }

    auto close = panelCloseButton(*controller->partsForTesting().state.views.keyMappingPanel);
    ASSERT_TRUE(close);
    GtkWidget* closeWidget = peer->widgetForView(*close);
    ASSERT_NE(closeWidget, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(closeWidget) && gtk_widget_get_width(closeWidget) > 0; }));
    clickWidgetAt(closeWidget, gtk_widget_get_width(closeWidget) / 2.0, gtk_widget_get_height(closeWidget) / 2.0);
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return !controller->partsForTesting().panelHost.isKeyMappingPanelVisible() && settled() &&
             gtk_widget_get_width(canvas) < closedWidth + 280;
    }));
    EXPECT_EQ(gtk_widget_get_width(canvas), closedWidth);
    EXPECT_EQ(gtk_widget_get_height(canvas), height);
    EXPECT_EQ(shownFrameSize(*controller), closed);
    EXPECT_EQ(*platform::gtk::x11WindowPosition(gtkWindow), topLeft);
    if (round == 1) {
      ASSERT_TRUE(waitUntilDrawn(canvas));
      render(canvas, "player-portrait-panel-closed");
    }
  }
  EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow());
}

// The user left the window partly below the screen; opening the panel keeps the whole window on the screen, as the
// window manager frames it (its title bar is taller than the model's), bottom bar included.
TEST_F(PlayerWindowsUnderTheWindowManager, ThePanelOpenedOnAWindowPartlyBelowTheScreenPutsItWholeOnTheScreen) {
  auto controller = openPlaying(7).lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  ASSERT_TRUE(iterateUntil([&] { return isSettled(*controller); }));
  const ScreenArea screen = wholeScreen();
  const auto opened = *onScreenFrame(gtkWindow);
  ASSERT_NO_FATAL_FAILURE(moveFrameTo(*controller, opened.x, screen.height - opened.height + 120));

  clickButton(*controller, ControlButtonID::keyboardMapping);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    const auto frame = onScreenFrame(gtkWindow);
    return controller->partsForTesting().panelHost.isKeyMappingPanelVisible() && isSettled(*controller) && frame &&
           frame->width > opened.width;
  }));
  const auto frame = *onScreenFrame(gtkWindow);
  EXPECT_EQ(frame.y + frame.height, screen.height) << "the whole window is on the screen, its bottom at the screen's";
  EXPECT_TRUE(insideScreen(frame)) << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
  render(GTK_WIDGET(gtkWindow), "player-panel-opened-below-the-screen");
}

// The user put the window near the screen's bottom and widens it twice by its right border: the height follows the
// width down from the window's top and stops at the screen's bottom, the whole window (the window manager's frame
// included) on the screen, and the top edge never moves.
TEST_F(PlayerWindowsUnderTheWindowManager, ARightBorderDragAtTheScreensBottomKeepsTheTopEdgeAndTheWholeWindow) {
  auto controller = openPlaying(7).lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  GtkWidget* windowWidget = GTK_WIDGET(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] { return isSettled(*controller); }));
  ASSERT_LT(controller->window()->frame().size.width, controller->window()->frame().size.height) << "portrait";
  const ScreenArea screen = wholeScreen();
  const auto opened = *onScreenFrame(gtkWindow);
  ASSERT_NO_FATAL_FAILURE(moveFrameTo(*controller, opened.x, screen.height - opened.height - 40));
  const int top = onScreenFrame(gtkWindow)->y;

  for (int drag = 1; drag <= 2; ++drag) {
    SCOPED_TRACE(drag);
    const auto before = *onScreenFrame(gtkWindow);
    ASSERT_NO_FATAL_FAILURE(dragRightBorder(*controller, 100));
    const auto frame = *onScreenFrame(gtkWindow);
    const std::string where = describe(frame);
    EXPECT_EQ(frame.y, top) << where;
    EXPECT_TRUE(insideScreen(frame)) << where;
    if (drag == 1) {
      EXPECT_GT(frame.width, before.width) << where;
      // The window manager holds the height to the video's ratio: it may stop a pixel short.
      EXPECT_NEAR(frame.y + frame.height, screen.height, 2) << "the height stopped at the screen's bottom: " << where;
    }
    render(windowWidget, "player-right-border-drag-" + std::to_string(drag));
  }
}

// The user drags the window by its title bar, down or up, then widens it by its right border: the window's top stays
// where the title bar's drag left it, not where the client last put the window.
TEST_F(PlayerWindowsUnderTheWindowManager, ABorderDragAfterATitleBarMoveKeepsTheTopTheMoveLeft) {
  for (const MoveThenBorderDrag& row : {MoveThenBorderDrag{"moved down", 150, 200, false},
                                        MoveThenBorderDrag{"moved up", 350, -200, false}}) {
    ASSERT_NO_FATAL_FAILURE(borderDragAfterTitleBarMoveKeepsTheTop(row));
  }
}

TEST_F(PlayerWindowsUnderTheWindowManager, ABorderPressedBeforeTheClientReadTheMovesEndKeepsTheTopTheMoveLeft) {
  for (const MoveThenBorderDrag& row : {MoveThenBorderDrag{"moved down", 150, 200, true},
                                        MoveThenBorderDrag{"moved up", 350, -200, true}}) {
    ASSERT_NO_FATAL_FAILURE(borderDragAfterTitleBarMoveKeepsTheTop(row));
  }
}

TEST_F(PlayerWindowsUnderTheWindowManager, AMovedWindowComesBackToItsSizeAndPlaceAfterTwoTurnsAndAMaximise) {
  auto controller = openPlaying(7).lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  GtkWidget* canvas = canvasOf(*controller);
  auto settled = [&] { return isSettled(*controller); };
  ASSERT_TRUE(iterateUntil(settled));
  const auto opened = *platform::gtk::x11WindowPosition(gtkWindow);
  moveByTheWindowManager(gtkWindow, static_cast<int>(opened.x) + 120, static_cast<int>(opened.y) + 60);
  const ui::Point placed{opened.x + 120, opened.y + 60};
  // Where the window is, and where the model has it.
  auto isWhereTheUserPutIt = [&] {
    const auto [x, y] = modelTopLeft(*controller);
    return platform::gtk::x11WindowPosition(gtkWindow) == placed && x == placed.x && y == placed.y;
  };
  ASSERT_TRUE(iterateUntil(isWhereTheUserPutIt));
  const int width = gtk_widget_get_width(canvas);
  const int height = gtk_widget_get_height(canvas);
  const auto frame = shownFrameSize(*controller);

  // 旋转 twice: to landscape and back, from the same top-left corner.
  for (const bool landscape : {true, false}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    clickButton(*controller, ControlButtonID::rotation);
    ASSERT_TRUE(iterateUntil([&] {
      h_.loop.runUntilIdle();
      return controller->partsForTesting().state.viewModel.isLandscape == landscape && settled();
    }));
    EXPECT_EQ(gtk_widget_get_width(canvas) > gtk_widget_get_height(canvas), landscape);
    EXPECT_TRUE(isWhereTheUserPutIt());
  }
  EXPECT_EQ(gtk_widget_get_width(canvas), width);
  EXPECT_EQ(gtk_widget_get_height(canvas), height);

  // Maximised, the window has the size the window manager gives it; restored, the size and place it had.
  toggleMaximizedAsTheUserDoes(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return gtk_window_is_maximized(gtkWindow) && gtk_widget_get_width(canvas) > width && settled();
  }));
  render(GTK_WIDGET(gtkWindow), "player-maximized");
  toggleMaximizedAsTheUserDoes(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return !gtk_window_is_maximized(gtkWindow) && gtk_widget_get_width(canvas) == width && settled();
  }));
  EXPECT_EQ(gtk_widget_get_height(canvas), height);
  EXPECT_EQ(shownFrameSize(*controller), frame);
  EXPECT_TRUE(iterateUntil(isWhereTheUserPutIt));
  EXPECT_FALSE(controller->partsForTesting().sizing.hasUserResizedWindow())
      << "turns and the window manager's sizes are no user's resize";
  render(GTK_WIDGET(gtkWindow), "player-restored");
}

// Each new window opens where the model put it, not where the window manager would place a new window: with
// 新窗口居中打开 on, in the middle of the screen (the device's window and the menu's "null" window alike, even over
// one another); with it off, cascaded from the last one.
TEST_F(PlayerWindowsUnderTheWindowManager, NewWindowsOpenWhereTheModelPlacesThem) {
  auto isWhereTheModelPutIt = [](const AspectRatioWindowController& controller) {
    const auto frame = onScreenFrame(gtkWindowOf(controller));
    const auto [x, y] = modelTopLeft(controller);
    return frame && std::abs(frame->x - x) <= 1 && std::abs(frame->y - y) <= 1;
  };
  auto device = openPlaying(7).lock();
  ASSERT_TRUE(device);
  ASSERT_TRUE(iterateUntil([&] { return isWhereTheModelPutIt(*device); }));
  EXPECT_TRUE(centredOnScreen(*onScreenFrame(gtkWindowOf(*device))));

  auto blank = manager_.newWindow();
  ASSERT_TRUE(blank);
  ASSERT_TRUE(waitUntilDrawn(canvasOf(*blank)));
  ASSERT_TRUE(iterateUntil([&] { return isWhereTheModelPutIt(*blank); }));
  EXPECT_TRUE(centredOnScreen(*onScreenFrame(gtkWindowOf(*blank))));

  positionCentre_ = "OFF";
  const auto reference = *onScreenFrame(gtkWindowOf(*blank));
  auto cascaded = openPlaying(8).lock();
  ASSERT_TRUE(cascaded);
  ASSERT_TRUE(iterateUntil([&] { return isWhereTheModelPutIt(*cascaded); }));
  const auto frame = *onScreenFrame(gtkWindowOf(*cascaded));
  EXPECT_EQ(frame.x, reference.x + 36);
  // The cascade keeps the windows' top edges 56 apart; a taller window is kept on the screen.
  EXPECT_TRUE(insideScreen(frame));
  EXPECT_GT(frame.y, reference.y);
  blank.reset();
}

TEST_F(PlayerWindowsUnderTheWindowManager, CtrlVPastesTheClipboardIntoTheDevice) {
  auto weak = openPlaying(7);
  auto controller = weak.lock();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return gtk_window_is_active(gtkWindowOf(*controller)) && active_.activeDeviceID() == 7;
  }));
  ASSERT_TRUE(host_->pasteboard().setString("粘贴到云机"));
  h_.framework.clearCalls();

  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  pressKeyWithModifier(XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_v));
  ASSERT_TRUE(iterateUntil([&] {
    h_.loop.runUntilIdle();
    return !callsNamed(h_.framework, "7", "sendClipdata").empty();
  }));
  EXPECT_EQ(callsNamed(h_.framework, "7", "sendClipdata").front()["text"], "粘贴到云机");
  EXPECT_EQ(callsNamed(h_.framework, "7", "sendText").size(), 1u);
}

}  // namespace
}  // namespace kz::testing
