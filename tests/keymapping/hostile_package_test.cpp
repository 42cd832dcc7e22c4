// Packages from the service and plans in the user's folder are outside input: links that lead out, files and
// indexes of any size, expressions that never finish, numbers at the edge of a double and plans of thousands of
// entries must leave the store answering, bounded, and reading nothing outside its folders.
#include "key_mapping_store_fixture.h"
#include "support/unreadable_files.h"

#include <gmock/gmock.h>

#include <functional>

namespace kz::testing {
namespace {

using Plans = std::vector<ImportedKeyMappingPlan>;

// Builds the index text by hand. Patterns and file names go in unescaped, so they must not contain
// quotes or backslashes. A trailing '[' marks the first entry, which takes no comma.
std::string indexOf(const std::vector<std::pair<std::string, std::string>>& patternsAndFiles) {
  std::string json = R"({"kmps": [)";
  for (const auto& [pattern, file] : patternsAndFiles) {
    json += (json.back() == '[' ? "" : ",") + std::string(R"({"packageNamePattern": ")") + pattern +
            R"(", "fileName": ")" + file + R"("})";
  }
  return json + "]}";
}

std::string tapEntry(int key) {
  return R"({"class": "ClassKeyboardPoint", "data": {"key": )" + std::to_string(key) +
         R"(, "point": {"x": 5000, "y": 5000}}})";
}

std::string planOf(const std::vector<std::string>& entries) {
  std::string json = R"({"keyboardMappings": [)";
  for (const auto& entry : entries) {
    json += (json.back() == '[' ? "" : ",") + entry;
  }
  return json + "]}";
}

// The sensitivity is pasted in as a bare JSON number, so a caller can pass values far outside the
// usual range.
std::string dragPlan(const std::string& sensitivity) {
  return planOf({R"({"class": "ClassMouseDrag", "data": {"key": 2, "mode": 1, "origin": {"x": 5000, "y": 5000},
                    "sensitivity": )" + sensitivity + "}}"});
}

// A well-formed plan of one tap. When a file holding it is not listed, the cause is the link, size
// or pattern under test, not its content.
const std::string kPlan = planOf({tapEntry(32)});

class HostilePackageTest : public KeyMappingStoreTest {
 protected:
  // Where the links that lead out point. The loop below empties and refills it for each row.
  fs::path outside() const { return home.root() / "outside"; }
};

