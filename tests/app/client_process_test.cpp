#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kz {
namespace {

// Starts the real client with a temporary home, reads its output until the start line, stops it with the signal
// and returns everything it printed and its exit status.
struct ClientRun {
  std::string output;
  int exitStatus = -1;
};

ClientRun runClientUntilStartedThenSignal(testing::TempHome& home, int signalNumber) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> environment;
  for (const auto& [name, value] : home.variables()) {
    environment.push_back(name + "=" + value);
  }
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = KZ_CLIENT_EXECUTABLE;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);

  ClientRun run;
  char buffer[4096];
  bool signalled = false;
  for (;;) {
    ssize_t count = ::read(fds[0], buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    run.output.append(buffer, static_cast<size_t>(count));
    if (!signalled && run.output.find("started\n") != std::string::npos) {
      ::kill(pid, signalNumber);
      signalled = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ClientProcess, StaysUpUntilSignalledThenExitsCleanly) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    testing::TempHome home;
    auto run = runClientUntilStartedThenSignal(home, signalNumber);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("started\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kzcloud-desktop stopped\n"), std::string::npos) << run.output;
  }
}

TEST(ClientProcess, FirstLineIsTheLoggersStartLine) {
  testing::TempHome home;
  auto run = runClientUntilStartedThenSignal(home, SIGTERM);
  const std::string firstLine = run.output.substr(0, run.output.find('\n'));
  EXPECT_TRUE(std::regex_match(
      firstLine,
      std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\]\[APP\] file_logger\.cpp:\d+ FileLogger initialized - Level: DEBUG, File: OFF)")))
      << run.output;
}

TEST(ClientProcess, FirstStartInstallsTheBuiltInWebPackage) {
  testing::TempHome home;
  auto run = runClientUntilStartedThenSignal(home, SIGTERM);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(home.root() / "Documents/KZYWebContent/0.6.87/pc/index.html")) << run.output;
}

}  // namespace
}  // namespace kz
