#include "gui_test.h"

#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/x11_window_extras.h"
#include "support/machine_load.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kz::testing {
namespace {

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// How many times slower this build runs than a plain one: the address sanitizer's checks slow the client, its web
// view and the test alike.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBuildSlowdown = 4;
#else
constexpr int kBuildSlowdown = 1;
#endif

// Ends a wait that only a hang makes this long. A software renderer drawing a window, or a web view loading its
// first page, takes seconds on an idle machine; a sanitized build and a loaded machine stretch that several times
// over, so the bound grows with both. Every ten seconds the wait says it is still waiting, so a slow run shows in
// the test's output long before its bound.
class Watchdog {
 public:
  Watchdog()
      : bound_(kIdleSeconds * kBuildSlowdown * std::max(1.0, loadPerCore())),
        source_(g_timeout_add_seconds(kProgressSeconds, tick, this)) {}
  ~Watchdog() {
    if (!fired_) {
      g_source_remove(source_);
    }
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool fired() const { return fired_; }
  int waitedSeconds() const { return waited_; }

 private:
  static constexpr int kIdleSeconds = 30;
  static constexpr guint kProgressSeconds = 10;

  static gboolean tick(gpointer data) {
    auto* self = static_cast<Watchdog*>(data);
    self->waited_ += kProgressSeconds;
    // The machine may have grown busier since the wait began: the bound follows it up, never down.
    self->bound_ = std::max(self->bound_, kIdleSeconds * kBuildSlowdown * loadPerCore());
    self->fired_ = self->waited_ >= self->bound_;
    std::fprintf(stderr, "still waiting after %d s (load %.1f per core, bound %.0f s)\n", self->waited_,
                 loadPerCore(), self->bound_);
    return self->fired_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  double bound_;
  guint source_;
  int waited_ = 0;
  bool fired_ = false;
};

}  // namespace

void GuiTest::SetUpTestSuite() {
  static const bool initialised = gtk_init_check();
  ASSERT_TRUE(initialised) << "no display: GUI tests run under scripts/run-gui-test";
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdk_display_get_default())) << "GUI tests drive input through X11";
}

void GuiTest::SetUp() {
  loop_ = std::make_unique<platform::GlibMainLoop>();
  loopInstalled_.emplace(*loop_);
}

void GuiTest::TearDown() {
  // Let GTK finish destroying what the test closed before the loop goes away.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  loopInstalled_.reset();
  loop_.reset();
}

bool GuiTest::iterateUntil(const std::function<bool()>& condition, int maxIterations) {
  Watchdog watchdog;
  bool held = condition();
  int iterations = 0;
  for (; !held && !watchdog.fired() && iterations < maxIterations; ++iterations) {
    g_main_context_iteration(nullptr, TRUE);
    held = condition();
  }
  EXPECT_TRUE(held) << "condition not reached after " << iterations << " turns and " << watchdog.waitedSeconds()
                    << " s" << (watchdog.fired() ? ", the watchdog's bound" : "");
  return held;
}

bool GuiTest::waitUntilDrawn(GtkWidget* widget) {
  GdkFrameClock* clock = nullptr;
  gint64 firstFrame = -1;
  return iterateUntil([&] {
    if (!gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0) {
      return false;
    }
    // A window still on its way to the size the model asked for (the window manager answers in its own time) is
    // not drawn as the model has it yet.
    if (auto* peer = platform::gtk::GtkWindowPeer::ofWidget(widget); peer && peer->isWaitingForSize()) {
      return false;
    }
    clock = gtk_widget_get_frame_clock(widget);
    if (!clock) {
      return false;
    }
    // A frame after the one mapping showed: it lays out and paints whatever the model holds now.
    gint64 counter = gdk_frame_clock_get_frame_counter(clock);
    if (firstFrame < 0) {
      firstFrame = counter;
      gtk_widget_queue_draw(widget);
    }
    return counter > firstFrame;
  }) || (ADD_FAILURE() << "mapped " << gtk_widget_get_mapped(widget) << " width " << gtk_widget_get_width(widget)
                       << " clock " << clock << " frames " << (clock ? gdk_frame_clock_get_frame_counter(clock) : -1)
                       << " first " << firstFrame,
         false);
}

platform::gtk::RenderedImage GuiTest::render(GtkWidget* widget, const std::string& name,
                                             platform::gtk::Renderer with) {
  std::filesystem::create_directories(KZ_GUI_TEST_OUTPUT_DIR);
  return platform::gtk::renderWidget(widget, std::string(KZ_GUI_TEST_OUTPUT_DIR) + "/" + name + ".png", with);
}

