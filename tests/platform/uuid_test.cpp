#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <regex>

namespace kz {
namespace {

TEST(RandomUuid, IsAVersionFourUuidInTheAskedCaseAndDiffersEachTime) {
  const std::string lower = platform::randomUuid();
  const std::string upper = platform::randomUuid(platform::UuidCase::upper);
  EXPECT_TRUE(std::regex_match(lower, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << lower;
  EXPECT_TRUE(std::regex_match(upper, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << upper;
  EXPECT_NE(platform::randomUuid(), lower);
}

}  // namespace
}  // namespace kz
