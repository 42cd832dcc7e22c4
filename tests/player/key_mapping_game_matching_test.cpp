/*
 * Tests how the game in front of a device leads to a key mapping plan. The device answers a
 * foreground query, its package name goes to a plan store as a request, and the store's answer
 * sets the applied mappings, the status text and the panel's list. Most tests use a store that
 * holds its requests, so they can look at the state between asking and answering. Some run in a
 * complete window, others on the matching part alone, and the last one uses the real store with
 * the shipped sample package.
 */
#include "support/play_test_support.h"
#include "support/player_window_fixture.h"
#include "player_part_fixture.h"

#include "keymapping/key_mapping_config_manager.h"
#include "player/key_mapping_game_matching.h"
#include "platform/http.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using Plans = std::vector<ImportedKeyMappingPlan>;

// Keeps each plan request until the test answers it.
class HeldPlanStore final : public KeyMappingPlanStore {
 public:
  // Keeps the name and the completion side by side. Both stay in order of arrival, but answering
  // removes just the completion, so the list of names goes on growing as a record.
  void loadKeyMappingPlans(std::string packageName, PlansCompletion completion) override {
    requested.push_back(packageName);
    waiting.push_back(std::move(completion));
  }
  // Records package and file as one text, for example "com.game.one|a.kmp", so one comparison
  // covers both.
  void selectPlan(std::string packageName, ImportedKeyMappingPlan plan) override {
    selected.push_back(packageName + "|" + plan.fileName);
  }
  // Present to satisfy the interface. Their completions are dropped, so an operation begun through
  // them gets no answer.
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion) override {}
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion) override {}
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DeletionCompletion) override {}

  // Serves the oldest request first. The completion is taken out of the list before it runs,
  // because it may ask for plans again and so change the list under it.
  void answer(platform::Result<Plans> result) {
    ASSERT_FALSE(waiting.empty());
    auto completion = std::move(waiting.front());
    waiting.erase(waiting.begin());
    completion.run(std::move(result));
  }

  std::vector<std::string> requested;
  std::vector<std::string> selected;
  std::vector<PlansCompletion> waiting;
};

// Builds a plan with a single mapping in the middle of the screen, which is why the status texts
// below speak of 1 key. The source decides whether the plan counts as the game's own or the
// user's.
ImportedKeyMappingPlan planNamed(std::string fileName, KeyMappingPlanSource source = KeyMappingPlanSource::packageConfigs) {
  ImportedKeyMappingPlan plan;
  plan.fileName = std::move(fileName);
  plan.source = source;
  ImportedKeyMapping tap;
  tap.windowsKey = 81;
  tap.macKeyCode = 12;
  tap.displayName = "Q";
  tap.normalizedPoint = {0.5, 0.5};
  plan.mappings = {tap};
  return plan;
}

// What the device's foreground query prints for the app in front.
testing::ScriptedAnswer foregroundAnswer(const std::string& component) {
  // The package is the part before the slash: "com.game.one/.Main" has to lead to a request for
  // "com.game.one".
  testing::ScriptedAnswer answer;
  answer.text = "  mCurrentFocus=Window{42 u0 " + component + "}\n";
  return answer;
}

class GameMatchingTest : public testing::PlayerWindowFixture {
 protected:
  GameMatchingTest() {
    // The store has to be chosen before a window is opened, which the tests do later.
    planStore = &store;
    testing::addReadyDevice(h, "7");
  }

  // Opens a window and takes it as far as the request for plans. The status is checked before the
  // loop runs again, as it must appear at once and not wait for the device. With the held store
  // the request is then waiting for the test's answer.
  std::shared_ptr<AspectRatioWindowController> openMatching(const std::string& component) {
    h.framework.script("sendAdbCommandWithResult", testing::AnswerMode::immediately, foregroundAnswer(component));
    auto window = open(7);
    h.loop.runUntilIdle();
    window->partsForTesting().gameMatching.startKeyMappingGameMatching();
    EXPECT_EQ(window->partsForTesting().keyMappingViewModel.keyMappingStatusText, "正在匹配当前游戏...");
    h.loop.runUntilIdle();
    return window;
  }

  HeldPlanStore store;
};

// The matching part alone, over the window's device and a view model of its own.
class GameMatchingPartTest : public testing::PlayerPartFixture {
 protected:
  // Both refresh hooks do nothing, as there is no panel here; results are read from the view model
  // passed in.
  KeyMappingGameMatching matchingOver(KeyMappingViewModel& viewModel) {
    return KeyMappingGameMatching(
        {.shownDevice = shownDevice,
         .viewModel = viewModel,
         .planStore = store,
         .device = device,
         .lifetime = lifetime(),
         .hooks = {.refreshKeyMappingPanel = [] {}, .refreshKeyMappingPresetPopup = [](const auto&) {}}});
  }

  // The order matters: the model is built on the store, and the matching on both.
  HeldPlanStore store;
  KeyMappingViewModel model{h.loop, store};
  KeyMappingGameMatching matching = matchingOver(model);
};