platform::gtk::RenderedImage captureScreen(const std::string& name) {
  const std::string path = std::string(KZ_GUI_TEST_OUTPUT_DIR) + "/" + name + ".png";
  std::filesystem::create_directories(KZ_GUI_TEST_OUTPUT_DIR);
  std::string program = "import";
  std::string window = "-window";
  std::string root = "root";
  std::string target = path;
  char* argv[] = {program.data(), window.data(), root.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  platform::gtk::RenderedImage image;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
  if (texture == nullptr) return image;
  image.width = gdk_texture_get_width(texture);
  image.height = gdk_texture_get_height(texture);
  image.bgra.resize(static_cast<size_t>(image.width) * image.height * 4);
  gdk_texture_download(texture, image.bgra.data(), static_cast<gsize>(image.width) * 4);
  g_object_unref(texture);
  return image;
}

void GuiTest::pressAndReleaseKey(unsigned hardwareKeycode) {
  Display* display = xDisplay();
  XTestFakeKeyEvent(display, hardwareKeycode, True, CurrentTime);
  XTestFakeKeyEvent(display, hardwareKeycode, False, CurrentTime);
  XFlush(display);
}

std::pair<int, int> GuiTest::rootPointOf(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  double inNativeX = 0, inNativeY = 0, surfaceX = 0, surfaceY = 0;
  EXPECT_TRUE(gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), x, y, &inNativeX, &inNativeY));
  gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
  Display* display = xDisplay();
  Window window = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(inNativeX + surfaceX),
                        static_cast<int>(inNativeY + surfaceY), &rootX, &rootY, &child);
  return {rootX, rootY};
}

void GuiTest::pressKeyWithModifier(unsigned modifierKeycode, unsigned hardwareKeycode) {
  Display* display = xDisplay();
  XTestFakeKeyEvent(display, modifierKeycode, True, CurrentTime);
  XTestFakeKeyEvent(display, hardwareKeycode, True, CurrentTime);
  XTestFakeKeyEvent(display, hardwareKeycode, False, CurrentTime);
  XTestFakeKeyEvent(display, modifierKeycode, False, CurrentTime);
  XFlush(display);
}

namespace {

// A hand brings the pointer to a control across what lies before it: the widgets on the way see it enter and leave
// in order, as they do a user's, rather than it appearing on the control.
void bringPointerTo(Display* display, int rootX, int rootY) {
  Window root = 0, child = 0;
  int fromX = 0, fromY = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &fromX, &fromY, &windowX, &windowY, &mask);
  constexpr int kSteps = 6;
  for (int step = 1; step <= kSteps; ++step) {
    XTestFakeMotionEvent(display, -1, fromX + (rootX - fromX) * step / kSteps, fromY + (rootY - fromY) * step / kSteps,
                         CurrentTime);
    XSync(display, False);
  }
}

}  // namespace

void GuiTest::clickWidgetAt(GtkWidget* widget, double x, double y) { pressButtonAt(widget, x, y, 1); }

void GuiTest::scrollWidgetAt(GtkWidget* widget, double x, double y, int lines) {
  for (int line = 0; line < std::abs(lines); ++line) {
    pressButtonAt(widget, x, y, lines > 0 ? 4 : 5);  // X's wheel buttons: 4 away from the user, 5 towards
  }
}

