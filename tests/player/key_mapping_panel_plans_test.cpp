/*
 * Drives the plan list through its buttons, its popup and scripted alerts, and checks that the
 * files on disk, the model's working and applied mappings and the status line agree. Where a test
 * needs plans, it puts them in the model before the panel opens, because the popup is filled from
 * there. An action whose result comes from the store runs through runAndSettle, which turns the
 * loop until the status changes. A refusal made before the store is reached is checked directly.
 */
#include "key_mapping_panel_fixture.h"

#include "support/captured_log.h"

#include <gmock/gmock.h>

namespace kz {
namespace {

using ::testing::ElementsAre;

// Saves twice from the same window. The first save writes and applies a blank plan with one tap
// and leaves its marker on the video; the second, with the display box off, must leave no marker.
TEST_F(KeyMappingPanelTest, SavingABlankPlanWritesItSelectsItClosesThePanelAndShowsAppliedMarkersAsAsked) {
  model().autoLoadedPackageName = kGame;
  openPanel();
  const double openWidth = w().frame().size.width;
  button("+ 新建方案").performClick();
  EXPECT_EQ(model().keyMappingStatusText, "已新建空白方案，请添加按键后保存");
  button("普通点击").performClick();
  // 81 is the Windows code of Q. Setting it on the model spares the test a key capture, which has
  // its own test.
  model().keyMappings[0].windowsKey = 81;
  model().keyMappings[0].keyDisplayName = "Q";
  runAndSettle([&] { button("保存").performClick(); });

  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_自定义方案.kmp"));
  EXPECT_EQ(model().keyMappingStatusText, "已保存自定义方案：自定义方案");
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  // openWidth was taken with the panel open, so closing takes off the 280 points the panel had
  // added.
  EXPECT_EQ(w().frame().size.width, openWidth - 280);
  EXPECT_EQ(model().appliedKeyMappings, model().keyMappings);
  // With the box on (its default) the applied markers show, and clicks pass through them to the video.
  layOut();
  const auto& overlay = panel().keyMappingOverlayContainer();
  EXPECT_FALSE(overlay->isHidden());
  ASSERT_EQ(panel().markers().size(), 1u);
  const ui::Point onMarker = centreOf(*panel().markers()[0]);
  ui::View* hit = w().contentView()->hitTest(onMarker);
  // The hit may be nothing or any view of the video; it only must not be the overlay or a view
  // inside it.
  EXPECT_FALSE(hit != nullptr && hit->isDescendantOf(*overlay));

  openPanel();
  EXPECT_EQ(panel().keyMappingPresetPopup()->titleOfSelectedItem(), "自定义方案（自定义）");
  EXPECT_TRUE(panel().keyMappingRenamePlanButton()->isEnabled());
  panel().keyMappingDisplayCheckbox()->performClick();  // off
  // Nothing in the mappings changed, yet the save still closes the panel; only the box decides
  // whether the overlay stays.
  runAndSettle([&] { button("保存").performClick(); });
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_TRUE(overlay->isHidden());
  EXPECT_TRUE(panel().markers().empty());
}

// Both custom plans exist as files, so that Rush is a real name clash for the store. The third is
// a package plan and lives in the model alone.
TEST_F(KeyMappingPanelTest, RenameAsksForTheNameAndReportsWhatTheStoreRefuses) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  writeCustomPlan("com.demo.game_Rush.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp"), customPlan("com.demo.game_Rush.kmp"),
                           packagePlan("abc.kmp", {})};
  openPanel();
  auto& popup = *panel().keyMappingPresetPopup();
  EXPECT_THAT(popup.itemTitles(), ElementsAre("Sniper（自定义）", "Rush（自定义）", "abc"));
  auto& alerts = host.scriptedAlerts();

