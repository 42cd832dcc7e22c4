#pragma once

#include "platform/ui/geometry.h"

#include <optional>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

// What the window manager holds a window to beyond what GTK 4 tells it: the model's minimum and maximum size and
// content aspect ratio as X11 size hints, and keep-above for floating levels.
class WindowSizeHints {
 public:
  // `content` is the widget that shows the content; the hints count the header bar and border around it.
  WindowSizeHints(const ui::Window& model, GtkWindow* window, GtkWidget* content);

  void setMinSize(ui::Size minSize) { minSize_ = minSize; }
  void setMaxSize(ui::Size maxSize) { maxSize_ = maxSize; }
  void setAspectRatio(std::optional<ui::Size> ratio) { aspectRatio_ = ratio; }
  void setAspectBase(ui::Size base) { aspectBase_ = base; }
  void setLevel(int level) { level_ = level; }
  ui::Size minSize() const { return minSize_; }

  // Gives the window manager the hints and keep-above. True when it got hints that differ from the last ones: it
  // may hold the window to them at once, resizing it by itself.
  bool apply();
  // Whether the border around the content has changed since the hints were last made for it.
  bool marginChanged() const;

 private:
  // The size hints last given to the window manager; a change may make it resize the window by itself.
  struct HintedSizes {
    ui::Size minSize;
    ui::Size maxSize;
    std::optional<ui::Size> aspectRatio;
    ui::Size aspectBase;
    bool operator==(const HintedSizes&) const = default;
  };

  const ui::Window& model_;
  GtkWindow* window_;
  GtkWidget* content_;
  ui::Size minSize_;
  ui::Size maxSize_;
  std::optional<ui::Size> aspectRatio_;
  ui::Size aspectBase_;
  int level_ = 0;
  std::optional<HintedSizes> lastHinted_;
  std::optional<ui::Size> hintedMargin_;
};

}  // namespace kz::platform::gtk
