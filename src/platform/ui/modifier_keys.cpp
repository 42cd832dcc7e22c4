#include "platform/ui/modifier_keys.h"

#include "platform/ui/event.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

// The modifier keys by virtual key code: the device-independent flag and the toolkit's device-dependent bit that
// tells left from right.
struct ModifierKey {
  std::uint16_t keyCode;
  std::uint64_t flag;
  std::uint64_t sideBit;
};
constexpr ModifierKey kModifierKeys[] = {
    {56, kModifierShift, 0x2},        {60, kModifierShift, 0x4},        {59, kModifierControl, 0x1},
    {62, kModifierControl, 0x2000},   {58, kModifierOption, 0x20},      {61, kModifierOption, 0x40},
    {55, kModifierCommand, 0x8},      {54, kModifierCommand, 0x10},     {63, kModifierFunction, 0},
};
constexpr std::uint16_t kCapsLockKeyCode = 57;

const ModifierKey* modifierKey(std::uint16_t keyCode) {
  for (const auto& key : kModifierKeys) {
    if (key.keyCode == keyCode) {
      return &key;
    }
  }
  return nullptr;
}

}  // namespace

std::uint64_t ModifierKeys::flagsOfPressedKeys() const {
  std::uint64_t flags = capsLockOn_ ? std::uint64_t{kModifierCapsLock} : 0;
  for (std::uint16_t keyCode : pressedKeys_) {
    if (const ModifierKey* key = modifierKey(keyCode)) {
      flags |= key->flag | key->sideBit;
    }
  }
  return flags;
}

std::optional<std::uint64_t> ModifierKeys::change(std::uint16_t keyCode, bool pressed) {
  if (keyCode == kCapsLockKeyCode) {
    if (!pressed) {
      return std::nullopt;
    }
    capsLockOn_ = !capsLockOn_;
  } else {
    if (modifierKey(keyCode) == nullptr) {
      return std::nullopt;
    }
    const bool held = std::find(pressedKeys_.begin(), pressedKeys_.end(), keyCode) != pressedKeys_.end();
    if (held == pressed) {
      return std::nullopt;  // a repeated press or a release of a key not held changes nothing
    }
    if (pressed) {
      pressedKeys_.push_back(keyCode);
    } else {
      std::erase(pressedKeys_, keyCode);
    }
  }
  flags_ = flagsOfPressedKeys();
  return flags_;
}

}  // namespace kz::platform::ui
