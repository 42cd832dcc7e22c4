/*
 * Covers which plans are offered for a game and in what order. The first tests pass index entries
 * straight to matchIndexEntries, which filters them by package name and sorts them. The others
 * load through a store from files on disk, where user plans are put before the matched package
 * plans and the plan named in the game's selection file moves to the front. Unusable files are
 * left out with a printed line, except a chosen plan that cannot be parsed, which fails the
 * request.
 */
#include "key_mapping_store_fixture.h"

#include <nlohmann/json.hpp>

namespace kz::testing {
namespace {

KMPIndexEntry entry(std::string pattern, std::string fileName, std::optional<std::int64_t> priority = std::nullopt) {
  return KMPIndexEntry{std::move(pattern), std::nullopt, std::nullopt, priority, std::move(fileName)};
}

// Reduces the matched entries to their file names, so a test can compare both the selection and
// the order.
std::vector<std::string> matchedFiles(const std::string& packageName, const std::vector<KMPIndexEntry>& entries) {
  std::vector<std::string> files;
  for (const auto& matched : KeyMappingConfigManager::matchIndexEntries(packageName, entries)) {
    files.push_back(matched.fileName);
  }
  return files;
}

// A pattern is split at each bar and the parts are trimmed. A part matches if it equals the
// package name or, as a regular expression, covers all of it: "com.game" accepts "comXgame"
// because the dot stands for any character, but not "com.game.hd".
TEST(PlanMatchingTest, AlternativesMatchExactlyThenAsAnchoredExpressions) {
  struct Case {
    const char* pattern;
    const char* packageName;
    bool matches;
  };
  // The split comes before any parsing of the expression, so a group cannot contain a bar: "(a|b"
  // becomes "(a", which does not compile, and "b", which is not "a". A part that fails to compile
  // does not stop the others. Empty parts match nothing, not even an empty name.
  const Case cases[] = {
      {"com.game.a|com.game.b", "com.game.b", true},
      {"  com.game.a \n", "com.game.a", true},
      {R"(com\.game\..*)", "com.game.hd", true},
      {"com.game", "comXgame", true},
      {"game", "com.game", false},
      {"com.game", "com.game.hd", false},
      {"Com.Game", "com.game", false},
      {"[", "[", true},  // exact comparison comes before compiling
      {"[", "com.game", false},
      {"[|com.game", "com.game", true},
      {"|", "com.game", false},
      {" | ||", "", false},
      {"(a|b", "a", false},
      {"com.游戏", "com.游戏", true},
      {"com\\.游.", "com.游戏", true},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.pattern) + " ~ " + testCase.packageName);
    EXPECT_EQ(matchedFiles(testCase.packageName, {entry(testCase.pattern, "a.kmp")}).size(),
              testCase.matches ? 1u : 0u);
  }
}

// A higher priority goes first, then the longer pattern, then the file name. An entry without a
// priority sorts between 1 and -1, as 0 would. Two entries naming the same file both stay in the
// result.
TEST(PlanMatchingTest, OrdersByPriorityPatternLengthAndFileName) {
  // Length is counted in characters as the reader sees them. "com.game|" plus five of these is 14
  // characters, less than the 18 of the rival pattern, but 19 scalars or 24 bytes; either of those
  // counts would reverse the two.
  const std::string combined = "e\xCC\x81";  // "é" as two scalars, one character
  const std::vector<KMPIndexEntry> entries = {
      entry("com.game", "missing-priority.kmp"),
      entry("com.game", "negative.kmp", -1),
      entry("com.game", "five.kmp", 5),
      entry("com.game|" + combined + combined + combined + combined + combined, "short-by-characters.kmp", 1),
      entry("com.game|abcdefghi", "longer.kmp", 1),
      entry("com.g.me", "b.kmp", 2),
      entry("com.ga.e", "a.kmp", 2),
      entry("other", "other.kmp", 9),
      entry("com.game", "a.kmp", 2),
  };
  EXPECT_EQ(matchedFiles("com.game", entries),
            (std::vector<std::string>{"five.kmp", "a.kmp", "a.kmp", "b.kmp", "longer.kmp", "short-by-characters.kmp",
                                      "missing-priority.kmp", "negative.kmp"}));
}

// Lays out an index, package plans and user plans for one game. Two index entries are bad on
// purpose: one path climbs out of the extraction directory, and one file is not written at all.
// Among the user plans, one is cut off after its opening brace.
class PlanListTest : public KeyMappingStoreTest {
 protected:
  PlanListTest() {
    writeFile(extraction() / "dir_kmps.dir",
              nlohmann::json{{"kmps",
                              {{{"packageNamePattern", "com.game"}, {"fileName", "low.kmp"}},
                               {{"packageNamePattern", "com.game"}, {"fileName", "high.kmp"}, {"priority", 3}},
                               {{"packageNamePattern", "com.game"}, {"fileName", "../outside.kmp"}, {"priority", 2}},
                               {{"packageNamePattern", "com.game"}, {"fileName", "gone.kmp"}, {"priority", 1}},
                               {{"packageNamePattern", "com.other"}, {"fileName", "other.kmp"}}}}}
                  .dump());
    for (const char* name : {"low.kmp", "high.kmp", "other.kmp"}) {
      writeFile(extraction() / name, kEmptyPlan);
    }
    // A well-formed plan outside the extraction directory, so its content gives no reason to skip
    // it.
    writeFile(root() / "outside.kmp", kEmptyPlan);
    writeFile(custom() / "com.game_mine.kmp", kEmptyPlan);
    writeFile(custom() / "com.game_broken.kmp", "{");
  }