TEST_F(GameMatchingTest, TheGameInFrontLoadsItsPlansAndTheFirstIsAppliedAndRemembered) {
  auto window = openMatching("com.game.one/.Main");
  ASSERT_THAT(store.requested, ElementsAre("com.game.one"));
  store.answer(Plans{planNamed("a.kmp"), planNamed("b.kmp", KeyMappingPlanSource::custom)});
  const auto& model = window->partsForTesting().keyMappingViewModel;
  EXPECT_EQ(model.keyMappingStatusText, "已应用 a.kmp，共 1 个按键，可选 2 个方案");
  EXPECT_EQ(model.appliedKeyMappings.size(), 1u);
  EXPECT_EQ(model.matchingPlans.size(), 2u);
  // The identifier joins source and file name, so a custom plan with the same file name would
  // remain distinct.
  EXPECT_EQ(model.selectedPlanIdentifier, "packageConfigs|a.kmp");
  EXPECT_THAT(store.selected, ElementsAre("com.game.one|a.kmp"));

  // The same game again with its plan in force: nothing is loaded over it.
  window->partsForTesting().keyMappingViewModel.keyMappings.clear();
  // With the mappings emptied, the plan no longer counts as in force, and the second request goes
  // out.
  window->partsForTesting().gameMatching.applyMatchedPackage("com.game.one", std::nullopt);
  EXPECT_EQ(store.requested.size(), 2u) << "with no mappings being edited the plans are loaded again";
  store.answer(Plans{planNamed("a.kmp")});
  // The answer has filled the mappings again, so this call finds the game's plan in force: the
  // count stays at 2 and just the status changes.
  window->partsForTesting().gameMatching.applyMatchedPackage("com.game.one", std::nullopt);
  EXPECT_EQ(store.requested.size(), 2u);
  EXPECT_EQ(model.keyMappingStatusText, "已应用当前游戏方案：com.game.one");
}

// The panel opens before the device has named its game: the plans that arrive afterwards fill its list at once,
// and the 按键 button shows the panel open until it closes.
TEST_F(GameMatchingTest, PlansArrivingWhileThePanelIsOpenFillItsList) {
  h.framework.script("sendAdbCommandWithResult", testing::AnswerMode::immediately,
                     foregroundAnswer("com.game.one/.Main"));
  auto window = open(7);
  h.loop.runUntilIdle();
  auto button = window->partsForTesting().buttons.controlButton(ControlButtonID::keyboardMapping);
  ASSERT_TRUE(button);
  button->performClick();
  h.loop.runUntilIdle();
  ASSERT_TRUE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(button->state(), platform::ui::ControlState::on);
  const auto& panel = window->partsForTesting().panelHost.keyMappingPanelController();
  auto popup = panel->keyMappingPresetPopup();
  ASSERT_TRUE(popup);
  // Until plans arrive the list holds one placeholder and cannot be used.
  EXPECT_THAT(popup->itemTitles(), ElementsAre("预设方案"));
  EXPECT_FALSE(popup->isEnabled());

  ASSERT_THAT(store.requested, ElementsAre("com.game.one"));
  // The second name shows how titles are made: the package prefix and the extension go, and a
  // custom plan gets a mark, so "com.game.one_Sniper.kmp" becomes "Sniper（自定义）".
  store.answer(Plans{planNamed("a.kmp"), planNamed("com.game.one_Sniper.kmp", KeyMappingPlanSource::custom)});
  EXPECT_THAT(popup->itemTitles(), ElementsAre("a", "Sniper（自定义）"));
  EXPECT_TRUE(popup->isEnabled());
  EXPECT_EQ(popup->indexOfSelectedItem(), 0);
  EXPECT_FALSE(panel->keyMappingRenamePlanButton()->isEnabled()) << "the game's own plan cannot be renamed";
  popup->selectItemAt(1);
  // Works the buttons out again for the custom plan now selected, which the user may rename and
  // delete.
  panel->updateKeyMappingPlanButtons();
  EXPECT_TRUE(panel->keyMappingRenamePlanButton()->isEnabled());
  EXPECT_TRUE(panel->keyMappingDeletePlanButton()->isEnabled());

  // Another game without plans puts the placeholder back and disables the list.
  window->partsForTesting().keyMappingViewModel.keyMappings.clear();
  window->partsForTesting().gameMatching.applyMatchedPackage("com.game.two", std::nullopt);
  store.answer(Plans{});
  EXPECT_THAT(popup->itemTitles(), ElementsAre("预设方案"));
  EXPECT_FALSE(popup->isEnabled());
  EXPECT_FALSE(panel->keyMappingDeletePlanButton()->isEnabled());

  button->performClick();
  EXPECT_FALSE(window->partsForTesting().panelHost.isKeyMappingPanelVisible());
  EXPECT_EQ(button->state(), platform::ui::ControlState::off);
}

