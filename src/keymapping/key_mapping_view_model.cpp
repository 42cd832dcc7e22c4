/*
 * Keeps two copies of the key mappings: the working copy that editing changes and the applied copy
 * that input uses. A plan enters through applyPlan, which turns its mappings into items and fills
 * both copies; later edits reach the applied copy only through applyEditedMappings. Whatever
 * replaces part of the applied state first calls willReplaceAppliedMappings, while the old state
 * is still in place. Plans are found by identifier, and the list and the selection must be changed
 * together. Key events go to the held-key matcher unless a capture is pending.
 */
#include "keymapping/key_mapping_view_model.h"

#include "keymapping/windows_key_table.h"

#include <algorithm>

namespace kz {

namespace {

constexpr const char* kDirectionDefaultTitles[] = {"W", "A", "S", "D"};
// Paired by index with the titles above: up is "W", left "A", down "S", right "D". Change both
// arrays together.
constexpr KeyMappingDirection kDirectionOrder[] = {KeyMappingDirection::up, KeyMappingDirection::left,
                                                   KeyMappingDirection::down, KeyMappingDirection::right};

std::string planIdentifier(const ImportedKeyMappingPlan& plan) {
  // Source and file name make up the identifier, so a renamed plan has a new one and a selection
  // has to be moved along.
  return keyMappingPlanIdentifier(plan.source, plan.fileName);
}

// Plans are one plan when their identifiers are equal, whatever else differs.
template <typename Plans>
auto findPlan(Plans& plans, const std::string& identifier) {
  // A template so that const callers get a read-only iterator, while recordSavedPlan and
  // renamePlan can write through theirs.
  return std::find_if(plans.begin(), plans.end(),
                      [&](const ImportedKeyMappingPlan& plan) { return planIdentifier(plan) == identifier; });
}

KeyMappingItem itemFromImported(const ImportedKeyMapping& mapping) {
  // Any type other than move becomes a tap.
  const bool isMove = mapping.type == ImportedKeyMapping::MappingType::move;
  KeyMappingItem item = KeyMappingItem::make(isMove ? KeyMappingType::move : KeyMappingType::tap, mapping.normalizedPoint);
  // A move item has no key of its own; its keys are in directionBindings.
  item.keyCode = isMove ? std::nullopt : mapping.macKeyCode;
  item.windowsKey = isMove ? std::nullopt : std::optional<WindowsKeyCode>(mapping.windowsKey);
  // Zero or less in the plan means there is no second key.
  item.secondWindowsKey =
      mapping.secondWindowsKey > 0 ? std::optional<WindowsKeyCode>(mapping.secondWindowsKey) : std::nullopt;
  item.keyDisplayName = mapping.displayName;
  item.actionDescription = mapping.actionDescription;
  item.directionBindings = mapping.directionBindings;
  item.moveRadius = mapping.moveRadius;
  return item;
}

// New taps fill a 5 x 5 grid from the picture's centre towards the lower right, row by row, then start over.
NormalizedPoint gridPositionForTap(std::size_t tapCount) {
  constexpr double kStep = 0.08;
  // With 7 taps present the next lands in column 2, row 1: x = 0.5 + 2 * 0.08 = 0.66 and y = 0.58.
  // The 26th tap is back at 0.5, 0.5. The grid ends at 0.82, so the cap at 0.9 takes effect only
  // if the step or the grid grows.
  const double x = 0.5 + static_cast<double>(tapCount % 5) * kStep;
  const double y = 0.5 + static_cast<double>((tapCount / 5) % 5) * kStep;
  return {std::min(x, 0.9), std::min(y, 0.9)};
}

}  // namespace

std::string tapKeyDisplayText(const KeyMappingItem& item) {
  std::string text = item.keyDisplayName.empty() ? kUnsetKeyDisplayName : item.keyDisplayName;
  if (item.secondWindowsKey && *item.secondWindowsKey > 0) {
    text += "+" + windowsKeyDisplayName(*item.secondWindowsKey);
  }
  return text;
}

std::map<KeyMappingDirection, std::string> directionKeyTitles(const KeyMappingItem& item) {
  std::map<KeyMappingDirection, std::string> titles;
  for (std::size_t index = 0; index < std::size(kDirectionOrder); ++index) {
    const auto direction = kDirectionOrder[index];
    const auto binding = item.directionBindings.find(direction);
    // Every direction gets an entry, so callers can look up all four without checking.
    titles[direction] = binding != item.directionBindings.end() ? binding->second.displayName
                                                                : kDirectionDefaultTitles[index];
  }
  return titles;
}

std::string keyDisplayText(const KeyMappingItem& item) {
  if (item.type != KeyMappingType::move) {
    return tapKeyDisplayText(item);
  }
  std::string text;
  // The map iterates in the order of the enum's values, not in that of kDirectionOrder, so the
  // joined text follows the enum.
  for (const auto& [direction, title] : directionKeyTitles(item)) {
    text += title;
  }
  return text;
}

KeyMappingViewModel::KeyMappingViewModel(platform::MainQueue& mainQueue, KeyMappingPlanStore& planStore)
    : mainQueue_(mainQueue), planStore_(planStore) {}

// Makes a plan the selected one and, if it holds anything usable, the one in force. planCount only
// feeds the status text; persistSelection has an effect only with a package name.
void KeyMappingViewModel::applyPlan(const ImportedKeyMappingPlan& plan, const std::optional<std::string>& packageName,
                                    int planCount, bool omitPlanCount, bool persistSelection) {
  std::vector<KeyMappingItem> converted;
  converted.reserve(plan.mappings.size());
  for (const auto& mapping : plan.mappings) {
    converted.push_back(itemFromImported(mapping));
  }
  // This and the selection below change even when the plan turns out to have nothing usable; the
  // early return then leaves both mapping copies and the applied mouse part alone.
  mouseConfiguration = plan.mouseConfiguration;
  selectedPlanFileName = plan.fileName;
  selectedPlanIdentifier = planIdentifier(plan);
  if (persistSelection && packageName) {
    planStore_.selectPlan(*packageName, plan);
  }
  if (packageName) {
    autoLoadedPackageName = packageName;
  }
  if (converted.empty() && plan.mouseConfiguration.isEmpty()) {
    // Nothing usable in the plan: the mappings in force keep working.
    keyMappingStatusText = "已匹配 " + plan.fileName + "，但暂无 Mac 可用按键";
    return;
  }
  keyMappingStatusText = "已应用 " + plan.fileName + "，共 " + std::to_string(converted.size()) + " 个按键";
  if (!omitPlanCount) {
    keyMappingStatusText += "，可选 " + std::to_string(planCount) + " 个方案";
  }
  // Must come before the assignments below: the window lifts what the old mappings hold down and
  // needs them still in place.
  notifyWillReplaceAppliedMappings();
  // Copy first, move second; the other way round the working copy would be filled from an emptied
  // vector.
  keyMappings = converted;
  appliedKeyMappings = std::move(converted);
  appliedMouseConfiguration = plan.mouseConfiguration;
}

// Clears the plan list and the selection but leaves the mappings, so those in force go on working.
void KeyMappingViewModel::showNoMatchingPlan(const std::string& packageName) {
  autoLoadedPackageName = packageName;
  matchingPlans.clear();
  selectedPlanFileName.reset();
  selectedPlanIdentifier.reset();
  keyMappingStatusText =
      packageName == kCustomOnlyPackageName ? "暂无自定义方案，可新建并保存" : "未找到匹配方案：" + packageName;
}

// Unlike showNoMatchingPlan, this leaves autoLoadedPackageName as it was.
void KeyMappingViewModel::showPlanLoadFailure(const platform::Error& error) {
  matchingPlans.clear();
  selectedPlanFileName.reset();
  selectedPlanIdentifier.reset();
  keyMappingStatusText = "按键方案加载失败：" + error.localizedDescription();
}

// Touches neither the plan list nor the selection; the error, if there is one, is only appended to
// the status text.
void KeyMappingViewModel::showPackageNameUnavailable(const std::optional<platform::Error>& error,
                                                     const std::string& packageName) {
  autoLoadedPackageName = packageName;
  keyMappingStatusText = "未获取到当前游戏包名，可使用自定义方案";
  if (error) {
    keyMappingStatusText += "：" + error->localizedDescription();
  }
}

bool KeyMappingViewModel::addKeyMapping(KeyMappingType type) {
  // A capture may be aimed at a pad that is erased below, so it ends first.
  cancelKeyCapture();
  const bool isMove = type == KeyMappingType::move;
  if (isMove) {
    // A plan file may bring several pads; the editor keeps exactly one.
    std::erase_if(keyMappings, [](const KeyMappingItem& item) { return item.type == KeyMappingType::move; });
  }
  // Only a new tap is refused at the limit, though items of both types count towards it. A new
  // move has just taken the place of the old pads.
  if (!isMove && keyMappings.size() >= kMaxKeyMappingsPerPlan) {
    keyMappingStatusText = "按键数量已达上限（" + std::to_string(kMaxKeyMappingsPerPlan) + " 个）";
    return false;
  }
  // Counts the taps there now, not those ever added, so after a deletion a new tap can land on a
  // grid place already in use.
  const auto tapCount = static_cast<std::size_t>(std::count_if(
      keyMappings.begin(), keyMappings.end(), [](const KeyMappingItem& item) { return item.type == KeyMappingType::tap; }));
  keyMappings.push_back(KeyMappingItem::make(type, gridPositionForTap(tapCount)));
  return isMove;
}

void KeyMappingViewModel::deleteKeyMapping(const std::string& id) {
  std::erase_if(keyMappings, [&](const KeyMappingItem& item) { return item.id == id; });
  // A capture for the deleted item would have no slot left to fill. The applied copy keeps the
  // item until the edits are applied.
  if (pendingKeyCapture && pendingKeyCapture->mappingID == id) {
    cancelKeyCapture();
  }
}

// Leaves appliedKeyMappings alone on purpose; the callback is still needed because the mouse part
// in force is replaced.
void KeyMappingViewModel::emptyWorkingCopyAndMouse() {
  notifyWillReplaceAppliedMappings();
  keyMappings.clear();
  mouseConfiguration = {};
  appliedMouseConfiguration = {};
}

void KeyMappingViewModel::startBlankPlan(const std::optional<std::string>& packageName) {
  // An unknown or empty package name keeps the one recorded earlier.
  if (packageName && !packageName->empty()) {
    autoLoadedPackageName = packageName;
  }
  cancelKeyCapture();
  // The applied key mappings stay in force until the new plan is saved; the mouse part stops at once.
  emptyWorkingCopyAndMouse();
  selectedPlanFileName.reset();
  selectedPlanIdentifier.reset();
  keyMappingStatusText = "已新建空白方案，请添加按键后保存";
}

void KeyMappingViewModel::applyEditedMappings() {
  notifyWillReplaceAppliedMappings();
  appliedKeyMappings = keyMappings;
  appliedMouseConfiguration = mouseConfiguration;
  // Keys still down were pressed under the old mappings, so they are not carried over to the new
  // ones.
  heldKeys_.forgetPressedKeys();
}

std::optional<ImportedKeyMappingPlan> KeyMappingViewModel::selectedPlan() const {
  if (auto plan = planForIdentifier(selectedPlanIdentifier)) {
    return plan;
  }
  // Falls back to the first plan when nothing is selected or the selected one is no longer listed.
  // A result therefore doesn't prove that a plan is selected; only selectedPlanIdentifier tells
  // that.
  if (matchingPlans.empty()) {
    return std::nullopt;
  }
  return matchingPlans.front();
}

// Returns a copy, which stays valid when matchingPlans changes.
std::optional<ImportedKeyMappingPlan> KeyMappingViewModel::planForIdentifier(
    const std::optional<std::string>& identifier) const {
  if (!identifier) {
    return std::nullopt;
  }
  const auto found = findPlan(matchingPlans, *identifier);
  if (found == matchingPlans.end()) {
    return std::nullopt;
  }
  return *found;
}

// Replaces the listed plan with the same identifier in its place, or puts a new one at the front,
// so saving twice makes no duplicate. The mapping copies are not touched.
void KeyMappingViewModel::recordSavedPlan(const ImportedKeyMappingPlan& plan) {
  const std::string identifier = planIdentifier(plan);
  const auto found = findPlan(matchingPlans, identifier);
  if (found != matchingPlans.end()) {
    *found = plan;
  } else {
    matchingPlans.insert(matchingPlans.begin(), plan);
  }
  selectedPlanFileName = plan.fileName;
  selectedPlanIdentifier = identifier;
  keyMappingStatusText = "已保存自定义方案：" + plan.fileName;
}

void KeyMappingViewModel::renamePlan(const ImportedKeyMappingPlan& oldPlan, const ImportedKeyMappingPlan& newPlan) {
  // Taken before the list entry is overwritten, because oldPlan may refer to that very entry.
  const std::string oldIdentifier = planIdentifier(oldPlan);
  const auto found = findPlan(matchingPlans, oldIdentifier);
  if (found != matchingPlans.end()) {
    *found = newPlan;
  }
  // The selection follows only if the renamed plan was the selected one.
  if (selectedPlanIdentifier == oldIdentifier) {
    selectedPlanFileName = newPlan.fileName;
    selectedPlanIdentifier = planIdentifier(newPlan);
  }
  keyMappingStatusText = "已重命名方案";
}

void KeyMappingViewModel::removePlan(const ImportedKeyMappingPlan& plan) {
  const std::string identifier = planIdentifier(plan);
  std::erase_if(matchingPlans, [&](const ImportedKeyMappingPlan& each) { return planIdentifier(each) == identifier; });
  // Removing a plan that is not selected leaves the mappings alone. Otherwise the first remaining
  // plan takes over, or the working copy is emptied when none is left.
  if (selectedPlanIdentifier == identifier) {
    if (matchingPlans.empty()) {
      selectedPlanFileName.reset();
      selectedPlanIdentifier.reset();
      emptyWorkingCopyAndMouse();
    } else {
      // A copy, so that it stays whole even if the callback run by applyPlan changes the list.
      const ImportedKeyMappingPlan first = matchingPlans.front();
      selectedPlanFileName = first.fileName;
      selectedPlanIdentifier = planIdentifier(first);
      applyPlan(first, autoLoadedPackageName, 0, true, false);
    }
  }
  // Set last, to overwrite the status text applyPlan wrote.
  keyMappingStatusText = "已删除自定义方案";
}

// Drops the timer, the capture and the conflict together, so that no late commit or old
// confirmation can act on a later capture. Forgets the held keys as well, which finishCapture does
// not.
void KeyMappingViewModel::cancelKeyCapture() {
  keyCaptureCommitWorkItem_.cancel();
  pendingKeyCapture.reset();
  pendingKeyConflict.reset();
  heldKeys_.forgetAll();
}

KeyMappingKeyDownResult KeyMappingViewModel::handleKeyDown(const KeyEvent& event) {
  if (!pendingKeyCapture) {
    return heldKeys_.keyDown(event);
  }
  heldKeys_.press(capturedKeyForEvent(event));
  // May finish the capture, so pendingKeyCapture can be empty afterwards. The press still counts
  // as captured and triggers no mapping, but its release then goes through the normal path in
  // handleKeyUp.
  captureKeyDown(event);
  return {KeyMappingKeyDownResult::Captured{}};
}

KeyMappingKeyUpResult KeyMappingViewModel::handleKeyUp(const KeyEvent& event) {
  if (!pendingKeyCapture) {
    return heldKeys_.keyUp(event);
  }
  heldKeys_.release(event.keyCode);
  return {KeyMappingKeyUpResult::Captured{}};
}

void KeyMappingViewModel::notifyWillReplaceAppliedMappings() {
  if (willReplaceAppliedMappings) {
    willReplaceAppliedMappings();
  }
}

// The pointer goes into keyMappings and is valid only until items are added, removed or replaced;
// null when no item has the id.
KeyMappingItem* KeyMappingViewModel::keyMappingWithID(const std::string& id) {
  const auto found =
      std::find_if(keyMappings.begin(), keyMappings.end(), [&](const KeyMappingItem& item) { return item.id == id; });
  return found == keyMappings.end() ? nullptr : &*found;
}

}  // namespace kz
