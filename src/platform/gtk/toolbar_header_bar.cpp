#include "platform/gtk/toolbar_header_bar.h"

#include "platform/gtk/texture_cache.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolbar.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace kz::platform::gtk {

namespace {

// The toolkit's symbol images that toolbar items use, as icons of the desktop's icon theme.
const char* iconForSymbol(const std::string& symbol) {
  static const std::map<std::string, const char*> icons = {
      {"pause.fill", "media-playback-pause-symbolic"},
      {"play.fill", "media-playback-start-symbolic"},
  };
  const auto found = icons.find(symbol);
  return found == icons.end() ? nullptr : found->second;
}

// The header-bar widget of each button shown now; entries leave with their widget. Keyed by the button's weak
// reference, so a button made later at the address of one that went away is never taken for it.
using ShownButtons = std::map<std::weak_ptr<const ui::View>, GtkWidget*, std::owner_less<>>;
ShownButtons& shownButtons() {
  static ShownButtons buttons;
  return buttons;
}

std::string cssColor(const ui::Color& color) {
  const auto channel = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  return "rgba(" + std::to_string(channel(color.red)) + "," + std::to_string(channel(color.green)) + "," +
         std::to_string(channel(color.blue)) + "," + std::to_string(color.alpha) + ")";
}

// Tints the button's icon and title as the model's content tint asks.
void applyTint(GtkWidget* widget, const ui::Color& color) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "button { color: " + cssColor(color) + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

GtkWidget* makeImage(const ui::Button& button, TextureCache& textures) {
  if (button.imageName().empty() || button.imagePosition() == ui::Button::ImagePosition::noImage) {
    return nullptr;
  }
  if (GdkTexture* texture = textures.namedImage(button.imageName())) {
    GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(texture));
    gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
    return image;
  }
  if (const char* icon = iconForSymbol(button.imageName())) {
    return gtk_image_new_from_icon_name(icon);
  }
  return nullptr;
}

GtkWidget* makeItemWidget(const ui::ToolbarItem& item, TextureCache& textures) {
  auto* button = dynamic_cast<ui::Button*>(item.view().get());
  GtkWidget* widget = gtk_button_new();
  GtkWidget* face = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* image = button ? makeImage(*button, textures) : nullptr;
  if (image) {
    gtk_box_append(GTK_BOX(face), image);
  }
  const std::string& title = button && !button->title().empty() ? button->title() : item.label();
  const bool imageOnly = button && button->imagePosition() == ui::Button::ImagePosition::imageOnly;
  // An image-only button without its artwork still needs something to click: its label.
  if (!title.empty() && (!imageOnly || !image)) {
    gtk_box_append(GTK_BOX(face), gtk_label_new(title.c_str()));
  }
  gtk_button_set_child(GTK_BUTTON(widget), face);
  if (!item.toolTip().empty()) {
    gtk_widget_set_tooltip_text(widget, item.toolTip().c_str());
  }
  gtk_widget_set_sensitive(widget, item.isEnabled() && (!button || button->isEnabled()));
  if (!button) {
    return widget;
  }
  if (button->contentTintColor()) {
    applyTint(widget, *button->contentTintColor());
  }
  auto* key = new std::weak_ptr<const ui::View>(button->weak_from_this());
  shownButtons()[*key] = widget;
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer data) {
        auto& buttons = shownButtons();
        const auto found = buttons.find(*static_cast<std::weak_ptr<const ui::View>*>(data));
        if (found != buttons.end() && found->second == destroyed) {
          buttons.erase(found);
        }
      }),
      key, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<const ui::View>*>(data); },
      GConnectFlags{});
  auto* weakButton = new std::weak_ptr<ui::Button>(button->sharedAs<ui::Button>());
  g_signal_connect_data(
      widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        if (auto target = static_cast<std::weak_ptr<ui::Button>*>(data)->lock()) {
          target->performClick();
        }
      }),
      weakButton, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<ui::Button>*>(data); },
      GConnectFlags{});
  return widget;
}

}  // namespace

GtkWidget* makeToolbarHeaderBar(ui::Toolbar& toolbar, TextureCache& textures) {
  GtkWidget* header = gtk_header_bar_new();
  const auto& items = toolbar.items();
  // Packed from the end, so the last item goes in first and the items read left to right.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const auto& item = **it;
    // The header bar's own free space takes the flexible space's part.
    if (item.itemIdentifier() == ui::kToolbarFlexibleSpaceItemIdentifier) {
      continue;
    }
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), makeItemWidget(item, textures));
  }
  return header;
}

GtkWidget* headerBarWidgetForView(const ui::View& view) {
  const auto& buttons = shownButtons();
  const auto found = buttons.find(view.weak_from_this());
  return found == buttons.end() ? nullptr : found->second;
}

}  // namespace kz::platform::gtk
