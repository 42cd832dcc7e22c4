#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

typedef struct _GdkTexture GdkTexture;

namespace kz::platform::ui {
struct Color;
struct VideoFrame;
class View;
}  // namespace kz::platform::ui

namespace kz::platform::gtk {

// Textures the host draws with: named images decoded once per process, and the newest video frame of each video
// view uploaded once per frame rather than once per paint.
class TextureCache {
 public:
  // Named images are looked up in the resources folder (ui::namedImagePath).
  explicit TextureCache(std::filesystem::path resources) : resources_(std::move(resources)) {}
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Null for an unknown name or an undecodable file (the view then shows no image).
  GdkTexture* namedImage(const std::string& name);
  // The named image in one colour, its shape kept (a template image tinted as a control's content tint asks).
  GdkTexture* tintedImage(const std::string& name, const ui::Color& color);
  // A texture showing the frame; reuses the last one while the view's frame has not changed.
  GdkTexture* videoFrame(const ui::View& view, const std::shared_ptr<const ui::VideoFrame>& frame);
  // Drops the texture of a view that left its window (or is gone), and of a whole tree.
  void forgetView(const ui::View& view);
  void forgetViewTree(const ui::View& root);
  // How many video views hold a texture now.
  std::size_t videoTextureCount() const { return videos_.size(); }

 private:
  struct VideoTexture {
    std::shared_ptr<const ui::VideoFrame> frame;
    GdkTexture* texture = nullptr;
  };
  std::filesystem::path resources_;
  std::map<std::string, GdkTexture*> images_;
  std::map<std::string, GdkTexture*> tinted_;
  std::map<const ui::View*, VideoTexture> videos_;
};

// A texture wrapping the frame's pixels without copying them; the texture keeps the frame alive.
GdkTexture* makeFrameTexture(const std::shared_ptr<const ui::VideoFrame>& frame);

}  // namespace kz::platform::gtk
