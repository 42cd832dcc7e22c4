#include "platform/folders.h"
#include "support/client_process.h"
#include "support/machine_load.h"
#include "platform/process.h"
#include "update/app_folder_swap.h"
#include "update/update_fixtures.h"
#include "update/update_helper.h"
#include "update/update_note.h"
#include "update/version_comparison.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>

namespace kz::testing {
namespace {

// Waits that only a hang reaches, on an idle machine; a busy one stretches them (outputTimeoutMs).
constexpr int kOutputTimeoutMs = 30000;

int outputTimeoutMs() { return scaledByTheLoad(kOutputTimeoutMs); }

// Every file and link under the prefix outside the app folder and its lock file, with what it holds or points to.
std::map<std::string, std::string> filesBesideTheApp(const fs::path& prefix, const fs::path& app) {
  std::map<std::string, std::string> files;
  for (auto entry = fs::recursive_directory_iterator(prefix); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == AppFolderSwap::lockPathFor(app)) {
      continue;
    }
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

// A process started in the temporary home without a display, both its output streams on a pipe the test reads; what
// it starts detached writes to the same pipe.
struct WatchOptions {
  std::string faults;                    // KZ_UPDATE_HELPER_FAULT
  std::vector<std::string> environment;  // more variables, "NAME=value"
  // In a process group of its own, all of which is killed at the end: for what would not end by itself.
  bool killedAtTheEnd = false;
};

class WatchedProcess {
 public:
  using Options = WatchOptions;

  WatchedProcess(TempHome& home, const fs::path& executable, const std::vector<std::string>& arguments,
                 Options options = {})
      : killedAtTheEnd_(options.killedAtTheEnd) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    reader_ = fds[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> environment = clientEnvironment(home);
    environment.push_back("KZ_HEADLESS=1");
    environment.push_back("KZ_UPDATE_HELPER_FAULT=" + options.faults);
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> texts = {executable.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
      argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (killedAtTheEnd_) {
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    EXPECT_EQ(::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }

  ~WatchedProcess() {
    if (killedAtTheEnd_ && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
    }
    ::close(reader_);
    waitForExit();
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the text has been printed; false when the output ends first.
  bool readUntil(const std::string& text) {
    while (output_.find(text) == std::string::npos) {
      if (!readSome()) {
        return false;
      }
    }
    return true;
  }
  // Reads until every process that holds the pipe has ended.
  void readToEnd() {
    while (readSome()) {
    }
  }
  // The wait status of the process started.
  int waitForExit() {
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return status_;
  }

 private:
  bool readSome() {
    pollfd ready{reader_, POLLIN, 0};
    const int timeoutMs = outputTimeoutMs();
    if (::poll(&ready, 1, timeoutMs) != 1) {
      ADD_FAILURE() << "no output for " << timeoutMs << " ms; so far:\n" << output_;
      return false;
    }
    char buffer[4096];
    const ssize_t count = ::read(reader_, buffer, sizeof buffer);
    if (count <= 0) {
      return false;
    }
    output_.append(buffer, static_cast<size_t>(count));
    return true;
  }

  bool killedAtTheEnd_ = false;
  pid_t pid_ = 0;
  int reader_ = -1;
  int status_ = 0;
  std::string output_;
};

// The one process running this executable (the helper has ended by then): the client the helper started detached.
std::optional<pid_t> processRunning(const fs::path& executable) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        fs::read_symlink(entry.path() / "exe", error) == executable) {
      return std::stoi(name);
    }
  }
  return std::nullopt;
}

// The build installed with `cmake --install` into a prefix that other programs share, and an update manager for the
// installed client whose helper is the installed executable itself, run for real.
class InstalledClientTest : public UpdateManagerTest {
 protected:
  InstalledClientTest() {
    home.exportToProcess();
    for (const char* file : {"bin/other-tool", "lib/other-library/libother.so", "share/applications/other.desktop",
                             "share/doc/other/readme", "README"}) {
      writeText(prefix / file, std::string("belongs to someone else: ") + file);
    }
    installBuild();
    current = AppBundle::open(app)->shortVersion.value_or("");
    EXPECT_GT(compareVersionsNumerically(next, current), 0);
    executableBefore = readText(app / "kzcloud-desktop");
    besideBefore = filesBesideTheApp(prefix, app);
  }

  void installBuild() const {
    auto installed = platform::runProcess(platform::ProcessRequest{
        .executable = KZ_CMAKE_COMMAND, .arguments = {"--install", KZ_BUILD_DIR, "--prefix", prefix.string()}});
    ASSERT_TRUE(installed.ok());
    ASSERT_EQ(installed->exitStatus, 0) << installed->standardError;
  }

  void makeManager(UpdateManager::HelperLauncher launchHelper) {
    manager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
        .mainQueue = loop,
        .http = http,
        .package = package,
        .folders = home.folders(),
        .runningClient = RunningClient{*AppBundle::open(app), app / "kzcloud-desktop", endedProcessID()},
        .launchHelper = std::move(launchHelper),
        .terminate = [this] { ++terminations; },
    });
    manager_->setStateHandler([this](const UpdateState& state) { states.push_back(state); });
  }

  // Downloads and examines the package, then the installed executable runs as the helper for it.
  void updateTo(const std::string& executableContents, const std::string& faults = {},
                const std::function<void()>& beforeTheHelper = {}) {
    makeManager([this, faults, beforeTheHelper](const fs::path& executable,
                                               const std::vector<std::string>& arguments) -> platform::Result<void> {
      if (beforeTheHelper) {
        beforeTheHelper();
      }
      helper = std::make_unique<WatchedProcess>(home, executable, arguments,
                                                WatchedProcess::Options{.faults = faults, .environment = helperEnvironment});
      return {};
    });
    const std::string body = zipBytes(appEntries("com.kzcloud.desktop", next, executableContents));
    server.enqueue(LoopbackHttpServer::Response{200, {}, body});
    runUpdate(offer(next, body));
    ASSERT_EQ(lastState().kind, UpdateState::Kind::restarting)
        << lastState().error.value_or(platform::Error{}).description();
    EXPECT_EQ(terminations, 1);
  }

  // The client started again by the helper (or by the user, through the command) prints why it is the old one; it is
  // stopped once it has.
  void expectTheOldClientSays(WatchedProcess& process, const std::string& reason, bool startedDetached) {
    EXPECT_TRUE(process.readUntil(reason)) << process.output();
    std::optional<pid_t> client = process.pid();
    if (startedDetached) {
      process.waitForExit();
      client = processRunning(fs::canonical(app / "kzcloud-desktop"));
    }
    ASSERT_TRUE(client.has_value()) << process.output();
    ::kill(*client, SIGTERM);
    process.readToEnd();
    EXPECT_NE(process.output().find("stopped"), std::string::npos) << process.output();
  }

  // The old client, whole, and nothing of the try left: no unpacked package, no download, no swap folder, nothing
  // beside the app folder changed.
  void expectTheOldInstallAndNoLeftovers() const {
    EXPECT_TRUE(isAppFolder(app, "com.kzcloud.desktop"));
    EXPECT_EQ(AppBundle::open(app)->shortVersion, current);
    EXPECT_EQ(readText(app / "kzcloud-desktop"), executableBefore);
    EXPECT_EQ(filesBesideTheApp(prefix, app), besideBefore);
    EXPECT_FALSE(fs::exists(AppFolderSwap::stagingPathFor(app)));
    EXPECT_FALSE(fs::exists(AppFolderSwap::backupPathFor(app)));
    EXPECT_FALSE(hasAttachedFolders());
    for (const auto& entry : fs::directory_iterator(updates())) {
      EXPECT_NE(entry.path().extension(), ".kzpkg") << entry.path();
    }
  }

  // As a package manager's install is to a user: root's files for an ordinary user, another user's for root.
  void takeFromTheUser(const fs::path& folder) const {
    if (::getuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::lchown(folder.c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(folder, fs::perms(0555));
    }
  }

  void giveBackToTheUser(const fs::path& folder) const {
    if (::getuid() == 0) {
      ASSERT_EQ(::lchown(folder.c_str(), 0, 0), 0);
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
      }
    } else {
      fs::permissions(folder, fs::perms(0755));
    }
  }

  const fs::path prefix = home.root() / "prefix";
  const fs::path app = prefix / "lib" / "kzcloud-desktop";
  const fs::path command = prefix / "bin" / "kzcloud-desktop";
  const std::string next = "99.0.0.0";
  std::string current;
  std::string executableBefore;
  std::map<std::string, std::string> besideBefore;
  std::unique_ptr<WatchedProcess> helper;
  std::vector<std::string> helperEnvironment;
};

// How another local user runs a command: as nobody, through setpriv.
std::vector<std::string> asAnotherUser(std::vector<std::string> command) {
  std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

// The whole road: the package from the loopback https server, the manager verifying and unpacking it, the installed
// executable running as the helper, swapping its app folder and starting the new client in the user's home.
// Everything outside the app folder is exactly as it was.
TEST_F(InstalledClientTest, AnInstalledPrefixIsUpdatedAndEverythingElseInItKept) {
  ASSERT_TRUE(isAppFolder(app, "com.kzcloud.desktop"));
  EXPECT_TRUE(fs::is_directory(app / "resources"));
  EXPECT_FALSE(fs::exists(prefix / "Info.json"));
  // The installed client reads the resources of its app folder, the client in the build tree those of the source.
  EXPECT_EQ(platform::resourcesBeside(fs::canonical(app / "kzcloud-desktop")), fs::canonical(app) / "resources");
  EXPECT_EQ(platform::resourcesBeside(KZ_CLIENT_EXECUTABLE), fs::path(KZ_SOURCE_RESOURCES_DIR));
  const fs::path module = platform::webProcessExtensionsBeside(fs::canonical(app / "kzcloud-desktop"));
  EXPECT_EQ(module, fs::canonical(app) / "resources" / "web-process-extensions");
  EXPECT_TRUE(fs::is_regular_file(module / platform::kWebProcessExtensionModule));
  // The command starts the client of the app folder.
  auto version = platform::runProcess(platform::ProcessRequest{.executable = command, .arguments = {"--version"}});
  ASSERT_TRUE(version.ok());
  EXPECT_NE(version->standardOutput.find(current), std::string::npos) << version->standardOutput;
  // The user's own lock file, readable by all as after `chmod -R a+rX` on the prefix, is made private and used.
  const fs::path lockFile = AppFolderSwap::lockPathFor(app);
  writeText(lockFile, "", fs::perms(0644));

  updateTo("#!/bin/sh\necho \"relaunched $0 in $(pwd)\"\n");
  EXPECT_TRUE(helper->readUntil("relaunched")) << helper->output();
  helper->readToEnd();
  EXPECT_EQ(helper->output(),
            "relaunched " + (app / "kzcloud-desktop").string() + " in " + home.folders().home().string() + "\n");
  EXPECT_EQ(helper->waitForExit(), 0);

  EXPECT_TRUE(isAppFolder(app, "com.kzcloud.desktop"));
  EXPECT_EQ(readText(app / "Info.json"), bundleMetadata("com.kzcloud.desktop", next));
  EXPECT_EQ(readText(app / "resources" / "version.txt"), next);
  EXPECT_EQ(filesBesideTheApp(prefix, app), besideBefore);
  EXPECT_FALSE(fs::exists(AppFolderSwap::stagingPathFor(app)));
  EXPECT_FALSE(fs::exists(AppFolderSwap::backupPathFor(app)));
  EXPECT_FALSE(fs::exists(UpdateHelper::swapRecordIn(updates())));
  EXPECT_FALSE(fs::exists(updates() / UpdateNote::kFileName));
  EXPECT_FALSE(hasAttachedFolders());
  for (const auto& entry : fs::directory_iterator(updates())) {
    EXPECT_NE(entry.path().extension(), ".kzpkg") << entry.path();
  }
  EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// An install the user cannot change is not offered for a self-update: the user reads why, and nothing is downloaded.
// A package manager's install (root's, listed in its database) is the package manager's to update for root too.
TEST_F(InstalledClientTest, AnInstallTheUserCannotChangeIsToldNotOffered) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {"taken from the user", [&] { takeFromTheUser(app); }, [&] { giveBackToTheUser(app); },
       ::getuid() == 0 ? "安装目录属于其他用户" : "当前用户无法写入安装目录"}};
  if (::getuid() == 0) {
    cases.push_back({"a package's, run by root",
                     [&] {
                       home.variables()["DPKG_ADMINDIR"] = fakePackageDatabase(home.root() / "dpkg", {app}).string();
                       home.exportToProcess();
                     },
                     [&] { ::unsetenv("DPKG_ADMINDIR"); }, UpdateNote::kManagedByPackageManager});
  }
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    states.clear();
    item.arrange();
    makeManager([](const fs::path&, const std::vector<std::string>&) -> platform::Result<void> {
      ADD_FAILURE() << "the helper was started";
      return {};
    });
    manager().presentUpdate(offer(next, "package"));
    loop.runUntilIdle();
    item.undo();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(lastState(), UpdateState::available(offer(next, "package"), std::nullopt, item.sentence));
    EXPECT_EQ(manager().progressWindow()->model().detail, item.sentence);
    EXPECT_FALSE(manager().progressWindow()->model().updateButtonVisible);
    EXPECT_FALSE(manager().pendingUpdate().has_value());
  }
}

// Whenever the real helper does not swap, the old client comes back, whole, and says why; nothing of the try stays.
TEST_F(InstalledClientTest, WhenTheHelperCannotSwapTheOldClientComesBackAndSaysWhy) {
  struct Case {
    const char* name;
    const char* faults;
    std::function<void()> beforeTheHelper;
    std::string reason;
  };
  std::optional<InstallLock> otherClient;
  std::vector<Case> cases = {
      {"the disk fills", "no-space", {}, UpdateNote::reasonFor(AppFolderSwap::Outcome::noRoom)},
      // Root could write it, but it is another user's now; a user cannot write it any more.
      {"the install is taken from the user after the check", "", [&] { takeFromTheUser(app); },
       UpdateNote::reasonFor(::getuid() == 0 ? AppFolderSwap::Outcome::ownedByAnotherUser
                                             : AppFolderSwap::Outcome::notUsersToWrite)},
      {"another client updates the install", "", [&] { otherClient.emplace(app); }, UpdateNote::kInstallBusy},
  };
  if (::getuid() == 0) {
    // The helper finds root's install listed in the package database (the client did not: it asks the system's).
    cases.push_back({"root's install is a package's", "",
                     [&] {
                       helperEnvironment = {"DPKG_ADMINDIR=" +
                                            fakePackageDatabase(home.root() / "dpkg", {app}).string()};
                     },
                     UpdateNote::kManagedByPackageManager});
  }
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    states.clear();
    terminations = 0;
    helperEnvironment.clear();
    updateTo("#!/bin/sh\necho new\n", item.faults, item.beforeTheHelper);
    expectTheOldClientSays(*helper, item.reason, true);
    otherClient.reset();
    giveBackToTheUser(app);
    expectTheOldInstallAndNoLeftovers();
    EXPECT_FALSE(fs::exists(updates() / UpdateNote::kFileName));
  }
}

