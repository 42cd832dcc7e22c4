#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kz::platform::ui {
class Toolbar;
class View;
}  // namespace kz::platform::ui

namespace kz::platform::gtk {

class TextureCache;

// A window's toolbar as a GTK header bar: the items left to right at the end of the bar (a flexible space before
// them), each button with its image (a named image, or a desktop icon for the toolkit's symbol names), title and
// tint; a click runs the model button's action.
GtkWidget* makeToolbarHeaderBar(ui::Toolbar& toolbar, TextureCache& textures);

// The header-bar widget that shows a toolbar item's button, so a menu the button pops up can point at it; null
// when the view is not shown in a header bar.
GtkWidget* headerBarWidgetForView(const ui::View& view);

}  // namespace kz::platform::gtk
