#include "platform/gtk/pango_text_metrics.h"

#include <gtk/gtk.h>

#include <memory>

namespace kz::platform::gtk {

namespace {

PangoWeight pangoWeight(double weight) {
  if (weight >= ui::font_weight::kBold) return PANGO_WEIGHT_BOLD;
  if (weight >= ui::font_weight::kSemibold) return PANGO_WEIGHT_SEMIBOLD;
  if (weight >= ui::font_weight::kMedium) return PANGO_WEIGHT_MEDIUM;
  return PANGO_WEIGHT_NORMAL;
}

}  // namespace

ui::TextMeasurer pangoTextMeasurer() {
  // A label of its own gives the desktop's font settings; it is never shown.
  auto label = std::shared_ptr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr))),
                                          [](GtkWidget* widget) { g_object_unref(widget); });
  return [label](const std::string& text, const ui::Font& font) {
    PangoLayout* layout = gtk_widget_create_pango_layout(label.get(), text.c_str());
    PangoFontDescription* description = pango_font_description_copy(pango_context_get_font_description(
        pango_layout_get_context(layout)));
    if (!font.family.empty()) {
      pango_font_description_set_family(description, font.family.c_str());
    }
    pango_font_description_set_size(description, static_cast<int>(font.pointSize * PANGO_SCALE));
    pango_font_description_set_weight(description, pangoWeight(font.weight));
    pango_layout_set_font_description(layout, description);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(description);
    g_object_unref(layout);
    return ui::Size{static_cast<double>(width), static_cast<double>(height)};
  };
}

}  // namespace kz::platform::gtk