// Where the file system cannot exchange two folders, the real helper killed before each step of the swap (between
// its two renames it leaves no install at all): the command in bin/ still starts a client. Before the new install has
// taken the old one's place that is the old client, which says the update was cut short and tidies up.
TEST_F(InstalledClientTest, AHelperKilledAtAnyStepLeavesACommandThatStarts) {
  struct Case {
    const char* step;
    bool oldClientStays;
  };
  const std::vector<Case> cases = {
      {"stage", true}, {"exchange", true}, {"installNew", true}, {"keepBackup", false}, {"removeBackup", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.step);
    states.clear();
    terminations = 0;
    for (const auto& folder : {app, AppFolderSwap::stagingPathFor(app), AppFolderSwap::backupPathFor(app)}) {
      fs::remove_all(folder);
    }
    installBuild();
    updateTo("#!/bin/sh\necho new\n", std::string("refuse-exchange,kill-before-") + item.step);
    const int status = helper->waitForExit();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << helper->output();
    if (item.oldClientStays) {
      WatchedProcess started(home, command, {});
      expectTheOldClientSays(started, UpdateNote::kInterrupted, false);
      expectTheOldInstallAndNoLeftovers();
    } else {
      auto started = platform::runProcess(platform::ProcessRequest{.executable = command});
      ASSERT_TRUE(started.ok());
      EXPECT_EQ(started->standardOutput, "new\n") << started->standardError;
      EXPECT_EQ(AppBundle::open(app)->shortVersion, next);
    }
  }
}

