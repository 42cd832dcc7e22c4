#include "platform/ui/screen.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

double overlapArea(Rect a, Rect b) {
  const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

Screen Screens::headlessDefault() {
  return Screen{Rect::make(0, 0, 1920, 1080), Rect::make(0, 0, 1920, 1055), 1};
}

Screen Screens::main() const { return all_.empty() ? headlessDefault() : all_.front(); }

Screen Screens::containing(Rect rect) const {
  Screen best = main();
  double bestArea = 0;
  for (const auto& screen : all_) {
    const double area = overlapArea(rect, screen.frame);
    if (area > bestArea) {
      best = screen;
      bestArea = area;
    }
  }
  return best;
}

Rect constrainFrameToScreen(Rect frame, const Screen& screen) {
  const Rect visible = screen.visibleFrame;
  // Right and bottom edges first, then left and top, so that the left and top edges win for an oversized frame.
  frame.origin.x = std::max(std::min(frame.origin.x, visible.maxX() - frame.size.width), visible.minX());
  frame.origin.y = std::min(std::max(frame.origin.y, visible.minY()), visible.maxY() - frame.size.height);
  return frame;
}

}  // namespace kz::platform::ui
