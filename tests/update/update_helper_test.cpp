#include "platform/files.h"
#include "platform/process.h"
#include "update/app_folder_swap.h"
#include "update/update_fixtures.h"
#include "update/update_helper.h"
#include "update/update_note.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kz::testing {
namespace {

using Step = AppFolderSwap::Step;

// An app folder's metadata is read only from a plain file of a metadata's size: a pipe in its place is not waited on,
// and no other kind makes the folder a client's.
TEST(AppBundleMetadata, IsReadOnlyFromAPlainFileOfItsSize) {
  TempHome home;
  const fs::path app = home.root() / "app";
  writeText(app / AppBundle::kMetadataFile, bundleMetadata("com.kzcloud.desktop", "1.2.3"));
  ASSERT_EQ(AppBundle::open(app)->shortVersion, "1.2.3");
  for (const UnreadableKind kind : unreadableKinds()) {
    fs::remove_all(app / AppBundle::kMetadataFile);
    ASSERT_TRUE(plantUnreadable(app / AppBundle::kMetadataFile, kind, AppBundle::kMaxMetadataBytes)) << nameOf(kind);
    EXPECT_FALSE(AppBundle::open(app)) << nameOf(kind);
  }
}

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
    prepareUpdate();
  }

  // A downloaded and attached 2.0.10 package and its task file.
  void prepareUpdate() {
    writeText(packageFile, zipBytes(appEntries("com.kzcloud.desktop", "2.0.10", clientPrinting("new"))));
    auto attached = package.attach(packageFile);
    ASSERT_TRUE(attached.ok());
    mounted = *attached;
    task = UpdateTask{(mounted / "KZCloud.app").string(), install.string(), mounted.string(), packageFile.string(),
                      "2.0.10"};
    writeTask(taskFile, task);
  }

  // A client that prints the word when started.
  static std::string clientPrinting(const std::string& word) { return "#!/bin/sh\necho " + word + "\n"; }
  static void installApp(const fs::path& folder, const std::string& version, const std::string& executable) {
    writeText(folder / "Info.json", bundleMetadata("com.kzcloud.desktop", version));
    writeText(folder / "kzcloud-desktop", clientPrinting(executable), fs::perms(0755));
    writeText(folder / "resources" / "version.txt", version);
    writeText(folder / "resources" / platform::kWebProcessExtensionsFolder / platform::kWebProcessExtensionModule, "m");
  }
  static void writeTask(const fs::path& file, const UpdateTask& task) { writeText(file, task.toJson().dump()); }

  UpdateHelper helper(AppFolderSwap::Options swap = {}) {
    return UpdateHelper(
        UpdateHelper::Environment{.ownInstallFolder = install,
                                  .updatesFolder = updates,
                                  .processExists = [this](int) { return pollsWhileAlive-- > 0; },
                                  .pause =
                                      [this] {
                                        ++pauses;
                                        if (whilePaused) whilePaused();
                                      },
                                  .launch = [this](const fs::path& executable) { launched.push_back(executable); },
                                  .maximumPolls = 5,
                                  .swap = std::move(swap)},
        package);
  }

  bool run(const std::vector<std::string>& arguments) { return helper().run(arguments); }
  std::vector<std::string> command(const fs::path& file) const {
    return {"/opt/kz/bin/kzcloud-desktop", UpdateHelper::kSwitch, file.string(), "4242"};
  }
  std::string installedVersion() const { return readText(install / "resources" / "version.txt"); }
  // What a helper of this client leaves in the Updates folder when it starts a swap.
  void writeSwapRecord() const {
    writeText(UpdateHelper::swapRecordIn(updates), nlohmann::json{{"target", install.string()}}.dump(),
              fs::perms(0600));
  }
  std::optional<std::string> noteReason() const {
    const auto note = UpdateNote::takeFrom(updates);
    return note ? std::optional(note->reason) : std::nullopt;
  }
  // The helper did not swap: the old client was started again, told why, and the package is gone.
  void expectOldClientStartedWithNote(const std::string& reason) {
    expectWholeInstall("2.0.9");
    EXPECT_EQ(readText(install / "kzcloud-desktop"), clientPrinting("old"));
    EXPECT_EQ(launched, std::vector<fs::path>{install / "kzcloud-desktop"});
    EXPECT_EQ(noteReason(), reason);
    EXPECT_FALSE(fs::exists(packageFile));
    EXPECT_FALSE(fs::exists(mounted));
    EXPECT_FALSE(fs::exists(taskFile));
    launched.clear();
  }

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
  std::function<void()> whilePaused;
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
  EXPECT_EQ(readText(install / "kzcloud-desktop"), clientPrinting("new"));
  EXPECT_FALSE(fs::exists(mounted));
  EXPECT_FALSE(fs::exists(packageFile));
  EXPECT_FALSE(fs::exists(taskFile));
  EXPECT_EQ(launched, std::vector<fs::path>{install / "kzcloud-desktop"});
}

