#include "platform/gtk/window_size_hints.h"

#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace kz::platform::gtk {

WindowSizeHints::WindowSizeHints(const ui::Window& model, GtkWindow* window, GtkWidget* content)
    : model_(model), window_(window), content_(content) {}

bool WindowSizeHints::apply() {
  // The hints are for the whole window; the model's sizes are of the frame, the title bar included.
  const double decoration = model_.decorationHeight();
  const ui::Size minContent{minSize_.width, std::max(0.0, minSize_.height - decoration)};
  const ui::Size maxContent{maxSize_.width, maxSize_.height > 0 ? maxSize_.height - decoration : 0};
  // X counts the whole X window: the header bar and any client-side border come on top of the content.
  hintedMargin_ = x11ContentMargin(window_, content_);
  const ui::Size margin = hintedMargin_.value_or(ui::Size{});
  auto plus = [&margin](ui::Size size) {
    return ui::Size{size.width > 0 ? size.width + margin.width : 0, size.height > 0 ? size.height + margin.height : 0};
  };
  const HintedSizes hinted{plus(minContent), plus(maxContent), aspectRatio_,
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

bool WindowSizeHints::marginChanged() const { return hintedMargin_ != x11ContentMargin(window_, content_); }

}  // namespace kz::platform::gtk
