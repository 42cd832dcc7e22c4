#include "platform/process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace kz::testing {
namespace {

namespace fs = std::filesystem;

// Descriptors the parent holds the way the client does, none of them close-on-exec: a socket pair, a pipe and a
// file, each moved to a number well above the standard three.
class OpenDescriptors {
 public:
  OpenDescriptors() {
    std::array<int, 2> sockets{};
    std::array<int, 2> pipe{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets.data()), 0);
    EXPECT_EQ(::pipe(pipe.data()), 0);
    const int file = ::open("/proc/self/exe", O_RDONLY);
    int target = 60;
    for (int descriptor : {sockets[0], sockets[1], pipe[0], pipe[1], file}) {
      EXPECT_EQ(::dup2(descriptor, target), target);
      ::close(descriptor);
      held_.push_back(target++);
    }
  }
  ~OpenDescriptors() {
    for (int descriptor : held_) {
      ::close(descriptor);
    }
  }

 private:
  std::vector<int> held_;
};

// What "ls /proc/self/fd" prints in a child that inherited nothing: the standard three and the folder handle ls
// opens for its own listing, which takes the lowest free number.
constexpr const char* kOnlyStandardDescriptors = "0\n1\n2\n3\n";

TEST(ProcessTest, AChildRunToItsEndInheritsOnlyTheStandardDescriptors) {
  OpenDescriptors open;
  auto listed = platform::runProcess(platform::ProcessRequest{.executable = "/bin/ls", .arguments = {"/proc/self/fd"}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->standardOutput, kOnlyStandardDescriptors);
}

TEST(ProcessTest, ADetachedChildInheritsOnlyTheStandardDescriptors) {
  TempHome home;
  const fs::path fifo = home.root() / "listing";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    OpenDescriptors open;
    auto started = platform::spawnDetached(platform::ProcessRequest{
        .executable = "/bin/sh", .arguments = {"-c", "exec /bin/ls /proc/self/fd > \"$0\"", fifo.string()}});
    ASSERT_TRUE(started.ok());
  }
  // Opening the pipe's reading end waits for the child to open its writing end, and the read ends when it exits.
  std::ifstream reader(fifo);
  std::ostringstream listing;
  listing << reader.rdbuf();
  EXPECT_EQ(listing.str(), kOnlyStandardDescriptors);
}

TEST(ProcessTest, AnEndedButUnreapedChildCountsAsGone) {
  EXPECT_TRUE(platform::processIsRunning(::getpid()));
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  // Waits for the end without reaping, so the child stays a zombie for the check.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(child, 0), 0);
  EXPECT_FALSE(platform::processIsRunning(child));

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::processIsRunning(child));
  EXPECT_FALSE(platform::processIsRunning(0));
  EXPECT_FALSE(platform::processIsRunning(-1));
}

}  // namespace
}  // namespace kz::testing
