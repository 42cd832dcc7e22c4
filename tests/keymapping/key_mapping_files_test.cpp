/*
 * Feeds JSON texts to the readers of the index, plan and selection files and compares what comes
 * out. For plans, decoding checks the types of the whole file first, and the conversion then drops
 * single entries it can't use, so some mistakes cost the file and others one mapping. Coordinates
 * are divided by 10000 to get normalized points. Selection files are also written, and the text is
 * read back.
 */
#include "keymapping/key_mapping_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kz {
namespace {

using MappingType = ImportedKeyMapping::MappingType;
using DragMode = ImportedMouseConfiguration::DragMode;

// Wraps the entries in the outer object, so that a test spells out just the mappings it is about.
platform::Result<ImportedKeyMappingPlan> planOf(const std::string& entries) {
  return parsePlanFile("{\"keyboardMappings\": [" + entries + "]}", "p.kmp", "com.game",
                       KeyMappingPlanSource::packageConfigs);
}

// For entries that must parse. A failure is recorded and an empty plan returned, so the caller's
// own checks still run without reading the value of a failed result.
ImportedKeyMappingPlan validPlanOf(const std::string& entries) {
  auto plan = planOf(entries);
  EXPECT_TRUE(plan.ok()) << (plan.ok() ? "" : plan.error().description());
  return plan.ok() ? plan.value() : ImportedKeyMappingPlan{};
}

TEST(KeyMappingFilesTest, IndexTypingRules) {
  struct Case {
    const char* entry;
    std::optional<KMPIndexEntry> expected;  // none: the index is unreadable
  };
  // The first pattern name wins when it is present, even if it is empty, and the second is then
  // not examined, so a 5 there does no harm. A null counts as absent. The file name is required,
  // and a priority must be a whole number that fits 64 signed bits: 3.0 is read as 3, while 3.5
  // and 9223372036854775808, one above the maximum, are refused.
  const Case cases[] = {
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "priority": 3.0, "resolutionType": 1,
           "resolutionPattern": {"width": 1920, "height": 1080.5}})",
       KMPIndexEntry{"com.a", 1, ResolutionPattern{1920, 1080.5}, 3, "a.kmp"}},
      {R"({"packageNamePattern": "", "packageNamePatternWj": "com.a", "fileName": "a.kmp"})",
       KMPIndexEntry{"", {}, {}, {}, "a.kmp"}},
      {R"({"packageNamePattern": "com.b", "packageNamePatternWj": 5, "fileName": "a.kmp"})",
       KMPIndexEntry{"com.b", {}, {}, {}, "a.kmp"}},
      {R"({"packageNamePatternWj": 5, "fileName": "a.kmp"})", std::nullopt},
      {R"({"packageNamePattern": null, "packageNamePatternWj": "com.a", "fileName": "a.kmp", "priority": null})",
       KMPIndexEntry{"com.a", {}, {}, {}, "a.kmp"}},
      {R"({"fileName": "a.kmp", "priority": -2, "unknown": [1, {"x": true}]})", KMPIndexEntry{"", {}, {}, -2, "a.kmp"}},
      {R"({"packageNamePattern": "com.a"})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": null})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "priority": "3"})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "priority": 3.5})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "priority": 9223372036854775808})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "priority": true})", std::nullopt},
      {R"({"packageNamePattern": 7, "fileName": "a.kmp"})", std::nullopt},
      {R"({"packageNamePattern": "com.a", "fileName": "a.kmp", "resolutionPattern": {"width": 1}})", std::nullopt},
      {R"("a.kmp")", std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.entry);
    auto directory = decodeKMPDirectory(std::string("{\"kmps\": [") + testCase.entry + "]}");
    // Has to stop the test on a mismatch, because the comparison below dereferences the expected
    // entry whenever decoding succeeded.
    ASSERT_EQ(directory.ok(), testCase.expected.has_value());
    if (directory.ok()) {
      ASSERT_EQ(directory->kmps.size(), 1u);
      EXPECT_EQ(directory->kmps[0], *testCase.expected);
    } else {
      EXPECT_EQ(directory.error().domain, kKeyMappingDecodingErrorDomain);
    }
  }
}

