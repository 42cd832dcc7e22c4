#include "platform/gtk/window_size_hints.h"

#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace kz::platform::gtk {

WindowSizeHints::WindowSizeHints(const ui::Window& model, GtkWindow* window, GtkWidget* content)
    : model_(model), window_(window), content_(content) {}

bool WindowSizeHints::apply() {
  if (deferred_) {
    return false;
  }
  if (held_) {
    // GTK writes its own hints afresh at each layout: the held size goes back on as often.
    const ui::Size size{static_cast<double>(held_->first), static_cast<double>(held_->second)};
    setX11SizeHints(window_, size, size, std::nullopt);
    setX11KeepAbove(window_, level_ > ui::kWindowLevelNormal);
    return false;
  }
  // The hints are for the whole window; the model's sizes are of the frame, the title bar included.
  const double decoration = model_.decorationHeight();
  const ui::Size minContent = minContentSize();
  const ui::Size maxContent{maxSize_.width, maxSize_.height > 0 ? maxSize_.height - decoration : 0};
  // X counts the whole X window: the header bar and any client-side border come on top of the content.
  hintedMargin_ = x11ContentMargin(window_, content_);
  const ui::Size margin = hintedMargin_.value_or(ui::Size{});
  auto plus = [&margin](ui::Size size) {
    return ui::Size{size.width > 0 ? size.width + margin.width : 0, size.height > 0 ? size.height + margin.height : 0};
  };
  // Until GTK has laid the window out the border is unknown, and a ratio would be kept for the wrong part of the
  // window (the window manager applies it to the window's size at once): the ratio waits for the border.
  const std::optional<ui::Size> ratio = hintedMargin_ ? aspectRatio_ : std::nullopt;
  const HintedSizes hinted{plus(minContent), plus(maxContent), ratio,
                           ui::Size{aspectBase_.width + margin.width, aspectBase_.height + margin.height}};
  bool changed = false;
  if (setX11SizeHints(window_, hinted.minSize, hinted.maxSize, hinted.aspectRatio, hinted.aspectBase) &&
      hinted != lastHinted_) {
    lastHinted_ = hinted;
    changed = true;
  }
  setX11KeepAbove(window_, level_ > ui::kWindowLevelNormal);
  return changed;
}

ui::Size WindowSizeHints::minContentSize() const {
  return ui::Size{minSize_.width, std::max(0.0, minSize_.height - model_.decorationHeight())};
}

void WindowSizeHints::hold(std::pair<int, int> windowSize) {
  deferred_ = false;
  held_ = windowSize;
  // Whatever the window manager had before, the hints given after the hold are new to it.
  lastHinted_.reset();
  apply();
}

bool WindowSizeHints::release() {
  if (!isHolding()) {
    return false;
  }
  held_.reset();
  deferred_ = false;
  return apply();
}

bool WindowSizeHints::marginChanged() const { return hintedMargin_ != x11ContentMargin(window_, content_); }

}  // namespace kz::platform::gtk