// While the helper waits for the client to quit, the unpacked folder's name is taken over: the folder renamed aside
// and another app folder put in its place. What is installed is the package the task was accepted with.
TEST_F(UpdateHelperTest, TheUnpackedFolderSwappedWhileWaitingIsNotInstalled) {
  pollsWhileAlive = 2;
  whilePaused = [this] {
    if (fs::exists(mounted.string() + ".aside")) return;
    fs::rename(mounted, mounted.string() + ".aside");
    installApp(mounted / "KZCloud.app", "6.6.6", "planted");
    fs::permissions(mounted, fs::perms(0700));
  };

  EXPECT_TRUE(run(command(taskFile)));

  expectWholeInstall("2.0.10");
  EXPECT_EQ(readText(install / "kzcloud-desktop"), clientPrinting("new"));
}

TEST_F(UpdateHelperTest, AProcessThatNeverEndsIsWaitedForOnlySoLong) {
  pollsWhileAlive = 1000;
  EXPECT_TRUE(run(command(taskFile)));
  EXPECT_EQ(pauses, 5);
  expectOldClientStartedWithNote(UpdateNote::kOldClientStillRunning);
}

// Neither a folder that holds more than an app nor a link is ever replaced or installed; the helper changes
// nothing and starts the old client again, which says why.
TEST_F(UpdateHelperTest, OnlyRealAppFoldersAreSwapped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& source)> arrange;
  };
  const std::vector<Case> cases = {
      {"a linked app",
       [&](const fs::path& source) {
         fs::rename(source, mounted / "inner");
         fs::create_directory_symlink("inner", source);
       }},
      {"an install holding another program's file", [&](const fs::path&) { writeText(install / "other.conf", "x"); }},
      {"a package app holding more", [&](const fs::path& source) { writeText(source / "bin" / "tool", "x"); }},
      {"a link leading out of the app",
       [&](const fs::path& source) { fs::create_directory_symlink("../..", source / "resources" / "up"); }},
      {"a link that will lead out once installed",
       [&](const fs::path& source) { fs::create_symlink("../../not-yet", source / "resources" / "later"); }},
      {"an executable that is a link",
       [&](const fs::path& source) {
         fs::rename(source / "kzcloud-desktop", source / "resources" / "real");
         fs::create_symlink("resources/real", source / "kzcloud-desktop");
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    prepareUpdate();
    item.arrange(mounted / "KZCloud.app");
    EXPECT_TRUE(run(command(taskFile)));
    fs::remove(install / "other.conf");
    expectOldClientStartedWithNote(UpdateNote::reasonFor(AppFolderSwap::Outcome::notAppFolders));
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

  expectOldClientStartedWithNote(UpdateNote::reasonFor(AppFolderSwap::Outcome::failed));
}

// The helper killed before each step of the swap, on a file system that exchanges two folders in one step and on one
// that cannot: the command in bin/ always starts a client, and the next start of the client finds a whole install,
// the old one until the new one has taken its place, nothing of the swap beside it, and a note that the update was
// cut short.
TEST_F(UpdateHelperTest, AnInterruptedSwapIsPutRightAtTheNextStart) {
  const fs::path command = prefix / "bin" / "kzcloud-desktop";
  fs::copy_file(KZ_COMMAND_SCRIPT, command);
  struct Case {
    bool exchangeRefused;
    Step stoppedBefore;
    const char* versionAfterwards;
    const char* clientStarted;
  };
  const std::vector<Case> cases = {
      {false, Step::stage, "2.0.9", "old"},           {false, Step::exchange, "2.0.9", "old"},
      {false, Step::keepBackup, "2.0.10", "new"},     {false, Step::removeBackup, "2.0.10", "new"},
      {true, Step::stage, "2.0.9", "old"},            {true, Step::exchange, "2.0.9", "old"},
      {true, Step::installNew, "2.0.9", "old"},       {true, Step::keepBackup, "2.0.10", "new"},
      {true, Step::removeBackup, "2.0.10", "new"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(::testing::Message() << "exchange refused " << item.exchangeRefused << ", stopped before step "
                                      << static_cast<int>(item.stoppedBefore));
    fs::remove_all(install);
    installApp(install, "2.0.9", "old");
    prepareUpdate();
    std::vector<Step> steps;
    const auto stop = [&](Step step) {
      steps.push_back(step);
      return step != item.stoppedBefore;
    };
    EXPECT_TRUE(helper({.gate = stop, .exchangeRefused = item.exchangeRefused}).run(this->command(taskFile)));
    EXPECT_EQ(steps.back(), item.stoppedBefore);
    EXPECT_TRUE(launched.empty());

    auto started = platform::runProcess(platform::ProcessRequest{.executable = command});
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->standardOutput, std::string(item.clientStarted) + "\n") << started->standardError;
    UpdateHelper::recoverInterruptedSwap(install, updates);
    expectWholeInstall(item.versionAfterwards);
    EXPECT_FALSE(fs::exists(UpdateHelper::swapRecordIn(updates)));
    EXPECT_EQ(noteReason(), UpdateNote::kInterrupted);
  }
}

// What a kill in the middle of a step leaves.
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
    writeSwapRecord();
    UpdateHelper::recoverInterruptedSwap(install, updates);
    expectWholeInstall(item.versionAfterwards);
  }
}

