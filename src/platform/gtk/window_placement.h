#pragma once

#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

// Where a window is on the screen: moves it where the model asks, and tells the model where the window manager or
// the user put it (GTK 4 reports sizes but not moves; the X server reports both).
class WindowPlacement {
 public:
  // `configured` runs once per turn of the loop after the window was configured, once its place was read.
  WindowPlacement(ui::Window& model, GtkWindow* window, std::function<void()> configured);
  ~WindowPlacement();
  WindowPlacement(const WindowPlacement&) = delete;
  WindowPlacement& operator=(const WindowPlacement&) = delete;

  // Starts hearing of the window's moves; the window must be realised.
  void watch() { configureWatch_.watch(window_); }
  void stopWatching() { configureWatch_.stop(); }
  // Asks the window manager to put the window where the model's frame is.
  void moveTo(ui::Rect frame);
  // The hidden window is about to be shown: it is to appear where the model's frame is, not where the window manager
  // would place a new window.
  void windowShowing() { placeOnMap_ = true; }
  // The window was just mapped: one move, sent before the user can have seen it, takes it to the model's frame.
  void windowMapped();
  // The window is closing: where it goes from now on is no news for the model.
  void windowClosing() { closing_ = true; }

 private:
  void positionMayHaveChanged();
  void readPosition();

  ui::Window& model_;
  GtkWindow* window_;
  std::function<void()> configured_;
  X11ConfigureWatch configureWatch_;
  unsigned positionSource_ = 0;
  std::optional<ui::Point> requestedPosition_;
  std::optional<ui::Point> positionBeforeRequest_;
  bool closing_ = false;
  bool placeOnMap_ = false;
};

}  // namespace kz::platform::gtk
