/*
 * Checks how edited items and a mouse configuration are written as Windows plan JSON, and that the
 * plan parser reads the result back. Points and radii go from fractions to whole numbers in units
 * of 1/10000, while drag sensitivities stay floating-point. Some tests compare exact output,
 * others send it through parsePlanFile, and the last covers values that the format cannot hold.
 */
#include "keymapping/key_mapping_files.h"
#include "keymapping/plan_export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kz {
namespace {

using nlohmann::json;
using DragMode = ImportedMouseConfiguration::DragMode;

// Sets just the Windows key, which is what the export writes for a tap; no Mac key code or display
// name is needed.
KeyMappingItem tapItem(WindowsKeyCode key, NormalizedPoint point) {
  auto item = KeyMappingItem::make(KeyMappingType::tap, point);
  item.windowsKey = key;
  return item;
}

// On failure the expectation is recorded and a null document returned, so the error result is not
// dereferenced.
json exported(const std::vector<KeyMappingItem>& items, const ImportedMouseConfiguration& mouse = {}) {
  auto bytes = exportWindowsPlanJSON(items, mouse);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? json::parse(*bytes) : json();
}

// 0.03125 is 1/32 and scales to exactly 312.5, which must become 313; rounding halves to even
// would give 312. In the same way 0.5 becomes 1 and -0.5 becomes -1, not 0.
TEST(PlanExportTest, LogicPointsRoundHalvesAwayFromZero) {
  EXPECT_EQ(*logicPointJSON({0.03125, 0.5}), (json{{"x", 313}, {"y", 5000}}));
  EXPECT_EQ(*logicPointJSON({0.00005, 1}), (json{{"x", 1}, {"y", 10000}}));
  EXPECT_EQ(*logicPointJSON({-0.00005, 0}), (json{{"x", -1}, {"y", 0}}));
}

// Compares the bytes, which fixes the two-space indent and the missing final newline as well as
// the content.
TEST(PlanExportTest, WritesTheEmptyPlan) {
  auto bytes = exportWindowsPlanJSON({}, {});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\n  \"keyboardMappings\": []\n}");
}

