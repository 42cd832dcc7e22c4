/*
 * Reaches past GTK to the X server for what one window needs there: size hints, application class,
 * keep-above state, moves, resizes, frame geometry and configure events. Calls given a GtkWindow
 * first resolve it to a display and an X window id, and give up when there is none. Requests are
 * sent without waiting for the window manager, which may alter or ignore them, so their outcome
 * shows in later geometry reads or through the configure watch.
 */
#include "platform/gtk/x11_window_extras.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kz::platform::gtk {
namespace {

// The display connection is GDK's own, borrowed here, so nothing in these functions closes it.
struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

// Empty in two cases: GDK runs on another backend such as Wayland, or the window is not realised
// yet and so has no surface to take an id from.
std::optional<X11Window> x11WindowOf(GtkWindow* gtkWindow) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtkWindow));
  if (!GDK_IS_X11_DISPLAY(display)) {
    return std::nullopt;
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtkWindow));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) {
    return std::nullopt;
  }
  return X11Window{gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface)};
}

// Rounds to the nearest pixel, halves away from zero: 99.5 gives 100.
long pixels(double points) { return std::lround(points); }

}  // namespace

bool isX11Display() {
  GdkDisplay* display = gdk_display_get_default();
  // The default display is null until GDK has opened one, hence the test before the type check.
  return display && GDK_IS_X11_DISPLAY(display);
}

bool setX11SizeHints(GtkWindow* window, ui::Size minSize, ui::Size maxSize, std::optional<ui::Size> aspectRatio,
                     ui::Size aspectBase) {
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return false;
  }
  // GTK writes its own hints too; ours are added to what is there rather than replacing it.
  XSizeHints hints{};
  long supplied = 0;
  // The structure starts zeroed, so a window without hints is built up from no flags at all.
  // Fields that are not touched below go back as they were read.
  XGetWMNormalHints(x11->display, x11->window, &hints, &supplied);
  // One positive dimension is enough; the other is then written as 0. With neither, a minimum
  // already in the property stays.
  if (minSize.width > 0 || minSize.height > 0) {
    hints.flags |= PMinSize;
    hints.min_width = static_cast<int>(pixels(minSize.width));
    hints.min_height = static_cast<int>(pixels(minSize.height));
  }
  // A single flag covers both maximum dimensions, so a limit on only one of them is not set.
  if (maxSize.width > 0 && maxSize.height > 0) {
    hints.flags |= PMaxSize;
    hints.max_width = static_cast<int>(pixels(maxSize.width));
    hints.max_height = static_cast<int>(pixels(maxSize.height));
  } else {
    // The hints were read back from the window, so an earlier maximum would live on unless its
    // flag is cleared.
    hints.flags &= ~PMaxSize;
  }
  if (aspectRatio && aspectRatio->width > 0 && aspectRatio->height > 0) {
    // X counts the ratio as a fraction of integers: keep three decimals of it.
    const int width = static_cast<int>(std::lround(aspectRatio->width * 1000 / aspectRatio->height));
    hints.flags |= PAspect;
    // Equal minimum and maximum pin the ratio to one value. For 16 by 9, 16 * 1000 / 9 rounds to
    // 1778, which is sent as 1778:1000.
    hints.min_aspect.x = hints.max_aspect.x = width;
    hints.min_aspect.y = hints.max_aspect.y = 1000;
    hints.flags |= PBaseSize;
    hints.base_width = static_cast<int>(pixels(aspectBase.width));
    hints.base_height = static_cast<int>(pixels(aspectBase.height));
  } else {
    hints.flags &= ~(PAspect | PBaseSize);
  }
  XSetWMNormalHints(x11->display, x11->window, &hints);
  // Xlib buffers requests; without the flush this one could sit in the buffer until something else
  // sends it.
  XFlush(x11->display);
  return true;
}

std::optional<ui::Size> x11ContentMargin(GtkWindow* window, GtkWidget* content) {
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return std::nullopt;
  }
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  const int width = gtk_widget_get_width(content);
  const int height = gtk_widget_get_height(content);
  // Before the first layout the sizes are still zero, and a difference taken then would pass for a
  // real margin.
  if (width <= 0 || height <= 0 || gdk_surface_get_width(surface) <= 0) {
    return std::nullopt;
  }
  // Surface size less widget size: 800 by 646 around content of 800 by 600 gives 0 by 46. The
  // clamp keeps a widget that is larger than the surface from giving a negative margin.
  return ui::Size{static_cast<double>(std::max(0, gdk_surface_get_width(surface) - width)),
                  static_cast<double>(std::max(0, gdk_surface_get_height(surface) - height))};
}

bool setX11WindowClass(GtkWindow* window, const char* applicationId) {
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return false;
  }
  // XClassHint has non-const fields, but XSetClassHint only reads them, so casting the const away
  // changes nothing in the caller's string.
  XClassHint hint{const_cast<char*>(applicationId), const_cast<char*>(applicationId)};
  XSetClassHint(x11->display, x11->window, &hint);
  return true;
}

