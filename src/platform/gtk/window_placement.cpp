#include "platform/gtk/window_placement.h"

#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>

namespace kz::platform::gtk {

WindowPlacement::WindowPlacement(ui::Window& model, GtkWindow* window, std::function<void()> configured)
    : model_(model),
      window_(window),
      configured_(std::move(configured)),
      configureWatch_([this] { positionMayHaveChanged(); }) {}

WindowPlacement::~WindowPlacement() {
  configureWatch_.stop();
  if (positionSource_ != 0) {
    g_source_remove(positionSource_);
  }
}

void WindowPlacement::moveTo(ui::Rect frame) {
  // The model's screen counts y up from the bottom of the primary screen; X counts down from its top.
  const ui::Screen primary = ui::currentScreens().main();
  const ui::Point wanted{std::round(frame.origin.x - primary.frame.origin.x), std::round(primary.frame.maxY() - frame.maxY())};
  if (!moveX11Window(window_, static_cast<int>(wanted.x), static_cast<int>(wanted.y))) {
    return;
  }
  if (!requestedPosition_) {
    positionBeforeRequest_ = x11WindowPosition(window_);
  }
  requestedPosition_ = wanted;
}

void WindowPlacement::windowMapped() {
  // The window manager places a new window by its own rule when it maps it, whatever the window's place was. This
  // move reaches it after the map request, so it acts on the window it has just placed, before the user can have
  // seen it, let alone moved it. Only this once: from now on where the window is, is the user's to say.
  if (!std::exchange(placeOnMap_, false)) {
    return;
  }
  // A window larger than its screen, which the window manager fits to it, starts at the screen's top-left corner
  // rather than partly off it.
  moveTo(model_.constrainFrameRect(model_.frame(), model_.screen()));
}

void WindowPlacement::positionMayHaveChanged() {
  // A drag sends many notifications: read the place once per turn of the loop. Ahead of GTK's drawing: an idle
  // behind it waits as long as frames keep coming (a playing video), and the model would go on with an old place.
  if (positionSource_ != 0) {
    return;
  }
  positionSource_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WindowPlacement*>(data);
        self->positionSource_ = 0;
        self->readPosition();
        self->configured_();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowPlacement::readPosition() {
  if (closing_ || model_.isFullScreen() || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    return;
  }
  const auto position = x11WindowPosition(window_);
  if (!position) {
    return;
  }
  if (requestedPosition_) {
    // Until the window manager answers our move, the place from before it is old news, not the user's move.
    if (positionBeforeRequest_ && *position == *positionBeforeRequest_ && *position != *requestedPosition_) {
      return;
    }
    requestedPosition_.reset();
    positionBeforeRequest_.reset();
  }
  const ui::Screen primary = ui::currentScreens().main();
  const ui::Rect frame = model_.frame();
  const ui::Point origin{position->x + primary.frame.origin.x, primary.frame.maxY() - position->y - frame.size.height};
  if (std::abs(origin.x - frame.origin.x) >= 0.5 || std::abs(origin.y - frame.origin.y) >= 0.5) {
    model_.handleFrameChanged(ui::Rect{origin, frame.size});
  }
}

}  // namespace kz::platform::gtk
