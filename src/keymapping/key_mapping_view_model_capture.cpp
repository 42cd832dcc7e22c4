// Key capture: the user gives a slot its key(s) by pressing them. Up to two keys are collected; one key is committed
// after a pause, two at once; keys already bound elsewhere wait for the user to press again.
#include "keymapping/key_mapping_view_model.h"
#include "keymapping/mapping_keys.h"

#include <algorithm>

namespace kz {

namespace {

// Tokens name a key apart from the order keys were pressed: by Windows code when it has one, else by key code.
std::string keyToken(const CapturedKey& key) {
  // The prefix keeps the two number ranges apart: Windows code 65 gives "w65" and key code 65
  // gives "m65", which are different keys.
  return key.windowsKey ? "w" + std::to_string(*key.windowsKey) : "m" + std::to_string(key.keyCode);
}

std::optional<std::string> keyToken(std::optional<WindowsKeyCode> windowsKey, std::optional<MacKeyCode> keyCode) {
  // A stored Windows code below 1 counts as none, so the key code decides; with neither there is
  // no token and an unset slot can't conflict.
  if (windowsKey && *windowsKey >= 1) {
    return "w" + std::to_string(*windowsKey);
  }
  if (keyCode) {
    return "m" + std::to_string(*keyCode);
  }
  return std::nullopt;
}

std::set<std::string> tokensOf(const MappingKeys& keys) {
  std::set<std::string> tokens;
  for (const auto& token : {keyToken(keys.windowsKey, keys.keyCode), keyToken(keys.secondWindowsKey, keys.secondKeyCode)}) {
    if (token) {
      tokens.insert(*token);
    }
  }
  return tokens;
}

std::set<std::string> tokensOf(const std::vector<CapturedKey>& keys) {
  std::set<std::string> tokens;
  for (const auto& key : keys) {
    tokens.insert(keyToken(key));
  }
  return tokens;
}

// Sorted, so the same two keys give the same text in either order: "w65" then "w16" and the
// reverse both give "w16+w65". commitCapturedKeys relies on this to recognise a repeated press.
std::string keySignature(const std::vector<CapturedKey>& keys) {
  std::vector<std::string> tokens;
  for (const auto& key : keys) {
    tokens.push_back(keyToken(key));
  }
  std::sort(tokens.begin(), tokens.end());
  std::string signature;
  for (const auto& token : tokens) {
    signature += (signature.empty() ? "" : "+") + token;
  }
  return signature;
}

// Keeps the order of pressing, unlike keySignature, as this text is for the user.
std::string displayText(const std::vector<CapturedKey>& keys) {
  std::string text;
  for (const auto& key : keys) {
    text += (text.empty() ? "" : "+") + key.displayName;
  }
  return text;
}

// One common key is enough: a slot holding "w16" and "w65" conflicts with a capture of "w65"
// alone.
bool sharesToken(const std::set<std::string>& left, const std::set<std::string>& right) {
  return std::any_of(left.begin(), left.end(), [&](const std::string& token) { return right.contains(token); });
}

// The reference points into the slot and must not outlive it.
const std::string& mappingIDOf(const KeyMappingSlot& slot) {
  return std::visit([](const auto& value) -> const std::string& { return value.mappingID; }, slot.value);
}

}  // namespace

KeyMappingSlot KeyMappingViewModel::slotOf(const PendingKeyCapture& capture) {
  // A capture without a direction is for a tap's own keys.
  return capture.direction ? KeyMappingSlot::direction(capture.mappingID, *capture.direction)
                           : KeyMappingSlot::tap(capture.mappingID);
}

void KeyMappingViewModel::notifyChange() {
  if (onChange) {
    onChange();
  }
}

// Starts over whatever was pending: the old timer must not commit into the new capture, and an old
// conflict must not count as half confirmed. The id is not checked here; assignCapturedKeys
// ignores one that no longer exists.
void KeyMappingViewModel::beginKeyCapture(const std::string& id, std::optional<KeyMappingDirection> direction) {
  keyCaptureCommitWorkItem_.cancel();
  pendingKeyCapture = PendingKeyCapture{id, direction, {}};
  pendingKeyConflict.reset();
  heldKeys_.forgetPressedKeys();
  keyMappingStatusText = "请按下键盘按键，最多支持 2 个组合键";
}

bool KeyMappingViewModel::captureKeyDown(const KeyEvent& event) {
  if (!pendingKeyCapture) {
    return false;
  }
  // Works on a copy; addCapturedKey stores it back once the new key is in.
  PendingKeyCapture capture = *pendingKeyCapture;
  // A key pressed while a modifier is held captures the combination, even when the modifier's press was not seen.
  if (auto modifier = heldModifierKey(event); modifier && modifier->keyCode != event.keyCode) {
    if (std::find(capture.capturedKeys.begin(), capture.capturedKeys.end(), *modifier) == capture.capturedKeys.end()) {
      heldKeys_.press(*modifier);
      capture.capturedKeys.push_back(*modifier);
    }
  }
  return addCapturedKey(std::move(capture), capturedKeyForEvent(event));
}

// False means only that no capture is pending. During a capture the result is true even for a
// release, which adds nothing.
bool KeyMappingViewModel::captureModifierKey(const KeyEvent& event) {
  if (!pendingKeyCapture) {
    return false;
  }
  // A release leaves no modifier held: nothing to capture.
  if (auto modifier = heldModifierKey(event)) {
    return addCapturedKey(*pendingKeyCapture, *modifier);
  }
  return true;
}

bool KeyMappingViewModel::addCapturedKey(PendingKeyCapture capture, const CapturedKey& key) {
  heldKeys_.press(key);
  auto& keys = capture.capturedKeys;
  // A repeated key isn't added twice, so holding one key down can't make a pair of it.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    keys.push_back(key);
  }
  // Two keys are the most a slot can hold; later ones are dropped.
  if (keys.size() > 2) {
    keys.resize(2);
  }
  // Kept with both keys too: when they conflict, the next press finds the same two keys and so confirms.
  pendingKeyCapture = capture;
  if (keys.size() == 1) {
    // Pressing the only captured key again also comes here and restarts the pause, so a conflict
    // over one key is confirmed by the timer's commit and not by the press itself.
    scheduleCaptureCommit();
    keyMappingStatusText = "已捕获 " + displayText(keys) + "，1.5 秒内继续按第二个键可设置组合键";
    notifyChange();
    return true;
  }
  // The pair is committed now; a timer left from the first key would commit that key alone
  // afterwards.
  keyCaptureCommitWorkItem_.cancel();
  return commitCapturedKeys(keys, slotOf(capture));
}

