#include "platform/files.h"
#include "platform/reporting/client.h"
#include "platform/reporting/transport.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kz::platform::reporting {
namespace {

// A one-thread HTTP/1.1 server on 127.0.0.1 that records each request and answers every one with `status`.
class LoopbackServer {
 public:
  struct Request {
    std::string head;
    std::string body;
  };

  explicit LoopbackServer(int status) : status_(status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) {
        return;
      }
      std::string data;
      char buffer[4096];
      size_t headEnd = std::string::npos;
      size_t bodyLength = 0;
      for (;;) {
        ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0) {
          break;
        }
        data.append(buffer, static_cast<size_t>(count));
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
          auto lengthAt = data.find("Content-Length: ");
          bodyLength = lengthAt < headEnd ? std::stoul(data.substr(lengthAt + 16)) : 0;
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLength) {
          break;
        }
      }
      {
        // Recorded before answering, so a client that has its answer finds the request here.
        std::lock_guard lock(mutex_);
        requests_.push_back({data.substr(0, headEnd), headEnd == std::string::npos ? "" : data.substr(headEnd + 4)});
      }
      const std::string answer =
          "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::write(connection, answer.data(), answer.size());
      ::close(connection);
    }
  }

  int status_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

class ReportingTest : public ::testing::Test {
 protected:
  fs::path spool() const { return home_.folders().caches() / "com.kzcloud.desktop" / "error-reports"; }
  std::vector<fs::path> spoolEntries() const {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(spool(), error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    return entries;
  }

  // Starts a client in a child process, fills its scope and lets the child die of the signal.
  void crashInChild(int signalNumber) {
    EXPECT_EXIT(
        {
          testing::FakeRunLoop loop;
          Client client(spool(), loop);
          client.start({"", "com.kzcloud.desktop@1.0.0+100", "release", false});
          client.setTag("app_device_id", "SERIAL1");
          client.setUser(User{"42", "alice", std::nullopt});
          client.addBreadcrumb({"cloud_phone.stream", "sdk.onRealPlayReady", 2, nlohmann::json{{"device_id", "7"}}});
          ::raise(signalNumber);
        },
        ::testing::KilledBySignal(signalNumber), "");
  }

  testing::TempHome home_;
  testing::FakeRunLoop loop_;
};

TEST_F(ReportingTest, ScopeKeepsTagsUserAndTheLatestHundredBreadcrumbs) {
  Client client(spool(), loop_);
  client.setTag("a", "1");
  client.setTag("b", "2");
  client.removeTag("a");
  client.setUser(User{"9", std::nullopt, "13800000000"});
  for (int i = 0; i < 105; ++i) {
    client.addBreadcrumb({"c", "m" + std::to_string(i), 2, std::nullopt});
  }
  auto scope = client.scope();
  EXPECT_EQ(scope.tags, (std::map<std::string, std::string>{{"b", "2"}}));
  EXPECT_EQ(scope.user, (User{"9", std::nullopt, "13800000000"}));
  ASSERT_EQ(scope.breadcrumbs.size(), kMaxBreadcrumbs);
  EXPECT_EQ(scope.breadcrumbs.front().message, "m5");
  EXPECT_EQ(scope.breadcrumbs.back().message, "m104");
  client.setUser(std::nullopt);
  EXPECT_FALSE(client.scope().user);
}

TEST_F(ReportingTest, CrashSpoolsOneEventThatTheNextStartDelivers) {
  crashInChild(SIGSEGV);
  auto entries = spoolEntries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].extension(), ".json");
  const std::string spooled = readWholeFile(entries[0]).value();
  auto event = nlohmann::json::parse(spooled);
  EXPECT_EQ(event["exception"]["type"], "SIGSEGV");
  EXPECT_EQ(event["release"], "com.kzcloud.desktop@1.0.0+100");
  EXPECT_EQ(event["tags"]["app_device_id"], "SERIAL1");
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "42"}, {"username", "alice"}}));
  ASSERT_EQ(event["breadcrumbs"].size(), 1u);
  EXPECT_EQ(event["breadcrumbs"][0]["message"], "sdk.onRealPlayReady");
  EXPECT_EQ(event["breadcrumbs"][0]["data"]["device_id"], "7");
  EXPECT_EQ(event["event_id"].get<std::string>() + ".json", entries[0].filename().string());

  LoopbackServer server(200);
  Client next(spool(), loop_);
  next.start({"http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42", "r",
              "release", false});
  ASSERT_TRUE(loop_.runUntil([&] { return spoolEntries().empty(); }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.rfind("POST /api/42/events HTTP/1.1", 0), 0u) << requests[0].head;
  EXPECT_NE(requests[0].head.find("X-Report-Key: 0123456789abcdef0123456789abcdef"), std::string::npos);
  EXPECT_EQ(requests[0].body, spooled);
}

TEST_F(ReportingTest, RefusedOrUnconfiguredDeliveryKeepsTheEvent) {
  crashInChild(SIGABRT);
  ASSERT_EQ(spoolEntries().size(), 1u);

  {
    Client unconfigured(spool(), loop_);
    unconfigured.start({"", "r", "release", false});
    EXPECT_EQ(loop_.runUntilIdle(), 0u);
  }
  EXPECT_EQ(spoolEntries().size(), 1u);

  LoopbackServer server(500);
  {
    Client refused(spool(), loop_);
    refused.start({"http://key@127.0.0.1:" + std::to_string(server.port()) + "/1", "r", "release", false});
    ASSERT_TRUE(loop_.runUntil([&] { return !server.requests().empty(); }));
  }
  EXPECT_EQ(spoolEntries().size(), 1u);
}

TEST(ReportingTransport, ServiceAddressForms) {
  auto address = parseServiceAddress("https://abc@ingest.example.invalid:8443/17");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->eventsURL, "https://ingest.example.invalid:8443/api/17/events");
  EXPECT_EQ(address->publicKey, "abc");
  for (const char* bad : {"", "https://ingest.invalid/17", "ftp://k@h/1", "https://k@h/", "https://k@h/1/extra"}) {
    EXPECT_FALSE(parseServiceAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace kz::platform::reporting
