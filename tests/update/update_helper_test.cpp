#include "platform/files.h"
#include "platform/process.h"
#include "update/app_folder_swap.h"
#include "update/update_fixtures.h"
#include "update/update_helper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kz::testing {
namespace {

using Step = AppFolderSwap::Step;

TEST(ProcessIDTest, OnlySignedThirtyTwoBitDecimals) {
  EXPECT_EQ(parseProcessID("4242"), 4242);
  EXPECT_EQ(parseProcessID("+12"), 12);
  EXPECT_EQ(parseProcessID("-5"), -5);
  EXPECT_EQ(parseProcessID("2147483647"), 2147483647);
  for (const char* text : {"", "+", "2147483648", " 1", "1 ", "12a", "0x10", "1.0"}) {
    EXPECT_EQ(parseProcessID(text), std::nullopt) << text;
  }
}

// An installed client at 2.0.9 in its app folder "<prefix>/lib/kzcloud-desktop", beside other programs' files in
// the same prefix; a downloaded and attached 2.0.10 package and its task file; a helper whose waiting and
// launching are recorded.
class UpdateHelperTest : public ::testing::Test {
 protected:
  UpdateHelperTest() {
    installApp(install, "2.0.9", "old");
    for (const auto& [file, text] : otherFiles) {
      writeText(prefix / file, text);
    }
    writeText(packageFile, zipBytes(appEntries("com.kzcloud.desktop", "2.0.10", "new")));
    auto attached = package.attach(packageFile);
    EXPECT_TRUE(attached.ok());
    mounted = *attached;
    task = UpdateTask{(mounted / "KZCloud.app").string(), install.string(), mounted.string(), packageFile.string(),
                      "2.0.10"};
    writeTask(taskFile, task);
  }

  static void installApp(const fs::path& folder, const std::string& version, const std::string& executable) {
    writeText(folder / "Info.json", bundleMetadata("com.kzcloud.desktop", version));
    writeText(folder / "kzcloud-desktop", executable, fs::perms(0755));
    writeText(folder / "resources" / "version.txt", version);
    writeText(folder / "resources" / platform::kWebProcessExtensionsFolder / platform::kWebProcessExtensionModule, "m");
  }
  static void writeTask(const fs::path& file, const UpdateTask& task) { writeText(file, task.toJson().dump()); }

  UpdateHelper helper(AppFolderSwap::StepGate gate = {}) {
    return UpdateHelper(
        UpdateHelper::Environment{.ownInstallFolder = install,
                                  .updatesFolder = updates,
                                  .processExists = [this](int) { return pollsWhileAlive-- > 0; },
                                  .pause = [this] { ++pauses; },
                                  .launch = [this](const fs::path& executable) { launched.push_back(executable); },
                                  .maximumPolls = 5,
                                  .swapGate = std::move(gate)},
        package);
  }

  bool run(const std::vector<std::string>& arguments) { return helper().run(arguments); }
  std::vector<std::string> command(const fs::path& file) const {
    return {"/opt/kz/bin/kzcloud-desktop", UpdateHelper::kSwitch, file.string(), "4242"};
  }
  std::string installedVersion() const { return readText(install / "resources" / "version.txt"); }

  // The install is whole at the version, nothing of a swap is left beside it and no one else's file went missing.
  void expectWholeInstall(const std::string& version) const {
    EXPECT_TRUE(isAppFolder(install, "com.kzcloud.desktop"));
    EXPECT_EQ(installedVersion(), version);
    EXPECT_EQ(readText(install / "Info.json"), bundleMetadata("com.kzcloud.desktop", version));
    EXPECT_FALSE(fs::exists(fs::symlink_status(AppFolderSwap::stagingPathFor(install))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(AppFolderSwap::backupPathFor(install))));
    for (const auto& [file, text] : otherFiles) {
      EXPECT_EQ(readText(prefix / file), text) << file;
    }
  }

  TempHome home;
  fs::path prefix = home.root() / "prefix";
  fs::path install = prefix / "lib" / "kzcloud-desktop";
  const std::vector<std::pair<std::string, std::string>> otherFiles = {
      {"bin/other-tool", "tool"}, {"lib/other-library/data", "library"}, {"share/doc/readme", "doc"},
      {"notes.txt", "root"}};
  fs::path updates = kz::updatesFolder(home.folders(), "com.kzcloud.desktop");
  fs::path packageFile = updates / "update-1.kzpkg";
  fs::path taskFile = updates / "task-1.json";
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
  };
  for (const auto& arguments : commands) {
    EXPECT_FALSE(run(arguments)) << ::testing::PrintToString(arguments);
  }
  expectWholeInstall("2.0.9");
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(packageFile));
}

