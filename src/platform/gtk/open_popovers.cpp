#include "platform/gtk/open_popovers.h"

#include <gtk/gtk.h>

#include <vector>

namespace kz::platform::gtk {
namespace {

// The open popovers under the widget and the widget itself, each after those inside it.
void collectOpenPopovers(GtkWidget* widget, std::vector<GtkWidget*>& found) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectOpenPopovers(child, found);
  }
  if (GTK_IS_POPOVER(widget) && gtk_widget_get_visible(widget)) {
    found.push_back(GTK_WIDGET(g_object_ref(widget)));
  }
}

}  // namespace

void popDownPopoversWithin(GtkWidget* root) {
  // Gathered first and held meanwhile: a popover's "closed" handler may take it, or others, off the tree.
  std::vector<GtkWidget*> open;
  collectOpenPopovers(root, open);
  for (GtkWidget* popover : open) {
    if (gtk_widget_get_visible(popover)) {
      gtk_popover_popdown(GTK_POPOVER(popover));
    }
    g_object_unref(popover);
  }
}

}  // namespace kz::platform::gtk
