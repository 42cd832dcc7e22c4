/*
 * Answers HTTP/1.1 requests with scripted responses over plain or TLS sockets. The constructor
 * starts an accept thread, which gives each connection it takes on a thread of its own; that
 * thread parses a request, has answerFor() record it and pick the response, writes it and goes
 * back for the next one. mutex_ guards the script, the handler, the recorded requests and the
 * lists of descriptors and threads, while changed_ wakes both waitForRequests() and hanging
 * connections. The destructor first wakes the threads out of their waits, then joins them, and
 * only then releases the listening socket, the pipe and the TLS context.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kz::testing {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands: "%41%4" becomes "A%4".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A status not listed still gets a word, as in "405 Status"; clients go by the number.
    default: return "Status";
  }
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// One accepted connection: a socket, wrapped in TLS when the server has a certificate.
struct LoopbackHttpServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  // Bytes received but not yet consumed. One read can run past the head into the body or the next
  // request, so the buffer has to outlive a single request.
  std::string buffer;

  // Frees the TLS state only; the socket is closed by serve().
  ~Connection() {
    if (ssl != nullptr) {
      SSL_free(ssl);
    }
  }

  // Blocks until some bytes arrive and appends them. False means that the peer closed, the read
  // failed, or the destructor shut the socket down.
  bool fill() {
    char chunk[16384];
    const int read = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk)
                                    : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
    if (read <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<size_t>(read));
    return true;
  }

  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      const int written = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                         : static_cast<int>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
      if (written <= 0) {
        return false;
      }
      data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
  }

  // Reads up to and including the delimiter; the text before it is returned.
  std::optional<std::string> readUntil(std::string_view delimiter) {
    for (;;) {
      // The buffer is searched before the socket is read, so a request that came in together with
      // the previous one is served without a receive that could block.
      if (const auto at = buffer.find(delimiter); at != std::string::npos) {
        std::string head = buffer.substr(0, at);
        buffer.erase(0, at + delimiter.size());
        return head;
      }
      if (!fill()) {
        return std::nullopt;
      }
    }
  }

  // A count of zero returns an empty string without touching the socket. Bytes beyond the count
  // stay in the buffer for the next read.
  std::optional<std::string> readExactly(size_t count) {
    while (buffer.size() < count) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    std::string data = buffer.substr(0, count);
    buffer.erase(0, count);
    return data;
  }
};

std::vector<std::pair<std::string, std::string>> LoopbackHttpServer::Request::queryItems() const {
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    // The pair is split before it is decoded, so an encoded "&" or "=" stays inside its key or
    // value: "a=1%262&b" gives ("a", "1&2") and ("b", "").
    const std::string_view pair(query.data() + start, end - start);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) {
      items.emplace_back(percentDecode(pair), "");
    } else {
      items.emplace_back(percentDecode(pair.substr(0, equals)), percentDecode(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return items;
}

// The first of several equal names wins. A name without "=" gives an empty string, whereas a name
// that is absent gives nullopt.
std::optional<std::string> LoopbackHttpServer::Request::queryValue(std::string_view name) const {
  for (const auto& [key, value] : queryItems()) {
    if (key == name) return value;
  }
  return std::nullopt;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::json(int status, std::string body) {
  return Response{status, {{"Content-Type", "application/json"}}, std::move(body), Action::respond};
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::text(int status, std::string body) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), Action::respond};
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::hang() {
  Response response;
  response.action = Action::hang;
  return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::closeConnection() {
  Response response;
  response.action = Action::closeConnection;
  return response;
}

// The empty certificate path is what selects plain HTTP.
LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Tls{}) {}

LoopbackHttpServer::LoopbackHttpServer(Tls tls) {
  if (!tls.certificateFile.empty()) {
    tls_ = tls;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, tls.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(context);
      throw std::runtime_error("LoopbackHttpServer: cannot load the TLS certificate or key");
    }
    sslContext_ = context;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The accept thread polls the read end of this pipe beside the listening socket, so one byte
  // from the destructor ends a wait that has no timeout.
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("LoopbackHttpServer: cannot create the wake pipe");
  }
  // Started last, because the thread uses the listening socket and the pipe at once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  std::vector<std::thread> threads;
  {
    // The flag and the shutdowns share one lock with the check in acceptLoop(): a socket
    // registered earlier is in openFds_ and has its blocking reads ended here, one accepted later
    // is closed there. The sockets are shut down and not closed, since serve() still uses the
    // descriptors and closes them itself.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : openFds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Releases connections held by Action::hang, which sleep on changed_ and would not notice the
  // shutdown of their socket.
  changed_.notify_all();
  const char byte = 0;
  [[maybe_unused]] const auto ignored = ::write(wakePipe_[1], &byte, 1);
  acceptThread_.join();
  {
    // With the accept thread joined, no more threads can be added. The joins happen outside the
    // lock because each connection thread takes mutex_ in finish() before it ends.
    std::lock_guard lock(mutex_);
    threads.swap(connectionThreads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  if (sslContext_ != nullptr) {
    SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
  }
}

std::string LoopbackHttpServer::url(std::string_view pathAndQuery) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void LoopbackHttpServer::enqueue(Response response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

void LoopbackHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// A request counts as soon as it is read, before its answer is written, so true does not mean that
// the client has its response.
bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      continue;
    }
    // The pipe is looked at first, so that waiting connections cannot delay the stop.
    if (fds[1].revents != 0) {
      return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    // A finished thread stays in the list until the destructor joins it.
    connectionThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

LoopbackHttpServer::Response LoopbackHttpServer::answerFor(const Request& request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(request);
  changed_.notify_all();
  if (!script_.empty()) {
    Response response = std::move(script_.front());
    script_.pop_front();
    return response;
  }
  // The handler is copied and called without the lock, so it may itself call enqueue() or
  // requests(). Several connection threads can be in it at once, so state it shares needs its own
  // lock.
  Handler handler = handler_;
  lock.unlock();
  return handler ? handler(request) : Response::text(404, "no scripted response");
}

void LoopbackHttpServer::serve(int fd) {
  Connection connection;
  connection.fd = fd;
  // The descriptor leaves openFds_ before it is closed: the system may hand out the number again
  // at once, and the destructor would then shut down an unrelated socket.
  auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    }
    ::close(fd);
  };
  if (sslContext_ != nullptr) {
    connection.ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    SSL_set_fd(connection.ssl, fd);
    // The handshake runs on the connection's own thread, so a slow client does not keep others
    // from being accepted.
    if (SSL_accept(connection.ssl) != 1) {
      finish();
      return;
    }
  }
  for (;;) {
    auto head = connection.readUntil("\r\n\r\n");
    if (!head) {
      break;
    }
    Request request;
    const auto lineEnd = head->find("\r\n");
    const std::string requestLine = head->substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?b=1", which splits into path "/a" and query "b=1".
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
    size_t start = lineEnd == std::string::npos ? head->size() : lineEnd + 2;
    while (start < head->size()) {
      size_t end = head->find("\r\n", start);
      if (end == std::string::npos) end = head->size();
      const std::string line = head->substr(start, end - start);
      if (const auto colon = line.find(':'); colon != std::string::npos) {
        request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
      }
      start = end + 2;
    }
    // A client that sends this header may hold its body back until the interim answer arrives, so
    // it has to go out before the body is read.
    if (request.header("Expect").value_or("") == "100-continue" &&
        !connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      break;
    }
    bool bodyComplete = true;
    if (request.header("Transfer-Encoding").value_or("") == "chunked") {
      for (;;) {
        auto sizeLine = connection.readUntil("\r\n");
        if (!sizeLine) {
          bodyComplete = false;
          break;
        }
        const size_t size = std::stoul(*sizeLine, nullptr, 16);
        // The two extra bytes are the line end after the chunk's data. The zero chunk is read with
        // its line end too, so without trailers the buffer then starts at the next request.
        auto chunk = connection.readExactly(size + 2);
        if (!chunk) {
          bodyComplete = false;
          break;
        }
        if (size == 0) {
          break;
        }
        request.body += chunk->substr(0, size);
      }
    } else if (auto length = request.header("Content-Length")) {
      auto body = connection.readExactly(std::stoul(*length));
      bodyComplete = body.has_value();
      request.body = body.value_or("");
    }
    // A request whose body was cut off is dropped here, before answerFor(), so it is neither
    // recorded nor uses up a scripted response.
    if (!bodyComplete) {
      break;
    }

    Response response = answerFor(request);
    if (response.action == Response::Action::closeConnection) {
      break;
    }
    if (response.action == Response::Action::hang) {
      // The wait keeps the socket open and silent. The lock's scope ends with the break, before
      // finish() takes the same mutex.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_; });
      break;
    }
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
      text += name + ": " + value + "\r\n";
    }
    if (!platform::findHeader(response.headers, "Content-Length")) {
      text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    text += "\r\n";
    // For HEAD the Content-Length still tells the body's size, but body bytes would be taken for
    // the start of the next answer.
    if (request.method != "HEAD") {
      text += response.body;
    }
    // Either side can ask for the close, and it takes effect after the answer is written. The
    // value is compared exactly, so "Close" leaves the connection open.
    if (!connection.writeAll(text) || platform::findHeader(response.headers, "Connection") == "close" ||
        request.header("Connection") == "close") {
      break;
    }
  }
  finish();
}

}  // namespace kz::testing
