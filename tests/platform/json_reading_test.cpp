/*
 * Checks the readers that turn parsed JSON into typed C++ values. A value of the wrong kind, out
 * of range or absent has to read as an empty optional or a null pointer, with no conversion and no
 * exception. Lists follow the same rule as a whole: one unfit element empties the entire result.
 */
#include "platform/json_reading.h"

#include <gtest/gtest.h>

#include <limits>

namespace kz::platform {
namespace {

using nlohmann::json;

TEST(JsonReading, IntegerIsAWholeNumberInRangeWhateverItsForm) {
  // The parser stores 7 as unsigned, -9223372036854775808 as signed and 7.0 as a double, so the
  // table covers all three forms. As doubles, -2^63 is the smallest allowed value, while 2^63 is
  // already one too many.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"7", 7},
      {"7.0", 7},
      {"7e0", 7},
      {"-7.0", -7},
      {"0", 0},
      {"-0.0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"9.2e18", 9200000000000000000},
      {"9223372036854775808", std::nullopt},  // one past the range: read unsigned, must not wrap
      {"18446744073709551615", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"1e300", std::nullopt},
      {"7.5", std::nullopt},
      {"-0.5", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
      {"{\"value\":7}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(jsonInteger(json::parse(text)), expected) << text;
  }
}

TEST(JsonReading, MembersOfAnotherKindOrOfNoObjectReadAsNothing) {
  const json object = json::parse(R"({"name": "pad", "id": 12.0, "width": 800.5, "on": true, "none": null})");
  EXPECT_EQ(jsonStringMember(object, "name"), "pad");
  EXPECT_EQ(jsonIntegerMember(object, "id"), 12);
  EXPECT_EQ(jsonNumberMember(object, "width"), 800.5);
  EXPECT_EQ(jsonIntegerMember(object, "width"), std::nullopt);
  // Subscripting a const object requires the key to exist, so absent names are tested only through
  // the member readers.
  EXPECT_EQ(jsonBoolean(object["on"]), true);
  EXPECT_EQ(jsonStringMember(object, "id"), std::nullopt);
  EXPECT_EQ(jsonStringMember(object, "none"), std::nullopt);
  EXPECT_EQ(jsonStringMember(object, "missing"), std::nullopt);
  EXPECT_EQ(jsonBoolean(json(1)), std::nullopt);
  // A text key does not index an array, even when it looks like a position.
  EXPECT_EQ(jsonMember(json::array({1}), "0"), nullptr);
  EXPECT_EQ(jsonMember(json("text"), "name"), nullptr);
}

TEST(JsonReading, OneElementOfAnotherKindSpoilsTheList) {
  const json numbers = json::parse("[1, 2.0, 3]");
  EXPECT_EQ(jsonIntegerList(&numbers), (std::vector<std::int64_t>{1, 2, 3}));
  const json mixed = json::parse("[1, 2.5]");
  EXPECT_EQ(jsonIntegerList(&mixed), std::nullopt);
  const json objects = json::parse(R"([{"a": 1}, {}])");
  EXPECT_EQ(jsonObjectList(&objects)->size(), 2u);
  const json notAllObjects = json::parse(R"([{"a": 1}, 2])");
  EXPECT_EQ(jsonObjectList(&notAllObjects), std::nullopt);
  const json empty = json::array();
  // An empty list is a result of its own, distinct from the nothing that a null pointer gives.
  EXPECT_EQ(jsonIntegerList(&empty), std::vector<std::int64_t>{});
  EXPECT_EQ(jsonIntegerList(nullptr), std::nullopt);
  EXPECT_EQ(jsonObjectList(&numbers[0]), std::nullopt);
}

}  // namespace
}  // namespace kz::platform
