#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kz::testing {

// A plain blocking TCP client on 127.0.0.1 for tests of the client's own servers. Reads give up after a safety
// limit so that a server that never answers fails the test instead of hanging it.
class LoopbackClient {
 public:
  // Connects at once; connected() tells whether the server accepted.
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int connectErrno() const { return connectErrno_; }
  bool sendAll(std::string_view data);
  void finishSending();
  // Everything the server sends until it closes the connection.
  std::string readToEnd();

 private:
  int fd_ = -1;
  int connectErrno_ = 0;
};

// Sends the raw request, then reads the whole answer.
std::string exchange(std::uint16_t port, std::string_view request);

// A port on 127.0.0.1 that is free now (bound to port 0 and released).
std::uint16_t freeLoopbackPort();

// Holds a port on 127.0.0.1 for as long as it lives, so that nobody else can bind it.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// An HTTP/1.1 answer split into its parts.
struct HttpAnswer {
  std::string statusLine;
  std::vector<std::string> headerLines;  // in order, without line ends
  std::string body;

  // The value of the first header of that name (compared ignoring case), or empty.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

HttpAnswer parseHttpAnswer(const std::string& raw);

}  // namespace kz::testing