// Another local user who can reach the prefix holds a lock on its lib/ folder, as anyone who can read a folder can:
// the owner's update goes through all the same, and the install's own lock file is one that user cannot even open.
TEST_F(InstalledClientTest, AnotherUsersLockDoesNotHoldUpTheOwnersUpdate) {
  if (::getuid() != 0) {
    GTEST_SKIP() << "runs the other user's part as nobody, which needs root";
  }
  // As in a shared /usr/local or a home others may read.
  fs::permissions(home.root(), fs::perms(0755));
  WatchedProcess folderLock(home, "/usr/bin/setpriv",
                            asAnotherUser({"/usr/bin/flock", "-x", "-n", (prefix / "lib").string(), "/bin/sh", "-c",
                                           "echo held; exec sleep 90"}),
                            WatchedProcess::Options{.killedAtTheEnd = true});
  ASSERT_TRUE(folderLock.readUntil("held")) << folderLock.output();

  updateTo("#!/bin/sh\necho relaunched\n");
  EXPECT_TRUE(helper->readUntil("relaunched")) << helper->output();
  helper->readToEnd();
  EXPECT_EQ(helper->waitForExit(), 0);
  EXPECT_EQ(AppBundle::open(app)->shortVersion, next);
  EXPECT_FALSE(fs::exists(updates() / UpdateNote::kFileName));

  const fs::path lockFile = AppFolderSwap::lockPathFor(app);
  EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto taken = platform::runProcess(platform::ProcessRequest{
      .executable = "/usr/bin/setpriv", .arguments = asAnotherUser({"/usr/bin/flock", "-x", "-n", lockFile.string(), "/bin/true"})});
  ASSERT_TRUE(taken.ok());
  EXPECT_NE(taken->exitStatus, 0) << "the other user took the install's lock";
  fs::permissions(home.root(), fs::perms(0700));
}

