/*
 * Checks how the app version and build number are read from the environment and packed into a
 * numeric version. The packing is tested on plain strings, then through a manager that reads the
 * variables. These tests change the process environment and remove their variables again.
 */
#include "foundation/device_info_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace kz {
namespace {

TEST(DeviceInfoManager, NumericVersionFollowsTheFourPartRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3.4", "10020304"},   {"2.10.0.15", "20100015"}, {"10.2.3.4", "10020304"}, {"0.9.12.7", "00091207"},
      {"12.0.1.0", "12000100"},  {"1.2.3.x", "100203"},     {"1.0.0", ""},            {"1..2", ""},
      {"1..2.3.4", "10020304"},  {"1.2.3.4.5", ""},         {"+1.2.3.4", "10020304"}, {"1.2.3. 4", "100203"},
      {"1.2.3.99999999999999999999", "100203"},
  };
  for (const auto& [version, expected] : cases) {
    EXPECT_EQ(DeviceInfoManager::numericVersion(version), expected) << version;
  }
}

// The running client writes its numeric version at every launch; the build's version must give one.
TEST(DeviceInfoManager, BuildVersionHasANumericForm) {
  ::unsetenv("KZ_APP_VERSION");
  ::unsetenv("KZ_BUILD_NUMBER");
  platform::Machine machine;
  DeviceInfoManager manager(machine);
  const std::string version = manager.appVersion();
  EXPECT_THAT(version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_THAT(version, ::testing::EndsWith("." + manager.buildNumber()));
  EXPECT_THAT(manager.numericVersion(), ::testing::MatchesRegex("[0-9]{8,}"));
}

TEST(DeviceInfoManager, EmptyBuildValuesFallBack) {
  platform::Machine machine;
  DeviceInfoManager manager(machine);
  ::setenv("KZ_APP_VERSION", "", 1);
  ::setenv("KZ_BUILD_NUMBER", "", 1);
  EXPECT_EQ(manager.appVersion(), "1.0.0");
  EXPECT_EQ(manager.buildNumber(), "1");
  EXPECT_EQ(manager.numericVersion(), "");
  ::setenv("KZ_APP_VERSION", "3.1.4.1", 1);
  EXPECT_EQ(manager.numericVersion(), "30010401");
  ::unsetenv("KZ_APP_VERSION");
  ::unsetenv("KZ_BUILD_NUMBER");
}

}  // namespace
}  // namespace kz
