#pragma once

#include "keymapping/held_key_matcher.h"
#include "keymapping/key_event_keys.h"
#include "keymapping/key_mapping_model.h"
#include "keymapping/key_mapping_plan_store.h"
#include "platform/error.h"
#include "platform/main_queue.h"
#include "platform/ui/event.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kz {

// What a marker and the panel show for an item's key(s).
std::string tapKeyDisplayText(const KeyMappingItem& item);
// The title of each direction key of a move item; "W", "A", "S", "D" for a direction without a key.
std::map<KeyMappingDirection, std::string> directionKeyTitles(const KeyMappingItem& item);
std::string keyDisplayText(const KeyMappingItem& item);

// The key-mapping state of one player window: the working copy the user edits, the copy in force for input, the
// plans offered for the running game, and key capture; its HeldKeyMatcher matches the keys held now against the
// copy in force. Main thread only; it touches no file and no view (the panel refreshes itself after calling it).
class KeyMappingViewModel {
 public:
  using KeyEvent = platform::ui::KeyEvent;

  static constexpr double kCaptureCommitDelay = 1.5;  // seconds from the first captured key to its commit
  static constexpr const char* kCustomOnlyPackageName = KeyMappingPlanStore::kCustomOnlyPackageName;

  KeyMappingViewModel(platform::MainQueue& mainQueue, KeyMappingPlanStore& planStore);
  KeyMappingViewModel(const KeyMappingViewModel&) = delete;
  KeyMappingViewModel& operator=(const KeyMappingViewModel&) = delete;

  // Plans and editing.
  void applyPlan(const ImportedKeyMappingPlan& plan, const std::optional<std::string>& packageName, int planCount,
                 bool omitPlanCount, bool persistSelection);
  void showNoMatchingPlan(const std::string& packageName);
  void showPlanLoadFailure(const platform::Error& error);
  void showPackageNameUnavailable(const std::optional<platform::Error>& error, const std::string& packageName);
  // True for a move item: the caller then releases the touches of the pad it replaced.
  bool addKeyMapping(KeyMappingType type);
  void deleteKeyMapping(const std::string& id);
  void startBlankPlan(const std::optional<std::string>& packageName);
  void applyEditedMappings();
  std::optional<ImportedKeyMappingPlan> selectedPlan() const;
  std::optional<ImportedKeyMappingPlan> planForIdentifier(const std::optional<std::string>& identifier) const;
  void recordSavedPlan(const ImportedKeyMappingPlan& plan);
  void renamePlan(const ImportedKeyMappingPlan& oldPlan, const ImportedKeyMappingPlan& newPlan);
  void removePlan(const ImportedKeyMappingPlan& plan);
  void cancelKeyCapture();
  // The item of the working copy with that id, for the markers.
  KeyMappingItem* keyMappingWithID(const std::string& id);

  // Key capture.
  void beginKeyCapture(const std::string& id, std::optional<KeyMappingDirection> direction);
  bool captureKeyDown(const KeyEvent& event);
  bool captureModifierKey(const KeyEvent& event);
  void scheduleCaptureCommit();
  void commitPendingCapture();
  bool commitCapturedKeys(const std::vector<CapturedKey>& keys, const KeyMappingSlot& target);
  static std::vector<KeyMappingSlot> conflictingSlots(const KeyMappingItem& item, const std::set<std::string>& tokens,
                                                      const KeyMappingSlot& target);
  void clearSlots(const std::vector<KeyMappingSlot>& slots);
  void assignCapturedKeys(const std::vector<CapturedKey>& keys, const KeyMappingSlot& slot);

  // Matching key events against the applied mappings; while a key is being captured, keys only go to the capture.
  KeyMappingKeyDownResult handleKeyDown(const KeyEvent& event);
  KeyMappingKeyUpResult handleKeyUp(const KeyEvent& event);
  KeyMappingModifierChangeResult handleModifierChange(const KeyEvent& event) {
    return heldKeys_.modifierChanged(event);
  }
  std::optional<KeyMappingMatch> matchSingleKey(const CapturedKey& key) const { return heldKeys_.matchSingleKey(key); }
  const HeldKeyMatcher& heldKeys() const { return heldKeys_; }
  // Forgets every held key, as after focus went elsewhere.
  void forgetHeldKeys() { heldKeys_.forgetAll(); }

  static std::optional<WindowsKeyCode> windowsKeyForEvent(const KeyEvent& event) {
    return kz::windowsKeyForEvent(event);
  }
  static std::string displayNameForEvent(const KeyEvent& event) { return kz::displayNameForEvent(event); }
  static std::optional<CapturedKey> modifierKeyForKeyCode(MacKeyCode keyCode) {
    return kz::modifierKeyForKeyCode(keyCode);
  }
  static std::optional<CapturedKey> heldModifierKey(const KeyEvent& event) { return kz::heldModifierKey(event); }
  static bool isModifierDown(std::optional<WindowsKeyCode> windowsKey, const KeyEvent& event) {
    return kz::isModifierDown(windowsKey, event);
  }

  // State, read by the panel, the markers and the input; the markers also move items of the working copy.
  std::vector<KeyMappingItem> keyMappings;
  std::vector<KeyMappingItem> appliedKeyMappings;
  ImportedMouseConfiguration mouseConfiguration;
  ImportedMouseConfiguration appliedMouseConfiguration;
  std::optional<PendingKeyCapture> pendingKeyCapture;
  std::string keyMappingStatusText;
  std::optional<std::string> autoLoadedPackageName;
  std::optional<std::string> selectedPlanFileName;
  std::optional<std::string> selectedPlanIdentifier;
  std::vector<ImportedKeyMappingPlan> matchingPlans;
  std::optional<PendingKeyConflict> pendingKeyConflict;
  // Called after the changes key capture makes by itself, so the panel and markers show them.
  std::function<void()> onChange;
  // Called just before the mappings in force are replaced, while the old ones are still in place: the window lifts
  // what the old ones hold down.
  std::function<void()> willReplaceAppliedMappings;

 private:
  static KeyMappingSlot slotOf(const PendingKeyCapture& capture);
  void emptyWorkingCopyAndMouse();
  bool addCapturedKey(PendingKeyCapture capture, const CapturedKey& key);
  void finishCapture();
  void notifyChange();
  void notifyWillReplaceAppliedMappings();

  platform::MainQueue& mainQueue_;
  KeyMappingPlanStore& planStore_;
  HeldKeyMatcher heldKeys_{appliedKeyMappings};
  // The pending automatic commit. A member handle: destroying the model cancels it, so a commit due after the
  // window closed does nothing.
  platform::Timer keyCaptureCommitWorkItem_;
};

}  // namespace kz