// A task someone else could have written, or one whose source is not an app at the top of a package this client
// unpacked, is never acted on, even when it names everything else rightly.
TEST_F(UpdateHelperTest, PlantedTasksAreRefused) {
  // A whole 2.0.10 app in folders this client did not unpack.
  const fs::path planted = home.root() / "planted";
  installApp(planted / "KZCloud.app", "2.0.10", "planted");
  const fs::path lookalike = home.root() / "run" / platform::kBundleIdentifier / "kz-update-planted";
  installApp(lookalike / "KZCloud.app", "2.0.10", "planted");
  fs::permissions(lookalike, fs::perms(0777));
  installApp(mounted / "nested" / "KZCloud.app", "2.0.10", "planted");

  struct Case {
    const char* name;
    std::function<void(UpdateTask&, const fs::path& file)> plant;
  };
  const std::vector<Case> cases = {
      {"writable by everyone", [](UpdateTask&, const fs::path& file) { fs::permissions(file, fs::perms(0666)); }},
      {"writable by the group", [](UpdateTask&, const fs::path& file) { fs::permissions(file, fs::perms(0620)); }},
      {"owned by another user",
       [](UpdateTask&, const fs::path& file) {
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         } else {
           const fs::path copy = fs::path(file) += ".copy";
           fs::rename(file, copy);
           fs::create_symlink("/etc/passwd", file);  // not owned by an ordinary user either
         }
       }},
      {"a link to a good task",
       [this](UpdateTask&, const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(taskFile, file);
       }},
      {"source outside any unpacked package",
       [&](UpdateTask& task, const fs::path&) {
         task.sourceAppPath = (planted / "KZCloud.app").string();
         task.mountedVolumePath = planted.string();
       }},
      {"a look-alike unpack folder others can write",
       [&](UpdateTask& task, const fs::path&) {
         task.sourceAppPath = (lookalike / "KZCloud.app").string();
         task.mountedVolumePath = lookalike.string();
       }},
      {"source below the package's top",
       [&](UpdateTask& task, const fs::path&) { task.sourceAppPath = (mounted / "nested" / "KZCloud.app").string(); }},
      {"source through a parent step",
       [&](UpdateTask& task, const fs::path&) {
         task.sourceAppPath = (mounted / ".." / "planted" / "KZCloud.app").string();
       }},
  };
  int index = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const fs::path file = updates / ("task-planted-" + std::to_string(index++) + ".json");
    UpdateTask planted = task;
    writeTask(file, planted);
    item.plant(planted, file);
    if (planted != task) {
      writeTask(file, planted);
    }
    EXPECT_FALSE(run(command(file)));
  }
  expectWholeInstall("2.0.9");
  EXPECT_TRUE(launched.empty());
}

TEST_F(UpdateHelperTest, SwapsTheAppFolderAfterTheOldProcessEnded) {
  pollsWhileAlive = 3;

  EXPECT_TRUE(run(command(taskFile)));

  EXPECT_EQ(pauses, 3);
  expectWholeInstall("2.0.10");
  EXPECT_EQ(readText(install / "kzcloud-desktop"), "new");
  EXPECT_FALSE(fs::exists(mounted));
  EXPECT_FALSE(fs::exists(packageFile));
  EXPECT_TRUE(fs::exists(taskFile));
  EXPECT_EQ(launched, std::vector<fs::path>{install / "kzcloud-desktop"});
}

TEST_F(UpdateHelperTest, AProcessThatNeverEndsIsWaitedForOnlySoLong) {
  pollsWhileAlive = 1000;
  EXPECT_TRUE(run(command(taskFile)));
  EXPECT_EQ(pauses, 5);
  expectWholeInstall("2.0.9");
  EXPECT_TRUE(launched.empty());
}

// Neither a folder that holds more than an app nor a link is ever replaced or installed; the helper changes
// nothing, starts nothing and keeps the package.
TEST_F(UpdateHelperTest, OnlyRealAppFoldersAreSwapped) {
  const fs::path source = mounted / "KZCloud.app";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"a linked app",
       [&] {
         fs::rename(source, mounted / "inner");
         fs::create_directory_symlink("inner", source);
       },
       [&] {
         fs::remove(source);
         fs::rename(mounted / "inner", source);
       }},
      {"an install holding another program's file", [&] { writeText(install / "other.conf", "x"); },
       [&] { fs::remove(install / "other.conf"); }},
      {"a package app holding more", [&] { writeText(source / "bin" / "tool", "x"); },
       [&] { fs::remove_all(source / "bin"); }},
      {"a link leading out of the app", [&] { fs::create_directory_symlink("../..", source / "resources" / "up"); },
       [&] { fs::remove(source / "resources" / "up"); }},
      {"a link that will lead out once installed",
       [&] { fs::create_symlink("../../not-yet", source / "resources" / "later"); },
       [&] { fs::remove(source / "resources" / "later"); }},
      {"an executable that is a link",
       [&] {
         fs::rename(source / "kzcloud-desktop", source / "resources" / "real");
         fs::create_symlink("resources/real", source / "kzcloud-desktop");
       },
       [&] {
         fs::remove(source / "kzcloud-desktop");
         fs::rename(source / "resources" / "real", source / "kzcloud-desktop");
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    item.arrange();
    EXPECT_TRUE(run(command(taskFile)));
    item.undo();
    expectWholeInstall("2.0.9");
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(fs::exists(packageFile));
  }
  // The install the way the old layout had it: the whole prefix held Info.json.
  const fs::path oldLayout = prefix / "Info.json";
  writeText(oldLayout, bundleMetadata("com.kzcloud.desktop", "2.0.9", "lib/kzcloud-desktop/kzcloud-desktop"));
  EXPECT_FALSE(isAppFolder(prefix, "com.kzcloud.desktop"));
}

