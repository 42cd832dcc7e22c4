#include "app/command_line.h"

#include "support/client_process.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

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
  // The runtime folder cannot be made inside a file, so neither the lock nor the client can start.
  std::filesystem::remove(home.root() / "run");
  std::ofstream(home.root() / "run") << "not a folder";
  const testing::ClientRun run = testing::runClientToExit(home, {});
  EXPECT_EQ(run.exitStatus, CommandLine::kExitStartFailed) << run.output;
  EXPECT_NE(run.output.find("start failed"), std::string::npos) << run.output;
}

TEST(ClientCommandLine, LogLevelFromTheEnvironmentDropsLowerLines) {
  testing::TempHome home;
  home.variables()["KZ_LOG_LEVEL"] = "warning";
  const auto run = testing::runClientUntil(home, SIGTERM, [](const std::string& output) {
    return output.find("started\n") != std::string::npos;
  });
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // Only the logger's own first line is written at info: it comes before the level is set.
  const size_t firstInfo = run.output.find("[INFO]");
  EXPECT_NE(firstInfo, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[INFO]", firstInfo + 1), std::string::npos) << run.output;
}

TEST(ClientCommandLine, VerboseSwitchSaysItsLevel) {
  testing::TempHome home;
  const auto run = testing::runClientUntil(
      home, SIGTERM, [](const std::string& output) { return output.find("started\n") != std::string::npos; },
      {"--verbose"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("Log level changed to: VERBOSE"), std::string::npos) << run.output;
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

}  // namespace
}  // namespace kz
