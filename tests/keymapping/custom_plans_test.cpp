/*
 * Drives the store's calls for a user's own plans and checks both the answer and the files left in
 * the custom and selected folders. The fixture's helpers turn callback-style store calls into
 * blocking ones by running the loop until the answer arrives. Selecting a plan takes no callback,
 * so the tests follow it with an awaited call, relying on the store working through its requests
 * in order. The naming rules come first and need no store.
 */
#include "key_mapping_store_fixture.h"

#include "keymapping/plan_export.h"

namespace kz::testing {
namespace {

TEST(CustomPlanNamesTest, FileNamesFollowTheNamingRules) {
  // A missing, blank or extension-only name falls back to the default name. The package prefix and
  // .kmp are added just when they are absent. What follows the last dot may be dropped as an
  // extension: "level 1.5" becomes "level 1" before .kmp is added, while ".hidden" stays whole.
  // Trimming covers the wide space U+3000, but a space inside the name stays.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "com.game_自定义方案.kmp"},
      {"com.game_自定义方案.kmp", "com.game_自定义方案.kmp"},
      {"777.kmp", "com.game_777.kmp"},
      {"a/b", "com.game_a_b.kmp"},
      {"level 1.5", "com.game_level 1.kmp"},
      {"  \u3000 ", "com.game_自定义方案.kmp"},
      {" .kmp", "com.game_自定义方案.kmp"},
      {".hidden", "com.game_.hidden.kmp"},
      {"\u3000我的 方案\n", "com.game_我的 方案.kmp"},
      {"x/../y", "com.game_x_.._y.kmp"},
      {"..", "com.game_..kmp"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name.value_or("<none>"));
    EXPECT_EQ(KeyMappingConfigManager::customPlanFileName("com.game", name), expected);
  }
  EXPECT_EQ(keyMappingSafeFileName("a:b/c\\d"), "a_b_c_d");
  // The replacement is one underscore per character, not per byte: U+2028 takes three bytes in
  // UTF-8 and yields one underscore. With the \r before it, that makes the two between b and c.
  EXPECT_EQ(keyMappingSafeFileName("a\nb\r\u2028c\x01\x7f"), "a_b__c__");
  // The byte 0xFF can't occur in valid UTF-8, so malformed input is replaced too instead of
  // reaching the file system.
  EXPECT_EQ(keyMappingSafeFileName("ok\xff"), "ok_");
  // Cleaning works piece by piece, so a name joined from cleaned parts equals the cleaned whole.
  EXPECT_EQ(keyMappingSafeFileName("a:b") + keyMappingSafeFileName("/c"), keyMappingSafeFileName("a:b/c"));
}

class CustomPlansTest : public KeyMappingStoreTest {
 protected:
  // The callback writes into a local by reference, so this frame must outlive it; running the loop
  // until the answer is set ensures that. The optional lets T be a type without a default
  // constructor.
  template <typename T>
  T await(std::function<void(platform::OnceCallback<void(T)>)> start) {
    std::optional<T> answer;
    start([&](T result) { answer.emplace(std::move(result)); });
    loop.runUntil([&] { return answer.has_value(); });
    return std::move(*answer);
  }
  platform::Result<ImportedKeyMappingPlan> save(std::optional<std::string> name, std::string bytes) {
    return await<platform::Result<ImportedKeyMappingPlan>>([&](auto done) {
      // Moving out of the captured parameters works because await calls this lambda exactly once.
      store->saveCustomPlan("com.game", std::move(name), std::move(bytes), std::move(done));
    });
  }
  platform::Result<ImportedKeyMappingPlan> rename(ImportedKeyMappingPlan plan, std::string newName) {
    return await<platform::Result<ImportedKeyMappingPlan>>([&](auto done) {
      store->renameCustomPlan(std::move(plan), std::move(newName), "com.game", std::move(done));
    });
  }
  platform::Result<PlanDeletion> remove(ImportedKeyMappingPlan plan) {
    return await<platform::Result<PlanDeletion>>(
        [&](auto done) { store->deleteCustomPlan("com.game", std::move(plan), std::move(done)); });
  }
  // Reads the selection from disk instead of asking the store, so call it after an awaited
  // request, when the write has been done. A file that can't be decoded gives a marker that no
  // expected file name equals.
  std::string chosen() {
    auto selection = decodeSMPFile(readFile(selected() / "com.game.smp"));
    return selection.ok() ? selection->resolutionRelatives.keyboardId : "<unreadable>";
  }
  // Carries no mappings. The store has to find the plan by file name and source, and any mappings
  // in a rename's answer come from the file.
  static ImportedKeyMappingPlan plan(std::string fileName, KeyMappingPlanSource source) {
    return ImportedKeyMappingPlan{std::move(fileName), "com.game", {}, {}, source};
  }

