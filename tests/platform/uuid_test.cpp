/*
 * Checks the shape of generated UUIDs and which texts isUuidText accepts.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace kz {
namespace {

TEST(RandomUuid, IsAVersionFourUuidInTheAskedCaseAndDiffersEachTime) {
  const std::string lower = platform::randomUuid();
  const std::string upper = platform::randomUuid(platform::UuidCase::upper);
  // The 4 that opens the third group is the version, and the 8, 9, a or b that opens the fourth is
  // the variant.
  EXPECT_TRUE(std::regex_match(lower, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << lower;
  EXPECT_TRUE(std::regex_match(upper, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << upper;
  EXPECT_NE(platform::randomUuid(), lower);
}

TEST(UuidText, IsTheThirtySixCharacterFormInEitherCase) {
  EXPECT_TRUE(platform::isUuidText(platform::randomUuid(platform::UuidCase::upper)));
  EXPECT_TRUE(platform::isUuidText("0f3a9c2e-1b4d-4e8f-9a0b-1c2d3e4f5a6b"));
  // After the empty text: one character short, one too many, 36 characters with a hyphen
  // misplaced, a g that is no hex digit, and a NUL as the 36th character.
  const std::initializer_list<std::string> notUuids{
      "", "0f3a9c2e-1b4d-4e8f-9a0b-1c2d3e4f5a6", "0f3a9c2e-1b4d-4e8f-9a0b-1c2d3e4f5a6bc",
      "0f3a9c2e1b4d-4e8f-9a0b-1c2d3e4f5a6b-", "0f3a9c2e-1b4d-4e8f-9a0b-1c2d3e4f5a6g",
      std::string("0f3a9c2e-1b4d-4e8f-9a0b-1c2d3e4f5a6") + '\0'};
  for (const auto& text : notUuids) {
    EXPECT_FALSE(platform::isUuidText(text)) << text;
  }
}

}  // namespace
}  // namespace kz
