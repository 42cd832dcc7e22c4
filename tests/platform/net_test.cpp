#include "platform/net.h"

#include "support/fake_run_loop.h"
#include "support/loopback_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace kz::platform {
namespace {

// A listener on a port the system chooses; its handlers hand what they see back to the test's loop.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = TcpListener::create(0);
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
  auto created = TcpListener::create(held.port());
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
  observe(TcpListener::create(port).value());
  startAndWaitForReady();
  EXPECT_EQ(listener->port(), port);
}

}  // namespace
}  // namespace kz::platform
