/*
 * Turns named images, tinted copies of them and video frames into GDK textures and keeps each for
 * reuse. Tints are built from the cached plain image, and video textures are kept one per view,
 * keyed by the view's address. The cache owns one reference to each texture and hands out plain
 * pointers without adding one, so a caller that keeps a texture must take its own. Null means that
 * no texture could be made.
 */
#include "platform/gtk/texture_cache.h"

#include "platform/ui/color.h"
#include "platform/ui/named_images.h"
#include "platform/ui/video_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kz::platform::gtk {

TextureCache::~TextureCache() {
  for (auto& [name, texture] : images_) {
    if (texture) {
      g_object_unref(texture);
    }
  }
  for (auto& [key, texture] : tinted_) {
    if (texture) {
      g_object_unref(texture);
    }
  }
  for (auto& [view, video] : videos_) {
    if (video.texture) {
      g_object_unref(video.texture);
    }
  }
}

GdkTexture* TextureCache::namedImage(const std::string& name) {
  if (auto found = images_.find(name); found != images_.end()) {
    return found->second;
  }
  GdkTexture* texture = nullptr;
  if (auto path = ui::namedImagePath(name, resources_)) {
    texture = gdk_texture_new_from_filename(path->c_str(), nullptr);
  }
  // A failure is remembered too, so a missing image is not looked for on every frame.
  images_[name] = texture;
  return texture;
}

GdkTexture* TextureCache::tintedImage(const std::string& name, const ui::Color& color) {
  // Channels are clamped and rounded to bytes before the key is built, so colours that differ by
  // less than a byte step share a texture: 0.5 becomes 128.
  auto channel = [](double value) { return static_cast<guint8>(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  const guint8 red = channel(color.red), green = channel(color.green), blue = channel(color.blue);
  const std::string key = name + '#' + std::to_string(red) + ',' + std::to_string(green) + ',' + std::to_string(blue);
  if (auto found = tinted_.find(key); found != tinted_.end()) {
    return found->second;
  }
  GdkTexture* tinted = nullptr;
  if (GdkTexture* source = namedImage(name)) {
    const int width = gdk_texture_get_width(source);
    const int height = gdk_texture_get_height(source);
    // Downloaded as premultiplied BGRA: every pixel takes the colour at its own coverage.
    std::vector<guint8> pixels(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(source, pixels.data(), static_cast<gsize>(width) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      const unsigned alpha = pixels[i + 3];
      // With blue 200 and alpha 128 this stores 200 * 128 / 255 = 100. The source's own colour is
      // dropped and its alpha byte stays, so clear pixels become all zero.
      pixels[i] = static_cast<guint8>(blue * alpha / 255);
      pixels[i + 1] = static_cast<guint8>(green * alpha / 255);
      pixels[i + 2] = static_cast<guint8>(red * alpha / 255);
    }
    // The bytes are copied here, so the vector may go at the end of the block.
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    tinted = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, static_cast<gsize>(width) * 4);
    g_bytes_unref(bytes);
  }
  tinted_[key] = tinted;
  return tinted;
}

GdkTexture* TextureCache::videoFrame(const ui::View& view, const std::shared_ptr<const ui::VideoFrame>& frame) {
  auto& cached = videos_[&view];
  // Frames are compared by pointer, so pixels changed inside the same frame object are not picked
  // up. Holding the frame keeps its address from being reused by another. A frame that gave no
  // texture is tried again on each call.
  if (cached.frame != frame || !cached.texture) {
    if (cached.texture) {
      g_object_unref(cached.texture);
    }
    cached.frame = frame;
    cached.texture = makeFrameTexture(frame);
  }
  return cached.texture;
}

void TextureCache::forgetView(const ui::View& view) {
  if (auto found = videos_.find(&view); found != videos_.end()) {
    if (found->second.texture) {
      g_object_unref(found->second.texture);
    }
    videos_.erase(found);
  }
}

// Walks the subviews as they are now, so it has to run while the tree is still whole; a view
// detached earlier needs its own call.
void TextureCache::forgetViewTree(const ui::View& root) {
  forgetView(root);
  for (const auto& subview : root.subviews()) {
    forgetViewTree(*subview);
  }
}

// The frame must not be null. The caller owns the returned reference.
GdkTexture* makeFrameTexture(const std::shared_ptr<const ui::VideoFrame>& frame) {
  // A stride of 0 means tightly packed rows: 640 pixels take 2560 bytes, so 480 rows need at least
  // 1228800 bytes, and a shorter buffer gives null.
  const std::size_t stride = frame->stride ? frame->stride : std::size_t{frame->width} * 4;
  if (frame->width == 0 || frame->height == 0 || frame->rgba.size() < stride * frame->height) {
    return nullptr;
  }
  // The pixels are not copied: this heap-held pointer keeps the frame alive until the last
  // reference to the bytes goes, which may be after the cache has dropped the texture.
  auto* owner = new std::shared_ptr<const ui::VideoFrame>(frame);
  GBytes* bytes = g_bytes_new_with_free_func(
      frame->rgba.data(), stride * frame->height,
      [](gpointer data) { delete static_cast<std::shared_ptr<const ui::VideoFrame>*>(data); }, owner);
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(frame->width), static_cast<int>(frame->height),
                                               GDK_MEMORY_R8G8B8A8, bytes, stride);
  g_bytes_unref(bytes);
  return texture;
}

}  // namespace kz::platform::gtk
