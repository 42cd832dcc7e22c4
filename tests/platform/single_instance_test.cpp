#include "platform/single_instance.h"

#include "support/stale_socket.h"
#include "support/temp_home.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kz::platform {
namespace {

using Role = SingleInstance::Role;

SingleInstance::Options lockOptions(const testing::TempHome& home, const std::string& runtime = "run") {
  return {.applicationId = "com.kzcloud.desktop.test",
          .useSessionBus = false,
          .runtimeFolder = home.root() / runtime,
          .lockFolder = home.root() / "data"};
}

// A first that answers every start at once, counting them.
struct AnsweringFirst {
  explicit AnsweringFirst(const SingleInstance::Options& options, HandOverAnswer answer = HandOverAnswer::shown)
      : instance(options, [this, answer](const HandOver& request, std::shared_ptr<HandOverReply> reply) {
          requests.push_back(request);
          reply->answer(answer);
        }) {}
  std::vector<HandOver> requests;
  SingleInstance instance;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    std::filesystem::create_directories(home.root() / "run");
    std::filesystem::create_directories(home.root() / "data");
  }
  testing::TempHome home;
};

TEST_F(SingleInstanceTest, ALaterClaimHandsOverToTheFirstUntilItEnds) {
  auto first = std::make_unique<AnsweringFirst>(lockOptions(home));
  ASSERT_EQ(first->instance.claim(), Role::primary) << first->instance.failure();
  EXPECT_STREQ(first->instance.mechanism(), "runtime lock");

  for (size_t start = 1; start <= 2; ++start) {
    SingleInstance later(lockOptions(home), [](const HandOver&, std::shared_ptr<HandOverReply>) {
      ADD_FAILURE() << "a later start is never asked to come forward";
    });
    EXPECT_EQ(later.claim({"launcher-id-" + std::to_string(start), "token"}), Role::handedOver) << later.failure();
    EXPECT_EQ(later.answer(), HandOverAnswer::shown);
    ASSERT_EQ(first->requests.size(), start);
    EXPECT_EQ(first->requests.back().startupId, "launcher-id-" + std::to_string(start));
    EXPECT_EQ(first->requests.back().activationToken, "token");
  }

  const std::filesystem::path socket = first->instance.socketPath();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
  SingleInstance next(lockOptions(home), {});
  EXPECT_EQ(next.claim(), Role::primary) << next.failure();
}

// su, sudo -u and cron start without the session's runtime folder: the home's lock still leads to its client.
TEST_F(SingleInstanceTest, AStartFromAnotherRuntimeFolderFindsTheClientOfTheSameHome) {
  AnsweringFirst first(lockOptions(home, "run"));
  ASSERT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
  std::filesystem::create_directories(home.root() / "other-run");
  SingleInstance later(lockOptions(home, "other-run"), {});
  EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
  EXPECT_EQ(first.requests.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(home.root() / "other-run"));
}

// A first without a window yet promises one; the later start says so, waits, and ends when it is shown.
TEST_F(SingleInstanceTest, ALaterStartWaitsWhileTheFirstHasNoWindowYet) {
  std::shared_ptr<HandOverReply> held;
  SingleInstance first(lockOptions(home), [&](const HandOver&, std::shared_ptr<HandOverReply> reply) {
    reply->answer(HandOverAnswer::waiting);
    held = std::move(reply);
  });
  ASSERT_EQ(first.claim(), Role::primary);
  SingleInstance later(lockOptions(home), {});
  int waits = 0;
  const Role role = later.claim({}, [&] {
    ++waits;
    // The window appears while the later start waits.
    ASSERT_NE(held, nullptr);
    held->answer(HandOverAnswer::shown);
  });
  EXPECT_EQ(role, Role::handedOver) << later.failure();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(later.answer(), HandOverAnswer::shown);
}

