#pragma once

#include "platform/ui/geometry.h"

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

// The screens the host reports, the primary one first. A headless run has one 1920 × 1080 screen with a 25-point
// panel at the top.
class Screens {
 public:
  static const std::vector<Screen>& all();
  // The primary screen (the one with the menu bar); a default screen when the host reports none.
  static Screen main();
  // The screen holding most of the rectangle, else the primary one.
  static Screen containing(Rect rect);
  // Set by the host at start and whenever the displays change.
  static void set(std::vector<Screen> screens);
  static Screen headlessDefault();
};

// The toolkit's rule for keeping a window reachable: the frame moves (its size kept) so that it lies inside the
// screen's visible frame; where it is wider or taller than that, its left or top edge is kept on the visible frame.
Rect constrainFrameToScreen(Rect frame, const Screen& screen);

}  // namespace kz::platform::ui
