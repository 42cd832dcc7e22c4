#pragma once

#include "platform/http.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kz::testing {

// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests that drive real clients (libcurl) against
// scripted answers. It records every request it reads. Plain HTTP by default; with a certificate and key it
// speaks HTTPS (see TestCertificate). Connections are kept alive; request bodies may be sized or chunked.
class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // target before "?", still percent-encoded
    std::string query;   // target after "?", empty when none
    platform::HttpHeaders headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const { return platform::findHeader(headers, name); }
    // The query's pairs, percent-decoded ("+" stays "+"), in order.
    std::vector<std::pair<std::string, std::string>> queryItems() const;
    std::optional<std::string> queryValue(std::string_view name) const;
  };

  // A response with the header "Connection: close" closes the connection after it is written (a Content-Length
  // larger than the body then cuts the body short).
  struct Response {
    enum class Action {
      respond,          // send the status, headers and body
      hang,             // read the request and never answer (until the server stops)
      closeConnection,  // close the connection without a byte of answer
    };
    int status = 200;
    platform::HttpHeaders headers;
    std::string body;
    Action action = Action::respond;

    static Response json(int status, std::string body);
    static Response text(int status, std::string body);
    static Response hang();
    static Response closeConnection();
  };

  using Handler = std::function<Response(const Request&)>;

  struct Tls {
    std::filesystem::path certificateFile;  // PEM
    std::filesystem::path privateKeyFile;   // PEM
  };

  LoopbackHttpServer();
  explicit LoopbackHttpServer(Tls tls);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
  std::string url(std::string_view pathAndQuery = "/") const;

  // Scripted answers, used one per request in order; when none is left the handler answers (default: 404).
  void enqueue(Response response);
  void setHandler(Handler handler);

  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  // Waits until at least count requests were read; false when the limit passed first. For requests made by other
  // threads; never needed for ordering on the fake run loop.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Connection;
  void acceptLoop();
  void serve(int fd);
  Response answerFor(const Request& request);

  std::optional<Tls> tls_;
  void* sslContext_ = nullptr;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<Response> script_;
  Handler handler_;
  std::vector<Request> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> connectionThreads_;
  std::thread acceptThread_;
};

}  // namespace kz::testing
