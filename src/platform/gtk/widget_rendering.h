#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kz::platform::gtk {

// A widget as GTK draws it, read back from the GPU (or the software renderer): 8-bit BGRA, premultiplied, rows top
// to bottom, in device pixels.
struct RenderedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;

  struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  };
  // x and y from the top-left corner, as a screenshot is read.
  Pixel at(int x, int y) const;
  bool empty() const { return width == 0 || height == 0; }
};

// Which renderer draws the picture: the window's own, or GTK's cairo renderer, the one GTK falls back to wherever
// GL is missing (virtual machines, remote desktops).
enum class Renderer { window, cairo };

// Renders the widget and everything in it, as it would appear on screen now. Empty when the widget is not realised
// or has no size yet. When pngPath is not empty the picture is also saved there, so a developer can look at what a
// user would see.
RenderedImage renderWidget(GtkWidget* widget, const std::string& pngPath = {}, Renderer with = Renderer::window);

}  // namespace kz::platform::gtk