TEST(KeyMappingFilesTest, BrokenAndHostileFilesAreUnreadableWithoutCrashing) {
  // Nesting of 100000 levels would exhaust the stack of a parser that recurses without a limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Here the same nesting sits inside a field's value while the outer objects have the usual
  // shape, so a check of the top level alone would not catch it.
  const std::string deepInside = R"({"keyboardMappings": [{"class": "x", "data": {"extra": )" + deep + "}}]}";
  // One wrong type anywhere in these entries makes the whole file unreadable, and a point needs
  // both x and y as numbers. The list also has a text cut off midway, a radius of 1e400, which is
  // too large for a double, and a class name that is not valid UTF-8.
  const std::string inputs[] = {
      "",
      "{",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint", "data": {"key": 65, "point": {"x": 1)",
      "[]",
      "null",
      "\"text\"",
      R"({"keyboardMappings": {}})",
      R"({"keyboardMappings": [{"data": {}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint"}]})",
      R"({"keyboardMappings": [{"class": 1, "data": {}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint", "data": []}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint", "data": {"key": 65, "secondKey": "A"}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint", "data": {"point": {"x": "1", "y": 2}}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardPoint", "data": {"point": {"x": 1}}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardCurve", "data": {"curve": [1]}}]})",
      R"({"keyboardMappings": [{"class": "ClassKeyboardDisc", "data": {"radius": 1e400}}]})",
      R"({"keyboardMappings": [{"class": "ClassMouseDrag", "data": {"mode": 0.5}}]})",
      R"({"keyboardMappings": [{"class": "ClassMouseDrag", "data": {"description": 3}}]})",
      "{\"keyboardMappings\": [{\"class\": \"\xff\xfe\", \"data\": {}}]}",
      deep,
      deepInside,
  };
  for (const auto& input : inputs) {
    // Cut to 120 characters so that a failure on the deeply nested inputs does not print 200000
    // brackets.
    SCOPED_TRACE(input.substr(0, 120));
    auto file = decodeKMPFile(input);
    EXPECT_FALSE(file.ok());
  }
}

// The field "key" is more lenient than "secondKey", where a string fails the whole file in the
// test above.
TEST(KeyMappingFilesTest, ABadKeyDropsOnlyItsEntry) {
  for (const char* key : {R"("A")", "65.5", "true", "{}", "[65]", "1e300", "9223372036854775808"}) {
    SCOPED_TRACE(key);
    // A good entry follows the bad one to prove that reading goes on; its 66.0 is accepted as the
    // whole number 66.
    auto plan = validPlanOf(std::string(R"({"class": "ClassKeyboardPoint", "data": {"key": )") + key +
                            R"(, "point": {"x": 1, "y": 1}}},
        {"class": "ClassKeyboardPoint", "data": {"key": 66.0, "point": {"x": 5000, "y": 2500}}})");
    ASSERT_EQ(plan.mappings.size(), 1u);
    EXPECT_EQ(plan.mappings[0].windowsKey, 66);
  }
}

TEST(KeyMappingFilesTest, EmptyPlansAreValid) {
  // A missing list, a null list and an empty list mean the same, although null in place of the
  // outer object is an error.
  for (const char* text : {"{}", R"({"keyboardMappings": null})", R"({"keyboardMappings": []})"}) {
    auto plan = parsePlanFile(text, "a.kmp", "com.a", KeyMappingPlanSource::custom);
    ASSERT_TRUE(plan.ok()) << text;
    EXPECT_TRUE(plan->mappings.empty());
    EXPECT_TRUE(plan->mouseConfiguration.isEmpty());
    EXPECT_EQ(plan->source, KeyMappingPlanSource::custom);
    EXPECT_EQ(plan->fileName, "a.kmp");
    EXPECT_EQ(plan->packagePattern, "com.a");
  }
}

TEST(KeyMappingFilesTest, PointsAndCurvesBecomeTaps) {
  // Three of the eight entries survive. The others have an empty curve, no point, no key, a class
  // name with a small first letter, or a class that describes the mouse and adds no mapping.
  auto plan = validPlanOf(R"(
      {"class": "ClassKeyboardPoint", "data": {"key": 65, "secondKey": 16, "point": {"x": 15000, "y": -20},
                                               "description": "跳"}},
      {"class": "ClassKeyboardPoint", "data": {"key": 1, "point": {"x": 5000, "y": 2500}, "description": ""}},
      {"class": "ClassKeyboardCurve", "data": {"key": 999, "curve": [{"x": 100, "y": 200, "timing": 3},
                                                                     {"x": 9000, "y": 9000}]}},
      {"class": "ClassKeyboardCurve", "data": {"key": 70, "curve": []}},
      {"class": "ClassKeyboardPoint", "data": {"key": 70}},
      {"class": "ClassKeyboardPoint", "data": {"point": {"x": 1, "y": 1}}},
      {"class": "classKeyboardPoint", "data": {"key": 70, "point": {"x": 1, "y": 1}}},
      {"class": "ClassMouseTrigger", "data": {"key": 70, "point": {"x": 1, "y": 1}}})");
  ASSERT_EQ(plan.mappings.size(), 3u);
  // 15000 / 10000 is 1.5 and -20 / 10000 is below zero, so the point is clamped to (1, 0). The Mac
  // key code 0 is a real code, that of A, and differs from having none.
  EXPECT_EQ(plan.mappings[0], (ImportedKeyMapping{MappingType::tap, 65, 16, "A", "跳", 0, {}, {}, {1, 0}}));
  // Key 1 is a mouse button, so it gets a name but no Mac key code, and the empty description is
  // stored as absent.
  EXPECT_EQ(plan.mappings[1],
            (ImportedKeyMapping{MappingType::tap, 1, 0, "鼠标左键", std::nullopt, std::nullopt, {}, {}, {0.5, 0.25}}));
  // No name is known for 999, so one is made from the number. A curve is reduced to its first
  // point: (100, 200) becomes (0.01, 0.02) and the second is ignored.
  EXPECT_EQ(plan.mappings[2].displayName, "VK999");
  EXPECT_EQ(plan.mappings[2].normalizedPoint, (NormalizedPoint{0.01, 0.02}));
}

