/*
 * Turns key and modifier events into mapping matches by testing each key against the applied
 * mappings and the keys held. Combinations are tried before single keys. A modifier that some
 * combination uses is held back at its press; a matching combination then marks it consumed, and
 * if none does, its release becomes a tap. Releases are matched before the key leaves the pressed
 * map, because a combination needs both its halves there.
 */
#include "keymapping/held_key_matcher.h"

#include "keymapping/key_event_keys.h"
#include "keymapping/mapping_keys.h"

#include <algorithm>

namespace kz {

namespace {

// Either code is enough: a mapping on Windows key 16 matches Shift of both hands, although their
// key codes are 56 and 60. Both Windows keys must be present, so two absent ones do not count as
// equal.
bool isFirstKey(const MappingKeys& keys, const CapturedKey& key) {
  return (keys.keyCode && *keys.keyCode == key.keyCode) ||
         (keys.windowsKey && key.windowsKey && *keys.windowsKey == *key.windowsKey);
}

bool isSecondKey(const MappingKeys& keys, const CapturedKey& key) {
  return (keys.secondKeyCode && *keys.secondKeyCode == key.keyCode) ||
         (key.windowsKey && keys.secondWindowsKey == key.windowsKey);
}

bool isCombinationHeld(const MappingKeys& keys, const CapturedKey& key,
                       const std::map<MacKeyCode, CapturedKey>& pressed) {
  // Without a positive second Windows key the first key decides alone, whatever else is held.
  if (!keys.secondWindowsKey || *keys.secondWindowsKey <= 0) {
    return isFirstKey(keys, key);
  }
  auto anyPressed = [&](auto test) {
    return std::any_of(pressed.begin(), pressed.end(), [&](const auto& entry) { return test(keys, entry.second); });
  };
  // The event's own key must be one of the pair. With Control and A held for such a mapping,
  // pressing B finds both halves held but does not fire the combination again.
  return (isFirstKey(keys, key) || isSecondKey(keys, key)) && anyPressed(isFirstKey) && anyPressed(isSecondKey);
}

// Asks only whether the mapping names the key in either place, not whether anything is held.
bool usesKey(const MappingKeys& keys, MacKeyCode keyCode, std::optional<WindowsKeyCode> windowsKey) {
  return keys.keyCode == keyCode || keys.secondKeyCode == keyCode ||
         (windowsKey && (keys.windowsKey == windowsKey || keys.secondWindowsKey == windowsKey));
}

// The first mapping, in list order and within a pad in direction order, whose keys pass the test; only two-key
// mappings take part when `combinations`, only single keys otherwise.
template <typename Test>
std::optional<KeyMappingMatch> firstMatch(const std::vector<KeyMappingItem>& items, bool combinations, Test test) {
  for (const auto& item : items) {
    // A move mapping is tested through its direction bindings; keys set on the item itself are not
    // looked at here.
    if (item.type == KeyMappingType::move) {
      for (const auto& [direction, binding] : item.directionBindings) {
        const MappingKeys keys = MappingKeys::of(binding);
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

// For a pad the keys come from the matched direction. The item's own keys serve when there is no
// direction or no binding for it.
MappingKeys keysOfMatch(const KeyMappingMatch& match) {
  if (match.mapping.type == KeyMappingType::move && match.direction) {
    const auto binding = match.mapping.directionBindings.find(*match.direction);
    if (binding != match.mapping.directionBindings.end()) {
      return MappingKeys::of(binding->second);
    }
  }
  return MappingKeys::of(match.mapping);
}

}  // namespace

// The three go together: a held back modifier left behind would turn its later release into a tap.
void HeldKeyMatcher::forgetAll() {
  pressed_.clear();
  deferredModifiers_.clear();
  consumedDeferredModifiers_.clear();
}

std::optional<KeyMappingMatch> HeldKeyMatcher::matchSingleKey(const CapturedKey& key) const {
  return firstMatch(applied_, false, [&](const MappingKeys& keys) { return isFirstKey(keys, key); });
}

// The key must already be in the pressed map, or its own half of the pair is not found.
std::optional<KeyMappingMatch> HeldKeyMatcher::matchKeyCombination(const CapturedKey& key) const {
  return firstMatch(applied_, true,
                    [&](const MappingKeys& keys) { return isCombinationHeld(keys, key, pressed_); });
}

bool HeldKeyMatcher::isKeyPartOfCombination(MacKeyCode keyCode, std::optional<WindowsKeyCode> windowsKey) const {
  return firstMatch(applied_, true, [&](const MappingKeys& keys) {
           return usesKey(keys, keyCode, windowsKey);
         }).has_value();
}

std::optional<KeyMappingMatch> HeldKeyMatcher::matchKey(const CapturedKey& key) const {
  if (auto combination = matchKeyCombination(key)) {
    return combination;
  }
  // A modifier that may start a combination does nothing on its own yet.
  if (isDeferrableModifier(key.windowsKey) && isKeyPartOfCombination(key.keyCode, key.windowsKey)) {
    return std::nullopt;
  }
  return matchSingleKey(key);
}

void HeldKeyMatcher::markDeferredModifiersConsumed(const KeyMappingMatch& match) {
  if (deferredModifiers_.empty()) {
    return;
  }
  const MappingKeys keys = keysOfMatch(match);
  const std::pair<std::optional<MacKeyCode>, std::optional<WindowsKeyCode>> pairs[] = {
      {keys.keyCode, keys.windowsKey}, {keys.secondKeyCode, keys.secondWindowsKey}};
  for (const auto& [keyCode, modifier] : deferredModifiers_) {
    for (const auto& [pairKeyCode, pairWindowsKey] : pairs) {
      // Either code links the modifier to the match. The modifier stays in the deferred map and is
      // only marked, so that its own release can still see that it was used.
      if (pairKeyCode == modifier.keyCode || (pairWindowsKey && pairWindowsKey == modifier.windowsKey)) {
        consumedDeferredModifiers_.insert(keyCode);
      }
    }
  }
}

KeyMappingKeyDownResult HeldKeyMatcher::keyDown(const KeyEvent& event) {
  const CapturedKey key = capturedKeyForEvent(event);
  // Entered before matching, so that the second key of a pair finds itself held. A repeat
  // overwrites the same entry and matches again.
  pressed_[key.keyCode] = key;
  if (auto match = matchKey(key)) {
    markDeferredModifiersConsumed(*match);
    return {KeyMappingKeyDownResult::Matched{*match, key.windowsKey}};
  }
  return {KeyMappingKeyDownResult::None{key.windowsKey}};
}

KeyMappingKeyUpResult HeldKeyMatcher::keyUp(const KeyEvent& event) {
  const CapturedKey key = capturedKeyForEvent(event);
  // Matched before the erase below. With Control and A held, releasing A still finds the pair; had
  // Control gone first, A could match only a single-key mapping.
  const auto match = matchKey(key);
  if (match) {
    markDeferredModifiersConsumed(*match);
  }
  pressed_.erase(event.keyCode);
  if (match) {
    return {KeyMappingKeyUpResult::Matched{*match}};
  }
  return {KeyMappingKeyUpResult::None{}};
}

// Presses and releases arrive as the same kind of event, and the modifier flags tell them apart.
// The key used is the one standing for both hands, so left and right share one entry in each map.
KeyMappingModifierChangeResult HeldKeyMatcher::modifierChanged(const KeyEvent& event) {
  using Result = KeyMappingModifierChangeResult;
  const auto modifier = modifierKeyForKeyCode(event.keyCode);
  if (!modifier) {
    return {Result::None{}};
  }
  const CapturedKey& key = *modifier;
  if (isModifierDown(key.windowsKey, event)) {
    pressed_[key.keyCode] = key;
    if (auto combination = matchKeyCombination(key)) {
      markDeferredModifiersConsumed(*combination);
      return {Result::Pressed{*combination, key.windowsKey}};
    }
    if (isKeyPartOfCombination(key.keyCode, key.windowsKey)) {
      deferredModifiers_[key.keyCode] = key;
      // Clears a mark left from an earlier use. When Control is released while A is still down,
      // the combination's release returns early and leaves the mark; without this line the next
      // lone press of Control would end without its tap.
      consumedDeferredModifiers_.erase(key.keyCode);
      return {Result::None{}};
    }
    if (auto single = matchSingleKey(key)) {
      return {Result::Pressed{*single, key.windowsKey}};
    }
    return {Result::None{}};
  }
  if (auto combination = matchKeyCombination(key)) {
    markDeferredModifiersConsumed(*combination);
    pressed_.erase(key.keyCode);
    return {Result::Released{*combination}};
  }
  // Reached when the other half is not held. Control down, A down, A up, Control up ends here with
  // the mark set and yields nothing, while Control down and up alone yields a tap.
  if (deferredModifiers_.erase(key.keyCode) > 0) {
    const bool wasConsumed = consumedDeferredModifiers_.erase(key.keyCode) > 0;
    pressed_.erase(key.keyCode);
    if (wasConsumed) {
      return {Result::None{}};
    }
    // Held back at the press and used by no combination since: its own action happens now, as one tap.
    if (auto single = matchSingleKey(key)) {
      return {Result::Tapped{*single, key.windowsKey}};
    }
    return {Result::None{}};
  }
  // This modifier was not held back, so its press was already reported if a mapping matched, and
  // its release is reported to balance it.
  const auto single = matchSingleKey(key);
  pressed_.erase(key.keyCode);
  if (single) {
    return {Result::Released{*single}};
  }
  return {Result::None{}};
}

}  // namespace kz