TEST_F(HostilePackageTest, HostilePackagesAreRefusedOrBounded) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // Link name to target, packed into the archive as symbolic links.
    std::map<std::string, std::string> links;
    std::string packageName;
    // The plans listed, or none when the request must fail.
    std::optional<std::vector<std::string>> plans;
    // Looks further into the plans when the file names alone don't prove the point; left empty in
    // the other rows.
    std::function<void(const Plans&)> check;
    bool gzip = false;
    // Refused before the tool runs: nothing is unpacked.
    bool leavesNothing = false;
  };
  // Tighter than a real package's limits, so the rows stay small; the larger rows above still fit.
  configuration.packageLimits = {.maxTotalBytes = 4 << 20, .maxEntries = 16};
  // Every alternative ends in a bar, so appending com.game makes it the last of 20,001. The
  // pattern would match the package if it were tried, yet its plan must be left out while the
  // short pattern's plan is listed.
  std::string manyAlternatives;
  for (int index = 0; index < 20000; ++index) {
    manyAlternatives += "com.other" + std::to_string(index) + "|";
  }
  // One index and sixteen plans make 17 files, one more than the entry limit set above.
  std::map<std::string, std::string> manyFiles = {{"dir_kmps.dir", indexOf({{"com.game", "game.kmp"}})}};
  for (int index = 0; index < 16; ++index) {
    manyFiles["plan" + std::to_string(index) + ".kmp"] = kPlan;
  }
  std::vector<std::string> manyTaps;
  // The keys cycle through codes 65 to 90, A to Z, so each entry is a valid tap and the number of
  // entries alone is excessive.
  for (int index = 0; index < 3000; ++index) {
    manyTaps.push_back(tapEntry(65 + index % 26));
  }
  // One entry more than allowed, each of them valid and naming a file that exists. The request
  // must fail as a whole; the index is not cut down to the limit.
  std::vector<std::pair<std::string, std::string>> hugeIndex(KeyMappingConfigManager::kMaxIndexEntries + 1,
                                                             {"com.game", "game.kmp"});
  const std::string secretPlan = (outside() / "secret.kmp").string();
  // An empty list and std::nullopt mean different things: a bad plan or pattern costs only itself
  // and the request still succeeds, while a bad index or a package over its limits fails the
  // request.
  const Case cases[] = {
      {"a plan that is a link out of the package",
       {{"dir_kmps.dir", indexOf({{"com.game", "game.kmp"}, {"com.game", "evil.kmp"}})}, {"game.kmp", kPlan}},
       {{"evil.kmp", secretPlan}},
       "com.game",
       std::vector<std::string>{"packageConfigs|game.kmp"}},
      {"a plan that is a link within the package",
       {{"dir_kmps.dir", indexOf({{"com.game", "alias.kmp"}})}, {"game.kmp", kPlan}},
       {{"alias.kmp", "game.kmp"}},
       "com.game",
       std::vector<std::string>{}},
      {"an index that is a link out of the package",
       {{"game.kmp", kPlan}},
       {{"dir_kmps.dir", (outside() / "index.dir").string()}},
       "com.game",
       std::nullopt},
      {"a plan beyond the size bound",
       {{"dir_kmps.dir", indexOf({{"com.game", "big.kmp"}})},
        {"big.kmp", kPlan + std::string(KeyMappingConfigManager::kMaxPlanFileBytes, ' ')}},
       {},
       "com.game",
       std::vector<std::string>{}},
      {"an index beyond the entry bound", {{"dir_kmps.dir", indexOf(hugeIndex)}, {"game.kmp", kPlan}}, {},
       "com.game", std::nullopt},
      {"an expression that backtracks without end",
       {{"dir_kmps.dir", indexOf({{"(a+)+b", "slow.kmp"}, {"a+", "fast.kmp"}})},
        {"slow.kmp", kPlan},
        {"fast.kmp", kPlan}},
       {},
       std::string(40, 'a'),
       std::vector<std::string>{"packageConfigs|fast.kmp"}},
      {"a plan of thousands of taps",
       {{"dir_kmps.dir", indexOf({{"com.game", "many.kmp"}})}, {"many.kmp", planOf(manyTaps)}},
       {},
       "com.game",
       std::vector<std::string>{"packageConfigs|many.kmp"},
       [](const Plans& plans) { EXPECT_EQ(plans[0].mappings.size(), kMaxKeyMappingsPerPlan); }},
      {"sensitivities that overflow and vanish",
       {{"dir_kmps.dir", indexOf({{"com.game", "fast.kmp"}, {"com.game", "slow.kmp"}})},
        {"fast.kmp", dragPlan("100000")},
        {"slow.kmp", dragPlan("-100000")}},
       {},
       "com.game",
       std::vector<std::string>{"packageConfigs|fast.kmp", "packageConfigs|slow.kmp"},
       [](const Plans& plans) {
         // Guards the dereferences below. A failed ASSERT leaves just this lambda, not the whole
         // test.
         ASSERT_TRUE(plans[0].mouseConfiguration.drag && plans[1].mouseConfiguration.drag);
         // Extreme values are held to the permitted range: 100000 gives the maximum on both axes,
         // and -100000 gives the minimum.
         EXPECT_EQ(plans[0].mouseConfiguration.drag->sensitivityX, kMaximumSensitivity);
         EXPECT_EQ(plans[0].mouseConfiguration.drag->sensitivityY, kMaximumSensitivity);
         EXPECT_EQ(plans[1].mouseConfiguration.drag->sensitivityX, kMinimumSensitivity);
       }},
      {"an index entry of 20,000 alternatives",
       {{"dir_kmps.dir", indexOf({{manyAlternatives + "com.game", "late.kmp"}, {"com.other|com.game", "early.kmp"}})},
        {"late.kmp", kPlan},
        {"early.kmp", kPlan}},
       {},
       "com.game",
       std::vector<std::string>{"packageConfigs|early.kmp"}},
      {"a package that unpacks beyond the size limit",
       {{"dir_kmps.dir", indexOf({{"com.game", "game.kmp"}})},
        {"game.kmp", kPlan},
        {"big.bin", std::string(5 << 20, 'x')}},
       {},
       "com.game",
       std::nullopt,
       nullptr,
       false,
       true},
      {"a package of more entries than the limit", manyFiles, {}, "com.game", std::nullopt, nullptr, false, true},
      {"a compressed package that expands beyond its ratio",
       {{"dir_kmps.dir", indexOf({{"com.game", "game.kmp"}})},
        {"game.kmp", kPlan},
        {"zeros.bin", std::string(3 << 20, '\0')}},
       {},
       "com.game",
       std::nullopt,
       nullptr,
       true,
       true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The rows share one home folder, so what an earlier row left there is wiped first.
    fs::remove_all(home.folders().applicationSupport());
    fs::remove_all(outside());
    // Both files are valid. If the store followed a link, the result would be an extra plan or a
    // successful request, not an error that could pass for a refusal.
    writeFile(outside() / "secret.kmp", kPlan);
    writeFile(outside() / "index.dir", indexOf({{"com.game", "game.kmp"}}));
    writeFile(root() / "package_configs_1005.rcc",
              makeTarArchive(home.root(), testCase.files, testCase.links, testCase.gzip));
    // Made after the limits and the archive are in place, and anew for each row, so no row uses a
    // store that has already loaded another package.
    makeStore();
    auto plans = loadPlans(testCase.packageName);
    if (!testCase.plans) {
      EXPECT_FALSE(plans.ok());
    } else {
      ASSERT_TRUE(plans.ok()) << plans.error().description();
      EXPECT_EQ(fileNames(*plans), *testCase.plans);
      // Calling an empty std::function throws, so rows without a check must skip this.
      if (testCase.check) {
        testCase.check(*plans);
      }
    }
    for (const auto& [link, target] : testCase.links) {
      // symlink_status looks at the link itself. Plain exists would follow it and report a
      // dangling link as absent. Links that stay within the package are removed too.
      EXPECT_FALSE(fs::exists(fs::symlink_status(extraction() / link))) << "links are removed after unpacking";
    }
    // The target keeps its content, so neither unpacking nor removing the links wrote through
    // them.
    EXPECT_EQ(readFile(outside() / "secret.kmp"), kPlan);
    if (testCase.leavesNothing) {
      // is_empty throws for a missing path, so this also needs the extraction folder itself to
      // exist.
      EXPECT_TRUE(fs::is_empty(extraction())) << "a refused package leaves nothing unpacked";
    }
  }
}