TEST_F(GameMatchingPartTest, MappingsBeingEditedStartNoMatching) {
  testing::addReadyDevice(h, "7");
  // One mapping in the editor is enough to hold matching back, so that the user's work is not
  // replaced.
  model.keyMappings.push_back(KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5}));
  model.keyMappingStatusText = "as it was";
  h.framework.clearCalls();
  matching.startKeyMappingGameMatching();
  h.loop.runUntilIdle();
  EXPECT_EQ(model.keyMappingStatusText, "as it was");
  EXPECT_EQ(h.framework.countCalls("sendAdbCommandWithResult"), 0u);
}

TEST_F(GameMatchingPartTest, StatusTextsOfEveryOutcome) {
  // Package and error are what the device query yields, plans is what the store answers. The
  // expected request shows which package the store was asked for in between.
  struct Case {
    const char* name;
    std::optional<std::string> package;
    std::optional<platform::Error> error;
    platform::Result<Plans> plans;
    std::string expectedRequest;
    std::string status;
  };
  const platform::Error offline("KZ", 3, "设备离线");
  // A missing and an empty package lead to the same request for the user's own plans. An error
  // alongside them alters the text shown while waiting, and the final status replaces that text.
  const std::vector<Case> cases = {
      {"no package, no plans of the user", std::nullopt, std::nullopt, Plans{}, "com.kzcloud.custom",
       "暂无自定义方案，可新建并保存"},
      {"empty package with an error", "", offline, Plans{planNamed("mine.kmp", KeyMappingPlanSource::custom)},
       "com.kzcloud.custom", "已应用 mine.kmp，共 1 个按键，可选 1 个方案"},
      {"no plan for the game", "com.game.two", std::nullopt, Plans{}, "com.game.two", "未找到匹配方案：com.game.two"},
      {"the store fails", "com.game.two", std::nullopt, platform::Error("KeyMappingConfigManager", 2, "解包失败"),
       "com.game.two", "按键方案加载失败：解包失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.requested.clear();
    // Each outcome on a window of its own: nothing applied before it.
    KeyMappingViewModel caseModel{h.loop, store};
    auto caseMatching = matchingOver(caseModel);
    caseMatching.applyMatchedPackage(c.package, c.error);
    if (!c.package || c.package->empty()) {
      // Checked before the store answers, while the text still explains the missing package. The
      // error's own message follows after a colon if there is one.
      EXPECT_EQ(caseModel.keyMappingStatusText, c.error ? "未获取到当前游戏包名，可使用自定义方案：设备离线"
                                                        : "未获取到当前游戏包名，可使用自定义方案");
    }
    ASSERT_THAT(store.requested, ElementsAre(c.expectedRequest));
    store.answer(c.plans);
    EXPECT_EQ(caseModel.keyMappingStatusText, c.status);
  }
}

TEST_F(GameMatchingPartTest, AnswersForAClosedWindowAreDropped) {
  // The device is not playing, so its foreground query fails at once.
  matching.startKeyMappingGameMatching();
  h.loop.runUntilIdle();
  ASSERT_THAT(store.requested, ElementsAre("com.kzcloud.custom"));
  // The request is already out when the window goes. The late answer must neither apply a plan nor
  // record a choice.
  windowAlive.reset();
  store.answer(Plans{planNamed("a.kmp")});
  EXPECT_TRUE(store.selected.empty());
}

// The simulated framework starts every device with the sample shooter game in front; the shipped sample package
// has plans for it.
TEST_F(GameMatchingTest, TheSampleGameInFrontGetsTheSamplePlanFromTheShippedPackage) {
  testing::TempHome home;
  platform::HttpClient http{h.loop};
  KeyMappingConfigManager::Configuration configuration{
      home.folders().applicationSupport(),
      std::filesystem::path(KZ_SOURCE_RESOURCES_DIR) / "keymapping" / "package_configs_1005.rcc", ""};
  KeyMappingConfigManager sampleStore(h.loop, http, configuration, [](const std::string&) {});
  // Replaces the held store set by the fixture. It has to happen before openMatching, which opens
  // the window, and the store is declared first so that it outlives that window.
  planStore = &sampleStore;
  auto window = openMatching("com.kzsample.shooter/com.kzsample.shooter.MainActivity");
  const auto& model = window->partsForTesting().keyMappingViewModel;
  // The real store answers in its own time, so the loop runs until the waiting text is gone.
  h.loop.runUntil([&] { return model.keyMappingStatusText != "正在匹配当前游戏..."; });
  // The number of keys is left open, so the sample plan can gain or lose some without breaking
  // this test.
  EXPECT_THAT(model.keyMappingStatusText, ::testing::StartsWith("已应用 kzsample_shooter.kmp，共 "));
  EXPECT_EQ(model.autoLoadedPackageName, "com.kzsample.shooter");
  EXPECT_FALSE(model.appliedKeyMappings.empty());
  EXPECT_TRUE(model.appliedMouseConfiguration.drag.has_value());
}

}  // namespace
}  // namespace kz
