#include "platform/files.h"
#include "platform/process.h"
#include "update/update_fixtures.h"
#include "update/update_helper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kz::testing {
namespace {

TEST(ProcessIDTest, OnlySignedThirtyTwoBitDecimals) {
  EXPECT_EQ(parseProcessID("4242"), 4242);
  EXPECT_EQ(parseProcessID("+12"), 12);
  EXPECT_EQ(parseProcessID("-5"), -5);
  EXPECT_EQ(parseProcessID("2147483647"), 2147483647);
  for (const char* text : {"", "+", "2147483648", " 1", "1 ", "12a", "0x10", "1.0"}) {
    EXPECT_EQ(parseProcessID(text), std::nullopt) << text;
  }
}

// An installed client at 2.0.9, a downloaded and attached 2.0.10 package and its task file, and a helper whose
// waiting and launching are recorded.
class UpdateHelperTest : public ::testing::Test {
 protected:
  UpdateHelperTest() {
    writeText(install / "Info.json", bundleMetadata("com.kzcloud.desktop", "2.0.9"));
    writeText(install / "bin" / "kzcloud-desktop", "old", fs::perms(0755));
    writeText(packageFile, zipBytes(appEntries("com.kzcloud.desktop", "2.0.10", "new")));
    auto attached = package.attach(packageFile);
    EXPECT_TRUE(attached.ok());
    mounted = *attached;
    task = UpdateTask{(mounted / "KZCloud.app").string(), install.string(), mounted.string(), packageFile.string(),
                      "2.0.10"};
    writeTask(taskFile, task);
  }

  static void writeTask(const fs::path& file, const UpdateTask& task) { writeText(file, task.toJson().dump()); }

  UpdateHelper helper(int maximumPolls = 5) {
    return UpdateHelper(
        UpdateHelper::Environment{.ownInstallFolder = install,
                                  .updatesFolder = updates,
                                  .processExists = [this](int) { return pollsWhileAlive-- > 0; },
                                  .pause = [this] { ++pauses; },
                                  .launch = [this](const fs::path& executable) { launched.push_back(executable); },
                                  .maximumPolls = maximumPolls},
        package);
  }

  bool run(const std::vector<std::string>& arguments) { return helper().run(arguments); }
  std::vector<std::string> command(const fs::path& file) const {
    return {"/opt/kz/bin/kzcloud-desktop", UpdateHelper::kSwitch, file.string(), "4242"};
  }
  std::string installedVersionFile() const { return readText(install / "Info.json"); }

  TempHome home;
  fs::path install = home.root() / "Apps" / "KZCloud.app";
  fs::path updates = kz::updatesFolder(home.folders(), "com.kzcloud.desktop");
  fs::path packageFile = updates / "update-1.kzpkg";
  fs::path taskFile = updates / "task-1.json";
  fs::path backup = UpdateHelper::backupPathFor(install);
  ArchiveUpdatePackage package{home.folders()};
  fs::path mounted;
  UpdateTask task;
  int pollsWhileAlive = 0;
  int pauses = 0;
  std::vector<fs::path> launched;
};

TEST_F(UpdateHelperTest, UnusableCommandsAndTasksStartTheNormalClient) {
  const fs::path outside = home.root() / "task-outside.json";
  writeTask(outside, task);
  const fs::path otherTarget = updates / "task-other.json";
  UpdateTask other = task;
  other.targetAppPath = (home.root() / "Other.app").string();
  writeTask(otherTarget, other);
  const fs::path strayedSource = updates / "task-source.json";
  UpdateTask strayed = task;
  strayed.sourceAppPath = install.string();
  writeTask(strayedSource, strayed);
  const fs::path incomplete = updates / "task-incomplete.json";
  auto json = task.toJson();
  json.erase("targetVersion");
  writeText(incomplete, json.dump());

  const std::vector<std::vector<std::string>> commands = {
      {"kzcloud-desktop"},
      {"kzcloud-desktop", UpdateHelper::kSwitch, taskFile.string()},
      {"kzcloud-desktop", UpdateHelper::kSwitch, taskFile.string(), "12a"},
      {"kzcloud-desktop", UpdateHelper::kSwitch, taskFile.string(), ""},
      command(updates / "task-missing.json"),
      command(incomplete),
      command(outside),
      command(otherTarget),
      command(strayedSource),
  };
  for (const auto& arguments : commands) {
    EXPECT_FALSE(run(arguments)) << ::testing::PrintToString(arguments);
  }
  EXPECT_EQ(installedVersionFile(), bundleMetadata("com.kzcloud.desktop", "2.0.9"));
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(packageFile));
}