  // A game's choice is kept in a file named after its package and refers to a plan by file name
  // alone, without its source.
  void select(const std::string& keyboardId) {
    writeFile(selected() / "com.game.smp", encodeSMPFile(SMPFile::selecting(keyboardId)));
  }

  // An empty object is accepted as a plan without keys, which is enough where just names and order
  // matter.
  static constexpr const char* kEmptyPlan = "{}";
};

TEST_F(PlanListTest, ListsUserPlansThenPackagePlansAndSkipsBadOnesWithALine) {
  auto plans = loadPlans("com.game");
  ASSERT_TRUE(plans.ok()) << plans.error().description();
  EXPECT_EQ(fileNames(*plans), (std::vector<std::string>{"custom|com.game_mine.kmp", "packageConfigs|high.kmp",
                                                         "packageConfigs|low.kmp"}));
  // The package plans are reported first, in priority order (2 before 1), and the user plan last,
  // although the list itself starts with the user plans.
  const auto printed = printedLines();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_TRUE(printed[0].starts_with("[keymapping] skip invalid plan package=com.game file=../outside.kmp error="));
  EXPECT_TRUE(printed[1].starts_with("[keymapping] skip invalid plan package=com.game file=gone.kmp error="));
  EXPECT_TRUE(
      printed[2].starts_with("[keymapping] skip invalid custom plan package=com.game file=com.game_broken.kmp error="));
}

// The chosen plan is moved, not repeated, and the others keep their order. The cases share one
// store, so the selection has to be read again on each load.
TEST_F(PlanListTest, TheChosenPlanGoesFirst) {
  struct Case {
    std::string keyboardId;
    std::vector<std::string> expected;
  };
  // An unknown name and an empty one both leave the usual order in place.
  const Case cases[] = {
      {"low.kmp", {"packageConfigs|low.kmp", "custom|com.game_mine.kmp", "packageConfigs|high.kmp"}},
      {"com.game_mine.kmp", {"custom|com.game_mine.kmp", "packageConfigs|high.kmp", "packageConfigs|low.kmp"}},
      // a package plan that the index no longer offers for this game is loaded by name
      {"other.kmp",
       {"packageConfigs|other.kmp", "custom|com.game_mine.kmp", "packageConfigs|high.kmp", "packageConfigs|low.kmp"}},
      {"nowhere.kmp", {"custom|com.game_mine.kmp", "packageConfigs|high.kmp", "packageConfigs|low.kmp"}},
      {"", {"custom|com.game_mine.kmp", "packageConfigs|high.kmp", "packageConfigs|low.kmp"}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.keyboardId);
    select(testCase.keyboardId);
    auto plans = loadPlans("com.game");
    ASSERT_TRUE(plans.ok()) << plans.error().description();
    EXPECT_EQ(fileNames(*plans), testCase.expected);
  }
}

// Because a selection carries no source, a name found in both places has to resolve to one of
// them: the user plan goes first. Its package namesake is still listed, in its ordinary place.
TEST_F(PlanListTest, AUserPlanWinsOverAPackagePlanOfTheSameName) {
  writeFile(custom() / "com.game_x.kmp", kEmptyPlan);
  writeFile(extraction() / "dir_kmps.dir",
            R"({"kmps": [{"packageNamePattern": "com.game", "fileName": "com.game_x.kmp"}]})");
  writeFile(extraction() / "com.game_x.kmp", kEmptyPlan);
  // A store reads the index once, so the rewritten one is given to a fresh store.
  makeStore();
  select("com.game_x.kmp");
  auto plans = loadPlans("com.game");
  ASSERT_TRUE(plans.ok());
  EXPECT_EQ(fileNames(*plans), (std::vector<std::string>{"custom|com.game_x.kmp", "custom|com.game_mine.kmp",
                                                         "packageConfigs|com.game_x.kmp"}));
}

TEST_F(PlanListTest, AnUnusableSelectionIsSkippedWithALine) {
  // One text is not JSON at all; the other parses as JSON but still does not make a usable
  // selection. In both cases the three ordinary plans are returned.
  const std::string unreadable[] = {"{not json", R"({"reduceInertia": 1})"};
  for (const auto& content : unreadable) {
    writeFile(selected() / "com.game.smp", content);
    auto plans = loadPlans("com.game");
    ASSERT_TRUE(plans.ok());
    EXPECT_EQ(plans->size(), 3u);
  }
  select("../outside.kmp");
  auto plans = loadPlans("com.game");
  ASSERT_TRUE(plans.ok());
  EXPECT_EQ(plans->front().fileName, "com.game_mine.kmp");

  std::vector<std::string> selectionLines;
  // Each load also prints lines for the bad package and user plans, so the ones about the
  // selection are picked out by their prefix.
  for (const auto& line : printedLines()) {
    if (line.starts_with("[keymapping] skip invalid selected plan package=com.game file=")) {
      selectionLines.push_back(line);
    }
  }
  ASSERT_EQ(selectionLines.size(), 3u);
  // When the selection file itself is unusable, the line names that file; when it can be read but
  // its plan is refused, the line names the plan.
  EXPECT_TRUE(selectionLines[0].starts_with("[keymapping] skip invalid selected plan package=com.game "
                                            "file=com.game.smp error="));
  EXPECT_TRUE(selectionLines[2].starts_with("[keymapping] skip invalid selected plan package=com.game "
                                            "file=../outside.kmp error="));
}

// Left unchosen, this same file is merely skipped. Once it is the chosen plan, the whole request
// fails and no other plan is returned in its place.
TEST_F(PlanListTest, ABrokenChosenPlanFailsTheRequest) {
  select("com.game_broken.kmp");
  EXPECT_FALSE(loadPlans("com.game").ok());
}

}  // namespace
}  // namespace kz::testing