  struct Case {
    ui::AlertResponse answer;
    std::string status;
  };
  // The cases run in order on the same selected plan: the blank name and the name in use leave
  // Sniper as it was, so the last one can still rename it.
  const Case cases[] = {
      {{ui::kAlertFirstButtonReturn, " "}, "重命名方案失败：方案名称不能为空"},
      {{ui::kAlertFirstButtonReturn, "Rush"}, "重命名方案失败：已存在同名方案"},
      {{ui::kAlertFirstButtonReturn, "Camper"}, "已重命名方案"},
  };
  testing::CapturedLog log;
  for (const auto& [answer, status] : cases) {
    // The answer has to be waiting before the rename starts, as the question comes up within it.
    alerts.script(answer);
    runAndSettle([&] { panel().renameKeyMappingPlanClick(); });
    EXPECT_EQ(model().keyMappingStatusText, status) << answer.text;
  }
  EXPECT_TRUE(log.hasLineEndingWith("重命名方案失败：已存在同名方案")) << "the log says why, too";
  ASSERT_GE(alerts.shown().size(), 1u);
  const ui::Alert& asked = alerts.shown().front();
  EXPECT_EQ(asked.messageText, "重命名方案");
  EXPECT_EQ(asked.informativeText, "请输入新的方案名称");
  EXPECT_THAT(asked.buttons, ElementsAre("确定", "取消"));
  // The field starts with the plan's short name: com.demo.game_Sniper.kmp loses its package prefix
  // and its extension.
  EXPECT_EQ(asked.textField->text, "Sniper");
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));
  // The renamed plan takes the place of the old entry and stays selected, so the list does not
  // jump under the user.
  EXPECT_THAT(popup.itemTitles(), ElementsAre("Camper（自定义）", "Rush（自定义）", "abc"));
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);

  // Cancelling changes nothing.
  alerts.script({ui::kAlertSecondButtonReturn, "Other"});
  // A cancelled rename is not expected to write a status, which runAndSettle would wait for, so
  // the loop is only drained.
  panel().renameKeyMappingPlanClick();
  h.loop.runUntilIdle();
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));

  // A plan of the game-configuration package cannot be renamed or deleted: no question is even asked.
  popup.chooseItemAt(2);
  EXPECT_FALSE(panel().keyMappingRenamePlanButton()->isEnabled());
  EXPECT_FALSE(panel().keyMappingDeletePlanButton()->isEnabled());
  const auto asked_before = alerts.shown().size();
  // Both methods are called past their disabled buttons, to show that they refuse by themselves
  // and do not rely on the button state.
  panel().renameKeyMappingPlanClick();
  panel().deleteKeyMappingPlanClick();
  EXPECT_EQ(alerts.shown().size(), asked_before);
  // Item 1 is Rush, a custom plan. With it selected, the missing package name is the only thing
  // left to stop the rename below.
  popup.chooseItemAt(1);
  EXPECT_TRUE(panel().keyMappingDeletePlanButton()->isEnabled());

  // Without a package name nothing is asked either.
  model().autoLoadedPackageName.reset();
  panel().renameKeyMappingPlanClick();
  EXPECT_EQ(model().keyMappingStatusText, "未获取到当前游戏包名，无法重命名方案");
  EXPECT_EQ(alerts.shown().size(), asked_before);
}

// Asks twice about the same plan. The second button, 取消, must leave the file on disk; the first,
// 删除, removes it and leaves the package plan as the only entry.
TEST_F(KeyMappingPanelTest, DeleteConfirmsByNameRemovesThePlanAndAppliesTheNext) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp"),
                           packagePlan("abc.kmp", {importedTap(69, 14, "E", {0.7, 0.2})})};
  openPanel();
  auto& alerts = host.scriptedAlerts();
  alerts.script({ui::kAlertSecondButtonReturn, ""});
  panel().deleteKeyMappingPlanClick();
  h.loop.runUntilIdle();
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Sniper.kmp"));
  ASSERT_EQ(alerts.shown().size(), 1u);
  EXPECT_EQ(alerts.shown()[0].informativeText, "确定删除“Sniper”吗？");
  EXPECT_THAT(alerts.shown()[0].buttons, ElementsAre("删除", "取消"));
  EXPECT_TRUE(alerts.shown()[0].firstButtonIsDestructive) << "Return must not delete";

  alerts.script({ui::kAlertFirstButtonReturn, ""});
  runAndSettle([&] { panel().deleteKeyMappingPlanClick(); });
  EXPECT_EQ(model().keyMappingStatusText, "已删除自定义方案");
  EXPECT_FALSE(fs::exists(customFolder() / "com.demo.game_Sniper.kmp"));
  EXPECT_THAT(panel().keyMappingPresetPopup()->itemTitles(), ElementsAre("abc"));
  // The plan now selected comes from the package, so deleting has to be switched off without the
  // user choosing anything.
  EXPECT_FALSE(panel().keyMappingDeletePlanButton()->isEnabled());
}