  std::string planBytes() {
    auto item = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
    item.windowsKey = 32;
    return *exportWindowsPlanJSON({item}, {});
  }
};

TEST_F(CustomPlansTest, PlansAndChoicesArePrivateEvenInFoldersAnOlderVersionMadeOpen) {
  // The mask keeps the permission bits, and the cast to int lets them be compared with octal
  // literals.
  auto modeOf = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); };
  for (const auto& folder : {custom(), selected()}) {
    fs::create_directories(folder);
    // The folders exist with mode 0755 before the save, so creating them privately is not enough:
    // the save must also tighten them to 0700.
    fs::permissions(folder, fs::perms(0755));
  }
  ASSERT_TRUE(save("mine", planBytes()).ok());
  EXPECT_EQ(modeOf(custom() / "com.game_mine.kmp"), 0600);
  EXPECT_EQ(modeOf(selected() / "com.game.smp"), 0600);
  EXPECT_EQ(modeOf(custom()), 0700);
  EXPECT_EQ(modeOf(selected()), 0700);
}

TEST_F(CustomPlansTest, SaveWritesChoosesAndReadsBack) {
  auto saved = save(std::nullopt, planBytes());
  ASSERT_TRUE(saved.ok()) << saved.error().description();
  EXPECT_EQ(saved->fileName, "com.game_自定义方案.kmp");
  EXPECT_EQ(saved->source, KeyMappingPlanSource::custom);
  EXPECT_EQ(saved->packagePattern, "com.game");
  ASSERT_EQ(saved->mappings.size(), 1u);
  EXPECT_EQ(saved->mappings[0].displayName, "␣");
  EXPECT_EQ(readFile(selected() / "com.game.smp"), encodeSMPFile(SMPFile::selecting("com.game_自定义方案.kmp")));

  // A complete file name is taken as it is, so this overwrites the plan saved above. An empty
  // object is a valid plan without mappings.
  auto again = save("com.game_自定义方案.kmp", "{}");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->mappings.empty());
  EXPECT_EQ(readFile(custom() / "com.game_自定义方案.kmp"), "{}");

  // The save writes the file and records the choice before it decodes the bytes, so broken JSON
  // shows up as an error in the last step.
  auto unreadable = save("bad", "{");
  EXPECT_FALSE(unreadable.ok());
  EXPECT_TRUE(fs::exists(custom() / "com.game_bad.kmp"));  // the earlier steps stay
  EXPECT_EQ(chosen(), "com.game_bad.kmp");
}

TEST_F(CustomPlansTest, SelectingAPlanRewritesTheWholeSelection) {
  // The field already there shows that selecting replaces the file: a merge would keep noticeTimes
  // and fail the byte comparison at the end.
  writeFile(selected() / "com.game.smp", R"({"noticeTimes": 9})");
  store->selectPlan("com.game", plan("777.kmp", KeyMappingPlanSource::packageConfigs));
  ASSERT_TRUE(save("x", "{}").ok());  // runs after the selection on the same queue
  store->selectPlan("com.game", plan("777.kmp", KeyMappingPlanSource::packageConfigs));
  EXPECT_TRUE(loadPlans("com.kzcloud.custom").ok());  // waits for the queue
  EXPECT_EQ(readFile(selected() / "com.game.smp"), encodeSMPFile(SMPFile::selecting("777.kmp")));
}

TEST_F(CustomPlansTest, AFailedSelectionOnlyPrintsALine) {
  // A regular file at the folder's path makes it impossible to write a selection inside it.
  writeFile(selected(), "a file where the folder belongs");
  store->selectPlan("com.game", plan("777.kmp", KeyMappingPlanSource::packageConfigs));
  EXPECT_FALSE(remove(plan("777.kmp", KeyMappingPlanSource::packageConfigs)).ok());  // waits for the queue
  const auto printed = printedLines();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_TRUE(printed[0].starts_with("[keymapping] save selected plan failed package=com.game file=777.kmp error="))
      << printed[0];
}