TEST_F(HostilePackageTest, ATimedOutExpressionIsReportedAndSkippedFromThenOn) {
  // Forty a's contain no b, so the match must fail, but the nested repeats can split the a's in
  // 2^39 ways, and a backtracking engine may try them all.
  writeFile(extraction() / "dir_kmps.dir", indexOf({{"(a+)+b", "slow.kmp"}}));
  writeFile(extraction() / "slow.kmp", kPlan);
  // The second request must skip the pattern without timing it again, which is why one line is
  // expected below and not two. Both requests succeed with no plans.
  for (int request = 0; request < 2; ++request) {
    auto plans = loadPlans(std::string(40, 'a'));
    ASSERT_TRUE(plans.ok());
    EXPECT_TRUE(plans->empty());
  }
  EXPECT_THAT(printedLines(), ::testing::ElementsAre(
                                  "[keymapping] package name expression ran out of time and is skipped: (a+)+b"));
}

// The clock of a busy machine: every reading is a millisecond after the one before.
class TickingClock final : public platform::Clock {
 public:
  // Time passes by being read, so a budget of 100 ms amounts to about 100 readings, however fast
  // the machine is.
  platform::TimePoint now() const override { return current_ += std::chrono::milliseconds(1); }
  platform::WallTime wallNow() const override { return platform::WallTime(); }

 private:
  // Mutable because now() is const in the interface but has to advance the time.
  mutable platform::TimePoint current_;
};

