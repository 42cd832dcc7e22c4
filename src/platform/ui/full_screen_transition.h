#pragma once

#include "platform/ui/geometry.h"

#include <optional>

namespace kz::platform::ui {

class Window;

// Takes a window into and out of full screen as the window system reports it: the delegate hears will and did
// around the change, the window fills its screen (at the content size the delegate picks) and gets its old frame
// back when full screen ends.
class FullScreenTransition {
 public:
  explicit FullScreenTransition(Window& window) : window_(window) {}
  FullScreenTransition(const FullScreenTransition&) = delete;
  FullScreenTransition& operator=(const FullScreenTransition&) = delete;

  void enter();
  void exit();

 private:
  Window& window_;
  // The frame to go back to when full screen ends.
  std::optional<Rect> frameBeforeFullScreen_;
};

}  // namespace kz::platform::ui
