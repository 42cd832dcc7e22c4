#include "app/command_line.h"

#include "support/client_process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kz {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ParsesEachFormOfTheOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    bool verbose;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{}, Action::run, false, ""},
      {{"--verbose"}, Action::run, true, ""},
      {{"-v"}, Action::run, true, ""},
      {{"--help"}, Action::printHelp, false, ""},
      {{"-h"}, Action::printHelp, false, ""},
      {{"--version"}, Action::printVersion, false, ""},
      // The first answer-and-exit option wins over what follows it, a broken option included.
      {{"--verbose", "--version", "--bogus"}, Action::printVersion, false, ""},
      {{"--bogus"}, Action::usageError, false, "unknown option: --bogus"},
      {{"--verbose", "-x"}, Action::usageError, false, "unknown option: -x"},
      {{"somefile"}, Action::usageError, false, "unexpected argument: somefile"},
      // Spelled like an option of another program: still unknown here.
      {{"--help=all"}, Action::usageError, false, "unknown option: --help=all"},
  };
  for (const Case& test : cases) {
    const CommandLine line = CommandLine::parse(test.arguments);
    const std::string shown = test.arguments.empty() ? "(none)" : test.arguments.front();
    EXPECT_EQ(line.action, test.action) << shown;
    EXPECT_EQ(line.verbose, test.verbose) << shown;
    EXPECT_EQ(line.problem, test.problem) << shown;
  }
}

TEST(CommandLine, StartupLogLevelComesFromTheSwitchThenTheEnvironment) {
  struct Case {
    bool verbose;
    std::optional<std::string> environment;
    std::optional<LogLevel> level;
    bool warns;
  };
  const std::vector<Case> cases = {
      {false, std::nullopt, std::nullopt, false},
      {false, "", std::nullopt, false},
      {true, std::nullopt, LogLevel::verbose, false},
      {true, "error", LogLevel::verbose, false},
      {false, "info", LogLevel::info, false},
      {false, "WARN", LogLevel::warning, false},
      {false, "Warning", LogLevel::warning, false},
      {false, "debug", LogLevel::debug, false},
      {false, "none", LogLevel::none, false},
      {false, "loud", std::nullopt, true},
      {false, "2", std::nullopt, true},
  };
  for (const Case& test : cases) {
    const StartupLogLevel start = startupLogLevel(test.verbose, test.environment);
    const std::string shown = test.environment.value_or("(unset)") + (test.verbose ? " --verbose" : "");
    EXPECT_EQ(start.level, test.level) << shown;
    EXPECT_EQ(start.warning.has_value(), test.warns) << shown;
  }
}

// Everything in the temporary home but the empty runtime folder it starts with.
std::vector<std::filesystem::path> filesLeftIn(const testing::TempHome& home) {
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    if (entry.path() != home.root() / "run") {
      left.push_back(entry.path());
    }
  }
  return left;
}

TEST(ClientCommandLine, AnswersWithoutStartingOrTouchingTheHome) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string shows;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: "},
      {{"-h"}, 0, "--verbose"},
      {{"--version"}, 0, std::string(kProductName) + " 1."},
      {{"--bogus"}, 2, "unknown option: --bogus\nUsage: "},
      {{"Documents"}, 2, "unexpected argument: Documents\nUsage: "},
  };
  for (const Case& test : cases) {
    testing::TempHome home;
    const testing::ClientRun run = testing::runClientToExit(home, test.arguments);
    EXPECT_EQ(run.exitStatus, test.exitStatus) << test.arguments.front() << ": " << run.output;
    EXPECT_NE(run.output.find(test.shows), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("started"), std::string::npos) << run.output;
    EXPECT_TRUE(filesLeftIn(home).empty()) << test.arguments.front() << " wrote " << filesLeftIn(home).front();
  }
}

TEST(ClientCommandLine, AFailedStartExitsNonZero) {
  testing::TempHome home;
  // The data folder cannot be made inside a file, so neither the lock nor the client can start.
  std::filesystem::create_directories(home.root() / ".local");
  std::ofstream(home.root() / ".local/share") << "not a folder";
  const testing::ClientRun run = testing::runClientToExit(home, {});
  EXPECT_EQ(run.exitStatus, CommandLine::kExitStartFailed) << run.output;
  EXPECT_NE(run.output.find("start failed"), std::string::npos) << run.output;
}

// The client's lock file in the home, which the running client writes its socket's path into once it has claimed
// the home.
std::filesystem::path lockFile(testing::TempHome& home) {
  return home.root() / ".local/share/com.kzcloud.desktop/com.kzcloud.desktop.lock";
}

