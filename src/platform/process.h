#pragma once

#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kz::platform {

// A child process started from an executable path and an argument vector. No shell is involved, so arguments reach
// the program exactly as given.
struct ProcessRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
  std::optional<std::filesystem::path> workingDirectory;
  std::string standardInput;  // written to the child's input, which is then closed
};

struct ProcessResult {
  int exitStatus = -1;  // the exit code, or -1 when the child ended by a signal
  int terminationSignal = 0;
  std::string standardOutput;
  std::string standardError;

  bool succeeded() const { return exitStatus == 0; }
};

// Runs the child to its end, capturing both outputs. A launch failure (no such program, not executable) is an error
// of domain "NSPOSIXErrorDomain"; a child that runs and fails is a result with its exit status.
Result<ProcessResult> runProcess(const ProcessRequest& request);

// A peer that stops reading (a child's input, a closed socket) must give an error, not kill the client with
// SIGPIPE. Safe to call any number of times.
void ignoreBrokenPipes();

// Names the process for the desktop, before GTK or anything else reads the names: the program name (GLib's, hence the
// Wayland app id and the X11 class of every window) and the application name shown to the user.
void nameProcess(const char* programName, const char* applicationName);

// Starts the child in a session of its own and does not wait for it; it is reaped in the background.
Result<pid_t> spawnDetached(const ProcessRequest& request);

// Whether the process exists and has not ended: one that has ended but was not reaped by its parent (a zombie)
// counts as gone.
bool processIsRunning(pid_t processID);

pid_t currentProcessId();

}  // namespace kz::platform