bool setX11KeepAbove(GtkWindow* window, bool above) {
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return false;
  }
  // The state of a mapped window is changed by asking the window manager with a client message to
  // the root window, not by writing the property. Zeroing the event leaves data.l[2] at 0, meaning
  // no second state to change.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = x11->window;
  event.xclient.message_type = XInternAtom(x11->display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(x11->display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[3] = 1;  // from a normal application
  XSendEvent(x11->display, DefaultRootWindow(x11->display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x11->display);
  return true;
}

bool moveX11Window(GtkWindow* window, int x, int y) {
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return false;
  }
  XMoveWindow(x11->display, x11->window, x, y);
  XFlush(x11->display);
  return true;
}

bool resizeX11Window(GtkWindow* window, int width, int height) {
  auto x11 = x11WindowOf(window);
  // The sizes become unsigned below, where -1 would turn into 4294967295, and X refuses a window
  // of zero width or height.
  if (!x11 || width <= 0 || height <= 0) {
    return false;
  }
  XResizeWindow(x11->display, x11->window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(x11->display);
  return true;
}

namespace {

// The window manager's frame around the window (_NET_FRAME_EXTENTS: left, right, top, bottom); zero without one.
std::array<long, 4> frameExtents(const X11Window& x11) {
  std::array<long, 4> extents{};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(x11.display, "_NET_FRAME_EXTENTS", False);
  // The length of 4 counts 32-bit units. Xlib hands format 32 data over as an array of long, even
  // where long has 64 bits, hence the cast below. A property of another shape leaves the extents
  // at zero.
  if (XGetWindowProperty(x11.display, x11.window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    std::copy(values, values + 4, extents.begin());
  }
  // Xlib allocates the data even when the checks above turn it down, so it is freed on both paths.
  if (data != nullptr) {
    XFree(data);
  }
  return extents;
}

std::optional<ui::Rect> frameOf(const X11Window& x11) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x11.display, x11.window, &attributes) == 0) {
    return std::nullopt;
  }
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which is the window manager's frame
  // once it has reparented the window. Translating the window's own origin gives root coordinates
  // either way.
  XTranslateCoordinates(x11.display, x11.window, DefaultRootWindow(x11.display), 0, 0, &x, &y, &child);
  // A move request places the window manager's frame (north-west gravity): report the same corner.
  const auto extents = frameExtents(x11);
  // A window at 105,130 of 800 by 600 with extents 5, 5, 30, 5 gives a frame at 100,100 of 810 by
  // 635.
  return ui::Rect::make(static_cast<double>(x - extents[0]), static_cast<double>(y - extents[2]),
                        static_cast<double>(attributes.width + extents[0] + extents[1]),
                        static_cast<double>(attributes.height + extents[2] + extents[3]));
}

}  // namespace

std::optional<ui::Rect> x11WindowFrame(GtkWindow* window) {
  auto x11 = x11WindowOf(window);
  return x11 ? frameOf(*x11) : std::nullopt;
}

std::optional<ui::Rect> x11WindowFrame(unsigned long xWindow) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::nullopt;
  }
  return frameOf(X11Window{gdk_x11_display_get_xdisplay(display), xWindow});
}

std::optional<ui::Size> x11FrameMargin(GtkWindow* window, GtkWidget* content) {
  auto margin = x11ContentMargin(window, content);
  if (!margin) {
    return std::nullopt;
  }
  // The dereference relies on the margin above: it exists only if the same lookup has just found
  // an X window.
  const auto extents = frameExtents(*x11WindowOf(window));
  margin->width += static_cast<double>(extents[0] + extents[1]);
  margin->height += static_cast<double>(extents[2] + extents[3]);
  return margin;
}

std::optional<ui::Point> x11WindowPosition(GtkWindow* window) {
  const auto frame = x11WindowFrame(window);
  return frame ? std::optional<ui::Point>(frame->origin) : std::nullopt;
}

// Nested in the class so that a plain C callback can reach its private members.
struct X11ConfigureWatch::Filter {
  static gboolean xevent(GdkDisplay*, gpointer xevent, gpointer data) {
    auto* watch = static_cast<X11ConfigureWatch*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    // The signal carries the events of the whole display, so those for other windows are passed
    // over here.
    if (event->type == ConfigureNotify && watch->window_ != 0 && event->xconfigure.window == watch->window_) {
      watch->changed_();
    }
    return FALSE;  // GDK handles the event as usual
  }
};

X11ConfigureWatch::X11ConfigureWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

// The signal connection holds a bare pointer to this object, so it must be cut before the object
// goes.
X11ConfigureWatch::~X11ConfigureWatch() { stop(); }

// Stopping first keeps it to one connection: watching a second window replaces the first rather
// than calling back twice.
void X11ConfigureWatch::watch(GtkWindow* window) {
  stop();
  auto x11 = x11WindowOf(window);
  if (!x11) {
    return;
  }
  display_ = gtk_widget_get_display(GTK_WIDGET(window));
  window_ = x11->window;
  g_signal_connect(display_, "xevent", G_CALLBACK(Filter::xevent), this);
}

// Finds the handler by the pointer it was connected with. The cleared display makes a second call
// do nothing.
void X11ConfigureWatch::stop() {
  if (display_ != nullptr) {
    g_signal_handlers_disconnect_by_data(display_, this);
  }
  display_ = nullptr;
  window_ = 0;
}

}  // namespace kz::platform::gtk
