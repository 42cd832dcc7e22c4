/*
 * Keeps a locked pointer at the widget's centre by warping it there and swallowing the motion that
 * the warp itself causes. For each motion the caller first asks whether to accept it, then takes
 * its delta, then recentres, which also moves the origin of the next delta.
 */
#include "platform/gtk/pointer_capture.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <cmath>

namespace kz::platform::gtk {

namespace {

// A warp lands on whole device pixels; the echo of it is within a pixel of the asked point.
constexpr double kEchoTolerance = 1.0;

}  // namespace

void PointerCapture::setLocked(bool locked) {
  if (locked == locked_) {
    return;
  }
  locked_ = locked;
  echoPending_ = false;
  gtk_widget_set_cursor_from_name(widget_, locked ? "none" : nullptr);
  if (locked) {
    warpToCentre();
  }
}

// In a 400 x 300 widget the centre is (200, 150): with a warp pending, a motion to (200.6, 149.5)
// is swallowed and ends the wait, while one to (203, 150) passes and the wait goes on.
bool PointerCapture::acceptMotion(double x, double y) {
  if (!locked_ || !echoPending_) {
    return true;
  }
  if (std::abs(x - centre_.x) <= kEchoTolerance && std::abs(y - centre_.y) <= kEchoTolerance) {
    echoPending_ = false;
    return false;
  }
  return true;
}

void PointerCapture::recentre(ui::Point& deltaOrigin) {
  // When the warp fails the origin stays as the caller left it, so deltas can still be counted
  // between consecutive positions.
  if (locked_ && warpToCentre()) {
    deltaOrigin = centre_;
  }
}

bool PointerCapture::warpToCentre() {
  centre_ = ui::Point{gtk_widget_get_width(widget_) / 2.0, gtk_widget_get_height(widget_) / 2.0};
  echoPending_ = warpX11Pointer(widget_, centre_);
  return echoPending_;
}

bool warpX11Pointer(GtkWidget* widget, ui::Point point) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GtkNative* native = gtk_widget_get_native(widget);
  if (!display || !GDK_IS_X11_DISPLAY(display) || !native) {
    return false;
  }
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) {
    return false;
  }
  // Widget coordinates to the surface's: through the native widget, then past its client-side decorations.
  double nativeX = 0;
  double nativeY = 0;
  if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), point.x, point.y, &nativeX, &nativeY)) {
    return false;
  }
  double offsetX = 0;
  double offsetY = 0;
  gtk_native_get_surface_transform(native, &offsetX, &offsetY);
  // X11 takes device pixels: at scale 2, x 100.25 with an offset of 12 gives 224.5, rounded to
  // 225.
  const int scale = gdk_surface_get_scale_factor(surface);
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  XWarpPointer(xdisplay, None, gdk_x11_surface_get_xid(surface), 0, 0, 0, 0,
               static_cast<int>(std::lround((nativeX + offsetX) * scale)),
               static_cast<int>(std::lround((nativeY + offsetY) * scale)));
  // Xlib buffers requests, so without the flush the warp could wait for later traffic.
  XFlush(xdisplay);
  return true;
}

}  // namespace kz::platform::gtk
