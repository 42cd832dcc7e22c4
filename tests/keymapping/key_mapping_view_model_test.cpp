/*
 * Drives one view model through applying, loading, editing and listing plans, and checks its state
 * after each step. The model keeps two lists: keyMappings, which the editor changes, and
 * appliedKeyMappings, which is in force. applyPlan normally fills both, while adding or deleting
 * an item leaves the second alone until applyEditedMappings copies the edits over. The selection,
 * the matching plans and the status text are checked beside them, since an outcome may move one
 * and keep the others.
 */
#include "key_mapping_view_model_fixture.h"

#include <gmock/gmock.h>

namespace kz::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The count of 3 passed to applyPlan ends up in the status text as the number of plans to choose
// from. The last argument decides whether the choice goes to the store: true here records it,
// while a call with false leaves the stored selections as they were.
TEST_F(KeyMappingViewModelTest, AppliesAPlanAsNewTapAndMoveItemsAndRecordsTheSelection) {
  ImportedKeyMapping joystick = importedTap(81, 12, "Q", {0.1, 0.2}, 0);
  // Items come in only two forms here, so an imported joystick has to arrive as a tap while
  // keeping its key and point. Its second key of 0 means no second key and becomes an empty
  // optional.
  joystick.type = ImportedKeyMapping::MappingType::joystick;
  joystick.actionDescription = "跳";
  ImportedKeyMapping move;
  move.type = ImportedKeyMapping::MappingType::move;
  // These single-key values must not survive the import: a move pad gets its keys from
  // directionBindings, so keyCode and windowsKey are empty on the resulting item.
  move.windowsKey = 87;
  move.secondWindowsKey = -3;
  move.macKeyCode = 13;
  move.displayName = "W";
  move.directionBindings = movePad().directionBindings;
  move.moveRadius = 0.2;
  move.normalizedPoint = {0.3, 0.6};
  const auto combo = importedTap(65, 0, "Ctrl", {0.7, 0.7}, 17);
  const auto game = plan("com.game_a.kmp", {joystick, move, combo}, KeyMappingPlanSource::packageConfigs);

  model.applyPlan(game, "com.game", 3, false, true);

  ASSERT_EQ(model.keyMappings.size(), 3u);
  EXPECT_EQ(model.keyMappings, model.appliedKeyMappings);
  const auto& tap = model.keyMappings[0];
  EXPECT_EQ(tap.type, KeyMappingType::tap);
  EXPECT_EQ(tap.keyCode, 12);
  EXPECT_EQ(tap.windowsKey, 81);
  EXPECT_EQ(tap.secondWindowsKey, std::nullopt);
  EXPECT_EQ(tap.actionDescription, "跳");
  EXPECT_EQ(tap.normalizedPoint, (NormalizedPoint{0.1, 0.2}));
  const auto& pad = model.keyMappings[1];
  EXPECT_EQ(pad.type, KeyMappingType::move);
  EXPECT_EQ(pad.keyCode, std::nullopt);
  EXPECT_EQ(pad.windowsKey, std::nullopt);
  EXPECT_EQ(pad.secondWindowsKey, std::nullopt);  // a negative second key is no key
  EXPECT_EQ(pad.moveRadius, 0.2);
  EXPECT_EQ(pad.directionBindings, move.directionBindings);
  EXPECT_EQ(model.keyMappings[2].secondWindowsKey, 17);
  EXPECT_EQ(model.keyMappingStatusText, "已应用 com.game_a.kmp，共 3 个按键，可选 3 个方案");
  EXPECT_EQ(model.selectedPlanFileName, "com.game_a.kmp");
  // The identifier is the plan's source, a bar and the file name, which keeps a package plan and a
  // user plan of the same file name apart.
  EXPECT_EQ(model.selectedPlanIdentifier, "packageConfigs|com.game_a.kmp");
  EXPECT_EQ(model.autoLoadedPackageName, "com.game");
  EXPECT_THAT(store.selections, ElementsAre(Pair("com.game", "com.game_a.kmp")));

  // Applying the same plan again builds new items with new ids, so an id held from before, for
  // instance by a key capture, no longer names an item.
  const std::string firstID = model.keyMappings[0].id;
  model.applyPlan(game, "com.game", 0, true, false);
  EXPECT_NE(model.keyMappings[0].id, firstID);
  EXPECT_EQ(model.keyMappingStatusText, "已应用 com.game_a.kmp，共 3 个按键");
  EXPECT_EQ(store.selections.size(), 1u);
  // Neither call to applyPlan moves the fixture's change counter.
  EXPECT_EQ(changes, 0);
}

