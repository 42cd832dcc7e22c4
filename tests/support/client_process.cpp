/*
 * Starts the client executable with a prepared environment, collects its output through a pipe and
 * reports its exit status. The public run functions differ only in what they pass to runClient:
 * which streams are captured, which signal is sent, and whether output or a callback decides when.
 * Display settings go into the home's variables, so passDisplayTo must come before the run.
 */
#include "support/client_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kz::testing {

void passDisplayTo(TempHome& home) {
  for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                           "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
    // Variables the test run lacks are skipped, not passed as empty, because a program may treat
    // the two differently.
    if (const char* value = std::getenv(name)) home.variables()[name] = value;
  }
}

std::vector<std::string> clientEnvironment(TempHome& home) {
  std::vector<std::string> environment;
  for (const auto& [name, value] : home.variables()) {
    environment.push_back(name + "=" + value);
  }
  environment.push_back("PATH=/usr/bin:/bin");
  // A sanitized build's client keeps the test run's sanitizer settings: its exit-time leak check needs the same
  // suppressions of system-library leaks as the tests, and GLib's blocks taken from malloc, where it sees them.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE", "G_DEBUG"}) {
    if (const char* value = std::getenv(name)) {
      environment.push_back(std::string(name) + "=" + value);
    }
  }
  return environment;
}

bool ClientOutput::printed(std::string_view text) {
  // The pipe is made non-blocking only for this call. The flags are put back because runClient
  // later reads the same descriptor and relies on waiting there.
  const int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  for (ssize_t count = 0; (count = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    text_.append(buffer, static_cast<size_t>(count));
  }
  ::fcntl(fd_, F_SETFL, flags);
  // The search covers everything read so far, so a text split over two reads is still found.
  return text_.find(text) != std::string::npos;
}

namespace {

enum class Streams { standardOutput, bothStreams };

// Without whileRunning, the read loop itself watches the output and sends the signal once. With
// it, the callback runs first, the signal follows, and the loop only drains what is left.
ClientRun runClient(TempHome& home, const std::vector<std::string>& arguments, Streams streams, int signalNumber,
                    const std::function<bool(const std::string& output)>& doneWithClient,
                    const std::function<void(ClientOutput&)>& whileRunning = {}) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (streams == Streams::bothStreams) {
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  }
  ::posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> environment = clientEnvironment(home);
  std::vector<char*> envp;
  // The pointers refer into the strings of environment, so that vector must stay alive and
  // unchanged until the spawn has returned.
  for (auto& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = KZ_CLIENT_EXECUTABLE;
  std::vector<std::string> argumentTexts = arguments;
  std::vector<char*> argv{program.data()};
  for (auto& argument : argumentTexts) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);

  ClientRun run;
  char buffer[4096];
  bool signalled = false;
  if (whileRunning) {
    // The reader appends to run.output directly, so what the callback has already consumed still
    // appears in the result.
    ClientOutput output(fds[0], run.output);
    whileRunning(output);
    // A client left to end by itself is ended here when the test's own steps failed, so the test does not hang.
    const bool leftToEnd = signalNumber == 0;
    ::kill(pid, leftToEnd && ::testing::Test::HasFatalFailure() ? SIGTERM : signalNumber);
    signalled = true;
  }
  // The read ends only when no process holds the write end any more, which is why the parent
  // closed its own copy after the spawn.
  for (;;) {
    ssize_t count = ::read(fds[0], buffer, sizeof buffer);
    if (count <= 0) {
      break;
    }
    run.output.append(buffer, static_cast<size_t>(count));
    if (!signalled && doneWithClient(run.output)) {
      ::kill(pid, signalNumber);
      signalled = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit code of 3 gives 3, while a client killed by the signal gives -1.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ClientRun runClientUntil(TempHome& home, int signalNumber,
                         const std::function<bool(const std::string& output)>& doneWithClient,
                         const std::vector<std::string>& arguments) {
  return runClient(home, arguments, Streams::standardOutput, signalNumber, doneWithClient);
}

ClientRun runClientWhile(TempHome& home, const std::function<void()>& whileRunning,
                         const std::vector<std::string>& arguments) {
  return runClient(home, arguments, Streams::standardOutput, SIGTERM, [](const std::string&) { return false; },
                   [&](ClientOutput&) { whileRunning(); });
}

ClientRun runClientUntilTheUserQuits(TempHome& home, const std::function<void(ClientOutput&)>& whileRunning,
                                     const std::vector<std::string>& arguments) {
  // Signal 0 sends nothing: the client is left to end by itself.
  return runClient(home, arguments, Streams::standardOutput, 0, [](const std::string&) { return false; },
                   whileRunning);
}

ClientRun runClientToExit(TempHome& home, const std::vector<std::string>& arguments) {
  // The predicate never answers true, so the SIGTERM passed here is never sent.
  return runClient(home, arguments, Streams::bothStreams, SIGTERM, [](const std::string&) { return false; });
}

}  // namespace kz::testing