// The next start of the installed client after kills: of the client during a download (the transfer's partial file),
// of the helper during its note's and its swap record's writes (their temporary files), after runs that each left a
// task file. The start removes all of it and keeps the user's own files.
TEST_F(InstalledClientTest, AStartAfterKilledRunsRemovesWhatTheyLeft) {
  // Planted: the download runs inside this test's own process, so it cannot be killed on its own. The helper's
  // temporary files come from real kills in the test below.
  const std::vector<std::string> leftovers = {
      "update-0F3C2E1A-6B7D-4C8E-9A0B-1C2D3E4F5A6B.kzpkg.download.partial",
      "task-7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D.json", "task-1B2C3D4E-5F6A-4B7C-9D8E-0F1A2B3C4D5E.json"};
  for (const auto& name : leftovers) {
    writeText(updates() / name, std::string(4096, 'x'), fs::perms(0600));
  }
  writeText(updates() / "notes.txt", "mine");
  // The killed helper's note, which the start reads out, so the test knows the start has got that far.
  ASSERT_TRUE((UpdateNote{next, UpdateNote::kInterrupted}.writeTo(updates())));

  WatchedProcess started(home, command, {});
  expectTheOldClientSays(started, UpdateNote::kInterrupted, false);
  for (const auto& name : leftovers) {
    EXPECT_FALSE(fs::exists(updates() / name)) << name;
  }
  EXPECT_EQ(readText(updates() / "notes.txt"), "mine");
}

