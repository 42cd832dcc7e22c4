/*
 * Converts between a window's frame and content rectangles and keeps the limits of the user's
 * resizes. Both conversions change only the height and leave the origin alone, because with a
 * lower-left origin the decoration lies at the top. Limits are stored here first and passed on if
 * a peer exists. The live resize calls work as a pair around one flag, so repeated starts or ends
 * do not reach the delegate.
 */
#include "platform/ui/window_size_constraints.h"

#include "platform/ui/host.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

// The toolkit's usual decoration heights: a title bar, and a title bar joined with a toolbar by toolbar style.
constexpr double kTitleBarHeight = 28;

double titleAndToolbarHeight(ToolbarStyle style) {
  switch (style) {
    case ToolbarStyle::unifiedCompact:
      return 38;
    case ToolbarStyle::unified:
      return 52;
    case ToolbarStyle::automatic:
    case ToolbarStyle::expanded:
    case ToolbarStyle::preference:
      return 67;
  }
  return 52;
}

}  // namespace

double WindowSizeConstraints::decorationHeight() const {
  // A height the peer reports wins over everything below, even for an untitled or full-screen
  // window.
  if (WindowPeer* peer = window_.peer()) {
    if (auto reported = peer->decorationHeight()) {
      return *reported;
    }
  }
  if ((window_.styleMask() & kWindowStyleTitled) == 0 || window_.isFullScreen()) {
    return 0;
  }
  if (const auto& toolbar = window_.toolbar(); toolbar && toolbar->isVisible()) {
    return titleAndToolbarHeight(window_.toolbarStyle());
  }
  return kTitleBarHeight;
}

Rect WindowSizeConstraints::frameRectForContentRect(Rect contentRect) const {
  contentRect.size.height += decorationHeight();
  return contentRect;
}

Rect WindowSizeConstraints::contentRectForFrameRect(Rect frameRect) const {
  // A frame shorter than its decoration gives an empty content height: with 28 of decoration, a
  // height of 20 becomes 0, and converting back gives 28, not 20.
  frameRect.size.height = std::max(0.0, frameRect.size.height - decorationHeight());
  return frameRect;
}

void WindowSizeConstraints::setMinSize(Size size) {
  minSize_ = size;
  if (WindowPeer* peer = window_.peer()) {
    peer->setMinSize(size);
  }
}

void WindowSizeConstraints::setMaxSize(Size size) {
  maxSize_ = size;
  if (WindowPeer* peer = window_.peer()) {
    peer->setMaxSize(size);
  }
}

Size WindowSizeConstraints::contentMinSize() const {
  // Worked out from the current decoration, so it changes with the toolbar: a minimum height of
  // 300 leaves 272 under a 28 title bar and 233 under 67.
  return Size{minSize_.width, std::max(0.0, minSize_.height - decorationHeight())};
}

void WindowSizeConstraints::setContentAspectRatio(std::optional<Size> ratio, Size base) {
  contentAspectRatio_ = ratio;
  contentAspectBase_ = base;
  if (WindowPeer* peer = window_.peer()) {
    peer->setContentAspectBase(base);
    peer->setContentAspectRatio(ratio);
  }
}

Size WindowSizeConstraints::constrainUserResize(Size proposed) const {
  proposed.width = std::max(proposed.width, minSize_.width);
  proposed.height = std::max(proposed.height, minSize_.height);
  // The maximum is applied after the minimum and so wins when they conflict: minimum width 500 and
  // maximum 400 give 400.
  if (maxSize_.width > 0) {
    proposed.width = std::min(proposed.width, maxSize_.width);
  }
  if (maxSize_.height > 0) {
    proposed.height = std::min(proposed.height, maxSize_.height);
  }
  if (WindowDelegate* delegate = window_.delegate()) {
    // The delegate's answer is returned as it is, without being held to the limits again.
    return delegate->windowWillResize(window_, proposed);
  }
  return proposed;
}

void WindowSizeConstraints::liveResizeStarted(std::optional<Point> mouseLocation) {
  if (inLiveResize_) {
    return;
  }
  inLiveResize_ = true;
  // Stored before the delegate is called, so it can read the location from its callback; a second
  // start keeps the first location.
  liveResizeMouseLocation_ = mouseLocation;
  if (WindowDelegate* delegate = window_.delegate()) {
    delegate->windowWillStartLiveResize(window_);
  }
}

void WindowSizeConstraints::liveResizeEnded() {
  if (!inLiveResize_) {
    return;
  }
  inLiveResize_ = false;
  liveResizeMouseLocation_.reset();
  if (WindowDelegate* delegate = window_.delegate()) {
    delegate->windowDidEndLiveResize(window_);
  }
}

}  // namespace kz::platform::ui