// What the user keeps beside the install or in it is the user's: a start touches none of it and judges an install
// broken only when its metadata or executable is missing. Only what a swap of this client left, as its record says,
// is put right.
TEST_F(UpdateHelperTest, AStartTidiesOnlyWhatTheUpdaterLeft) {
  const fs::path staging = AppFolderSwap::stagingPathFor(install);
  const fs::path backup = AppFolderSwap::backupPathFor(install);
  const auto userCopy = [](const fs::path& folder) {
    installApp(folder, "2.0.8", "mine");
    writeText(folder / "notes.txt", "my notes");
  };
  const auto expectUserCopy = [](const fs::path& folder) {
    EXPECT_EQ(readText(folder / "notes.txt"), "my notes");
    EXPECT_EQ(readText(folder / "resources" / "version.txt"), "2.0.8");
  };
  const auto expectInstall = [&](const char* file, const char* text) {
    EXPECT_EQ(installedVersion(), "2.0.9");
    EXPECT_EQ(readText(install / "kzcloud-desktop"), clientPrinting("old"));
    if (file != nullptr) {
      EXPECT_EQ(readText(install / file), text);
    }
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"the user's own backup with notes", [&] { userCopy(backup); },
       [&] {
         expectUserCopy(backup);
         expectInstall(nullptr, nullptr);
       }},
      {"the user's own staging folder", [&] { userCopy(staging); },
       [&] {
         expectUserCopy(staging);
         expectInstall(nullptr, nullptr);
       }},
      {"an extra file in the install beside an older backup",
       [&] {
         writeText(install / "my-file.txt", "mine");
         userCopy(backup);
       },
       [&] {
         expectInstall("my-file.txt", "mine");
         expectUserCopy(backup);
       }},
      {"a core file in the install", [&] { writeText(install / "core", "dump"); },
       [&] { expectInstall("core", "dump"); }},
      {"the updater's own leftovers",
       [&] {
         writeSwapRecord();
         installApp(staging, "2.0.10", "new");
         installApp(backup, "2.0.8", "older");
       },
       [&] { expectWholeInstall("2.0.9"); }},
      {"the updater's backup beside an install holding an extra file",
       [&] {
         writeSwapRecord();
         writeText(install / "my-file.txt", "mine");
         installApp(backup, "2.0.8", "older");
       },
       [&] {
         expectInstall("my-file.txt", "mine");
         EXPECT_FALSE(fs::exists(backup));
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    for (const auto& folder : {install, staging, backup}) {
      fs::remove_all(folder);
    }
    installApp(install, "2.0.9", "old");
    item.arrange();
    UpdateHelper::recoverInterruptedSwap(install, updates);
    item.check();
    EXPECT_FALSE(fs::exists(UpdateHelper::swapRecordIn(updates)));
  }
}

// The install's file system must hold a copy of the new folder and some room to spare.
TEST_F(UpdateHelperTest, TheSwapNeedsRoomForACopy) {
  const fs::path source = mounted / "KZCloud.app";
  EXPECT_EQ(AppFolderSwap::check(install, source, "com.kzcloud.desktop", 0), AppFolderSwap::Outcome::noRoom);
  EXPECT_EQ(AppFolderSwap::check(install, source, "com.kzcloud.desktop", 16 * 1024 * 1024),
            AppFolderSwap::Outcome::noRoom);
  EXPECT_EQ(AppFolderSwap::check(install, source, "com.kzcloud.desktop", 64 * 1024 * 1024),
            AppFolderSwap::Outcome::replaced);
  EXPECT_EQ(AppFolderSwap::check(install, source, "com.kzcloud.desktop"), AppFolderSwap::Outcome::replaced);
}

// A leftover that is not a folder of this user is not removed, and the helper will not swap past it.
TEST_F(UpdateHelperTest, AForeignLeftoverIsLeftAloneAndStopsTheSwap) {
  const fs::path backup = AppFolderSwap::backupPathFor(install);
  writeText(home.root() / "elsewhere" / "keep", "keep");
  fs::create_directory_symlink(home.root() / "elsewhere", backup);

  writeSwapRecord();
  UpdateHelper::recoverInterruptedSwap(install, updates);
  EXPECT_TRUE(run(command(taskFile)));

  EXPECT_EQ(readText(backup / "keep"), "keep");
  fs::remove(backup);
  expectOldClientStartedWithNote(UpdateNote::reasonFor(AppFolderSwap::Outcome::namesTaken));
}

}  // namespace
}  // namespace kz::testing
