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

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <malloc.h>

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
    controller->streamHandler()->didReceiveFirstVideoFrame(id, 0);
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
  GtkWidget* buttonWidget(const AspectRatioWindowController& controller, ControlButtonID id) {
    return GtkHost::peerOf(*controller.window())->widgetForView(*controller.controlButton(id));
  }
  void clickButton(const AspectRatioWindowController& controller, ControlButtonID id) {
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
  // The model's top-left corner on screen (root pixels, y down).
  static std::pair<double, double> modelTopLeft(const AspectRatioWindowController& controller) {
    const ui::Rect frame = controller.window()->frame();
    const ui::Screen primary = ui::currentScreens().main();
    return {frame.origin.x - primary.frame.origin.x, primary.frame.maxY() - frame.maxY()};
  }
  // Closes each window by its ×, and waits until each controller is gone.
  void closeByTheWindowManager(const std::vector<std::weak_ptr<AspectRatioWindowController>>& windows) {
    for (const auto& weak : windows) {
      GtkWindow* gtkWindow = nullptr;
      if (auto controller = weak.lock()) {
        gtkWindow = gtkWindowOf(*controller);
      }
      ASSERT_NE(gtkWindow, nullptr);
      closeAsTheUserDoes(gtkWindow);
      ASSERT_TRUE(iterateUntil([&] {
        h_.loop.runUntilIdle();
        return weak.expired();
      }));
    }
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  platform::NotificationCenter notifications_;
  // The captions in the client's own language, as the client has them.
  LanguageManager language_{notifications_, KZ_SOURCE_RESOURCES_DIR};
  platform::Installation<LanguageManager> languageInstalled_{language_};
  WindowActiveManager active_{notifications_};
  CommunicatorHarness h_;
  WindowManager manager_{{*h_.communicator, [](SettingsKey) { return std::nullopt; },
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

TEST_F(PlayerWindowsUnderTheWindowManager, AWindowTheUserMovedStaysThereWhenItTurnsAndOpensThePanel) {
  auto weak = openPlaying(7);
  auto controller = weak.lock();
  ASSERT_TRUE(controller);
  GtkWindow* gtkWindow = gtkWindowOf(*controller);
  ASSERT_TRUE(iterateUntil([&] { return showsModelSize(*controller); }));

  EXPECT_FALSE(controller->hasUserResizedWindow()) << "opening is no user's resize";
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
  EXPECT_FALSE(controller->hasUserResizedWindow()) << "the window manager's answer is no user's resize";
  // The turned picture with GTK's cairo renderer: the test pattern, never the pink of a transform it cannot draw.
  controller->hideConnectionOverlay();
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
  EXPECT_NEAR(controller->window()->frame().size.width - landscape.width, AspectRatioWindowController::kPanelOpenWidth,
              1);
  // Let the window manager answer whatever is still on its way: nothing takes the window back.
  for (int turn = 0; turn < 50; ++turn) {
    g_main_context_iteration(nullptr, FALSE);
  }
  h_.loop.runUntilIdle();
  EXPECT_TRUE(isWhereTheModelAsked());
  EXPECT_GT(controller->window()->frame().size.width, 505);
  EXPECT_FALSE(controller->hasUserResizedWindow());
  render(canvasOf(*controller), "player-moved-turned-panel");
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
