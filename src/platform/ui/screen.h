#pragma once

#include "platform/ui/geometry.h"

#include <utility>
#include <vector>

namespace kz::platform::ui {

// A display as the toolkit describes it, in global screen coordinates with the origin at the lower left of the
// primary screen: its whole frame and the part windows may use (without panels and docks).
struct Screen {
  Rect frame;
  Rect visibleFrame;
  double backingScaleFactor = 1;
  bool operator==(const Screen&) const = default;
};

// The screens a host reports, the primary one first. A headless run has one 1920 × 1080 screen with a 25-point
// panel at the top.
class Screens {
 public:
  Screens() = default;
  explicit Screens(std::vector<Screen> all) : all_(std::move(all)) {}

  const std::vector<Screen>& all() const { return all_; }
  // The primary screen (the one with the menu bar); a default screen when the host reports none.
  Screen main() const;
  // The screen holding most of the rectangle, else the primary one.
  Screen containing(Rect rect) const;
  static Screen headlessDefault();

 private:
  std::vector<Screen> all_;
};

// The toolkit's rule for keeping a window reachable: the frame moves (its size kept) so that it lies inside the
// screen's visible frame; where it is wider or taller than that, its left or top edge is kept on the visible frame.
Rect constrainFrameToScreen(Rect frame, const Screen& screen);

}  // namespace kz::platform::ui