// The real helper killed at each of its small writes, its temporary file written and not yet renamed: the next start
// through the command removes that file, keeps the user's own, and the old client says the update was cut short.
TEST_F(InstalledClientTest, AHelperKilledMidWriteLeavesNothingAfterTheNextStart) {
  struct Case {
    const char* faults;
    std::string temporaryOf;  // the file whose temporary the kill leaves
  };
  const std::vector<Case> cases = {
      {"kill-before-recordRename", UpdateHelper::swapRecordIn(updates()).filename().string()},
      // The swap fails for want of room, and the helper dies writing the note that says so over the first one.
      {"no-space,kill-before-noteRename", UpdateNote::kFileName},
  };
  writeText(updates() / "notes.txt", "mine");
  const auto filesStartingWith = [this](const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(updates())) {
      if (entry.path().filename().string().starts_with(prefix)) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.faults);
    states.clear();
    terminations = 0;
    updateTo("#!/bin/sh\necho new\n", item.faults);
    const int status = helper->waitForExit();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << helper->output();
    ASSERT_EQ(filesStartingWith(item.temporaryOf + ".tmp-").size(), 1U);
    ASSERT_EQ(filesStartingWith("task-").size(), 1U);

    WatchedProcess started(home, command, {});
    expectTheOldClientSays(started, UpdateNote::kInterrupted, false);
    EXPECT_TRUE(filesStartingWith(item.temporaryOf + ".tmp-").empty());
    EXPECT_TRUE(filesStartingWith("task-").empty());
    expectTheOldInstallAndNoLeftovers();
    EXPECT_EQ(readText(updates() / "notes.txt"), "mine");
  }
}