TEST_F(UpdateHelperTest, AFailedCopyKeepsTheInstalledClient) {
  // A named pipe cannot be copied, so the copy fails part way.
  ASSERT_EQ(::mkfifo((mounted / "KZCloud.app" / "resources" / "zz-pipe").c_str(), 0600), 0);

  EXPECT_TRUE(run(command(taskFile)));

  expectWholeInstall("2.0.9");
  EXPECT_EQ(readText(install / "kzcloud-desktop"), "old");
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(packageFile));
  EXPECT_TRUE(fs::exists(mounted));
}

// The helper killed before each step of the swap: the next start of the client finds a whole install, the old one
// until the new one has taken its place, and nothing of the swap beside it.
TEST_F(UpdateHelperTest, AnInterruptedSwapIsPutRightAtTheNextStart) {
  struct Case {
    Step stoppedBefore;
    const char* versionAfterwards;
  };
  const std::vector<Case> cases = {
      {Step::stage, "2.0.9"},
      {Step::exchange, "2.0.9"},
      {Step::keepBackup, "2.0.10"},
      {Step::removeBackup, "2.0.10"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(static_cast<int>(item.stoppedBefore));
    fs::remove_all(install);
    installApp(install, "2.0.9", "old");
    std::vector<Step> steps;
    EXPECT_TRUE(helper([&](Step step) {
                  steps.push_back(step);
                  return step != item.stoppedBefore;
                }).run(command(taskFile)));
    EXPECT_EQ(steps.back(), item.stoppedBefore);
    EXPECT_TRUE(launched.empty());

    UpdateHelper::recoverInterruptedSwap(install, updates);
    expectWholeInstall(item.versionAfterwards);
  }
}

// What a kill in the middle of a step leaves, and what a helper of the old kind left after a killed copy.
TEST_F(UpdateHelperTest, HalfWrittenFoldersAreTidiedAndTheBackupRestored) {
  const fs::path staging = AppFolderSwap::stagingPathFor(install);
  const fs::path backup = AppFolderSwap::backupPathFor(install);
  struct Case {
    const char* name;
    std::function<void()> leave;
    const char* versionAfterwards;
  };
  const std::vector<Case> cases = {
      {"copy to staging cut short", [&] { writeText(staging / "resources" / "version.txt", "2.0.10"); }, "2.0.9"},
      {"backup removal cut short",
       [&] {
         fs::rename(install, backup);
         fs::remove(backup / "Info.json");
         installApp(install, "2.0.10", "new");
       },
       "2.0.10"},
      {"install copied part way beside the backup",
       [&] {
         fs::rename(install, backup);
         writeText(install / "resources" / "version.txt", "2.0.10");
       },
       "2.0.9"},
      {"between the two renames where folders cannot be exchanged",
       [&] {
         fs::rename(install, backup);
         installApp(staging, "2.0.10", "new");
       },
       "2.0.9"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    fs::remove_all(install);
    installApp(install, "2.0.9", "old");
    item.leave();
    UpdateHelper::recoverInterruptedSwap(install, updates);
    expectWholeInstall(item.versionAfterwards);
  }
}

// A leftover that is not a folder of this user is not removed, and the helper will not swap past it.
TEST_F(UpdateHelperTest, AForeignLeftoverIsLeftAloneAndStopsTheSwap) {
  const fs::path backup = AppFolderSwap::backupPathFor(install);
  writeText(home.root() / "elsewhere" / "keep", "keep");
  fs::create_directory_symlink(home.root() / "elsewhere", backup);

  UpdateHelper::recoverInterruptedSwap(install, updates);
  EXPECT_TRUE(run(command(taskFile)));

  EXPECT_EQ(readText(backup / "keep"), "keep");
  EXPECT_EQ(installedVersion(), "2.0.9");
  EXPECT_TRUE(launched.empty());
}

}  // namespace
}  // namespace kz::testing
