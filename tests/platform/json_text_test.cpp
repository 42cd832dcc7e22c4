/*
 * Checks how JSON is written and parsed, and how times are written in UTC. One writer repairs
 * invalid UTF-8 and the exact one gives nothing instead; the parser answers bad or too deeply
 * nested input with a discarded value.
 */
#include "platform/json_text.h"
#include "platform/utc_time.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kz {
namespace {

// A depth of 3 gives "[[[]]]".
std::string nestedLists(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonText, ReplacesInvalidUtf8WhereTheExactFormRefuses) {
  // Both byte sequences are cut short, and each becomes a single U+FFFD. The keys come out sorted,
  // so "ok" precedes "status".
  const nlohmann::json value = {{"name", "caf\xe9.txt"}, {"status", "\xe4\xb8"}, {"ok", "截图"}};
  EXPECT_EQ(platform::jsonText(value), "{\"name\":\"caf\xef\xbf\xbd.txt\",\"ok\":\"截图\",\"status\":\"\xef\xbf\xbd\"}");
  EXPECT_EQ(platform::exactJsonText(value), std::nullopt);
  EXPECT_EQ(platform::exactJsonText(nlohmann::json{{"ok", "截图"}}), "{\"ok\":\"截图\"}");
  EXPECT_EQ(platform::jsonText(nlohmann::json{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

TEST(JsonText, ParseRefusesNestingPastTheLimit) {
  EXPECT_TRUE(platform::parseJson(nestedLists(100000)).is_discarded());
  EXPECT_TRUE(platform::parseJson("{\"data\":" + nestedLists(100000) + "}").is_discarded());
  EXPECT_TRUE(platform::parseJson(nestedLists(platform::kMaximumJsonDepth + 1)).is_discarded());
  EXPECT_FALSE(platform::parseJson(nestedLists(platform::kMaximumJsonDepth)).is_discarded());
  // Brackets inside texts, escaped quotes included, are not nesting.
  const std::string brackets = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  EXPECT_EQ(platform::parseJson(brackets), nlohmann::json::parse(brackets));
  EXPECT_TRUE(platform::parseJson("{\"a\":").is_discarded());
}

TEST(UtcTime, WritesUtcWhateverTheLocalZone) {
  // In POSIX notation this zone is eight hours ahead of UTC; local time would read 06:13:20 on the
  // 15th.
  testing::ScopedTimeZone zone("CST-8");
  // The 999 milliseconds are dropped, not rounded up to second 21.
  const platform::WallTime time{std::chrono::seconds(1700000000) + std::chrono::milliseconds(999)};
  EXPECT_EQ(platform::utcText(time, "%Y-%m-%dT%H:%M:%SZ"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(platform::utcText(time, "%Y-%m-%d %H:%M:%S +0000"), "2023-11-14 22:13:20 +0000");
}

}  // namespace
}  // namespace kz