// Another window renamed the plan while this one's question was open: 删除 deletes nothing, the stale entry leaves the
// list, and the status says the plan was no longer there instead of reporting a delete.
TEST_F(KeyMappingPanelTest, DeletingAPlanAnotherWindowRenamedSaysItWasNoLongerThere) {
  writeCustomPlan("com.demo.game_Sniper.kmp");
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_Sniper.kmp")};
  openPanel();
  // The file moves behind the model's back, so the list still holds Sniper when the delete is
  // confirmed.
  fs::rename(customFolder() / "com.demo.game_Sniper.kmp", customFolder() / "com.demo.game_Camper.kmp");
  host.scriptedAlerts().script({ui::kAlertFirstButtonReturn, ""});
  runAndSettle([&] { panel().deleteKeyMappingPlanClick(); });
  EXPECT_EQ(model().keyMappingStatusText, "“Sniper”已不存在，可能已在其他窗口中重命名或删除");
  EXPECT_TRUE(fs::exists(customFolder() / "com.demo.game_Camper.kmp"));
  EXPECT_TRUE(model().matchingPlans.empty());
}

TEST_F(KeyMappingPanelTest, ChoosingAnotherPlanRebuildsTheMarkersFromItsMappings) {
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {packagePlan("one.kmp", {importedTap(81, 12, "Q", {0.2, 0.2})}),
                           packagePlan("two.kmp", {importedTap(69, 14, "E", {0.8, 0.5}),
                                                   importedTap(82, 15, "R", {0.5, 0.9})})};
  // Applying the first plan gives the model the one mapping that the marker Q is built from.
  model().applyPlan(model().matchingPlans[0], kGame, 2, false, false);
  openPanel();
  ASSERT_EQ(panel().markers().size(), 1u);
  const auto before = panel().markers()[0];
  EXPECT_EQ(before->displayTitle(), "Q");

  panel().keyMappingPresetPopup()->chooseItemAt(1);
  layOut();
  const auto after = panel().markers();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->displayTitle(), "E");
  EXPECT_EQ(after[1]->displayTitle(), "R");
  // The old marker is still held here, which lets the test see that it was taken out of the
  // overlay and not just covered by the new ones.
  EXPECT_EQ(before->superview(), nullptr);
  const ui::Size video = panel().keyMappingOverlayContainer()->bounds().size;
  EXPECT_NEAR(after[0]->frame().midX(), 0.8 * video.width, 1e-6);

  // "还原" after moving a marker puts it back on the plan's point.
  model().keyMappings[0].normalizedPoint = {0.1, 0.1};
  button("还原").performClick();
  // The point comes from two, the plan now chosen, and not from one, which was applied first.
  EXPECT_EQ(model().keyMappings[0].normalizedPoint, (NormalizedPoint{0.8, 0.5}));
  EXPECT_EQ(model().keyMappingStatusText, "已还原到原方案：two");
}