void KeyMappingViewModel::scheduleCaptureCommit() {
  keyCaptureCommitWorkItem_ =
      platform::Timer(mainQueue_, platform::seconds(kCaptureCommitDelay), false, [this] { commitPendingCapture(); });
}

void KeyMappingViewModel::commitPendingCapture() {
  keyCaptureCommitWorkItem_.cancel();
  // With no key pressed yet the capture simply stays pending.
  if (!pendingKeyCapture || pendingKeyCapture->capturedKeys.empty()) {
    return;
  }
  // Both arguments are new objects, as commitCapturedKeys may reset pendingKeyCapture while it
  // still uses them.
  commitCapturedKeys({pendingKeyCapture->capturedKeys.front()}, slotOf(*pendingKeyCapture));
}

// Leaves the held keys recorded, because the captured keys are usually still down when a commit
// ends the capture.
void KeyMappingViewModel::finishCapture() {
  pendingKeyCapture.reset();
  pendingKeyConflict.reset();
  keyCaptureCommitWorkItem_.cancel();
}

bool KeyMappingViewModel::commitCapturedKeys(const std::vector<CapturedKey>& keys, const KeyMappingSlot& target) {
  // Second round: the same keys for the same slot as in the pending conflict count as the user's
  // consent. Another key or slot goes on to a new search below.
  if (pendingKeyConflict && pendingKeyConflict->target == target &&
      keySignature(pendingKeyConflict->keys) == keySignature(keys)) {
    const PendingKeyConflict confirmed = *pendingKeyConflict;
    // Only the slots found in the first round are cleared; the target is never among them.
    clearSlots(confirmed.conflictingSlots);
    assignCapturedKeys(keys, target);
    finishCapture();
    keyMappingStatusText = "已替换冲突键位";
    notifyChange();
    return true;
  }
  const std::set<std::string> tokens = tokensOf(keys);
  std::vector<KeyMappingSlot> conflicts;
  // Searches the working copy, the one being edited, so conflicts with mappings that are only in
  // the applied copy don't count.
  for (const auto& item : keyMappings) {
    auto slots = conflictingSlots(item, tokens, target);
    conflicts.insert(conflicts.end(), slots.begin(), slots.end());
  }
  // Nothing is assigned in this round. The result is still true, since the keys were used by the
  // capture.
  if (!conflicts.empty()) {
    // The capture stays pending with its keys, so pressing them again confirms.
    pendingKeyConflict = PendingKeyConflict{target, keys, std::move(conflicts)};
    keyMappingStatusText = "键位冲突，再按一次清空原键位";
    notifyChange();
    return true;
  }
  assignCapturedKeys(keys, target);
  finishCapture();
  keyMappingStatusText = "已设置按键：" + displayText(keys);
  notifyChange();
  return true;
}