// A prefix whose bin/ is a link into a dotfiles folder: the command finds the app folder of its own prefix, not of the
// folder bin/ leads to, also when started through a link of its own; its usage and errors name the command as typed.
TEST_F(InstalledClientTest, ACommandInALinkedBinFolderStartsItsOwnPrefixsClient) {
  const fs::path dotted = home.root() / "dotted";
  fs::create_directories(home.root() / "dotfiles" / "bin");
  fs::create_directories(dotted);
  fs::create_directory_symlink("../dotfiles/bin", dotted / "bin");
  auto installed = platform::runProcess(platform::ProcessRequest{
      .executable = KZ_CMAKE_COMMAND, .arguments = {"--install", KZ_BUILD_DIR, "--prefix", dotted.string()}});
  ASSERT_TRUE(installed.ok());
  ASSERT_EQ(installed->exitStatus, 0) << installed->standardError;
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(home.root() / "dotfiles" / "bin" / "kzcloud-desktop")));
  const fs::path typed = dotted / "bin" / "kzcloud-desktop";
  fs::create_directories(home.root() / "bin");
  fs::create_symlink("../dotted/bin/kzcloud-desktop", home.root() / "bin" / "kz");

  for (const fs::path& command : {typed, home.root() / "bin" / "kz"}) {
    SCOPED_TRACE(command.string());
    const auto run = [&](std::vector<std::string> arguments) {
      auto result = platform::runProcess(platform::ProcessRequest{.executable = command, .arguments = arguments});
      EXPECT_TRUE(result.ok());
      return result.ok() ? *result : platform::ProcessResult{};
    };
    const auto version = run({"--version"});
    EXPECT_EQ(version.exitStatus, 0) << version.standardError;
    EXPECT_NE(version.standardOutput.find(current), std::string::npos) << version.standardOutput;
    EXPECT_TRUE(run({"--help"}).standardOutput.starts_with("Usage: " + command.string() + " ["));
    const auto refused = run({"--no-such-option"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(refused.standardError.starts_with(command.string() + ": unknown option")) << refused.standardError;
  }

  fs::remove_all(dotted / "lib" / "kzcloud-desktop");
  auto missing = platform::runProcess(platform::ProcessRequest{.executable = typed});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->exitStatus, 127);
  EXPECT_TRUE(missing->standardError.starts_with(typed.string() + ": ")) << missing->standardError;
  EXPECT_EQ(missing->standardError.find("dotfiles"), std::string::npos) << missing->standardError;
}

}  // namespace
}  // namespace kz::testing
