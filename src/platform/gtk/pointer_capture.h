#pragma once

#include "platform/ui/geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace kz::platform::gtk {

// Holds the pointer of one drawing widget for mouse look: hidden, and on X11 warped back to the widget's centre after
// each motion, so movement never runs into a screen edge and every motion is a delta from the centre. Where the
// pointer cannot be warped (Wayland), it is only hidden and deltas come from consecutive positions.
class PointerCapture {
 public:
  explicit PointerCapture(GtkWidget* widget) : widget_(widget) {}

  void setLocked(bool locked);
  bool isLocked() const { return locked_; }

  // Called with each motion before it becomes an event, with the point its delta is counted from. False for the
  // motion that only echoes a warp: it is no movement of the user's.
  bool acceptMotion(double x, double y);
  // Called after the motion's delta was taken: puts the pointer back to the centre and makes that the point the
  // next delta counts from.
  void recentre(ui::Point& deltaOrigin);

 private:
  bool warpToCentre();

  GtkWidget* widget_;
  bool locked_ = false;
  bool echoPending_ = false;
  ui::Point centre_;
};

// Moves the pointer to a point of the widget (its own coordinates, y down). False where the display is not X11 or
// the widget is not shown.
bool warpX11Pointer(GtkWidget* widget, ui::Point point);

}  // namespace kz::platform::gtk
