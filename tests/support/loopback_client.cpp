/*
 * Blocking IPv4 helpers with which tests talk raw bytes to a server on the loopback interface,
 * plus a splitter for the HTTP text that comes back. exchange() makes the full round trip of
 * connect, send and read until the peer closes, and parseHttpAnswer() can then cut the result into
 * status line, header lines and body. The two port helpers share boundSocket(), which lets the
 * kernel pick the port.
 */
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kz::testing {

namespace {

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int boundSocket(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  // Binding to port 0 makes the kernel choose; getsockname then overwrites address with the
  // choice, in network byte order.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved before close() can change it; fd_ stays -1, which is what connected() looks
    // at.
    connectErrno_ = errno;
    ::close(fd);
    return;
  }
  // Twenty seconds for a single receive or send, not for the whole exchange: each call starts the
  // limit anew.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  fd_ = fd;
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool LoopbackClient::sendAll(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data. MSG_NOSIGNAL makes a closed connection an error here
    // instead of a SIGPIPE that would end the test process.
    ssize_t count = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (count <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

void LoopbackClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

std::string LoopbackClient::readToEnd() {
  std::string received;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    // Zero is the server's close, a negative count an error or the time limit; either way what
    // arrived before is returned.
    if (count <= 0) {
      return received;
    }
    received.append(buffer, static_cast<size_t>(count));
  }
}

std::string exchange(std::uint16_t port, std::string_view request) {
  LoopbackClient client(port);
  if (!client.connected() || !client.sendAll(request)) {
    return {};
  }
  return client.readToEnd();
}

std::uint16_t freeLoopbackPort() {
  std::uint16_t port = 0;
  ::close(boundSocket(port));
  return port;
}

HeldPort::HeldPort() { fd_ = boundSocket(port_); }

HeldPort::~HeldPort() { ::close(fd_); }

namespace {

const std::string* findHeaderLine(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // The size check must come first so that line[name.size()] exists; the colon test keeps
    // "Content" from matching "Content-Type: x".
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      return &line;
    }
  }
  return nullptr;
}

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
  const std::string* line = findHeaderLine(headerLines, name);
  if (line == nullptr) {
    return {};
  }
  const size_t value = line->find_first_not_of(' ', name.size() + 1);
  return value == std::string::npos ? std::string() : line->substr(value);
}

bool HttpAnswer::hasHeader(std::string_view name) const { return findHeaderLine(headerLines, name) != nullptr; }

HttpAnswer parseHttpAnswer(const std::string& raw) {
  HttpAnswer answer;
  const size_t headEnd = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, headEnd);
  answer.body = headEnd == std::string::npos ? std::string() : raw.substr(headEnd + 4);
  size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    size_t end = head.find("\r\n", start);
    // The last line has no line end in head, so end falls back to the size: "A\r\nB" gives starts
    // 0, 3 and 6, and 6 is past the size of 4.
    if (end == std::string::npos) {
      end = head.size();
    }
    std::string line = head.substr(start, end - start);
    if (first) {
      answer.statusLine = line;
      first = false;
    } else {
      answer.headerLines.push_back(line);
    }
    start = end + 2;
  }
  return answer;
}

}  // namespace kz::testing
