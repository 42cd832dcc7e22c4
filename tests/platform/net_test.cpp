#include "platform/net.h"

#include "support/fake_run_loop.h"
#include "support/loopback_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kz::platform {
namespace {

// A listener on a port the system chooses; its handlers hand what they see back to the test's loop.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = TcpListener::create(network, 0);
    ASSERT_TRUE(created.ok());
    observe(created.value());
  }

  void observe(std::shared_ptr<TcpListener> observed) {
    listener = std::move(observed);
    listener->setStateUpdateHandler([this](ListenerState state, const std::optional<Error>& error) {
      loop.post([this, state, error] {
        this->state = state;
        this->error = error;
      });
    });
    listener->setNewConnectionHandler([this](std::shared_ptr<TcpConnection> connection) {
      connection->start(queue);
      loop.post([this, connection] { this->connection = connection; });
    });
  }

  void startAndWaitForReady() {
    listener->start(queue);
    ASSERT_TRUE(loop.runUntil([this] { return state.has_value(); }));
    ASSERT_EQ(state, ListenerState::ready);
  }

  std::shared_ptr<TcpConnection> waitForConnection() {
    EXPECT_TRUE(loop.runUntil([this] { return connection != nullptr; }));
    return connection;
  }

  NetworkThread network;
  testing::FakeRunLoop loop;
  SerialQueue queue{"net.test"};
  std::shared_ptr<TcpListener> listener;
  std::optional<ListenerState> state;
  std::optional<Error> error;
  std::shared_ptr<TcpConnection> connection;
};

TEST_F(NetTest, ReceivesTheClientsBytesAndSendsAnAnswerBeforeClosing) {
  startAndWaitForReady();
  ASSERT_NE(listener->port(), 0);
  testing::LoopbackClient client(listener->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.sendAll("hello"));
  client.finishSending();

  auto accepted = waitForConnection();
  std::optional<std::string> received;
  bool complete = false;
  accepted->receive(65536, [&](std::string data, bool isComplete, std::optional<Error> readError) {
    EXPECT_FALSE(readError);
    loop.post([&, data, isComplete] {
      received = data;
      complete = isComplete;
    });
  });
  ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
  EXPECT_EQ(*received, "hello");
  EXPECT_TRUE(complete);

  // Larger than the socket buffers, so the send has to wait for room on the way.
  const std::string answer(4 << 20, 'x');
  accepted->send(answer, [accepted](std::optional<Error>) { accepted->cancel(); });
  EXPECT_EQ(client.readToEnd(), answer);
}

// The client sends more than the server reads; closing must not reset the connection and lose the answer.
TEST_F(NetTest, AnswerSurvivesUnreadClientBytes) {
  startAndWaitForReady();
  testing::LoopbackClient client(listener->port());
  ASSERT_TRUE(client.sendAll("request"));
  auto accepted = waitForConnection();
  bool read = false;
  accepted->receive(7, [&](std::string, bool, std::optional<Error>) { loop.post([&] { read = true; }); });
  ASSERT_TRUE(loop.runUntil([&] { return read; }));
  ASSERT_TRUE(client.sendAll(std::string(200000, 'u')));

  accepted->send("answer", [accepted](std::optional<Error>) { accepted->cancel(); });
  EXPECT_EQ(client.readToEnd(), "answer");
}

// A receive waiting for the peer and a send waiting for room, on one connection at once: both complete.
TEST_F(NetTest, SendAndReceiveWaitTogether) {
  startAndWaitForReady();
  testing::LoopbackClient client(listener->port());
  auto accepted = waitForConnection();
  // Both completions run on the connection's queue; the second one to finish closes the connection.
  auto finished = std::make_shared<int>(0);
  auto closeAfterBoth = [accepted, finished] {
    if (++*finished == 2) {
      accepted->cancel();
    }
  };
  std::optional<std::string> received;
  accepted->receive(64, [&, closeAfterBoth](std::string data, bool, std::optional<Error>) {
    loop.post([&, data] { received = data; });
    closeAfterBoth();
  });
  const std::string answer(4 << 20, 'a');
  accepted->send(answer, [closeAfterBoth](std::optional<Error>) { closeAfterBoth(); });
  ASSERT_TRUE(client.sendAll("ping"));
  EXPECT_EQ(client.readToEnd(), answer);
  ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
  EXPECT_EQ(*received, "ping");
}

