// Lays out and draws text as the toolkit does for a label (pango on cairo, fonts found through fontconfig), which
// fills fontconfig's caches for the rest of the process. The leak-checked run reports nothing for it. Given a fault to
// show, it also makes a font pattern of its own through fontconfig, as pango does, and never destroys it, or measures
// text with a layout (a GObject) it never releases, as a text measurer would; the same run must report either,
// naming the function here that made it:
//   font_text_layout [pattern-never-destroyed | layout-never-released]
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <string_view>

namespace {

void drawText(const char* text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 100);
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  PangoFontDescription* font = pango_font_description_from_string("Sans 14");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  pango_cairo_show_layout(cairo, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
}

void makePatternThatIsNeverDestroyed() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Sans:bold"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
}

int measureWithALayoutThatIsNeverReleased(const char* text) {
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(fonts);
  PangoLayout* layout = pango_layout_new(context);
  g_object_unref(context);
  pango_layout_set_text(layout, text, -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

}  // namespace

int main(int argc, char** argv) {
  drawText("云手机 Cloud phone 1080p");
  const std::string_view fault = argc > 1 ? argv[1] : "";
  if (fault == "pattern-never-destroyed") {
    makePatternThatIsNeverDestroyed();
  }
  if (fault == "layout-never-released") {
    return measureWithALayoutThatIsNeverReleased("云手机") > 0 ? 0 : 2;
  }
  return 0;
}
