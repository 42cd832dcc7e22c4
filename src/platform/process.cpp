/*
 * Starts child processes with posix_spawn, either run to their end with the output captured or
 * detached in a session of their own. Both ways line up the file actions in the same order:
 * redirections, then the working directory if given, and last the closing of everything above
 * descriptor 2. runProcess then closes the child's pipe ends, moves input and output through one
 * poll loop and only after that waits for the exit status, while spawnDetached leaves the waiting
 * to a background thread.
 */
#include "platform/process.h"

#include "platform/files.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <mutex>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kz::platform {

namespace {

// Owns both ends of a pipe. A closed end is -1, so closing twice does nothing, and poll() skips
// the negative descriptor.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
      fds_ = {-1, -1};
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool valid() const { return fds_[0] >= 0; }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  std::array<int, 2> fds_{-1, -1};
};

// The pointers refer to the program string and to the request's own arguments, so both must
// outlive the vector and stay unchanged until the spawn is done.
std::vector<char*> argumentVector(const ProcessRequest& request, std::string& program) {
  program = request.executable.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const auto& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// A child starts with descriptors 0, 1 and 2 only: whatever else the client holds open (its sockets, a TLS
// connection, pipes) must not live on in a helper or a relaunched client, whether or not it was opened close-on-exec.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  // The last action, after the standard descriptors are in place.
  posix_spawn_file_actions_t* withOnlyStandardDescriptors() {
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    return &actions_;
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

// Every child starts with default signal dispositions and an empty signal mask: the client ignores SIGPIPE for
// itself, and a child inheriting that would see write errors where a pipeline expects to be ended quietly.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extraFlags = 0) {
    ::posix_spawnattr_init(&attributes_);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                                 extraFlags));
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Feeds the child's input and collects both outputs until all three pipes are done.
void pumpPipes(Pipe& input, const std::string& data, Pipe& output, Pipe& error, ProcessResult& result) {
  size_t inputWritten = 0;
  // With nothing to send, closing at once gives the child its end of input. Otherwise writes must
  // not block: a child stuck on a full output pipe stops reading, and a blocked write here would
  // keep that output from being drained.
  if (data.empty()) {
    input.closeWrite();
  } else {
    ::fcntl(input.writeEnd(), F_SETFL, O_NONBLOCK);
  }
  char buffer[16 * 1024];
  for (;;) {
    std::array<pollfd, 3> fds{{{output.readEnd(), POLLIN, 0}, {error.readEnd(), POLLIN, 0},
                               {input.writeEnd(), POLLOUT, 0}}};
    // The end of both outputs ends the loop even if some input is still unwritten; the rest is
    // dropped.
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      break;
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents as well, without being asked for, so a pipe whose writers are gone
      // still gets here and read() returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        (i == 0 ? result.standardOutput : result.standardError).append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        (i == 0 ? output : error).closeRead();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t count = ::write(input.writeEnd(), data.data() + inputWritten, data.size() - inputWritten);
      if (count > 0) {
        inputWritten += static_cast<size_t>(count);
      }
      // EAGAIN and EINTR leave the offset alone for another try in the next round. Any other
      // error, such as EPIPE from a child that closed its input, gives up the input but goes on
      // collecting output.
      if ((count < 0 && errno != EAGAIN && errno != EINTR) || inputWritten == data.size()) {
        input.closeWrite();
      }
    }
  }
  input.closeWrite();
}

}  // namespace

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void nameProcess(const char* programName, const char* applicationName) {
  g_set_prgname(programName);
  g_set_application_name(applicationName);
}

// Blocks until both outputs reach their end and the child has exited. A process the child started
// that still holds an output open delays the return beyond the child's own exit.
Result<ProcessResult> runProcess(const ProcessRequest& request) {
  Pipe input, output, error;
  if (!input.valid() || !output.valid() || !error.valid()) {
    return fileError("pipe", request.executable, errno);
  }
  SpawnActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), input.readEnd(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.writeEnd(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), error.writeEnd(), STDERR_FILENO);
  if (request.workingDirectory) {
    ::posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory->c_str());
  }
  std::string program;
  auto argv = argumentVector(request, program);
  SpawnAttributes attributes;
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program.c_str(), actions.withOnlyStandardDescriptors(), attributes.get(),
                              argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) {
    return fileError("spawn", request.executable, spawned);
  }
  // The child has its own copies by now. While this process kept a write end of an output open,
  // reading that output would never reach its end.
  input.closeRead();
  output.closeWrite();
  error.closeWrite();

  // Has to come before the first write to the child, which may already have closed its input.
  ignoreBrokenPipes();
  ProcessResult result;
  pumpPipes(input, request.standardInput, output, error, result);

  int status = 0;
  // Waits only after the outputs are drained, since a child blocked on a full pipe could not exit.
  // An exit code of 3 then gives exitStatus 3; an end by signal 9 leaves exitStatus at -1 and sets
  // terminationSignal to 9.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.terminationSignal = WTERMSIG(status);
  }
  return result;
}

Result<pid_t> spawnDetached(const ProcessRequest& request) {
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.workingDirectory) {
    ::posix_spawn_file_actions_addchdir_np(actions.get(), request.workingDirectory->c_str());
  }
  SpawnAttributes attributes(POSIX_SPAWN_SETSID);
  std::string program;
  auto argv = argumentVector(request, program);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program.c_str(), actions.withOnlyStandardDescriptors(), attributes.get(),
                              argv.data(), environ);
  if (spawned != 0) {
    return fileError("spawn", request.executable, spawned);
  }
  // Without a wait the ended child would stay a zombie for as long as this process runs. The
  // thread copies the pid because this function returns at once.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

pid_t currentProcessId() { return ::getpid(); }

bool processIsRunning(pid_t processID) {
  // Zero and negative numbers address process groups in kill(), not one process. EPERM means that
  // the process exists but may not be signalled.
  if (processID <= 0 || (::kill(processID, 0) != 0 && errno != EPERM)) {
    return false;
  }
  // A process that has ended but is not yet reaped still answers kill(); its state in /proc tells it apart.
  auto stat = readWholeFile("/proc/" + std::to_string(processID) + "/stat");
  if (!stat) {
    return true;
  }
  // The name in parentheses may itself hold spaces and parentheses, so the last one counts: in "42
  // (a) b) S 1" it is at index 8 and the state S at 10. If the file can't be read or is too short,
  // the answer of kill() stands.
  const auto nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat->size()) {
    return true;
  }
  const char state = (*stat)[nameEnd + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace kz::platform
