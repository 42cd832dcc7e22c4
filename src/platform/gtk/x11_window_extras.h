#pragma once

#include "platform/ui/geometry.h"

#include <functional>
#include <optional>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDisplay GdkDisplay;

namespace kz::platform::gtk {

// Window-manager requests GTK 4 has no API for, made through Xlib on an X11 display. Each returns false (and does
// nothing) where the display is not X11 or the window has no X window yet; the model keeps the state either way.
bool isX11Display();
// Minimum and maximum size and an aspect ratio in the window's WM_NORMAL_HINTS, in X window pixels. The window
// manager keeps the ratio for the window less the base size (the parts outside the ratio).
bool setX11SizeHints(GtkWindow* window, ui::Size minSize, ui::Size maxSize, std::optional<ui::Size> aspectRatio,
                     ui::Size aspectBase = {});
// How much larger the X window is than the widget that shows the content (a header bar, client-side borders), once
// both have a size.
std::optional<ui::Size> x11ContentMargin(GtkWindow* window, GtkWidget* content);
// How much larger the whole window on the screen is than the widget that shows the content: x11ContentMargin with
// the window manager's frame (_NET_FRAME_EXTENTS) around the X window.
std::optional<ui::Size> x11FrameMargin(GtkWindow* window, GtkWidget* content);
// Keeps the window above normal windows (_NET_WM_STATE_ABOVE), for floating windows.
bool setX11KeepAbove(GtkWindow* window, bool above);
// Names the window's application in WM_CLASS (instance and class alike), before it is mapped, so the desktop ties it
// to the launcher whose StartupWMClass is the same.
bool setX11WindowClass(GtkWindow* window, const char* applicationId);
// Moves the window's top-left corner to the point, in root-window pixels (y down).
bool moveX11Window(GtkWindow* window, int x, int y);
// Asks for the X window's size in pixels; the window manager keeps its top-left corner (north-west gravity).
bool resizeX11Window(GtkWindow* window, int width, int height);
// The window's top-left corner in root-window pixels, as moveX11Window takes it (the window manager's frame
// corner where it has one).
std::optional<ui::Point> x11WindowPosition(GtkWindow* window);
// The whole window on the screen in root-window pixels, y down: x11WindowPosition's corner, and the size with the
// window manager's frame.
std::optional<ui::Rect> x11WindowFrame(GtkWindow* window);
// The same for any X window on the default display, another program's included.
std::optional<ui::Rect> x11WindowFrame(unsigned long xWindow);

// Hears of every configure notification of a window (a move or resize by the window manager or the user, or the
// answer to our own request). GTK 4 reports sizes but not moves; the X server does both.
class X11ConfigureWatch {
 public:
  explicit X11ConfigureWatch(std::function<void()> changed);
  ~X11ConfigureWatch();
  X11ConfigureWatch(const X11ConfigureWatch&) = delete;
  X11ConfigureWatch& operator=(const X11ConfigureWatch&) = delete;

  // Starts watching the window's X window (it must be realised); does nothing off X11.
  void watch(GtkWindow* window);
  void stop();

 private:
  struct Filter;
  std::function<void()> changed_;
  GdkDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace kz::platform::gtk