TEST(PackageNameMatcherBudgetTest, ARequestStopsTryingExpressionsOnceItsBudgetIsSpentAndSaysSoOnce) {
  // A plain name first, a thousand expressions that fail, and one that matches at the end.
  std::vector<KMPIndexEntry> entries = {{.packageNamePattern = "com.game", .fileName = "plain.kmp"}};
  for (int index = 0; index < 1000; ++index) {
    // These patterns need a leading x, so none can match com.game; they just use up the budget.
    entries.push_back({.packageNamePattern = "x[0-9]+" + std::to_string(index), .fileName = "miss.kmp"});
  }
  // The escaped dot and the wildcard make this a real expression for com.game. It comes last, so
  // it is reached only if the budget outlasts the thousand before it.
  entries.push_back({.packageNamePattern = R"(com\.ga.e)", .fileName = "late.kmp"});
  struct Case {
    const char* name;
    PackageNameMatcher::Limits limits;
    std::vector<std::string> files;
    // The budget is per request, so a matcher that runs out reports it again on the next one.
    std::size_t reportsPerRequest;
  };
  // 100 ms run out among the thousand expressions, leaving the plain name as the sole match. Ten
  // seconds allow 10,000 readings, enough to reach the last entry, whose file is then listed
  // first. Keeping no compiled expressions must not change the result.
  const Case cases[] = {
      {"a budget the expressions spend", {.requestBudget = std::chrono::milliseconds(100)}, {"plain.kmp"}, 1},
      {"a budget that is enough", {.requestBudget = std::chrono::seconds(10)}, {"late.kmp", "plain.kmp"}, 0},
      {"no compiled expression kept",
       {.requestBudget = std::chrono::seconds(10), .maxKeptExpressions = 0},
       {"late.kmp", "plain.kmp"},
       0},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TickingClock clock;
    std::vector<std::string> spentFor;
    PackageNameMatcher::Reports reports{.budgetSpent = [&](const std::string& name) { spentFor.push_back(name); }};
    PackageNameMatcher matcher(entries, clock, reports, testCase.limits);
    // The same matcher answers twice, so anything it keeps from the first request must not alter
    // the second answer.
    for (int request = 1; request <= 2; ++request) {
      std::vector<std::string> files;
      for (const auto& entry : matcher.matchingEntries("com.game")) {
        files.push_back(entry.fileName);
      }
      EXPECT_EQ(files, testCase.files);
      // The list grows over both requests: with one report each, it holds one name after the first
      // and two after the second.
      EXPECT_EQ(spentFor, std::vector<std::string>(testCase.reportsPerRequest * request, "com.game"));
    }
  }
}

TEST_F(HostilePackageTest, UserPlansThatAreLinksOrTooLargeAreSkipped) {
  writeFile(outside() / "secret.kmp", kPlan);
  writeFile(custom() / "com.game_mine.kmp", kPlan);
  // Trailing spaces are valid JSON whitespace, so the size is the only thing wrong with this file.
  writeFile(custom() / "com.game_big.kmp", kPlan + std::string(KeyMappingConfigManager::kMaxPlanFileBytes, ' '));
  fs::create_symlink(outside() / "secret.kmp", custom() / "com.game_linked.kmp");
  // An index without entries, so the plans listed can come only from the user's folder.
  writeFile(extraction() / "dir_kmps.dir", indexOf({}));
  auto plans = loadPlans("com.game");
  ASSERT_TRUE(plans.ok()) << plans.error().description();
  EXPECT_EQ(fileNames(*plans), std::vector<std::string>{"custom|com.game_mine.kmp"});
  // Two lines for the two files skipped, the large one and the link.
  EXPECT_EQ(printedLines().size(), 2u);

  // Nor is a pipe, a folder or a device under a plan's name waited on or read.
  for (const UnreadableKind kind : unreadableKinds()) {
    // The package prefix and the extension make each of these look like a plan of com.game, so the
    // name gives no reason to pass over it.
    const fs::path plan = custom() / (std::string("com.game_") + nameOf(kind) + "-kind.kmp");
    ASSERT_TRUE(plantUnreadable(plan, kind, KeyMappingConfigManager::kMaxPlanFileBytes)) << plan;
  }
  plans = loadPlans("com.game");
  ASSERT_TRUE(plans.ok()) << plans.error().description();
  EXPECT_EQ(fileNames(*plans), std::vector<std::string>{"custom|com.game_mine.kmp"});
}

}  // namespace
}  // namespace kz::testing
