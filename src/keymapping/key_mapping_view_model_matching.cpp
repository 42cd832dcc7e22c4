// Matching key events of a player window against the applied mappings: single keys, two-key combinations held
// together, and modifiers held back while they may still start a combination.
#include "keymapping/key_mapping_names.h"
#include "keymapping/key_mapping_view_model.h"
#include "keymapping/mapping_keys.h"
#include "keymapping/windows_key_table.h"

#include <algorithm>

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

// Works on the Windows code, so left and right keys count alike; a key without a code is never
// held back.
bool isDeferrableModifier(std::optional<WindowsKeyCode> windowsKey) {
  return windowsKey && (*windowsKey == 16 || *windowsKey == 17 || *windowsKey == 18 || *windowsKey == 91);
}

// Linear search of the table: 54 and 55 both give 91, and a key code outside it gives no value.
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
  // Both sides of a modifier end up under one key code: 59 and 62 both lead to 17, and from there
  // to the code the table holds for 17. Without a table entry the Windows code itself serves as
  // the key code, so the result is still a usable map key.
  const MacKeyCode keyCode = info.macKeyCode.value_or(static_cast<MacKeyCode>(windowsKey));
  return CapturedKey{keyCode, windowsKey, windowsKeyDisplayName(windowsKey)};
}

// Either code is enough. The Windows codes are compared only when both exist, because two missing
// codes must not count as the same key.
bool isFirstKey(const MappingKeys& keys, const CapturedKey& key) {
  return (keys.keyCode && *keys.keyCode == key.keyCode) ||
         (keys.windowsKey && key.windowsKey && *keys.windowsKey == *key.windowsKey);
}

// An item has no second key code, so its second key is recognised by Windows code alone. The check
// on the key's own code keeps two empty optionals from comparing equal.
bool isSecondKey(const MappingKeys& keys, const CapturedKey& key) {
  return (keys.secondKeyCode && *keys.secondKeyCode == key.keyCode) ||
         (key.windowsKey && keys.secondWindowsKey == key.windowsKey);
}

// The key of the event must be one of the pair, and both keys must be held. For 17+65 with 17
// down, pressing 65 passes; pressing 66 while both are down does not, so an unrelated key can't
// trigger the pair again.
bool isCombinationHeld(const MappingKeys& keys, const CapturedKey& key,
                       const std::map<MacKeyCode, CapturedKey>& pressed) {
  // A second code of 0 or less stands for no second key, although isCombination() is true for it.
  // Such a mapping takes part in the combination pass and matches on its first key alone.
  if (!keys.secondWindowsKey || *keys.secondWindowsKey <= 0) {
    return isFirstKey(keys, key);
  }
  auto anyPressed = [&](auto test) {
    return std::any_of(pressed.begin(), pressed.end(), [&](const auto& entry) { return test(keys, entry.second); });
  };
  return (isFirstKey(keys, key) || isSecondKey(keys, key)) && anyPressed(isFirstKey) && anyPressed(isSecondKey);
}

// Asks only whether the mapping mentions the key, in either place, whatever is held. An empty key
// code in the mapping equals no real one, and the Windows codes need the guard because both sides
// may be empty.
bool usesKey(const MappingKeys& keys, MacKeyCode keyCode, std::optional<WindowsKeyCode> windowsKey) {
  return keys.keyCode == keyCode || keys.secondKeyCode == keyCode ||
         (windowsKey && (keys.windowsKey == windowsKey || keys.secondWindowsKey == windowsKey));
}

// The first mapping, in list order and within a pad in direction order, whose keys pass the test; only two-key
// mappings take part when `combinations`, only single keys otherwise.
template <typename Test>
std::optional<KeyMappingMatch> firstMatch(const std::vector<KeyMappingItem>& items, bool combinations, Test test) {
  for (const auto& item : items) {
    if (item.type == KeyMappingType::move) {
      for (const auto& [direction, binding] : item.directionBindings) {
        const MappingKeys keys = MappingKeys::of(binding);
        // The kind is tested before the keys, so a pair is never reported in the single-key pass
        // even when its first key fits.
        if (keys.isCombination() == combinations && test(keys)) {
          return KeyMappingMatch{item, direction};
        }
      }
    } else {
      const MappingKeys keys = MappingKeys::of(item);
      if (keys.isCombination() == combinations && test(keys)) {
        return KeyMappingMatch{item, std::nullopt};
      }
    }
  }
  return std::nullopt;
}

// A pad keeps its keys in its direction bindings, so the direction of the match selects them. The
// item's own keys serve for other types, and also when the direction has no binding.
MappingKeys keysOfMatch(const KeyMappingMatch& match) {
  if (match.mapping.type == KeyMappingType::move && match.direction) {
    const auto binding = match.mapping.directionBindings.find(*match.direction);
    if (binding != match.mapping.directionBindings.end()) {
      return MappingKeys::of(binding->second);
    }
  }
  return MappingKeys::of(match.mapping);
}