// Watches the home's data folder for the claim: the lock file written by the client that starts after this.
class ClaimWatch {
 public:
  explicit ClaimWatch(testing::TempHome& home) : fd_(::inotify_init1(IN_CLOEXEC)), lock_(lockFile(home)) {
    std::filesystem::create_directories(lock_.parent_path());
    ::inotify_add_watch(fd_, lock_.parent_path().c_str(), IN_MODIFY);
  }
  ~ClaimWatch() { ::close(fd_); }
  ClaimWatch(const ClaimWatch&) = delete;
  ClaimWatch& operator=(const ClaimWatch&) = delete;

  // Waits for the write; the bound is reached only by a client that never claims.
  bool waitForClaim() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, 60000) != 1) return false;
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && lock_.filename() == event->name) return true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::filesystem::path lock_;
};

// Every line goes through the logger, so the level decides all of the output. A client too quiet to tell when it
// is up is run until a second start has been answered, which happens once its start-up is done.
TEST(ClientCommandLine, TheLogLevelDecidesEveryLineOfTheOutput) {
  for (const char* level : {"none", "warning"}) {
    SCOPED_TRACE(level);
    testing::TempHome home;
    home.variables()["KZ_LOG_LEVEL"] = level;
    ClaimWatch watch(home);
    testing::ClientRun second;
    const auto run = testing::runClientWhile(home, [&] {
      ASSERT_TRUE(watch.waitForClaim());
      second = testing::runClientToExit(home, {});
    });
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(second.output.find("without a display"), std::string::npos) << second.output;
    if (std::string(level) == "none") {
      EXPECT_EQ(run.output, "");
      continue;
    }
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) << line;
    }
  }
}

// The lines only --verbose shows (each device's statistics every second, each message to a page) need a device or a
// page, which a client without a display has neither of; their level is tested where they are made.
TEST(ClientCommandLine, VerboseSwitchStartsTheLogAtVerbose) {
  for (const bool verbose : {false, true}) {
    testing::TempHome home;
    const auto run = testing::runClientUntil(
        home, SIGTERM, [](const std::string& output) { return output.find("started\n") != std::string::npos; },
        verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{});
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.output.find("FileLogger initialized - Level: VERBOSE") != std::string::npos, verbose) << run.output;
    // What the components print as they work is logged at DEBUG, which the default level shows.
    EXPECT_NE(run.output.find("[DEBUG][APP]"), std::string::npos) << run.output;
  }
}

// A second start in the same home, made while the first runs, then the first stopped.
struct TwoStarts {
  testing::ClientRun first;
  testing::ClientRun second;
};

// beforeSecond changes the home's environment between the two.
TwoStarts startTwice(testing::TempHome& home, const std::function<void()>& beforeSecond = [] {}) {
  TwoStarts runs;
  runs.first = testing::runClientUntil(home, SIGTERM, [&](const std::string& output) {
    if (output.find("started\n") == std::string::npos) {
      return false;
    }
    if (runs.second.exitStatus == -1) {
      beforeSecond();
      runs.second = testing::runClientToExit(home, {});
    }
    // The first says so when the hand-over reaches it.
    return output.find("another start handed over") != std::string::npos;
  });
  return runs;
}

TEST(ClientSingleInstance, SecondStartHandsOverThroughTheRuntimeLockWithoutABus) {
  testing::TempHome home;
  const TwoStarts runs = startTwice(home);
  EXPECT_EQ(runs.second.exitStatus, 0) << runs.second.output;
  EXPECT_NE(runs.second.output.find("already running"), std::string::npos) << runs.second.output;
  EXPECT_NE(runs.second.output.find("(runtime lock)"), std::string::npos) << runs.second.output;
  EXPECT_EQ(runs.second.output.find("started"), std::string::npos) << runs.second.output;
  EXPECT_EQ(runs.first.exitStatus, 0) << runs.first.output;
  // Once the first has ended, a new start is the first again.
  const auto again = testing::runClientUntil(home, SIGTERM, [](const std::string& output) {
    return output.find("started\n") != std::string::npos;
  });
  EXPECT_NE(again.output.find("started\n"), std::string::npos) << again.output;
}

TEST(ClientSingleInstance, SecondStartHandsOverThroughTheSessionBusOrTheLockWhenItSeesNoBus) {
  struct Case {
    bool secondSeesTheBus;
    const char* mechanism;
  };
  for (const Case& test : {Case{true, "(session bus)"}, Case{false, "(runtime lock)"}}) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    testing::TempHome home;
    home.variables()["DBUS_SESSION_BUS_ADDRESS"] = g_test_dbus_get_bus_address(bus);
    const TwoStarts runs = startTwice(home, [&] {
      if (!test.secondSeesTheBus) home.variables().erase("DBUS_SESSION_BUS_ADDRESS");
    });
    g_test_dbus_down(bus);
    g_object_unref(bus);
    EXPECT_EQ(runs.second.exitStatus, 0) << runs.second.output;
    EXPECT_NE(runs.second.output.find(test.mechanism), std::string::npos) << runs.second.output;
    EXPECT_NE(runs.first.output.find("another start handed over"), std::string::npos) << runs.first.output;
  }
}