TEST_F(NetTest, PortHeldElsewhereFailsWithAddressInUse) {
  testing::HeldPort held;
  auto created = TcpListener::create(network, held.port());
  ASSERT_TRUE(created.ok());
  observe(created.value());
  listener->start(queue);
  ASSERT_TRUE(loop.runUntil([this] { return state.has_value(); }));
  EXPECT_EQ(state, ListenerState::failed);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EADDRINUSE);
}

TEST_F(NetTest, CancelReleasesThePort) {
  startAndWaitForReady();
  const auto port = listener->port();
  listener->cancel();
  state.reset();
  observe(TcpListener::create(network, port).value());
  startAndWaitForReady();
  EXPECT_EQ(listener->port(), port);
}

// The threads of this process.
std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Whether this process still holds the server's end of the client's connection.
bool serverEndOpen(const testing::LoopbackClient& client) {
  sockaddr_storage clientAddress{};
  socklen_t length = sizeof clientAddress;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&clientAddress), &length);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (fd != client.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peerLength == length && std::memcmp(&peer, &clientAddress, length) == 0) {
      return true;
    }
  }
  return false;
}

// The owner of the I/O thread ends it: the thread is joined, and a closed connection still reading what its peer
// sends is closed then rather than after its lingering time.
TEST_F(NetTest, TheNetworkThreadsEndJoinsItAndClosesWhatStillLingers) {
  const std::size_t threadsBefore = threadCount();
  auto owned = std::make_unique<NetworkThread>();
  EXPECT_EQ(threadCount(), threadsBefore + 1);
  observe(TcpListener::create(*owned, 0).value());
  startAndWaitForReady();
  testing::LoopbackClient client(listener->port());
  ASSERT_TRUE(client.sendAll("request"));
  auto accepted = waitForConnection();
  bool answered = false;
  accepted->send("answer", [&, accepted](std::optional<Error>) {
    accepted->cancel();
    loop.post([&] { answered = true; });
  });
  ASSERT_TRUE(loop.runUntil([&] { return answered; }));
  std::string answer(6, '\0');
  ASSERT_EQ(::recv(client.fd(), answer.data(), answer.size(), MSG_WAITALL), 6);
  EXPECT_EQ(answer, "answer");
  // The request was never read: the server's end waits for the client to finish before it closes.
  EXPECT_TRUE(serverEndOpen(client));

  owned.reset();
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_FALSE(serverEndOpen(client));
  // What was made with it may still be cancelled once it is gone.
  listener->cancel();
}

// A connection closed after its answer while its peer still has bytes on the way lingers with its descriptor: it is
// counted as such, and its owner may close it at once to make room.
TEST_F(NetTest, ALingeringConnectionIsCountedAndClosedAtOnceWhenAsked) {
  startAndWaitForReady();
  testing::LoopbackClient client(listener->port());
  ASSERT_TRUE(client.sendAll("request"));
  auto accepted = waitForConnection();
  EXPECT_EQ(network.lingeringConnections(), 0u);
  bool answered = false;
  accepted->send("answer", [&, accepted](std::optional<Error>) {
    accepted->cancel();
    loop.post([&] { answered = true; });
  });
  ASSERT_TRUE(loop.runUntil([&] { return answered; }));
  EXPECT_EQ(network.lingeringConnections(), 1u);
  EXPECT_TRUE(serverEndOpen(client));

  EXPECT_TRUE(network.closeOldestLingeringConnection());
  EXPECT_EQ(network.lingeringConnections(), 0u);
  EXPECT_FALSE(serverEndOpen(client));
  EXPECT_FALSE(network.closeOldestLingeringConnection());
}

// A task waiting for its time when the thread ends is dropped, never run on a thread of its own.
TEST(NetworkThread, ATaskStillWaitingAtItsEndNeverRuns) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    NetworkThread network;
    network.runAfter(std::chrono::hours(1), [ran] { *ran = true; });
  }
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(ran.use_count(), 1) << "the task was let go";
}

}  // namespace
}  // namespace kz::platform
