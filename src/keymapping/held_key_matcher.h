#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/ui/event.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kz {

// The keys held on a player window, matched against the mappings in force: single keys, two-key combinations held
// together, and modifiers held back while they may still start a combination. It reads the mappings where their
// owner keeps them; main thread only.
class HeldKeyMatcher {
 public:
  using KeyEvent = platform::ui::KeyEvent;

  explicit HeldKeyMatcher(const std::vector<KeyMappingItem>& appliedMappings) : applied_(appliedMappings) {}

  // A key goes down (a repeat enters it again) and what it matches; a key comes up, matched while it still counts
  // as held so a combination whose other key is still down matches its release.
  KeyMappingKeyDownResult keyDown(const KeyEvent& event);
  KeyMappingKeyUpResult keyUp(const KeyEvent& event);
  KeyMappingModifierChangeResult modifierChanged(const KeyEvent& event);
  std::optional<KeyMappingMatch> matchSingleKey(const CapturedKey& key) const;

  // For keys seen while nothing is matched (a key capture): held, or no longer.
  void press(const CapturedKey& key) { pressed_[key.keyCode] = key; }
  void release(MacKeyCode keyCode) { pressed_.erase(keyCode); }
  void forgetPressedKeys() { pressed_.clear(); }
  // Forgets every key, held back modifiers included.
  void forgetAll();

  const std::map<MacKeyCode, CapturedKey>& pressedKeys() const { return pressed_; }
  const std::map<MacKeyCode, CapturedKey>& deferredModifierKeys() const { return deferredModifiers_; }

 private:
  std::optional<KeyMappingMatch> matchKey(const CapturedKey& key) const;
  std::optional<KeyMappingMatch> matchKeyCombination(const CapturedKey& key) const;
  bool isKeyPartOfCombination(MacKeyCode keyCode, std::optional<WindowsKeyCode> windowsKey) const;
  void markDeferredModifiersConsumed(const KeyMappingMatch& match);

  const std::vector<KeyMappingItem>& applied_;
  std::map<MacKeyCode, CapturedKey> pressed_;
  std::map<MacKeyCode, CapturedKey> deferredModifiers_;
  std::set<MacKeyCode> consumedDeferredModifiers_;
};

}  // namespace kz