// Three kinds of plan meet here: one with keys, one with only a mouse configuration, and one with
// neither. The second still counts as applicable and empties the key list. The third is selected
// but changes no keys.
TEST_F(KeyMappingViewModelTest, APlanWithoutKeysAppliesItsMouseOrElseKeepsTheMappingsInForce) {
  model.applyPlan(plan("keys.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})}), std::nullopt, 0, true, false);
  const auto previous = model.appliedKeyMappings;

  auto mouseOnly = plan("mouse.kmp");
  mouseOnly.mouseConfiguration.triggerPoint = NormalizedPoint{0.9, 0.9};
  model.applyPlan(mouseOnly, std::nullopt, 2, false, false);
  EXPECT_TRUE(model.appliedKeyMappings.empty());
  EXPECT_EQ(model.appliedMouseConfiguration.triggerPoint, (NormalizedPoint{0.9, 0.9}));
  EXPECT_EQ(model.keyMappingStatusText, "已应用 mouse.kmp，共 0 个按键，可选 2 个方案");

  // Puts a key back in force, because the mouse-only plan emptied the list and the next step needs
  // something to keep.
  model.applyPlan(plan("keys.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})}), std::nullopt, 0, true, false);
  const auto inForce = model.appliedKeyMappings;
  // The selection and the package name move to the empty plan although both lists still hold the
  // keys of keys.kmp. The file name shown and the keys in force can therefore belong to different
  // plans.
  model.applyPlan(plan("empty.kmp"), "com.other", 1, false, true);
  EXPECT_EQ(model.keyMappingStatusText, "已匹配 empty.kmp，但暂无 Mac 可用按键");
  EXPECT_EQ(model.appliedKeyMappings, inForce);
  EXPECT_EQ(model.keyMappings, inForce);
  EXPECT_TRUE(model.mouseConfiguration.isEmpty());
  EXPECT_EQ(model.selectedPlanFileName, "empty.kmp");
  EXPECT_EQ(model.autoLoadedPackageName, "com.other");
}

TEST_F(KeyMappingViewModelTest, LoadingOutcomesWriteTheirStatusAndKeepTheMappings) {
  model.applyPlan(plan("keys.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})}), "com.game", 0, true, false);
  // Seeded so that the clearing done by showNoMatchingPlan can be seen.
  model.matchingPlans = {plan("keys.kmp")};
  const auto inForce = model.appliedKeyMappings;

  model.showNoMatchingPlan("com.other");
  EXPECT_EQ(model.keyMappingStatusText, "未找到匹配方案：com.other");
  EXPECT_EQ(model.autoLoadedPackageName, "com.other");
  EXPECT_TRUE(model.matchingPlans.empty());
  EXPECT_EQ(model.selectedPlanIdentifier, std::nullopt);
  // The reserved package name for user plans gets its own text, as finding nothing there means
  // that no plan has been saved yet.
  model.showNoMatchingPlan("com.kzcloud.custom");
  EXPECT_EQ(model.keyMappingStatusText, "暂无自定义方案，可新建并保存");

  // A failed load leaves the package name from the previous outcome in place, unlike
  // showNoMatchingPlan, which stores the name it is given.
  model.showPlanLoadFailure(platform::Error("KeyMappingConfigManager", 1, "下载失败"));
  EXPECT_EQ(model.keyMappingStatusText, "按键方案加载失败：下载失败");
  EXPECT_EQ(model.autoLoadedPackageName, "com.kzcloud.custom");

  // The error is optional: without one the sentence stands alone, with one its text follows after
  // a full-width colon.
  model.showPackageNameUnavailable(std::nullopt, "com.kzcloud.custom");
  EXPECT_EQ(model.keyMappingStatusText, "未获取到当前游戏包名，可使用自定义方案");
  model.showPackageNameUnavailable(platform::Error("Device", 2, "超时"), "com.kzcloud.custom");
  EXPECT_EQ(model.keyMappingStatusText, "未获取到当前游戏包名，可使用自定义方案：超时");
  EXPECT_EQ(model.appliedKeyMappings, inForce);
  EXPECT_EQ(model.keyMappings, inForce);
}

TEST_F(KeyMappingViewModelTest, AddedTapsFillAFiveByFiveGridThatMovePadsDoNotShift) {
  std::vector<NormalizedPoint> positions;
  for (int index = 0; index < 26; ++index) {
    EXPECT_FALSE(model.addKeyMapping(KeyMappingType::tap));
    positions.push_back(model.keyMappings.back().normalizedPoint);
    if (index == 2) {
      // The pad takes the next free place, x = 0.74 after tap 2 at 0.66, but is not counted
      // afterwards: tap 4 is still expected at 0.82. addKeyMapping returns true for a move pad,
      // even the first, and false for a tap.
      EXPECT_TRUE(model.addKeyMapping(KeyMappingType::move));
      EXPECT_NEAR(model.keyMappings.back().normalizedPoint.x, positions.back().x + 0.08, 1e-12);
    }
  }
  const std::pair<int, NormalizedPoint> expected[] = {
      {0, {0.5, 0.5}}, {1, {0.58, 0.5}}, {4, {0.82, 0.5}}, {5, {0.5, 0.58}}, {24, {0.82, 0.82}}, {25, {0.5, 0.5}}};
  // Compared with a tolerance because 0.08 has no exact binary form, so the sums may differ in the
  // last digits.
  for (const auto& [index, point] : expected) {
    EXPECT_NEAR(positions[index].x, point.x, 1e-12) << index;
    EXPECT_NEAR(positions[index].y, point.y, 1e-12) << index;
  }
  EXPECT_TRUE(model.appliedKeyMappings.empty());
}

// At most one move pad remains after adding another, even when the list already held two.
TEST_F(KeyMappingViewModelTest, ASecondMovePadReplacesEveryEarlierOne) {
  auto firstPad = movePad();
  // With one direction missing from the first pad, the four bindings checked below show that the
  // new pad does not take over its incomplete set.
  firstPad.directionBindings.erase(KeyMappingDirection::up);
  model.keyMappings = {firstPad, tapItem(kKeyQ, 81, "Q"), movePad()};
  EXPECT_TRUE(model.addKeyMapping(KeyMappingType::move));
  ASSERT_EQ(model.keyMappings.size(), 2u);
  EXPECT_EQ(model.keyMappings[0].windowsKey, 81);
  const auto& pad = model.keyMappings[1];
  EXPECT_EQ(pad.type, KeyMappingType::move);
  EXPECT_EQ(pad.directionBindings.size(), 4u);
  EXPECT_EQ(keyDisplayText(pad), "WASD");
  // The place is counted from the single tap that remains, giving 0.5 + 0.08. Had the two old pads
  // counted, x would be 0.74.
  EXPECT_NEAR(pad.normalizedPoint.x, 0.58, 1e-12);
  EXPECT_NEAR(pad.normalizedPoint.y, 0.5, 1e-12);
}

// The key press during a capture leaves a commit waiting on the run loop. Deleting another item
// must not disturb the capture, while deleting the captured one has to drop the capture, the held
// keys and the waiting commit together.
TEST_F(KeyMappingViewModelTest, DeletingTheItemUnderCaptureEndsTheCaptureAndItsScheduledCommit) {
  const auto kept = tapItem(kKeyQ, 81, "Q");
  const auto edited = tapItem(kKeyE, 69, "E");
  model.keyMappings = {kept, edited};
  model.appliedKeyMappings = model.keyMappings;

  model.beginKeyCapture(edited.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyF, "f"));
  model.deleteKeyMapping(kept.id);
  EXPECT_TRUE(model.pendingKeyCapture.has_value());
  model.deleteKeyMapping(edited.id);
  EXPECT_FALSE(model.pendingKeyCapture.has_value());
  EXPECT_TRUE(model.heldKeys().pressedKeys().empty());
  EXPECT_TRUE(model.keyMappings.empty());
  EXPECT_EQ(model.appliedKeyMappings.size(), 2u);

  // Taken after the deletions, which may have moved the counter themselves, so that a difference
  // can come only from a commit firing during the two seconds.
  const auto changesBefore = changes;
  runLoop.advance(platform::seconds(2));
  EXPECT_EQ(changes, changesBefore);
}

// Starting a blank plan empties the working list and the selection. The applied keys go on working
// until the edits are applied, but the applied mouse configuration is cleared at once.
TEST_F(KeyMappingViewModelTest, ABlankPlanKeepsTheKeysInForceButStopsTheMouse) {
  auto withMouse = plan("keys.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})});
  withMouse.mouseConfiguration.triggerPoint = NormalizedPoint{0.5, 0.5};
  model.applyPlan(withMouse, "com.game", 0, true, false);
  const auto inForce = model.appliedKeyMappings;

  // An empty package name leaves the stored one alone; a non-empty one replaces it.
  model.startBlankPlan("");
  EXPECT_EQ(model.autoLoadedPackageName, "com.game");
  model.startBlankPlan("com.next");
  EXPECT_EQ(model.autoLoadedPackageName, "com.next");
  EXPECT_TRUE(model.keyMappings.empty());
  EXPECT_EQ(model.appliedKeyMappings, inForce);
  EXPECT_TRUE(model.appliedMouseConfiguration.isEmpty());
  EXPECT_EQ(model.selectedPlanFileName, std::nullopt);
  EXPECT_EQ(model.keyMappingStatusText, "已新建空白方案，请添加按键后保存");

  model.addKeyMapping(KeyMappingType::tap);
  model.handleKeyDown(keyDown(kKeyQ, "q"));
  // Makes sure a key really is held, as the last check would otherwise pass without
  // applyEditedMappings releasing anything.
  ASSERT_FALSE(model.heldKeys().pressedKeys().empty());
  model.applyEditedMappings();
  EXPECT_EQ(model.appliedKeyMappings, model.keyMappings);
  EXPECT_TRUE(model.heldKeys().pressedKeys().empty());
}

// Both plans share a file name, so lookups, saves and renames have to go by identifier; a match by
// file name would confuse them.
TEST_F(KeyMappingViewModelTest, PlanListFollowsSaveRenameAndDeleteByIdentifier) {
  const auto packagePlan = plan("same.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})}, KeyMappingPlanSource::packageConfigs);
  const auto customPlan = plan("same.kmp", {importedTap(69, 14, "E", {0.4, 0.4})});
  model.matchingPlans = {packagePlan, customPlan};

  EXPECT_EQ(model.selectedPlan(), packagePlan);
  model.selectedPlanIdentifier = "custom|gone.kmp";
  EXPECT_EQ(model.selectedPlan(), packagePlan);  // a stale selection falls back to the first plan
  EXPECT_EQ(model.planForIdentifier("custom|same.kmp"), customPlan);
  // Unlike selectedPlan, a lookup by identifier has no fallback: no identifier gives no plan.
  EXPECT_EQ(model.planForIdentifier(std::nullopt), std::nullopt);

  auto resaved = customPlan;
  resaved.mappings.clear();
  // A plan whose identifier is already listed is replaced where it stands. A new one, such as
  // fresh.kmp below, goes to the front and becomes the selection.
  model.recordSavedPlan(resaved);
  EXPECT_EQ(model.matchingPlans, (std::vector{packagePlan, resaved}));
  const auto fresh = plan("fresh.kmp");
  model.recordSavedPlan(fresh);
  EXPECT_EQ(model.matchingPlans.front(), fresh);
  EXPECT_EQ(model.selectedPlanIdentifier, "custom|fresh.kmp");
  EXPECT_EQ(model.keyMappingStatusText, "已保存自定义方案：fresh.kmp");

  const auto renamedOther = plan("other.kmp");
  // The list is now fresh, package plan, resaved plan, so the renamed entry is at index 2. The
  // selection follows a rename only when the renamed plan is the selected one.
  model.renamePlan(resaved, renamedOther);
  EXPECT_EQ(model.matchingPlans[2], renamedOther);
  EXPECT_EQ(model.selectedPlanIdentifier, "custom|fresh.kmp");
  const auto renamedSelected = plan("renamed.kmp");
  model.renamePlan(fresh, renamedSelected);
  EXPECT_EQ(model.selectedPlanFileName, "renamed.kmp");
  EXPECT_EQ(model.selectedPlanIdentifier, "custom|renamed.kmp");
  EXPECT_EQ(model.keyMappingStatusText, "已重命名方案");
}

TEST_F(KeyMappingViewModelTest, DeletingTheSelectedPlanAppliesTheFirstRemainingOne) {
  const auto first = plan("first.kmp", {importedTap(81, 12, "Q", {0.1, 0.2})});
  const auto second = plan("second.kmp", {importedTap(69, 14, "E", {0.4, 0.4})});
  model.matchingPlans = {first, second};
  model.applyPlan(first, "com.game", 2, false, false);

  model.removePlan(plan("not-selected.kmp"));
  EXPECT_EQ(model.selectedPlanFileName, "first.kmp");
  // Removing the selected plan applies the next one, yet the status has to report the deletion,
  // not the application. The fallback is not recorded in the store either.
  model.removePlan(first);
  EXPECT_EQ(model.matchingPlans, std::vector{second});
  EXPECT_EQ(model.selectedPlanIdentifier, "custom|second.kmp");
  ASSERT_EQ(model.appliedKeyMappings.size(), 1u);
  EXPECT_EQ(model.appliedKeyMappings[0].windowsKey, 69);
  EXPECT_EQ(model.keyMappingStatusText, "已删除自定义方案");
  EXPECT_TRUE(store.selections.empty());

  // With no plan left to fall back on, the selection and the working list are cleared, but the key
  // already in force stays.
  model.removePlan(second);
  EXPECT_TRUE(model.matchingPlans.empty());
  EXPECT_EQ(model.selectedPlanFileName, std::nullopt);
  EXPECT_TRUE(model.keyMappings.empty());
  EXPECT_EQ(model.appliedKeyMappings.size(), 1u);
  EXPECT_EQ(model.keyMappingStatusText, "已删除自定义方案");
}

TEST(KeyMappingItemDisplayTest, ShowsTheKeysOfTapsAndPads) {
  auto tap = tapItem(kKeyA, 65, "A", 17);
  EXPECT_EQ(tapKeyDisplayText(tap), "A+Ctrl");
  tap.keyDisplayName.clear();
  tap.secondWindowsKey.reset();
  EXPECT_EQ(keyDisplayText(tap), "未设置");

  // A direction without a binding shows its default letter. With the titles in the order up, left,
  // down, right, "Ctrl+W", "A", "S" and "D" join to "Ctrl+WASD".
  auto pad = movePad();
  pad.directionBindings.erase(KeyMappingDirection::left);
  pad.directionBindings[KeyMappingDirection::up].displayName = "Ctrl+W";
  EXPECT_EQ(keyDisplayText(pad), "Ctrl+WASD");
  EXPECT_EQ(directionKeyTitles(pad).at(KeyMappingDirection::left), "A");
}

}  // namespace
}  // namespace kz::testing
