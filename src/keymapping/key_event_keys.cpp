#include "keymapping/key_event_keys.h"

#include "keymapping/key_mapping_names.h"
#include "keymapping/windows_key_table.h"

#include <utility>

namespace kz {

namespace {

using platform::ui::KeyEvent;

struct ModifierRow {
  MacKeyCode keyCode;
  WindowsKeyCode windowsKey;
};

// Left and right keys of one kind map to the same Windows key. Caps Lock is no modifier here.
constexpr ModifierRow kModifierKeys[] = {{54, 91}, {55, 91}, {56, 16}, {58, 18},
                                         {59, 17}, {60, 16}, {61, 18}, {62, 17}};

// The order in which a held modifier flag names the held modifier.
constexpr std::pair<std::uint64_t, WindowsKeyCode> kHeldModifierFlags[] = {
    {platform::ui::kModifierControl, 17},
    {platform::ui::kModifierShift, 16},
    {platform::ui::kModifierOption, 18},
    {platform::ui::kModifierCommand, 91}};

std::optional<WindowsKeyCode> modifierWindowsKey(MacKeyCode keyCode) {
  for (const auto& row : kModifierKeys) {
    if (row.keyCode == keyCode) {
      return row.windowsKey;
    }
  }
  return std::nullopt;
}

// The key that stands for a modifier whichever side was pressed: the Windows key table's key code for it.
CapturedKey modifierKeyForWindowsKey(WindowsKeyCode windowsKey) {
  const WindowsKeyInfo info = windowsKeyInfo(windowsKey);
  const MacKeyCode keyCode = info.macKeyCode.value_or(static_cast<MacKeyCode>(windowsKey));
  return CapturedKey{keyCode, windowsKey, windowsKeyDisplayName(windowsKey)};
}

// The first character's value when it is a digit or a capital letter, which are also those keys' Windows codes.
std::optional<WindowsKeyCode> windowsKeyForCharacters(const std::string& characters) {
  const std::string upper = uppercased(characters);
  if (upper.empty()) {
    return std::nullopt;
  }
  const char first = upper.front();
  if ((first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z')) {
    return static_cast<WindowsKeyCode>(first);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowsKeyCode> windowsKeyForEvent(const KeyEvent& event) {
  if (auto fromTable = windowsKeyForMacKeyCode(event.keyCode)) {
    return fromTable;
  }
  // The key table lists only the left-hand modifiers.
  if (auto modifier = modifierWindowsKey(event.keyCode)) {
    return modifier;
  }
  return windowsKeyForCharacters(event.charactersIgnoringModifiers);
}

std::string displayNameForEvent(const KeyEvent& event) {
  if (auto windowsKey = windowsKeyForEvent(event)) {
    return windowsKeyDisplayName(*windowsKey);
  }
  std::string name = uppercased(trimmedWhiteSpaceAndNewlines(event.charactersIgnoringModifiers));
  if (!name.empty()) {
    return name;
  }
  return "Key " + std::to_string(event.keyCode);
}

CapturedKey capturedKeyForEvent(const KeyEvent& event) {
  return CapturedKey{event.keyCode, windowsKeyForEvent(event), displayNameForEvent(event)};
}

std::optional<CapturedKey> modifierKeyForKeyCode(MacKeyCode keyCode) {
  if (auto windowsKey = modifierWindowsKey(keyCode)) {
    return modifierKeyForWindowsKey(*windowsKey);
  }
  return std::nullopt;
}

std::optional<CapturedKey> heldModifierKey(const KeyEvent& event) {
  for (const auto& [flag, windowsKey] : kHeldModifierFlags) {
    if (event.modifierFlags & flag) {
      return modifierKeyForWindowsKey(windowsKey);
    }
  }
  return std::nullopt;
}

bool isModifierDown(std::optional<WindowsKeyCode> windowsKey, const KeyEvent& event) {
  if (!windowsKey) {
    return false;
  }
  for (const auto& [flag, flagWindowsKey] : kHeldModifierFlags) {
    if (flagWindowsKey == *windowsKey) {
      return (event.modifierFlags & flag) != 0;
    }
  }
  return false;
}

bool isDeferrableModifier(std::optional<WindowsKeyCode> windowsKey) {
  return windowsKey && (*windowsKey == 16 || *windowsKey == 17 || *windowsKey == 18 || *windowsKey == 91);
}

}  // namespace kz