void GuiTest::pressAndReleaseAcross(GtkWidget* widget, double fromX, double fromY, double toX, double toY) {
  const auto [startX, startY] = rootPointOf(widget, fromX, fromY);
  const auto [endX, endY] = rootPointOf(widget, toX, toY);
  Display* display = xDisplay();
  XTestFakeMotionEvent(display, -1, startX, startY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  constexpr int kSteps = 8;
  for (int step = 1; step <= kSteps; ++step) {
    XTestFakeMotionEvent(display, -1, startX + (endX - startX) * step / kSteps,
                         startY + (endY - startY) * step / kSteps, CurrentTime);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void GuiTest::pressButtonAt(GtkWidget* widget, double x, double y, unsigned button) {
  const auto [rootX, rootY] = rootPointOf(widget, x, y);
  pressButtonOnScreenAt(rootX, rootY, button);
}

void GuiTest::clickOnScreenAt(int rootX, int rootY) { pressButtonOnScreenAt(rootX, rootY, 1); }

void GuiTest::pressButtonOnScreenAt(int rootX, int rootY, unsigned button) {
  Display* display = xDisplay();
  bringPointerTo(display, rootX, rootY);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XFlush(display);
}

namespace {

// Whether a client holds the pointer: the window manager during a move or resize, or GTK from a press on the
// window's own title bar until it hands the drag to the window manager. Asked through a connection of its own: an
// ungrab through GTK's would end GTK's grab, and with it the title bar's drag.
bool pointerGrabbedElsewhere() {
  static Display* const own = XOpenDisplay(DisplayString(xDisplay()));
  const int result = XGrabPointer(own, DefaultRootWindow(own), False, ButtonReleaseMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  if (result == GrabSuccess) {
    XUngrabPointer(own, CurrentTime);
  }
  XSync(own, False);
  return result == AlreadyGrabbed;
}

}  // namespace

void GuiTest::dragWidget(GtkWidget* widget, double x, double y, int dx, int dy) {
  dragWidgetHoldingTheButton(widget, x, y, dx, dy);
  releaseTheButton();
}

void GuiTest::releaseTheButton() {
  Display* display = xDisplay();
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  // The window manager ends its move or resize on the release in its own time; the client gets no turn meanwhile.
  Watchdog watchdog;
  while (pointerGrabbedElsewhere() && !watchdog.fired()) {
  }
}

void GuiTest::dragWidgetHoldingTheButton(GtkWidget* widget, double x, double y, int dx, int dy) {
  const auto [rootX, rootY] = rootPointOf(widget, x, y);
  Display* display = xDisplay();
  bringPointerTo(display, rootX, rootY);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  // Past GTK's drag threshold: GTK hands the drag to the window manager, which grabs the pointer.
  XTestFakeMotionEvent(display, -1, rootX + dx / 8, rootY + dy / 8, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(iterateUntil([&] { return pointerGrabbedElsewhere(); })) << "the window manager took the drag";
  // A hand moves slower than the window manager follows: each step waits until the window took it (its size or
  // place changed), so the window hears of the drag while the button is still held. The window manager waits for
  // the client to draw each size before it takes the next one, and a step made while it waits would be lost at the
  // release: on a busy machine that can take seconds. A step the window manager holds to the window's size hints
  // changes nothing at all, so each step waits ten seconds at the most and the drag goes on.
  GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget));
  const Window xid = gdk_x11_surface_get_xid(surface);
  auto geometry = [&] {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return std::array<int, 4>{x, y, gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
  };
  constexpr int kSteps = 8;
  for (int step = 2; step <= kSteps; ++step) {
    const auto before = geometry();
    XTestFakeMotionEvent(display, -1, rootX + dx * step / kSteps, rootY + dy * step / kSteps, CurrentTime);
    XSync(display, False);
    bool timedOut = false;
    const guint watchdog = g_timeout_add(
        10000, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &timedOut);
    while (!timedOut && geometry() == before) {
      g_main_context_iteration(nullptr, TRUE);
    }
    if (!timedOut) {
      g_source_remove(watchdog);
    }
  }
}

namespace {

// How high the title bar the window manager draws on an X window is (its frame above the window); zero without one.
int titleBarHeight(Window window) {
  Display* display = xDisplay();
  const XErrorsIgnored mayBeGone;
  const auto frame = platform::gtk::x11WindowFrame(window);
  int clientX = 0, clientY = 0;
  Window child = 0;
  if (!frame || !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &clientX, &clientY, &child)) {
    return 0;
  }
  return clientY - static_cast<int>(frame->origin.y);
}

GtkWidget* findButtonWithClass(GtkWidget* root, const char* cssClass) {
  if (GTK_IS_BUTTON(root) && gtk_widget_has_css_class(root, cssClass) && gtk_widget_get_mapped(root)) {
    return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findButtonWithClass(child, cssClass)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

void GuiTest::closeAsTheUserDoes(GtkWindow* window) {
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  if (GtkWidget* close = titlebar ? findButtonWithClass(titlebar, "close") : nullptr) {
    clickWidgetAt(close, gtk_widget_get_width(close) / 2.0, gtk_widget_get_height(close) / 2.0);
    return;
  }
  const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  if (gtk_window_is_active(window) && titleBarHeight(xid) > 0) {
    clickTheWindowManagersClose(xid);
    return;
  }
  // A window behind another (whose × the other may cover), or one without a title bar: the desktop's own way to close
  // it (a taskbar's Close) sends the client this message.
  Display* display = xDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, xid, False, NoEventMask, &event);
  XFlush(display);
}

void GuiTest::clickTheWindowManagersClose(unsigned long xWindow) {
  const int titleBar = titleBarHeight(xWindow);
  ASSERT_GT(titleBar, 0) << "the window manager draws no title bar";
  const auto frame = platform::gtk::x11WindowFrame(xWindow);
  ASSERT_TRUE(frame.has_value());
  Display* display = xDisplay();
  bringPointerTo(display, static_cast<int>(frame->origin.x + frame->size.width) - titleBar / 2 - 1,
                 static_cast<int>(frame->origin.y) + titleBar / 2);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

namespace {

// GLib takes one log writer per process, for good: it is set the first time a test watches, and keeps what it sees
// only while a watch is on.
std::mutex warningsMutex;
std::optional<std::vector<std::string>> watchedWarnings;

GLogWriterOutput keepWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    const char* domain = "";
    const char* message = "";
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
        domain = static_cast<const char*>(fields[i].value);
      } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
        message = static_cast<const char*>(fields[i].value);
      }
    }
    const char* name = (level & G_LOG_LEVEL_WARNING) != 0 ? "WARNING" : "CRITICAL";
    const std::lock_guard lock(warningsMutex);
    if (watchedWarnings) {
      watchedWarnings->push_back(std::string(domain) + "-" + name + ": " + message);
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

XErrorsIgnored::XErrorsIgnored() { gdk_x11_display_error_trap_push(gdk_display_get_default()); }

XErrorsIgnored::~XErrorsIgnored() {
  XSync(xDisplay(), False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

ToolkitWarnings::ToolkitWarnings() {
  static const bool installed = (g_log_set_writer_func(keepWarnings, nullptr, nullptr), true);
  (void)installed;
  const std::lock_guard lock(warningsMutex);
  watchedWarnings.emplace();
}

ToolkitWarnings::~ToolkitWarnings() {
  const std::lock_guard lock(warningsMutex);
  watchedWarnings.reset();
}

std::vector<std::string> ToolkitWarnings::messages() const {
  const std::lock_guard lock(warningsMutex);
  return watchedWarnings.value_or(std::vector<std::string>());
}

GtkWidget* findDescendant(GtkWidget* widget, unsigned long type) {
  if (!widget || G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) {
    return widget;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findDescendant(child, type)) {
      return found;
    }
  }
  return nullptr;
}

GtkWidget* shownPopoverOn(GtkWidget* parent) {
  for (GtkWidget* child = gtk_widget_get_first_child(parent); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) {
      return child;
    }
  }
  return nullptr;
}

void closeByTheWindowManager(unsigned long xWindow) {
  Display* display = xDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xWindow;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a user's tool
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

void closeByTheWindowManager(GtkWindow* window) {
  closeByTheWindowManager(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
}

GtkWindow* findShownToplevel(unsigned long type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = g_list_model_get_n_items(toplevels); i > 0 && found == nullptr; --i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i - 1));
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
    g_object_unref(window);
  }
  return found;
}

ScreenArea wholeScreen() {
  Display* display = xDisplay();
  return ScreenArea{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
}

std::optional<ScreenArea> onScreenFrame(GtkWindow* window) {
  const auto frame = platform::gtk::x11WindowFrame(window);
  if (!frame) {
    return std::nullopt;
  }
  return ScreenArea{static_cast<int>(frame->origin.x), static_cast<int>(frame->origin.y),
                    static_cast<int>(frame->size.width), static_cast<int>(frame->size.height)};
}

bool centredOnScreen(const ScreenArea& area) {
  constexpr int kSlack = 12;
  const ScreenArea screen = wholeScreen();
  const int centredX = screen.x + (screen.width - area.width) / 2;
  const int centredY = screen.y + (screen.height - area.height) / 3;
  return std::abs(area.x - centredX) <= kSlack && std::abs(area.y - centredY) <= kSlack;
}

bool insideScreen(const ScreenArea& area) {
  const ScreenArea screen = wholeScreen();
  return area.x >= screen.x && area.y >= screen.y && area.x + area.width <= screen.x + screen.width &&
         area.y + area.height <= screen.y + screen.height;
}

void GuiTest::toggleMaximizedAsTheUserDoes(GtkWindow* window) {
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  if (GtkWidget* maximize = titlebar ? findButtonWithClass(titlebar, "maximize") : nullptr) {
    clickWidgetAt(maximize, gtk_widget_get_width(maximize) / 2.0, gtk_widget_get_height(maximize) / 2.0);
    return;
  }
  Display* display = xDisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // _NET_WM_STATE_TOGGLE
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 2;  // from a user's tool
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool pixelNear(const platform::gtk::RenderedImage::Pixel& pixel, int red, int green, int blue, int tolerance) {
  return std::abs(pixel.red - red) <= tolerance && std::abs(pixel.green - green) <= tolerance &&
         std::abs(pixel.blue - blue) <= tolerance;
}

}  // namespace kz::testing
