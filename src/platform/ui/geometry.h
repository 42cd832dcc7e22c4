#pragma once

namespace kz::platform::ui {

// Geometry as the desktop toolkit keeps it: points as doubles, origin at the lower left, y growing upward. A host
// that draws with y growing downward converts at its edge.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  static constexpr Rect make(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }
  constexpr double minX() const { return origin.x; }
  constexpr double minY() const { return origin.y; }
  constexpr double maxX() const { return origin.x + size.width; }
  constexpr double maxY() const { return origin.y + size.height; }
  bool operator==(const Rect&) const = default;
};

}  // namespace kz::platform::ui
