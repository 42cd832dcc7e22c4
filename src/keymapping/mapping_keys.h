#pragma once

#include "keymapping/key_mapping_model.h"

#include <optional>

namespace kz {

// The one or two keys of a tap item or of a direction binding, in one shape, so matching and conflict tests read
// both alike. An item has no second key code of its own.
struct MappingKeys {
  std::optional<MacKeyCode> keyCode;
  std::optional<WindowsKeyCode> windowsKey;
  std::optional<MacKeyCode> secondKeyCode;
  std::optional<WindowsKeyCode> secondWindowsKey;

  static MappingKeys of(const KeyMappingItem& item) {
    return {item.keyCode, item.windowsKey, std::nullopt, item.secondWindowsKey};
  }
  static MappingKeys of(const KeyMappingKeyBinding& binding) {
    return {binding.keyCode, binding.windowsKey, binding.secondKeyCode, binding.secondWindowsKey};
  }

  bool isCombination() const { return secondWindowsKey.has_value(); }
};

}  // namespace kz