TEST(KeyMappingFilesTest, DiscsBecomeMoves) {
  // A disc needs an origin and at least one direction key, so the last two entries are dropped. In
  // the first one "key" and "point" have no effect.
  auto plan = validPlanOf(R"(
      {"class": "ClassKeyboardDisc", "data": {"origin": {"x": 2000, "y": 8000}, "downKey": 83, "key": 70,
                                              "point": {"x": 1, "y": 1}}},
      {"class": "ClassKeyboardDisc", "data": {"origin": {"x": 0, "y": 0}, "upKey": 87, "leftKey": 65,
                                              "radius": 1200, "description": "走"}},
      {"class": "ClassKeyboardDisc", "data": {"origin": {"x": 0, "y": 0}, "rightKey": 39, "radius": 20000}},
      {"class": "ClassKeyboardDisc", "data": {"origin": {"x": 0, "y": 0}}},
      {"class": "ClassKeyboardDisc", "data": {"upKey": 87}})");
  ASSERT_EQ(plan.mappings.size(), 3u);
  const auto& down = plan.mappings[0];
  EXPECT_EQ(down.type, MappingType::move);
  EXPECT_EQ(down.windowsKey, 83);
  EXPECT_EQ(down.macKeyCode, 1);
  // Without a radius in the file the field stays empty here; no default is filled in.
  EXPECT_EQ(down.moveRadius, std::nullopt);
  EXPECT_EQ(down.normalizedPoint, (NormalizedPoint{0.2, 0.8}));
  ASSERT_EQ(down.directionBindings.size(), 1u);
  EXPECT_EQ(down.directionBindings.at(KeyMappingDirection::down),
            (KeyMappingKeyBinding{1, 83, std::nullopt, std::nullopt, "S"}));

  const auto& pad = plan.mappings[1];
  // Up has 87 and left has 65, and the mapping's own key, name and Mac code are taken from left.
  EXPECT_EQ(pad.windowsKey, 65);
  EXPECT_EQ(pad.displayName, "A");
  EXPECT_EQ(pad.macKeyCode, 0);
  EXPECT_EQ(pad.moveRadius, 0.12);
  EXPECT_EQ(pad.actionDescription, "走");
  EXPECT_EQ(pad.directionBindings.size(), 2u);
  // 20000 / 10000 is 2.0: unlike the coordinates of a point, a radius is not clamped to 1.
  EXPECT_EQ(plan.mappings[2].moveRadius, 2.0);
}

TEST(KeyMappingFilesTest, SensitivityLevelsBecomeFactors) {
  // Each level is a factor of 1.1 with level 6 as the neutral one: 7 gives 1.1, 5 gives 1 / 1.1 =
  // 0.909091 and 16 gives 1.1 to the power of 10. The expected values are rounded to six decimals,
  // hence the tolerance of 5e-7.
  const std::pair<double, double> levels[] = {{0, 0.564474}, {5, 0.909091}, {6, 1}, {7, 1.1}, {16, 2.593742}};
  for (const auto& [level, factor] : levels) {
    EXPECT_NEAR(sensitivityFactor(level), factor, 5e-7) << level;
  }
  struct Case {
    const char* data;
    double x;
    double y;
  };
  // "sensitivity" sets both axes, and "sensitivity_y" then replaces y. The "sensitivityex" values
  // are used directly as factors, not as levels, but only as a pair: with y at 0 or missing, the x
  // of 0.8 is ignored as well.
  const Case cases[] = {
      {R"("sensitivity": 7)", 1.1, 1.1},
      {R"("sensitivity": 7, "sensitivity_y": 5)", 1.1, 0.909091},
      {R"("sensitivity_y": 16)", 1, 2.593742},
      {"", 1, 1},
      {R"("sensitivity": 7, "sensitivityex_x": 0.8, "sensitivityex_y": 0)", 1.1, 1.1},
      {R"("sensitivity": 7, "sensitivityex_x": 0.8, "sensitivityex_y": 1.5)", 0.8, 1.5},
      {R"("sensitivityex_x": 0.8)", 1, 1},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.data);
    std::string data = R"("key": 18, "mode": 1, "origin": {"x": 5000, "y": 5000})";
    // The comma is added only when a field follows, as JSON does not allow a trailing one.
    if (*testCase.data != '\0') {
      data += std::string(", ") + testCase.data;
    }
    auto plan = validPlanOf(R"({"class": "ClassMouseDrag", "data": {)" + data + "}}");
    ASSERT_TRUE(plan.mouseConfiguration.drag);
    EXPECT_NEAR(plan.mouseConfiguration.drag->sensitivityX, testCase.x, 5e-7);
    EXPECT_NEAR(plan.mouseConfiguration.drag->sensitivityY, testCase.y, 5e-7);
  }
}

