/*
 * Draws a widget off screen into a texture and copies its pixels into memory, saving them as a PNG
 * too if asked. An empty image comes back when the widget has no size, no renderer can be had or
 * the widget draws nothing. The renderer is either shared with the widget's window or made for
 * this one picture, which decides how it is let go.
 */
#include "platform/gtk/widget_rendering.h"

#include <gtk/gtk.h>

namespace kz::platform::gtk {

RenderedImage::Pixel RenderedImage::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    return {};
  }
  // Rows lie back to back, four bytes a pixel: in an image 10 wide, x 3 and y 2 start at byte (2 *
  // 10 + 3) * 4 = 92. The cast comes first so the product is not computed in int.
  const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[2], p[1], p[0], p[3]};
}

namespace {

// The renderer to draw with, referenced (the caller unrefs it), or null.
GskRenderer* pickRenderer(GtkNative* native, Renderer with) {
  if (native == nullptr) {
    return nullptr;
  }
  if (with == Renderer::window) {
    GskRenderer* own = gtk_native_get_renderer(native);
    return own ? GSK_RENDERER(g_object_ref(own)) : nullptr;
  }
  GskRenderer* cairo = gsk_cairo_renderer_new();
  if (!gsk_renderer_realize(cairo, gtk_native_get_surface(native), nullptr)) {
    g_object_unref(cairo);
    return nullptr;
  }
  return cairo;
}

}  // namespace

RenderedImage renderWidget(GtkWidget* widget, const std::string& pngPath, Renderer with) {
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) {
    return {};
  }
  GskRenderer* renderer = pickRenderer(gtk_widget_get_native(widget), with);
  if (!renderer) {
    return {};
  }
  // The paintable snapshots the widget's current tree the same way the frame clock does for the screen.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) {
    g_object_unref(renderer);
    return {};
  }
  graphene_rect_t viewport = graphene_rect_t{{0, 0}, {static_cast<float>(width), static_cast<float>(height)}};
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  // GTK wants a renderer unrealised before its last reference goes, so the one made here is. The
  // window's own must stay realised, since the window still draws with it.
  if (with == Renderer::cairo) {
    gsk_renderer_unrealize(renderer);
  }
  g_object_unref(renderer);

  RenderedImage image;
  image.width = gdk_texture_get_width(texture);
  image.height = gdk_texture_get_height(texture);
  image.bgra.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  gdk_texture_download(texture, image.bgra.data(), static_cast<gsize>(image.width) * 4);
  if (!pngPath.empty()) {
    gdk_texture_save_to_png(texture, pngPath.c_str());
  }
  g_object_unref(texture);
  return image;
}

}  // namespace kz::platform::gtk
