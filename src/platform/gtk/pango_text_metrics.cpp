/*
 * Measures text by laying it out with Pango on a hidden label, so that the desktop's font settings
 * apply. Each factory makes one label holder and returns a closure over it, and both closures go
 * through the same measuring call, with or without a width. GTK must be initialised before a
 * factory runs, since it creates a widget.
 */
#include "platform/gtk/pango_text_metrics.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>

namespace kz::platform::gtk {

namespace {

// The first threshold met decides, so the tests run from the heaviest down; anything below medium
// becomes normal.
PangoWeight pangoWeight(double weight) {
  if (weight >= ui::font_weight::kBold) return PANGO_WEIGHT_BOLD;
  if (weight >= ui::font_weight::kSemibold) return PANGO_WEIGHT_SEMIBOLD;
  if (weight >= ui::font_weight::kMedium) return PANGO_WEIGHT_MEDIUM;
  return PANGO_WEIGHT_NORMAL;
}

static_assert(kLabelWrapMode == PANGO_WRAP_WORD_CHAR);

// A layout of the text in the font on a label of its own, which gives the desktop's font settings; the label is
// never shown.
class LabelLayouts {
 public:
  LabelLayouts() : label_(GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr)))) {}
  ~LabelLayouts() { g_object_unref(label_); }
  LabelLayouts(const LabelLayouts&) = delete;
  LabelLayouts& operator=(const LabelLayouts&) = delete;

  ui::Size measure(const std::string& text, const ui::Font& font, std::optional<double> wrapWidth) const {
    PangoLayout* layout = gtk_widget_create_pango_layout(label_, text.c_str());
    // Copied because the context owns its description; with no family named by the font, the copy
    // keeps the desktop's.
    PangoFontDescription* description =
        pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    if (!font.family.empty()) {
      pango_font_description_set_family(description, font.family.c_str());
    }
    pango_font_description_set_size(description, static_cast<int>(font.pointSize * PANGO_SCALE));
    pango_font_description_set_weight(description, pangoWeight(font.weight));
    pango_layout_set_font_description(layout, description);
    if (wrapWidth) {
      // Pango counts in units of 1/1024, so a width of 100.5 becomes 102912. With no width set,
      // lines break only at the text's own line breaks.
      pango_layout_set_width(layout, static_cast<int>(*wrapWidth * PANGO_SCALE));
      pango_layout_set_wrap(layout, static_cast<PangoWrapMode>(kLabelWrapMode));
    }
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(description);
    g_object_unref(layout);
    return ui::Size{static_cast<double>(width), static_cast<double>(height)};
  }

 private:
  GtkWidget* label_;
};

}  // namespace

ui::TextMeasurer pangoTextMeasurer() {
  // The holder cannot be copied, so copies of the closure share it and the label goes with the
  // last one.
  auto layouts = std::make_shared<LabelLayouts>();
  return [layouts](const std::string& text, const ui::Font& font) { return layouts->measure(text, font, std::nullopt); };
}

ui::WrappedTextMeasurer pangoWrappedTextMeasurer() {
  auto layouts = std::make_shared<LabelLayouts>();
  return [layouts](const std::string& text, const ui::Font& font, double width) {
    return layouts->measure(text, font, width);
  };
}

}  // namespace kz::platform::gtk
