#pragma once

#include "platform/ui/geometry.h"

#include <optional>
#include <utility>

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
  // The content's part of the minimum: the frame's less the title bar and toolbar above the content.
  ui::Size minContentSize() const;

  // Gives the window manager the hints and keep-above. True when it got hints that differ from the last ones: it
  // may hold the window to them at once, resizing it by itself. While a size is held, the held size goes instead.
  bool apply();
  // A size request is about to be made: until it is (hold) the window manager keeps the hints it has. A window
  // manager applies new hints to the size the window has, so a minimum or ratio meant for the size asked for would
  // otherwise resize the window before the request arrives.
  void defer() { deferred_ = true; }
  // Holds the window manager to exactly this X window size (pixels) while a request for it is on its way.
  void hold(std::pair<int, int> windowSize);
  // The window manager answered (or had its time), or no request was needed: the model's hints go back. True when
  // they are new to it (as after every hold): it may then hold the window to them by itself.
  bool release();
  bool isHolding() const { return held_.has_value() || deferred_; }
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
  std::optional<std::pair<int, int>> held_;
  bool deferred_ = false;
  std::optional<ui::Size> hintedMargin_;
};

}  // namespace kz::platform::gtk