// The list shows each plan's whole name, with the mark of the user's plans: names made for one game share a long
// start, and cut at the end they would read the same.
TEST_F(KeyMappingPanelTest, PlanNamesStayWholeInThePlanList) {
  model().autoLoadedPackageName = kGame;
  model().matchingPlans = {customPlan("com.demo.game_kzsample_shooter_精英模式_高灵敏度.kmp"),
                           packagePlan("kzsample_shooter.kmp", {}), packagePlan("kzsample_shooter_classic.kmp", {})};
  openPanel();
  EXPECT_EQ(panel().keyMappingPresetPopup()->itemTitles(),
            (std::vector<std::string>{"kzsample_shooter_精英模式_高灵敏度（自定义）", "kzsample_shooter",
                                      "kzsample_shooter_classic"}));
}

// Fills the plan to its bound through the model, then tries both tiles: one more tap leaves the
// count at 200, while the disc still brings it to 201.
TEST_F(KeyMappingPanelTest, TapsStopAtTheBoundOfMappingsPerPlan) {
  openPanel();
  for (std::size_t index = 0; index < kMaxKeyMappingsPerPlan; ++index) {
    model().addKeyMapping(KeyMappingType::tap);
  }
  button("普通点击").performClick();
  EXPECT_EQ(model().keyMappings.size(), kMaxKeyMappingsPerPlan);
  EXPECT_EQ(model().keyMappingStatusText, "按键数量已达上限（200 个）");
  button("键盘行走").performClick();
  EXPECT_EQ(model().keyMappings.size(), kMaxKeyMappingsPerPlan + 1) << "the one disc is always possible";
}

// A user's plan loses the package name, the underscore and the extension. When that leaves
// nothing, as with com.demo.game.kmp, or only blanks, the default name stands in. A package plan
// loses just its extension, even if it starts with the game's package name.
TEST_F(KeyMappingPanelTest, PlanNamesDropTheGamePrefixOfTheUsersPlans) {
  model().autoLoadedPackageName = kGame;
  const std::pair<ImportedKeyMappingPlan, std::string> cases[] = {
      {customPlan("com.demo.game_Sniper.kmp"), "Sniper"},
      {customPlan("com.demo.game.kmp"), "自定义方案"},
      {customPlan(" .kmp"), "自定义方案"},
      {packagePlan("com.demo.game_abc.kmp", {}), "com.demo.game_abc"},
  };
  for (const auto& [plan, name] : cases) {
    EXPECT_EQ(panel().keyMappingPlanDisplayName(plan), name) << plan.fileName;
  }
  EXPECT_EQ(panel().keyMappingSavePackageName(), kGame);
  // White space alone counts as no package name, so saving falls back to a fixed one.
  model().autoLoadedPackageName = " \n";
  EXPECT_EQ(panel().keyMappingSavePackageName(), "com.kzcloud.custom");
}

TEST_F(KeyMappingPanelTest, WithoutAPackageNameANewPlanOnlyChangesTheStatus) {
  openPanel();
  button("普通点击").performClick();
  // A copy taken before the refused click, to prove that the user's unsaved tap survives it.
  const auto mappings = model().keyMappings;
  button("+ 新建方案").performClick();
  EXPECT_EQ(model().keyMappingStatusText, "未获取到当前游戏包名，无法新建方案");
  EXPECT_EQ(model().keyMappings, mappings);
  ASSERT_TRUE(panel().keyMappingListStackView());
  // The label is taken by its place in the list, so a row added or removed above it changes this
  // index.
  const auto& status = panel().keyMappingListStackView()->arrangedSubviews()[5];
  EXPECT_EQ(status->identifier(), "KeyMappingStatusLabel");
  EXPECT_FALSE(status->isHidden());

  // "还原" with no plan empties the working copy only: the applied keys stay in force.
  model().appliedKeyMappings = mappings;
  button("还原").performClick();
  EXPECT_TRUE(model().keyMappings.empty());
  EXPECT_EQ(model().appliedKeyMappings, mappings);
  EXPECT_TRUE(status->isHidden());
  EXPECT_FALSE(panel().keyMappingEmptyLabel()->isHidden());
}

}  // namespace
}  // namespace kz
