/*
 * Runs isValidUtf8 over a table of well-formed and malformed byte strings.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kz {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The last entry gives its length, because a string built from the bare literal would end at the
  // NUL and test just "a".
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"截图 ✅ 😀", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE6\x88", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace kz