TEST_F(SingleInstanceTest, AFirstWithoutADisplaySaysItHasNoWindow) {
  AnsweringFirst first(lockOptions(home), HandOverAnswer::noDisplay);
  ASSERT_EQ(first.instance.claim(), Role::primary);
  SingleInstance later(lockOptions(home), {});
  EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
  EXPECT_EQ(later.answer(), HandOverAnswer::noDisplay);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedFirstDoesNotBlockTheNext) {
  SingleInstance probe(lockOptions(home), {});
  std::ofstream(probe.socketPath()) << "left over";
  AnsweringFirst first(lockOptions(home));
  ASSERT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
  SingleInstance later(lockOptions(home), {});
  EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
  EXPECT_EQ(first.requests.size(), 1u);
}

// Another program of the user's, listening at the path: bound and answering whoever connects.
int listenAt(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  EXPECT_EQ(::listen(fd, 8), 0);
  return fd;
}

// A socket that answers at the name is no socket a client left: it is kept, and the first listens at another name,
// which later starts find through the lock. Two homes of one user sharing a runtime folder each keep their own name.
TEST_F(SingleInstanceTest, ASocketThatAnswersAtTheNameIsKept) {
  const std::filesystem::path name = SingleInstance(lockOptions(home), {}).socketPath();
  const int foreign = listenAt(name);
  struct stat before {};
  ASSERT_EQ(::lstat(name.c_str(), &before), 0);
  AnsweringFirst first(lockOptions(home));
  ASSERT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
  struct stat after {};
  ASSERT_EQ(::lstat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the other program's socket was taken";
  EXPECT_NE(first.instance.socketPath(), name);
  SingleInstance later(lockOptions(home), {});
  EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
  EXPECT_EQ(first.requests.size(), 1u);
  ::close(foreign);

  SingleInstance::Options otherHome = lockOptions(home);
  otherHome.lockFolder = home.root() / "other-data";
  EXPECT_NE(SingleInstance(otherHome, {}).socketPath().filename(), name.filename());
}

// Another user's sockets at every name, left while the folder was open to them and made unreachable or listening:
// none is a program of the user's, so none keeps the first from listening at the first name.
TEST_F(SingleInstanceTest, AnotherUsersSocketsAtTheNamesAreRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  std::vector<int> foreign;
  for (int attempt = 0; attempt < 4; ++attempt) {
    SingleInstance probe(lockOptions(home), {});
    const std::filesystem::path name =
        attempt == 0 ? probe.socketPath()
                     : probe.socketPath().parent_path() /
                           (probe.socketPath().stem().string() + "-" + std::to_string(attempt) + ".socket");
    foreign.push_back(listenAt(name));
    ASSERT_EQ(::lchown(name.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0), 0);
  }
  AnsweringFirst first(lockOptions(home));
  EXPECT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
  EXPECT_EQ(first.instance.socketPath(), SingleInstance(lockOptions(home), {}).socketPath());
  for (int fd : foreign) ::close(fd);
}

// The folder cleaned away while the first ran and another user listening at its socket's name: a later start hands
// that listener nothing, and says it cannot reach the first.
TEST_F(SingleInstanceTest, ALaterStartHandsNothingToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  AnsweringFirst first(lockOptions(home));
  ASSERT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
  const std::filesystem::path name = first.instance.socketPath();
  ASSERT_EQ(::unlink(name.c_str()), 0);
  const int foreign = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.native().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The kernel gives a connecting start the user the listener listened as.
  ASSERT_EQ(::seteuid(65534), 0);
  const int listened = ::listen(foreign, 8);
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(listened, 0);

  SingleInstance::Options options = lockOptions(home);
  options.windowWait = std::chrono::seconds(1);
  SingleInstance later(options, {});
  EXPECT_EQ(later.claim(HandOver{.startupId = "id", .activationToken = "token"}), Role::failed);
  EXPECT_NE(later.failure().find("user 65534 listens there"), std::string::npos) << later.failure();
  const int accepted = ::accept4(foreign, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  char received[256];
  EXPECT_EQ(::read(accepted, received, sizeof received), 0) << "the listener was sent the request";
  ::close(accepted);
  ::close(foreign);
  EXPECT_TRUE(first.requests.empty());
}

// A runtime folder whose socket path is longer than a socket address holds, with the sockets a killed first left: at
// the full name and at the name cut short that earlier clients bound. The next start is the first all the same,
// later starts reach it, and its socket goes with it.
TEST_F(SingleInstanceTest, ARuntimeFolderTooLongForASocketAddressStillTakesTheSocket) {
  const std::size_t socketName = SingleInstance(lockOptions(home), {}).socketPath().filename().native().size() + 1;
  const std::size_t used = home.root().native().size() + 1 + socketName;
  const std::string runtime = "run-" + std::string(used < 121 ? 121 - used : 0, 'r');
  std::filesystem::create_directories(home.root() / runtime);
  const std::filesystem::path socket = SingleInstance(lockOptions(home, runtime), {}).socketPath();
  ASSERT_GE(socket.native().size(), 125u);
  testing::leaveStaleSocket(socket);
  testing::leaveStaleSocket(socket.native().substr(0, 107));

  auto first = std::make_unique<AnsweringFirst>(lockOptions(home, runtime));
  ASSERT_EQ(first->instance.claim(), Role::primary) << first->instance.failure();
  for (const std::string& laterRuntime : {runtime, std::string("run")}) {
    SingleInstance later(lockOptions(home, laterRuntime), {});
    EXPECT_EQ(later.claim(), Role::handedOver) << laterRuntime << ": " << later.failure();
  }
  EXPECT_EQ(first->requests.size(), 2u);
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
  SingleInstance next(lockOptions(home, runtime), {});
  EXPECT_EQ(next.claim(), Role::primary) << next.failure();
}

// What stands at the lock's name and is no file of the client's (a pipe, a folder, a link loop), or a folder at the
// socket's name, is set aside once: the start is the first, and later starts reach it.
TEST_F(SingleInstanceTest, WhatIsNotTheLockOrTheSocketAtTheirNamesIsSetAsideOnce) {
  const SingleInstance probe(lockOptions(home), {});
  const std::vector<std::pair<std::string, std::function<void()>>> plants = {
      {"a pipe at the lock", [&] { ASSERT_EQ(::mkfifo(probe.lockPath().c_str(), 0600), 0); }},
      {"a folder at the lock", [&] { std::filesystem::create_directory(probe.lockPath()); }},
      {"a link loop at the lock", [&] { std::filesystem::create_symlink(probe.lockPath(), probe.lockPath()); }},
      {"a folder at the socket", [&] { std::filesystem::create_directory(probe.socketPath()); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(home.root() / "data");
    std::filesystem::create_directories(home.root() / "data");
    std::filesystem::remove_all(home.root() / "run");
    std::filesystem::create_directories(home.root() / "run");
    plant();
    {
      AnsweringFirst first(lockOptions(home));
      ASSERT_EQ(first.instance.claim(), Role::primary) << first.instance.failure();
      SingleInstance later(lockOptions(home), {});
      EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(probe.lockPath())));
    }
    const auto setAside = [](const std::filesystem::path& folder) {
      return std::count_if(std::filesystem::directory_iterator(folder), {}, [](const auto& entry) {
        return entry.path().filename().string().find(".corrupt-") != std::string::npos;
      });
    };
    EXPECT_EQ(setAside(home.root() / "data") + setAside(home.root() / "run"), 1);
  }
}

TEST_F(SingleInstanceTest, AHeldLockWithoutAListenerIsAFailedStartNotAHandOver) {
  SingleInstance first(lockOptions(home), {});
  ASSERT_EQ(first.claim(), Role::primary);
  std::filesystem::remove(first.socketPath());
  SingleInstance later(lockOptions(home), {});
  EXPECT_EQ(later.claim(), Role::failed);
  EXPECT_NE(later.failure().find("does not answer"), std::string::npos) << later.failure();
}

TEST_F(SingleInstanceTest, AnUnusableLockFolderFailsTheClaim) {
  auto options = lockOptions(home);
  options.lockFolder = home.root() / "missing";
  SingleInstance instance(options, {});
  EXPECT_EQ(instance.claim(), Role::failed);
  EXPECT_NE(instance.failure().find("cannot open"), std::string::npos) << instance.failure();
}

}  // namespace
}  // namespace kz::platform
