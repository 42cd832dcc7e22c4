/*
 * Starts a ClientServices with the simulated framework in a temporary home, moves it along with a
 * fake run loop, and judges most of its work by the log files it leaves in videoLogs under the
 * documents folder. The refusal hook is set before start, the device is registered before it is
 * leased, and shutdown comes before release.
 */
#include "app/client_services.h"
#include "device/cloud_phone_communicator.h"
#include "platform/files.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kz {
namespace {

namespace fs = platform::fs;
using platform::seconds;

std::string readAll(const fs::path& path) {
  // An unreadable file gives empty text, so a log that was never written fails the later find
  // checks instead of ending the test here.
  auto text = platform::readWholeFile(path);
  return text.ok() ? text.value() : std::string();
}

// The resource log files in the folder, all of them together.
std::string resourceLogText(const fs::path& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test: "resources-1.log" counts, "old-resources-1.log" does not.
    if (entry.path().filename().string().rfind("resources-", 0) == 0) {
      text += readAll(entry.path());
    }
  }
  return text;
}

TEST(DeviceStartup, SetsUpTheFrameworkAndTellsThePageOfARefusedTokenThenTearsDown) {
  testing::TempHome home;
  home.exportToProcess();
  testing::FakeRunLoop loop;
  platform::NotificationCenter notifications;
  ClientServices application({loop, notifications, ServiceAddresses::fromBuildSettings(),
                              ClientServices::simulatedFramework(), [](const std::string&) {}, home.folders(),
                              platform::Machine(), platform::SystemLimits::real()});
  std::vector<std::string> refused;
  application.setTokenAuthFailHook([&](const std::string& deviceID) { refused.push_back(deviceID); });
  application.start();

  const fs::path logs = home.folders().documents() / "videoLogs";
  EXPECT_NE(resourceLogText(logs).find("RLIMIT_NOFILE desired=10240, before="), std::string::npos);
  EXPECT_NE(readAll(logs / "kzclient-simulated.log").find("sdkInit"), std::string::npos);

  // Nobody is signed in, so the simulated service refuses the device's empty token.
  auto& communicator = application.communicator();
  communicator.registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  communicator.withDeviceLease("7", [](KZDevicePtr, FrameworkError, CloudPhoneCommunicator::ReleaseCallback) {});
  loop.advance(seconds(1));
  // The whole list is compared, so a second report for device 7 within the advanced second would
  // fail as well.
  EXPECT_EQ(refused, std::vector<std::string>{"7"});
  EXPECT_NE(resourceLogText(logs).find("createDevice 7: FD "), std::string::npos);

  application.shutdown();
  EXPECT_NE(readAll(logs / "kzclient-simulated.log").find("sdkCleanup"), std::string::npos);
  application.release();
}

}  // namespace
}  // namespace kz