// Lists the item's slots that share a key with the tokens. The target is left out, so giving a
// slot the key it already has is no conflict.
std::vector<KeyMappingSlot> KeyMappingViewModel::conflictingSlots(const KeyMappingItem& item,
                                                                  const std::set<std::string>& tokens,
                                                                  const KeyMappingSlot& target) {
  std::vector<KeyMappingSlot> slots;
  auto addUnlessTarget = [&](KeyMappingSlot slot) {
    if (!(slot == target)) {
      slots.push_back(std::move(slot));
    }
  };
  if (item.type != KeyMappingType::move) {
    if (sharesToken(tokensOf(MappingKeys::of(item)), tokens)) {
      addUnlessTarget(KeyMappingSlot::tap(item.id));
    }
    return slots;
  }
  // Each direction is a slot of its own, so two directions of the same pad can conflict: capturing
  // for left a key that up has reports up.
  for (const auto& [direction, binding] : item.directionBindings) {
    if (sharesToken(tokensOf(MappingKeys::of(binding)), tokens)) {
      addUnlessTarget(KeyMappingSlot::direction(item.id, direction));
    }
  }
  return slots;
}

void KeyMappingViewModel::clearSlots(const std::vector<KeyMappingSlot>& slots) {
  for (const auto& slot : slots) {
    KeyMappingItem* item = keyMappingWithID(mappingIDOf(slot));
    // The item may have been deleted after the conflict was recorded.
    if (!item) {
      continue;
    }
    if (const auto* direction = std::get_if<KeyMappingSlot::Direction>(&slot.value)) {
      // Without a binding, directionKeyTitles shows the default letter for this direction again.
      item->directionBindings.erase(direction->direction);
    } else {
      // The tap itself stays, with its position and description; it only loses its keys until the
      // user sets new ones.
      item->keyCode.reset();
      item->windowsKey.reset();
      item->secondWindowsKey.reset();
      item->keyDisplayName = kUnsetKeyDisplayName;
    }
  }
}

void KeyMappingViewModel::assignCapturedKeys(const std::vector<CapturedKey>& keys, const KeyMappingSlot& slot) {
  KeyMappingItem* item = keyMappingWithID(mappingIDOf(slot));
  // Without keys, or with the item gone, nothing changes.
  if (keys.empty() || !item) {
    return;
  }
  const CapturedKey& first = keys.front();
  const CapturedKey* second = keys.size() > 1 ? &keys[1] : nullptr;
  // Stays empty when the second key has no Windows code.
  const auto secondWindowsKey = second ? second->windowsKey : std::nullopt;
  if (const auto* direction = std::get_if<KeyMappingSlot::Direction>(&slot.value)) {
    // A direction stores both key codes and the joined text, so here, unlike on a tap, a second
    // key without a Windows code is kept.
    item->directionBindings[direction->direction] =
        KeyMappingKeyBinding{first.keyCode, first.windowsKey,
                             second ? std::optional<MacKeyCode>(second->keyCode) : std::nullopt, secondWindowsKey,
                             displayText(keys)};
    return;
  }
  // The second key shows through the item's display text; one without a Windows code cannot be kept on a tap.
  item->keyCode = first.keyCode;
  item->windowsKey = first.windowsKey;
  // Also clears the old second key when only one key was captured.
  item->secondWindowsKey = secondWindowsKey;
  // The first name only: tapKeyDisplayText appends the second key itself, and a joined text would
  // show it twice.
  item->keyDisplayName = first.displayName;
}

}  // namespace kz