// The first character's value when it is a digit or a capital letter, which are also those keys' Windows codes.
std::optional<WindowsKeyCode> windowsKeyForCharacters(const std::string& characters) {
  // Upper-casing comes first because only capitals share their value with the Windows code: "a"
  // becomes "A" and gives 65, "7" gives 55. Punctuation and bytes outside ASCII give no value.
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

// The key code decides before the characters do, so the typed text matters only for keys that
// neither table knows.
std::optional<WindowsKeyCode> KeyMappingViewModel::windowsKeyForEvent(const KeyEvent& event) {
  if (auto fromTable = windowsKeyForMacKeyCode(event.keyCode)) {
    return fromTable;
  }
  // The key table lists only the left-hand modifiers.
  if (auto modifier = modifierWindowsKey(event.keyCode)) {
    return modifier;
  }
  return windowsKeyForCharacters(event.charactersIgnoringModifiers);
}

std::string KeyMappingViewModel::displayNameForEvent(const KeyEvent& event) {
  if (auto windowsKey = windowsKeyForEvent(event)) {
    return windowsKeyDisplayName(*windowsKey);
  }
  // Reached only without a Windows code. Characters that are all white space leave an empty name,
  // so a key code of 200 would then show as "Key 200".
  std::string name = uppercased(trimmedWhiteSpaceAndNewlines(event.charactersIgnoringModifiers));
  if (!name.empty()) {
    return name;
  }
  return "Key " + std::to_string(event.keyCode);
}

// The returned key may carry another key code than the argument, since both sides share one. Code
// that stores it must use the returned code at press and release alike.
std::optional<CapturedKey> KeyMappingViewModel::modifierKeyForKeyCode(MacKeyCode keyCode) {
  if (auto windowsKey = modifierWindowsKey(keyCode)) {
    return modifierKeyForWindowsKey(*windowsKey);
  }
  return std::nullopt;
}

// Names one modifier even when several are held: with Control and Shift both down, the order of
// the flag table makes it Control.
std::optional<CapturedKey> KeyMappingViewModel::heldModifierKey(const KeyEvent& event) {
  for (const auto& [flag, windowsKey] : kHeldModifierFlags) {
    if (event.modifierFlags & flag) {
      return modifierKeyForWindowsKey(windowsKey);
    }
  }
  return std::nullopt;
}

// Press and release are told apart by the flag in the event, not by what was recorded before. A
// missing code, or one without a flag, reads as not down.
bool KeyMappingViewModel::isModifierDown(std::optional<WindowsKeyCode> windowsKey, const KeyEvent& event) {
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

// Keeps the event's own key code, unlike modifierKeyForKeyCode, which replaces it with the shared
// one.
CapturedKey KeyMappingViewModel::keyForEvent(const KeyEvent& event) {
  return CapturedKey{event.keyCode, windowsKeyForEvent(event), displayNameForEvent(event)};
}

std::optional<KeyMappingMatch> KeyMappingViewModel::matchSingleKey(const CapturedKey& key) const {
  return firstMatch(appliedKeyMappings, false, [&](const MappingKeys& keys) { return isFirstKey(keys, key); });
}

// Reads currentlyPressedKeys, so the caller has to record a pressed key before this call and may
// remove a released one only after it.
std::optional<KeyMappingMatch> KeyMappingViewModel::matchKeyCombination(const CapturedKey& key) const {
  return firstMatch(appliedKeyMappings, true,
                    [&](const MappingKeys& keys) { return isCombinationHeld(keys, key, currentlyPressedKeys); });
}

bool KeyMappingViewModel::isKeyPartOfCombination(MacKeyCode keyCode, std::optional<WindowsKeyCode> windowsKey) const {
  return firstMatch(appliedKeyMappings, true, [&](const MappingKeys& keys) {
           return usesKey(keys, keyCode, windowsKey);
         }).has_value();
}

// A held pair wins over a single key: with mappings for 65 and for 17+65, pressing 65 while 17 is
// down gives the pair. The single key is tried only when no pair is held.
std::optional<KeyMappingMatch> KeyMappingViewModel::matchKey(const CapturedKey& key) const {
  if (auto combination = matchKeyCombination(key)) {
    return combination;
  }
  // A modifier that may start a combination does nothing on its own yet.
  if (isDeferrableModifier(key.windowsKey) && isKeyPartOfCombination(key.keyCode, key.windowsKey)) {
    return std::nullopt;
  }
  return matchSingleKey(key);
}

// Marks each held-back modifier that belongs to the matched keys, so that its later release does
// not also count as a tap. The mark is stored under the key code used in deferredModifierKeys,
// because the release looks it up by that code.
void KeyMappingViewModel::markDeferredModifiersConsumed(const KeyMappingMatch& match) {
  if (deferredModifierKeys.empty()) {
    return;
  }
  const MappingKeys keys = keysOfMatch(match);
  const std::pair<std::optional<MacKeyCode>, std::optional<WindowsKeyCode>> pairs[] = {
      {keys.keyCode, keys.windowsKey}, {keys.secondKeyCode, keys.secondWindowsKey}};
  for (const auto& [keyCode, modifier] : deferredModifierKeys) {
    for (const auto& [pairKeyCode, pairWindowsKey] : pairs) {
      // An empty key code never equals the modifier's, but two empty Windows codes would be equal,
      // hence the extra test.
      if (pairKeyCode == modifier.keyCode || (pairWindowsKey && pairWindowsKey == modifier.windowsKey)) {
        consumedDeferredModifierKeyCodes.insert(keyCode);
      }
    }
  }
}

KeyMappingKeyDownResult KeyMappingViewModel::handleKeyDown(const KeyEvent& event) {
  const CapturedKey key = keyForEvent(event);
  // Recorded before matching, since a pair is found only when both its keys are in this map. A
  // repeated press just replaces its entry.
  currentlyPressedKeys[key.keyCode] = key;
  // Capture gets the event first; a key it takes runs no mapping, yet stays recorded as held until
  // its release.
  if (captureKeyDown(event)) {
    return {KeyMappingKeyDownResult::Captured{}};
  }
  if (auto match = matchKey(key)) {
    markDeferredModifiersConsumed(*match);
    return {KeyMappingKeyDownResult::Matched{*match, key.windowsKey}};
  }
  return {KeyMappingKeyDownResult::None{key.windowsKey}};
}

KeyMappingKeyUpResult KeyMappingViewModel::handleKeyUp(const KeyEvent& event) {
  // While a capture is pending the release triggers nothing, but the key must still leave the held
  // keys, or later pairs would see it as down.
  if (pendingKeyCapture) {
    currentlyPressedKeys.erase(event.keyCode);
    return {KeyMappingKeyUpResult::Captured{}};
  }
  // Matched while the key still counts as held, so a combination whose other key is still down matches its release.
  const CapturedKey key = keyForEvent(event);
  const auto match = matchKey(key);
  if (match) {
    markDeferredModifiersConsumed(*match);
  }
  currentlyPressedKeys.erase(event.keyCode);
  if (match) {
    return {KeyMappingKeyUpResult::Matched{*match}};
  }
  return {KeyMappingKeyUpResult::None{}};
}

// Press and release of modifiers. With mappings for 17 and 17+65, pressing Control reports nothing
// and is held back. Released alone, it is a tap. If 65 is pressed first, the pair matches and
// marks Control as consumed; Control going up after 65 then reports nothing, while going up before
// 65 it reports the release of the pair.
KeyMappingModifierChangeResult KeyMappingViewModel::handleModifierChange(const KeyEvent& event) {
  using Result = KeyMappingModifierChangeResult;
  const auto modifier = modifierKeyForKeyCode(event.keyCode);
  if (!modifier) {
    return {Result::None{}};
  }
  const CapturedKey& key = *modifier;
  if (isModifierDown(key.windowsKey, event)) {
    currentlyPressedKeys[key.keyCode] = key;
    // Tested before holding back, because this modifier may be the one that completes a pair whose
    // other key is already down.
    if (auto combination = matchKeyCombination(key)) {
      markDeferredModifiersConsumed(*combination);
      return {Result::Pressed{*combination, key.windowsKey}};
    }
    if (isKeyPartOfCombination(key.keyCode, key.windowsKey)) {
      deferredModifierKeys[key.keyCode] = key;
      // A new press starts unmarked. An earlier hold can leave its mark behind, since the release
      // of a pair returns before the marks are cleared, and that mark would swallow this press's
      // tap.
      consumedDeferredModifierKeyCodes.erase(key.keyCode);
      return {Result::None{}};
    }
    if (auto single = matchSingleKey(key)) {
      return {Result::Pressed{*single, key.windowsKey}};
    }
    return {Result::None{}};
  }
  // The modifier is still in currentlyPressedKeys here; erasing it first would make the pair look
  // broken and lose its release.
  if (auto combination = matchKeyCombination(key)) {
    markDeferredModifiersConsumed(*combination);
    currentlyPressedKeys.erase(key.keyCode);
    return {Result::Released{*combination}};
  }
  if (deferredModifierKeys.erase(key.keyCode) > 0) {
    // Mark and held-back entry go together, so neither affects the next press of this key.
    const bool wasConsumed = consumedDeferredModifierKeyCodes.erase(key.keyCode) > 0;
    currentlyPressedKeys.erase(key.keyCode);
    if (wasConsumed) {
      return {Result::None{}};
    }
    // Held back at the press and used by no combination since: its own action happens now, as one tap.
    if (auto single = matchSingleKey(key)) {
      return {Result::Tapped{*single, key.windowsKey}};
    }
    return {Result::None{}};
  }
  // A modifier that no pair uses was reported at its press, so its release is reported too, rather
  // than as a tap.
  const auto single = matchSingleKey(key);
  currentlyPressedKeys.erase(key.keyCode);
  if (single) {
    return {Result::Released{*single}};
  }
  return {Result::None{}};
}

}  // namespace kz