// Four items give three entries: the tap without a key is dropped and the rest keep their order.
// Entry 1 is therefore the third item.
TEST(PlanExportTest, WritesItemsInOrderAndLeavesOutTapsWithoutAKey) {
  auto move = KeyMappingItem::make(KeyMappingType::move, {0.5, 0.25});
  auto unset = KeyMappingItem::make(KeyMappingType::tap, {0.1, 0.1});
  auto tap = tapItem(32, {0.9, 0.75});
  tap.secondWindowsKey = 16;
  tap.actionDescription = "跳跃";
  // A joystick is written in the same class as a tap.
  auto joystick = KeyMappingItem::make(KeyMappingType::joystick, {0.2, 0.2});
  joystick.windowsKey = 70;

  json document = exported({move, unset, tap, joystick});
  const json& entries = document["keyboardMappings"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["class"], "ClassKeyboardDisc");
  // Neither the radius nor the keys were set on this item, so 1200 and the codes for A, W, D and S
  // are what a newly made move pad exports.
  EXPECT_EQ(entries[0]["data"], (json{{"type", 0},
                                      {"origin", {{"x", 5000}, {"y", 2500}}},
                                      {"radius", 1200},
                                      {"leftKey", 65},
                                      {"upKey", 87},
                                      {"rightKey", 68},
                                      {"downKey", 83},
                                      {"description", ""},
                                      {"moreDescription", ""},
                                      {"extraData", ""},
                                      {"hintVisible", true},
                                      {"hintOffset", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(entries[1]["class"], "ClassKeyboardPoint");
  EXPECT_EQ(entries[1]["data"], (json{{"key", 32},
                                      {"secondKey", 16},
                                      {"point", {{"x", 9000}, {"y", 7500}}},
                                      {"type", 0},
                                      {"downDuration", 0},
                                      {"upDuration", 0},
                                      {"downDurationEx", 0},
                                      {"upDurationEx", 0},
                                      {"description", "跳跃"},
                                      {"moreDescription", ""},
                                      {"extraData", ""},
                                      {"hintVisible", true},
                                      {"hintOffset", {{"x", 0}, {"y", 0}}}}));
  EXPECT_EQ(entries[2]["class"], "ClassKeyboardPoint");
  // An absent second key is written as 0, not left out.
  EXPECT_EQ(entries[2]["data"]["secondKey"], 0);

  // The ucid is the item's id in lower case without hyphens. Because it comes from the id,
  // exporting the same item again gives the same value, as the last line checks.
  std::string ucid = move.id;
  std::erase(ucid, '-');
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(ucid.begin(), ucid.end(), ucid.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(entries[0]["ucid"], ucid);
  EXPECT_EQ(entries[0]["ucid"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(exported({move})["keyboardMappings"][0]["ucid"], ucid);
}

TEST(PlanExportTest, WritesMouseEntriesWithoutUcid) {
  ImportedMouseConfiguration mouse{NormalizedPoint{0.85, 0.63},
                                   ImportedMouseConfiguration::Drag{192, DragMode::view, {0.7, 0.4}, 1.1, 0.9}};
  const json entries = exported({}, mouse)["keyboardMappings"];
  ASSERT_EQ(entries.size(), 2u);
  // Comparing the whole object also shows that no ucid is present, since an extra member would
  // make the two unequal.
  EXPECT_EQ(entries[0], (json{{"class", "ClassMouseTrigger"},
                              {"data",
                               {{"point", {{"x", 8500}, {"y", 6300}}},
                                {"description", ""},
                                {"moreDescription", ""},
                                {"extraData", ""},
                                {"hintVisible", true},
                                {"hintOffset", {{"x", 0}, {"y", 0}}}}}}));
  EXPECT_EQ(entries[1]["class"], "ClassMouseDrag");
  EXPECT_EQ(entries[1]["data"]["mode"], 1);
  EXPECT_EQ(entries[1]["data"]["key"], 192);
  // The factors are written as they are, not scaled by 10000 like the points.
  EXPECT_EQ(entries[1]["data"]["sensitivityex_x"], 1.1);
  EXPECT_EQ(entries[1]["data"]["sensitivityex_y"], 0.9);
  EXPECT_FALSE(entries[1]["data"].contains("sensitivity"));
}

// The coordinates and the radius have at most four decimals, so nothing is lost in the
// whole-number form: 0.165 is stored as 1650 and read as 0.165. A finer value would come back
// rounded.
TEST(PlanExportTest, ReadingTheExportBackGivesTheSamePlan) {
  auto move = KeyMappingItem::make(KeyMappingType::move, {0.165, 0.72});
  move.moveRadius = 0.14;
  move.actionDescription = "移动";
  auto tap = tapItem(82, {0.76, 0.88});
  tap.secondWindowsKey = 17;
  ImportedMouseConfiguration mouse{NormalizedPoint{0.85, 0.63},
                                   ImportedMouseConfiguration::Drag{18, DragMode::sight, {0.7, 0.4}, 1.21, 0.5}};

  auto bytes = exportWindowsPlanJSON({move, tap}, mouse);
  ASSERT_TRUE(bytes.ok());
  auto plan = parsePlanFile(*bytes, "x.kmp", "com.game", KeyMappingPlanSource::custom);
  ASSERT_TRUE(plan.ok());
  ASSERT_EQ(plan->mappings.size(), 2u);
  EXPECT_EQ(plan->mappings[0].type, ImportedKeyMapping::MappingType::move);
  EXPECT_EQ(plan->mappings[0].directionBindings, move.directionBindings);
  // A move pad read from a file takes its own windowsKey from the left direction, here A.
  EXPECT_EQ(plan->mappings[0].windowsKey, 65);
  EXPECT_EQ(plan->mappings[0].moveRadius, 0.14);
  EXPECT_EQ(plan->mappings[0].actionDescription, "移动");
  EXPECT_EQ(plan->mappings[0].normalizedPoint, move.normalizedPoint);
  // The file holds the Windows key 82 but no name or Mac key code, so "R" and 15 are worked out
  // while reading. The unset description comes back as none.
  EXPECT_EQ(plan->mappings[1], (ImportedKeyMapping{ImportedKeyMapping::MappingType::tap, 82, 17, "R", std::nullopt,
                                                   15, {}, std::nullopt, tap.normalizedPoint}));
  EXPECT_EQ(plan->mouseConfiguration, mouse);
}

// A missing direction is exported as key 0, which reads back as a binding named VK0 and not as an
// absent one. Since the left direction also supplies the pad's own key, that becomes 0 too.
TEST(PlanExportTest, MissingBindingsAndUnusableFactorsReadBackAsTheFormatSays) {
  auto move = KeyMappingItem::make(KeyMappingType::move, {0.5, 0.5});
  move.directionBindings.erase(KeyMappingDirection::left);
  ImportedMouseConfiguration mouse{std::nullopt,
                                   ImportedMouseConfiguration::Drag{18, DragMode::view, {0.5, 0.5}, 0, 1.5}};
  auto plan = parsePlanFile(*exportWindowsPlanJSON({move}, mouse), "x.kmp", "", KeyMappingPlanSource::custom);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->mappings[0].windowsKey, 0);
  EXPECT_EQ(plan->mappings[0].displayName, "VK0");
  EXPECT_EQ(plan->mappings[0].directionBindings.at(KeyMappingDirection::left).displayName, "VK0");
  // Factors outside the accepted range are replaced by 1 on reading: 0 is too small and 1.5 too
  // large, whereas 1.21 survives in the test above.
  EXPECT_EQ(plan->mouseConfiguration.drag->sensitivityX, 1);
  EXPECT_EQ(plan->mouseConfiguration.drag->sensitivityY, 1);
}

TEST(PlanExportTest, ValuesWithoutALogicFormAreErrors) {
  // 1e300 is finite, but 1e300 * 10000 fits no integer type, so it fails as a coordinate or radius
  // just like NaN and infinity.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300};
  for (double value : bad) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(exportWindowsPlanJSON({tapItem(65, {value, 0})}, {}).ok());
    auto move = KeyMappingItem::make(KeyMappingType::move, {0.5, 0.5});
    move.moveRadius = value;
    EXPECT_FALSE(exportWindowsPlanJSON({move}, {}).ok());
    ImportedMouseConfiguration mouse{std::nullopt,
                                     ImportedMouseConfiguration::Drag{18, DragMode::view, {0.5, 0.5}, 1, value}};
    // Sensitivities skip the whole-number form, so 1e300 can be written; NaN and infinity cannot,
    // because JSON has no number for them.
    EXPECT_EQ(exportWindowsPlanJSON({}, mouse).ok(), std::isfinite(value));
  }
}

}  // namespace
}  // namespace kz
