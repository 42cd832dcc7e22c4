#include "platform/folders.h"
#include "platform/process.h"
#include "update/app_folder_swap.h"
#include "update/update_fixtures.h"
#include "update/update_helper.h"
#include "update/version_comparison.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace kz::testing {
namespace {

int endedProcessID() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Every file and link under the prefix outside the app folder, with what it holds or points to.
std::map<std::string, std::string> filesBesideTheApp(const fs::path& prefix, const fs::path& app) {
  std::map<std::string, std::string> files;
  for (auto entry = fs::recursive_directory_iterator(prefix); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == app) {
      entry.disable_recursion_pending();
      continue;
    }
    const std::string name = entry->path().lexically_relative(prefix).string();
    if (entry->is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry->path()).string();
    } else if (entry->is_regular_file()) {
      files[name] = readText(entry->path());
    }
  }
  return files;
}

// The whole road on a real install: `cmake --install` into a prefix that other programs share, the package from
// the loopback https server, the manager verifying and unpacking it, the installed executable running as the
// helper in a child process, swapping its app folder and starting the new client, which reports through a named
// pipe. Everything outside the app folder is exactly as it was.
TEST_F(UpdateManagerTest, AnInstalledPrefixIsUpdatedAndEverythingElseInItKept) {
  home.exportToProcess();
  const fs::path prefix = home.root() / "prefix";
  for (const char* file : {"bin/other-tool", "lib/other-library/libother.so", "share/applications/other.desktop",
                           "share/doc/other/readme", "README"}) {
    writeText(prefix / file, std::string("belongs to someone else: ") + file);
  }
  auto installed = platform::runProcess(platform::ProcessRequest{
      .executable = KZ_CMAKE_COMMAND, .arguments = {"--install", KZ_BUILD_DIR, "--prefix", prefix.string()}});
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->exitStatus, 0) << installed->standardError;

  const fs::path app = prefix / "lib" / "kzcloud-desktop";
  const fs::path command = prefix / "bin" / "kzcloud-desktop";
  ASSERT_TRUE(isAppFolder(app, "com.kzcloud.desktop"));
  EXPECT_TRUE(fs::is_directory(app / "resources"));
  EXPECT_EQ(fs::canonical(command), fs::canonical(app / "kzcloud-desktop"));
  EXPECT_FALSE(fs::exists(prefix / "Info.json"));
  // The installed client reads the resources of its app folder, the client in the build tree those of the source.
  EXPECT_EQ(platform::resourcesBeside(fs::canonical(command)), fs::canonical(app) / "resources");
  EXPECT_EQ(platform::resourcesBeside(KZ_CLIENT_EXECUTABLE), fs::path(KZ_SOURCE_RESOURCES_DIR));
  const fs::path module = platform::webProcessExtensionsBeside(fs::canonical(command));
  EXPECT_EQ(module, fs::canonical(app) / "resources" / "web-process-extensions");
  EXPECT_TRUE(fs::is_regular_file(module / platform::kWebProcessExtensionModule));
  const auto before = filesBesideTheApp(prefix, app);

  const fs::path marker = home.root() / "relaunched.fifo";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  const int reader = ::open(marker.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::setenv("KZ_UPDATE_TEST_MARKER", marker.c_str(), 1), 0);

  const std::string current = AppBundle::open(app)->shortVersion.value_or("");
  const std::string next = "99.0.0.0";
  ASSERT_GT(compareVersionsNumerically(next, current), 0);
  const std::string body = zipBytes(
      appEntries("com.kzcloud.desktop", next, "#!/bin/sh\necho \"relaunched $0\" > \"$KZ_UPDATE_TEST_MARKER\"\n"));
  manager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
      .mainQueue = loop,
      .http = http,
      .package = package,
      .folders = home.folders(),
      .runningClient = RunningClient{*AppBundle::open(app), app / "kzcloud-desktop", endedProcessID()},
      .launchHelper = [](const fs::path& executable, const std::vector<std::string>& arguments)
          -> platform::Result<void> {
        auto finished =
            platform::runProcess(platform::ProcessRequest{.executable = executable, .arguments = arguments});
        if (!finished) {
          return finished.error();
        }
        EXPECT_EQ(finished->exitStatus, 0) << finished->standardError;
        return {};
      },
      .terminate = [this] { ++terminations; },
  });
  manager_->setStateHandler([this](const UpdateState& state) { states.push_back(state); });
  server.enqueue(LoopbackHttpServer::Response{200, {}, body});
  runUpdate(offer(next, body));
  ASSERT_EQ(lastState().kind, UpdateState::Kind::restarting)
      << lastState().error.value_or(platform::Error{}).description();

  pollfd waiting{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the new client did not start";
  char buffer[512] = {};
  const ssize_t length = ::read(reader, buffer, sizeof(buffer) - 1);
  ::close(reader);
  ::unsetenv("KZ_UPDATE_TEST_MARKER");
  EXPECT_EQ(std::string(buffer, length > 0 ? length : 0), "relaunched " + (app / "kzcloud-desktop").string() + "\n");

  EXPECT_TRUE(isAppFolder(app, "com.kzcloud.desktop"));
  EXPECT_EQ(readText(app / "Info.json"), bundleMetadata("com.kzcloud.desktop", next));
  EXPECT_EQ(readText(app / "resources" / "version.txt"), next);
  EXPECT_EQ(readText(command), readText(app / "kzcloud-desktop"));
  EXPECT_EQ(filesBesideTheApp(prefix, app), before);
  EXPECT_FALSE(fs::exists(AppFolderSwap::stagingPathFor(app)));
  EXPECT_FALSE(fs::exists(AppFolderSwap::backupPathFor(app)));
  EXPECT_FALSE(hasAttachedFolders());
  EXPECT_EQ(terminations, 1);
  for (const auto& entry : fs::directory_iterator(updates())) {
    EXPECT_NE(entry.path().extension(), ".kzpkg") << entry.path();
  }
}

}  // namespace
}  // namespace kz::testing