TEST_F(UpdateHelperTest, SwapsTheInstallFolderAfterTheOldProcessEnded) {
  writeText(backup / "stale", "from an interrupted run");
  pollsWhileAlive = 3;

  EXPECT_TRUE(run(command(taskFile)));

  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(installedVersionFile(), bundleMetadata("com.kzcloud.desktop", "2.0.10"));
  EXPECT_EQ(readText(install / "bin" / "kzcloud-desktop"), "new");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(mounted));
  EXPECT_FALSE(fs::exists(packageFile));
  EXPECT_TRUE(fs::exists(taskFile));
  EXPECT_EQ(launched, std::vector<fs::path>{install / "bin" / "kzcloud-desktop"});
}

TEST_F(UpdateHelperTest, AMissingInstallIsSimplyFilled) {
  fs::remove_all(install);
  EXPECT_TRUE(run(command(taskFile)));
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(installedVersionFile(), bundleMetadata("com.kzcloud.desktop", "2.0.10"));
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(UpdateHelperTest, AProcessThatNeverEndsIsWaitedForOnlySoLong) {
  pollsWhileAlive = 1000;
  EXPECT_TRUE(helper(5).run(command(taskFile)));
  EXPECT_EQ(pauses, 5);
  EXPECT_EQ(installedVersionFile(), bundleMetadata("com.kzcloud.desktop", "2.0.9"));
  EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateHelperTest, AFailedCopyPutsTheInstalledClientBack) {
  // A named pipe cannot be copied, so the copy fails part way.
  ASSERT_EQ(::mkfifo((mounted / "KZCloud.app" / "zz-pipe").c_str(), 0600), 0);

  EXPECT_TRUE(run(command(taskFile)));

  EXPECT_EQ(installedVersionFile(), bundleMetadata("com.kzcloud.desktop", "2.0.9"));
  EXPECT_EQ(readText(install / "bin" / "kzcloud-desktop"), "old");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(packageFile));
  EXPECT_TRUE(fs::exists(mounted));
}

int endedProcessID() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The whole road: the package comes from the loopback server, the manager verifies and attaches it and writes the
// task, the real client executable runs as the helper in a child process, swaps the install folder and starts the
// new client, which reports through a named pipe.
TEST_F(UpdateManagerTest, AFullUpdateReplacesTheInstallAndStartsTheNewClient) {
  home.exportToProcess();
  const fs::path marker = home.root() / "relaunched.fifo";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  const int reader = ::open(marker.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::setenv("KZ_UPDATE_TEST_MARKER", marker.c_str(), 1), 0);

  helperProcessID = endedProcessID();
  launcher = [](const fs::path& executable, const std::vector<std::string>& arguments) -> platform::Result<void> {
    auto finished = platform::runProcess(platform::ProcessRequest{.executable = executable, .arguments = arguments});
    if (!finished) {
      return finished.error();
    }
    EXPECT_EQ(finished->exitStatus, 0) << finished->standardError;
    return {};
  };
  installClient("com.kzcloud.desktop", "2.0.9");
  const fs::path executable = installFolder() / "bin" / "kzcloud-desktop";
  fs::remove(executable);
  fs::create_hard_link(KZ_CLIENT_EXECUTABLE, executable);

  const std::string body =
      zipBytes(appEntries("com.kzcloud.desktop", "2.0.10", "#!/bin/sh\necho \"relaunched $0\" > \"$KZ_UPDATE_TEST_MARKER\"\n"));
  server.enqueue(LoopbackHttpServer::Response{200, {}, body});
  runUpdate(offer("2.0.10", body));
  ASSERT_EQ(lastState().kind, UpdateState::Kind::restarting)
      << lastState().error.value_or(platform::Error{}).description();

  pollfd waiting{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the new client did not start";
  char buffer[512] = {};
  const ssize_t length = ::read(reader, buffer, sizeof(buffer) - 1);
  ::close(reader);
  ::unsetenv("KZ_UPDATE_TEST_MARKER");
  EXPECT_EQ(std::string(buffer, length > 0 ? length : 0), "relaunched " + executable.string() + "\n");

  EXPECT_EQ(readText(installFolder() / "Info.json"), bundleMetadata("com.kzcloud.desktop", "2.0.10"));
  EXPECT_FALSE(fs::exists(UpdateHelper::backupPathFor(installFolder())));
  EXPECT_FALSE(hasAttachedFolders());
  EXPECT_EQ(taskFiles().size(), 1u);
  std::size_t packages = 0;
  for (const auto& entry : fs::directory_iterator(updates())) {
    packages += entry.path().extension() == ".kzpkg" ? 1 : 0;
  }
  EXPECT_EQ(packages, 0u);
}

}  // namespace
}  // namespace kz::testing
