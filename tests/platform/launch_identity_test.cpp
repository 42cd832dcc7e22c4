#include "platform/launch_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace kz::platform {
namespace {

using namespace std::string_literals;

TEST(LaunchIdentity, IsReadFromTheEnvironmentBlockByExactName) {
  struct Case {
    std::string block;
    std::string startupId;
    std::string activationToken;
  };
  const Case cases[] = {
      {"HOME=/h\0DESKTOP_STARTUP_ID=launcher-1_TIME42\0XDG_ACTIVATION_TOKEN=tok\0"s, "launcher-1_TIME42", "tok"},
      {"PATH=/bin\0"s, "", ""},
      // Names that only begin or end alike are other variables; a value may hold "=".
      {"MY_DESKTOP_STARTUP_ID=no\0DESKTOP_STARTUP_ID_OLD=no\0DESKTOP_STARTUP_ID=a=b\0"s, "a=b", ""},
      // The last entry need not end in a zero byte.
      {"XDG_ACTIVATION_TOKEN=last"s, "", "last"},
  };
  for (const auto& c : cases) {
    const LaunchIdentity launch = LaunchIdentity::fromEnvironmentBlock(c.block);
    EXPECT_EQ(launch.startupId, c.startupId) << c.block;
    EXPECT_EQ(launch.activationToken, c.activationToken) << c.block;
  }
}

}  // namespace
}  // namespace kz::platform
