#pragma once

#include "keymapping/key_mapping_model.h"

#include <optional>
#include <string>

namespace kz {

struct WindowsKeyInfo {
  std::string displayName;
  std::optional<MacKeyCode> macKeyCode;
  bool operator==(const WindowsKeyInfo&) const = default;
};

inline constexpr std::size_t kWindowsKeyTableRowCount = 84;

// The bridge between the Windows codes of plan files and the key codes of key events. The table is built on first
// use, once per process whichever thread asks first, and is read-only afterwards.

// The row of the code, or "VK<code>" without a key code for a code the table does not know.
WindowsKeyInfo windowsKeyInfo(WindowsKeyCode code);
// The row's name without white space at its ends, or "VK<code>" when nothing is left.
std::string windowsKeyDisplayName(WindowsKeyCode code);
// The one code whose row carries this key code. The table has the left-hand modifiers only, so the right-hand
// ones, the keypad and every key without a row give none.
std::optional<WindowsKeyCode> windowsKeyForMacKeyCode(MacKeyCode keyCode);

}  // namespace kz