TEST(KeyMappingFilesTest, LaterValidMouseEntriesReplaceEarlierOnes) {
  // The third trigger has no point, so the second stays. After the drag on key 192 come entries
  // with mode 2, mode -1, a text as key and no mode; each is skipped and leaves that drag in
  // place.
  auto plan = validPlanOf(R"(
      {"class": "ClassMouseTrigger", "data": {"point": {"x": 1000, "y": 1000}}},
      {"class": "ClassMouseTrigger", "data": {"point": {"x": 2000, "y": 3000}}},
      {"class": "ClassMouseTrigger", "data": {}},
      {"class": "ClassMouseDrag", "data": {"key": 18, "mode": 0, "origin": {"x": 5000, "y": 5000}}},
      {"class": "ClassMouseDrag", "data": {"key": 192, "mode": 1, "origin": {"x": 7000, "y": 4000}}},
      {"class": "ClassMouseDrag", "data": {"key": 17, "mode": 2, "origin": {"x": 1, "y": 1}}},
      {"class": "ClassMouseDrag", "data": {"key": 17, "mode": -1, "origin": {"x": 1, "y": 1}}},
      {"class": "ClassMouseDrag", "data": {"key": "x", "mode": 0, "origin": {"x": 1, "y": 1}}},
      {"class": "ClassMouseDrag", "data": {"key": 17, "origin": {"x": 1, "y": 1}}})");
  EXPECT_TRUE(plan.mappings.empty());
  EXPECT_EQ(plan.mouseConfiguration.triggerPoint, (NormalizedPoint{0.2, 0.3}));
  EXPECT_EQ(plan.mouseConfiguration.drag,
            (ImportedMouseConfiguration::Drag{192, DragMode::view, {0.7, 0.4}, 1, 1}));
}

TEST(KeyMappingFilesTest, SelectionFilesAreStrictAndWrittenCompactAndSorted) {
  const std::string written = encodeSMPFile(SMPFile::selecting("com.game_a.kmp"));
  // Compared as exact text, so the order of the keys, the absence of spaces and the default values
  // are all fixed by this test.
  EXPECT_EQ(written,
            R"({"joystickFirstGreet":true,"joystickIgnoreVersion":0,"joystickShowGreet":true,"joystickShowHints":true,)"
            R"("keyboardFirstGreet":true,"keyboardIgnoreVersion":0,"keyboardShowGreet":true,"keyboardShowHints":true,)"
            R"("noticeHash":0,"noticeTimes":0,"reduceInertia":true,)"
            R"("resolutionRelatives":{"joystickId":"","keyboardId":"com.game_a.kmp"}})");
  auto read = decodeSMPFile(written);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, SMPFile::selecting("com.game_a.kmp"));

  // Changes one piece of the written text and tells whether it still decodes. If the piece is not
  // found, replace() throws, so a misspelt one can't pass unnoticed.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = written;
    text.replace(text.find(from), from.size(), to);
    return decodeSMPFile(text).ok();
  };
  EXPECT_FALSE(edited(R"("noticeHash":0,)", ""));
  // Booleans and numbers are not converted into each other: 1 does not count as true, nor 0 as
  // false.
  EXPECT_FALSE(edited(R"("reduceInertia":true)", R"("reduceInertia":1)"));
  EXPECT_FALSE(edited(R"("keyboardShowHints":true)", R"("keyboardShowHints":0)"));
  EXPECT_FALSE(edited(R"("noticeTimes":0)", R"("noticeTimes":0.5)"));
  EXPECT_FALSE(edited(R"("joystickId":"",)", ""));
  EXPECT_FALSE(edited(R"("keyboardId":"com.game_a.kmp")", R"("keyboardId":null)"));
  // Strictness covers the known fields: 4.0 is a whole number and passes, and an unknown field is
  // ignored.
  EXPECT_TRUE(edited(R"("noticeTimes":0)", R"("noticeTimes":4.0,"extra":[])"));
}

}  // namespace
}  // namespace kz
