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
  constexpr double midX() const { return origin.x + size.width / 2; }
  constexpr double midY() const { return origin.y + size.height / 2; }
  // A rectangle without area holds no point and draws nothing.
  constexpr bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
  // Lower and left edges inside, upper and right edges outside, as the toolkit's hit tests count them.
  constexpr bool contains(Point point) const {
    return !isEmpty() && point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
  }
  constexpr Rect insetBy(double dx, double dy) const {
    return Rect{{origin.x + dx, origin.y + dy}, {size.width - 2 * dx, size.height - 2 * dy}};
  }
  constexpr Rect offsetBy(double dx, double dy) const { return Rect{{origin.x + dx, origin.y + dy}, size}; }
  bool operator==(const Rect&) const = default;
};

// A range of characters in a text, as the text-input protocol counts them (UTF-16 units). A location of kNotFound
// means "no range".
struct TextRange {
  static constexpr long kNotFound = 0x7fffffffffffffffL;
  long location = kNotFound;
  long length = 0;
  bool operator==(const TextRange&) const = default;
};

}  // namespace kz::platform::ui
