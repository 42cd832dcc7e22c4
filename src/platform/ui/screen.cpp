#include "platform/ui/screen.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

std::vector<Screen>& screens() {
  static std::vector<Screen> all;
  return all;
}

double overlapArea(Rect a, Rect b) {
  const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
  const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
  return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

const std::vector<Screen>& Screens::all() { return screens(); }

Screen Screens::headlessDefault() {
  return Screen{Rect::make(0, 0, 1920, 1080), Rect::make(0, 0, 1920, 1055), 1};
}

Screen Screens::main() { return screens().empty() ? headlessDefault() : screens().front(); }

Screen Screens::containing(Rect rect) {
  Screen best = main();
  double bestArea = 0;
  for (const auto& screen : screens()) {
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

void Screens::set(std::vector<Screen> all) { screens() = std::move(all); }

}  // namespace kz::platform::ui