// Started without the session's runtime folder (su, sudo -u, cron) or with another user's (su without -l), the client
// passes over what another user made first at the shared name for a private place of the user's own, says so in its
// log, and a second start reaches it.
TEST(ClientSingleInstance, NothingAnotherUserMakesKeepsTheClientFromStarting) {
  struct Case {
    const char* name;
    bool asRoot;  // chown to another user needs root
    std::function<void(testing::TempHome&, const std::filesystem::path& shared)> plant;
  };
  const auto noRuntime = [](testing::TempHome& home) { home.variables().erase("XDG_RUNTIME_DIR"); };
  const std::vector<Case> cases = {
      {"another user's folder at the shared name", true,
       [&](testing::TempHome& home, const std::filesystem::path& shared) {
         noRuntime(home);
         std::filesystem::create_directory(shared);
         ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
       }},
      {"a link at the shared name", false,
       [&](testing::TempHome& home, const std::filesystem::path& shared) {
         noRuntime(home);
         std::filesystem::create_directory_symlink("/", shared);
       }},
      {"a file at the shared name", false,
       [&](testing::TempHome& home, const std::filesystem::path& shared) {
         noRuntime(home);
         std::ofstream(shared) << "planted";
       }},
      {"another user's runtime folder", true,
       [](testing::TempHome& home, const std::filesystem::path&) {
         ASSERT_EQ(::chown((home.root() / "run").c_str(), 65534, 65534), 0);
       }},
      // Others who may rename the shared folder's entries could swap the client's folder for theirs.
      {"a shared folder others may write, without the sticky bit", false,
       [&](testing::TempHome& home, const std::filesystem::path& shared) {
         noRuntime(home);
         std::filesystem::permissions(shared.parent_path(), std::filesystem::perms(0775));
       }},
      {"another user's link at the client's folder in the cache the environment names", true,
       [&](testing::TempHome& home, const std::filesystem::path& shared) {
         noRuntime(home);
         std::ofstream(shared) << "planted";
         const std::filesystem::path link = home.root() / "their-cache" / "com.kzcloud.desktop";
         std::filesystem::create_directories(link.parent_path());
         std::filesystem::create_directory(home.root() / "public");
         std::filesystem::permissions(home.root() / "public", std::filesystem::perms(0755));
         std::filesystem::create_directory_symlink(home.root() / "public", link);
         ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
         home.variables()["XDG_CACHE_HOME"] = link.parent_path().string();
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.asRoot && ::geteuid() != 0) continue;
    testing::TempHome home;
    std::filesystem::create_directory(home.root() / "tmp");
    home.variables()["TMPDIR"] = (home.root() / "tmp").string();
    test.plant(home, home.root() / "tmp" / ("com.kzcloud.desktop-" + std::to_string(::getuid())));
    const TwoStarts runs = startTwice(home);
    EXPECT_EQ(runs.first.exitStatus, 0) << runs.first.output;
    EXPECT_NE(runs.first.output.find("[WARN][APP]"), std::string::npos) << runs.first.output;
    EXPECT_NE(runs.first.output.find("Temporary folder passed over"), std::string::npos) << runs.first.output;
    EXPECT_EQ(runs.second.exitStatus, 0) << runs.second.output;
    EXPECT_NE(runs.second.output.find("already running"), std::string::npos) << runs.second.output;
    if (std::filesystem::exists(home.root() / "public")) {
      EXPECT_TRUE(std::filesystem::is_empty(home.root() / "public"));
      EXPECT_EQ(std::filesystem::status(home.root() / "public").permissions(), std::filesystem::perms(0755));
    }
  }
}

// Two homes of one user without a session bus share the runtime folder: each start reaches its own home's client,
// also once the other home's client has come and gone.
TEST(ClientSingleInstance, EachHomeOfOneUserReachesItsOwnClient) {
  testing::TempHome home;
  testing::TempHome otherHome;
  otherHome.variables()["XDG_RUNTIME_DIR"] = home.variables()["XDG_RUNTIME_DIR"];
  testing::ClientRun other;
  testing::ClientRun second;
  const auto started = [](const std::string& output) { return output.find("started\n") != std::string::npos; };
  const auto first = testing::runClientUntil(home, SIGTERM, [&](const std::string& output) {
    if (!started(output)) return false;
    if (second.exitStatus == -1) {
      other = testing::runClientUntil(otherHome, SIGTERM, started);
      second = testing::runClientToExit(home, {});
    }
    return second.exitStatus != 0 || output.find("another start handed over") != std::string::npos;
  });
  EXPECT_TRUE(started(other.output)) << "the other home's start is its own client: " << other.output;
  EXPECT_EQ(other.exitStatus, 0) << other.output;
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;
  EXPECT_EQ(first.exitStatus, 0) << first.output;
}

}  // namespace
}  // namespace kz
