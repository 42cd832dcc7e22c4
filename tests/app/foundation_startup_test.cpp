/*
 * Checks that the start of ClientServices removes log files older than three days, repeats this
 * every six hours, and ends it at shutdown. The files get their age by setting their modification
 * time relative to the fake loop's wall clock, so no real waiting is needed.
 */
#include "app/client_services.h"
#include "foundation/sentry_service.h"
#include "platform/files.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace kz {
namespace {

namespace fs = platform::fs;

void makeLog(const fs::path& path, platform::WallTime modified) {
  // An ASSERT here leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_TRUE(platform::createFolders(path.parent_path()).ok());
  ASSERT_TRUE(platform::writeFileAtomically(path, "x").ok());
  const auto seconds = std::chrono::system_clock::to_time_t(modified);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FoundationStartup, LogCleanUpRunsAtStartAndEverySixHoursUntilShutdown) {
  testing::TempHome home;
  home.exportToProcess();
  testing::FakeRunLoop loop;
  loop.setWallNow(std::chrono::sys_days{std::chrono::year{2026} / 5 / 1});
  const auto now = loop.wallNow();
  const fs::path logs = home.folders().documents() / "videoLogs";
  // The limit is 259200 seconds. The first file is one second past it, the second is 255600
  // seconds old and has an hour left.
  makeLog(logs / "old.log", now - std::chrono::seconds(259201));
  makeLog(logs / "expires-in-an-hour.log", now - std::chrono::seconds(259200 - 3600));

  platform::NotificationCenter notifications;
  ClientServices application({loop, notifications, ServiceAddresses::fromBuildSettings(),
                              ClientServices::simulatedFramework(), [](const std::string&) {}, home.folders(),
                              platform::Machine(), platform::SystemLimits::real()});
  application.start();
  EXPECT_FALSE(fs::exists(logs / "old.log"));
  EXPECT_TRUE(application.errorReporting().didStart());

  // By now the second file is 277199 seconds old, long past the limit, yet it stays until the next
  // round is due a second later.
  loop.advance(std::chrono::seconds(21600 - 1));
  EXPECT_TRUE(fs::exists(logs / "expires-in-an-hour.log"));
  loop.advance(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(logs / "expires-in-an-hour.log"));

  // Already too old when it is made, so a round still running after shutdown would remove it.
  makeLog(logs / "after-shutdown.log", loop.wallNow() - std::chrono::seconds(259201));
  application.shutdown();
  loop.advance(std::chrono::seconds(21600));
  EXPECT_TRUE(fs::exists(logs / "after-shutdown.log"));
}

}  // namespace
}  // namespace kz
