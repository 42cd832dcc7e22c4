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
  // The toolkit's named system colours (light appearance).
  static constexpr Color systemOrange() { return calibratedRGB(1.0, 0.584, 0.0, 1); }
  static constexpr Color systemGreen() { return calibratedRGB(0.204, 0.78, 0.349, 1); }
  static constexpr Color systemBlue() { return calibratedRGB(0.0, 0.478, 1.0, 1); }
  // Text of enabled and of disabled controls.
  static constexpr Color controlText() { return calibratedWhite(0, 0.85); }
  static constexpr Color disabledControlText() { return calibratedWhite(0, 0.25); }
  static constexpr Color systemPurple() { return calibratedRGB(0.686, 0.322, 0.871, 1); }
  static constexpr Color darkGray() { return calibratedWhite(1.0 / 3, 1); }
  bool operator==(const Color&) const = default;
};

}  // namespace kz::platform::ui
