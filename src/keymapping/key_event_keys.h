#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/ui/event.h"

#include <optional>
#include <string>

namespace kz {

// A key event as the mappings name keys: its Windows key (from the key table, the modifiers of either hand, or a
// digit or capital letter it types) and the name a marker shows for it.
std::optional<WindowsKeyCode> windowsKeyForEvent(const platform::ui::KeyEvent& event);
std::string displayNameForEvent(const platform::ui::KeyEvent& event);
CapturedKey capturedKeyForEvent(const platform::ui::KeyEvent& event);

// The key that stands for a modifier key of either hand; none for other keys (Caps Lock included).
std::optional<CapturedKey> modifierKeyForKeyCode(MacKeyCode keyCode);
// The first modifier the event's flags hold, Control before Shift, Option and Command.
std::optional<CapturedKey> heldModifierKey(const platform::ui::KeyEvent& event);
// Whether the event's flags hold the modifier with that Windows key.
bool isModifierDown(std::optional<WindowsKeyCode> windowsKey, const platform::ui::KeyEvent& event);
// Control, Shift, Alt and the Windows key: the keys that may start a combination.
bool isDeferrableModifier(std::optional<WindowsKeyCode> windowsKey);

}  // namespace kz
