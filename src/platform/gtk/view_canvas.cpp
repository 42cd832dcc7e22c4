/*
 * Defines a GTK widget that has no layout or drawing of its own: GTK's measure, size-allocate and
 * snapshot calls go on to the delegate stored in the instance. The pointer is borrowed, so the
 * owner must call detachViewCanvas before the delegate dies; without a delegate the widget
 * measures zero and draws nothing.
 */
#include "platform/gtk/view_canvas.h"

#include <gtk/gtk.h>

struct KzViewCanvas {
  // Must stay the first member, since GObject uses one pointer for both this struct and its
  // parent.
  GtkWidget parent;
  kz::platform::gtk::CanvasDelegate* delegate;
};
struct KzViewCanvasClass {
  GtkWidgetClass parent;
};

// The macro declares kz_view_canvas_init and kz_view_canvas_class_init by these exact names, so
// they cannot be renamed alone.
G_DEFINE_TYPE(KzViewCanvas, kz_view_canvas, GTK_TYPE_WIDGET)

static kz::platform::gtk::CanvasDelegate* delegateOf(GtkWidget* widget) {
  return reinterpret_cast<KzViewCanvas*>(widget)->delegate;
}

static void kz_view_canvas_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                                   int*, int*) {
  *minimum = *natural = 0;
  if (auto* delegate = delegateOf(widget)) {
    delegate->measureCanvas(orientation == GTK_ORIENTATION_HORIZONTAL, minimum, natural);
  }
}

static void kz_view_canvas_size_allocate(GtkWidget* widget, int width, int height, int) {
  if (auto* delegate = delegateOf(widget)) {
    delegate->allocateCanvas(width, height);
  }
}

static void kz_view_canvas_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  if (auto* delegate = delegateOf(widget)) {
    delegate->snapshotCanvas(snapshot);
  }
}

static void kz_view_canvas_class_init(KzViewCanvasClass* klass) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = kz_view_canvas_measure;
  widgetClass->size_allocate = kz_view_canvas_size_allocate;
  widgetClass->snapshot = kz_view_canvas_snapshot;
}

static void kz_view_canvas_init(KzViewCanvas* canvas) {
  canvas->delegate = nullptr;
  gtk_widget_set_focusable(GTK_WIDGET(canvas), TRUE);
}

namespace kz::platform::gtk {

GtkWidget* makeViewCanvas(CanvasDelegate* delegate) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(kz_view_canvas_get_type(), nullptr));
  reinterpret_cast<KzViewCanvas*>(widget)->delegate = delegate;
  return widget;
}

// The cast is unchecked: pass only a widget made by makeViewCanvas.
void detachViewCanvas(GtkWidget* canvas) { reinterpret_cast<KzViewCanvas*>(canvas)->delegate = nullptr; }

}  // namespace kz::platform::gtk