TEST_F(CustomPlansTest, RenameAndDeleteRefuseWhatTheyMayNotDo) {
  writeFile(custom() / "com.game_a.kmp", "{}");
  writeFile(custom() / "com.game_b.kmp", "{}");
  writeFile(root() / "outside.kmp", "{}");
  // Names a custom file that does exist, so the source alone must stop the rename and the
  // deletion.
  const auto builtIn = plan("com.game_a.kmp", KeyMappingPlanSource::packageConfigs);
  const auto mine = plan("com.game_a.kmp", KeyMappingPlanSource::custom);

  // Braced initialisers are evaluated in order, so all five renames run before the first check.
  // Both files must survive each refusal, or a later row would get a different error.
  const std::pair<platform::Result<ImportedKeyMappingPlan>, platform::Error> renames[] = {
      {rename(builtIn, "c"), platform::Error("KeyMappingConfigManager", 3, "内置方案不支持重命名")},
      {rename(mine, " \n\u3000"), platform::Error("KeyMappingConfigManager", 4, "方案名称不能为空")},
      {rename(plan("com.game_gone.kmp", KeyMappingPlanSource::custom), "c"),
       platform::Error("KeyMappingConfigManager", 5, "未找到自定义方案文件")},
      {rename(plan("../outside.kmp", KeyMappingPlanSource::custom), "c"),
       platform::Error("KeyMappingConfigManager", 5, "未找到自定义方案文件")},
      {rename(mine, "b"), platform::Error("KeyMappingConfigManager", 6, "已存在同名方案")},
  };
  for (const auto& [result, expected] : renames) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
  }
  auto deleted = remove(builtIn);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), platform::Error("KeyMappingConfigManager", 7, "内置方案不支持删除"));
  // A name that leads out of the folder counts as a missing file. Renaming reports that as error
  // 5, but deleting succeeds with alreadyGone.
  auto outside = remove(plan("../outside.kmp", KeyMappingPlanSource::custom));
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(*outside, PlanDeletion::alreadyGone);

  EXPECT_TRUE(fs::exists(custom() / "com.game_a.kmp"));
  EXPECT_TRUE(fs::exists(custom() / "com.game_b.kmp"));
  EXPECT_TRUE(fs::exists(root() / "outside.kmp"));
}

TEST_F(CustomPlansTest, RenameMovesTheFileAndFollowsTheSelection) {
  ASSERT_TRUE(save("a", planBytes()).ok());
  ASSERT_TRUE(save("b", "{}").ok());
  ASSERT_EQ(chosen(), "com.game_b.kmp");

  auto renamed = rename(plan("com.game_a.kmp", KeyMappingPlanSource::custom), " 新名字 ");
  ASSERT_TRUE(renamed.ok()) << renamed.error().description();
  EXPECT_EQ(renamed->fileName, "com.game_新名字.kmp");
  EXPECT_EQ(renamed->mappings.size(), 1u);
  EXPECT_FALSE(fs::exists(custom() / "com.game_a.kmp"));
  EXPECT_EQ(chosen(), "com.game_b.kmp");  // another plan was chosen

  auto chosenRenamed = rename(plan("com.game_b.kmp", KeyMappingPlanSource::custom), "c");
  ASSERT_TRUE(chosenRenamed.ok());
  EXPECT_EQ(chosen(), "com.game_c.kmp");

  // Trimmed, the new name is the plan's present file name. That must count as success and not as a
  // clash with an existing plan.
  auto same = rename(plan("com.game_c.kmp", KeyMappingPlanSource::custom), "  com.game_c.kmp ");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->fileName, "com.game_c.kmp");
  EXPECT_TRUE(fs::exists(custom() / "com.game_c.kmp"));
}

TEST_F(CustomPlansTest, DeleteRemovesTheFileAndClearsTheSelection) {
  ASSERT_TRUE(save("a", "{}").ok());
  auto deleted = remove(plan("com.game_a.kmp", KeyMappingPlanSource::custom));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, PlanDeletion::removed);
  EXPECT_FALSE(fs::exists(custom() / "com.game_a.kmp"));
  // Deleting the chosen plan keeps the selection file and clears the choice in it.
  EXPECT_TRUE(fs::exists(selected() / "com.game.smp"));
  EXPECT_EQ(chosen(), "");
  // A plan whose file is gone is no error, and the answer says nothing was there to remove.
  auto again = remove(plan("com.game_a.kmp", KeyMappingPlanSource::custom));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, PlanDeletion::alreadyGone);
}

TEST_F(CustomPlansTest, AnUnreadableSelectionFailsRenameAndDeleteAfterTheFileChanged) {
  ASSERT_TRUE(save("a", "{}").ok());
  ASSERT_TRUE(save("b", "{}").ok());
  // Damaged after both saves, because a save rewrites the selection.
  writeFile(selected() / "com.game.smp", "{oops");
  // The file is moved or removed before the selection is read, so an error here doesn't mean that
  // nothing changed.
  EXPECT_FALSE(rename(plan("com.game_a.kmp", KeyMappingPlanSource::custom), "c").ok());
  EXPECT_TRUE(fs::exists(custom() / "com.game_c.kmp"));
  EXPECT_FALSE(remove(plan("com.game_b.kmp", KeyMappingPlanSource::custom)).ok());
  EXPECT_FALSE(fs::exists(custom() / "com.game_b.kmp"));
}

}  // namespace
}  // namespace kz::testing
