#pragma once

namespace kz::platform::ui {

// A colour with its components from 0 to 1. A grey (white) colour keeps its white level in all three components.
struct Color {
  enum class Space { calibratedRGB, calibratedWhite };

  Space space = Space::calibratedRGB;
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Color calibratedRGB(double red, double green, double blue, double alpha) {
    return Color{Space::calibratedRGB, red, green, blue, alpha};
  }
  static constexpr Color calibratedWhite(double white, double alpha) {
    return Color{Space::calibratedWhite, white, white, white, alpha};
  }
  bool operator==(const Color&) const = default;
};

}  // namespace kz::platform::ui
