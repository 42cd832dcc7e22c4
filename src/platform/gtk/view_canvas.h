#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkSnapshot GtkSnapshot;

namespace kz::platform::gtk {

// What a drawing widget asks of its owner: its size, the layout of its native children and its picture.
class CanvasDelegate {
 public:
  virtual ~CanvasDelegate() = default;
  virtual void measureCanvas(bool horizontal, int* minimum, int* natural) const = 0;
  virtual void allocateCanvas(int width, int height) = 0;
  virtual void snapshotCanvas(GtkSnapshot* snapshot) = 0;
};

// A focusable widget that draws a model view tree through its delegate (a floating reference, as GTK makes them).
GtkWidget* makeViewCanvas(CanvasDelegate* delegate);
// Cuts the widget off from its delegate, which is going away; the widget draws nothing from then on.
void detachViewCanvas(GtkWidget* canvas);

}  // namespace kz::platform::gtk
