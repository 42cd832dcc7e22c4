#pragma once

#include "platform/ui/geometry.h"

#include <optional>

namespace kz::platform::ui {

class Window;

// A window's sizes: the decoration above its content, the frame sizes the user cannot resize below or above, the
// aspect ratio user resizes keep, and the live resize the user runs. Changes go on to the window's peer.
class WindowSizeConstraints {
 public:
  explicit WindowSizeConstraints(Window& window) : window_(window) {}
  WindowSizeConstraints(const WindowSizeConstraints&) = delete;
  WindowSizeConstraints& operator=(const WindowSizeConstraints&) = delete;

  // Height of the title bar and the toolbar above the content (what the host reports, else the toolkit's usual).
  double decorationHeight() const;
  Rect frameRectForContentRect(Rect contentRect) const;
  Rect contentRectForFrameRect(Rect frameRect) const;

  Size minSize() const { return minSize_; }
  void setMinSize(Size size);
  Size maxSize() const { return maxSize_; }
  void setMaxSize(Size size);
  Size contentMinSize() const;
  std::optional<Size> contentAspectRatio() const { return contentAspectRatio_; }
  Size contentAspectBase() const { return contentAspectBase_; }
  void setContentAspectRatio(std::optional<Size> ratio, Size base);

  // The user drags an edge: the proposed size within the minimum and maximum, then as the delegate has it.
  Size constrainUserResize(Size proposedFrameSize) const;
  void liveResizeStarted(std::optional<Point> mouseLocation);
  std::optional<Point> liveResizeMouseLocation() const { return liveResizeMouseLocation_; }
  void liveResizeEnded();

 private:
  Window& window_;
  Size minSize_;
  Size maxSize_;
  std::optional<Size> contentAspectRatio_;
  Size contentAspectBase_;
  bool inLiveResize_ = false;
  std::optional<Point> liveResizeMouseLocation_;
};

}  // namespace kz::platform::ui
