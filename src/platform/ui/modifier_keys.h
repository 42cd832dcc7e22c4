#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kz::platform::ui {

// The modifier keys a window's keyboard holds, by virtual key code, and the modifier flags they make: the
// device-independent flags with the bits that tell left from right, and caps lock, which toggles on each press.
class ModifierKeys {
 public:
  // A modifier key went down or up: the flags after it, or none when nothing changed (a key that is no modifier, a
  // repeated press, the release of a key not held, the release of caps lock).
  std::optional<std::uint64_t> change(std::uint16_t keyCode, bool pressed);
  std::uint64_t flags() const { return flags_; }

 private:
  std::uint64_t flagsOfPressedKeys() const;

  bool capsLockOn_ = false;
  std::vector<std::uint16_t> pressedKeys_;
  std::uint64_t flags_ = 0;
};

}  // namespace kz::platform::ui
