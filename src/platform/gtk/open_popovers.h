#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kz::platform::gtk {

// Closes every popover open inside the widget, at any depth and whoever made it: a drop-down's list, a menu and its
// submenus, our own popovers and whatever opened inside them; the innermost first. An open popover holds the
// display's pointer and keyboard, and a window hidden or destroyed around one leaves that grab behind: from then on no
// window of the client gets a click or a key.
void popDownPopoversWithin(GtkWidget* root);

}  // namespace kz::platform::gtk
