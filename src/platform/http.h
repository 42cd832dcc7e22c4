#pragma once

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz::platform {

class SerialQueue;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (names compare without case), or nothing.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

// Errors of the transfer itself (no HTTP response, or none complete). A response of any status is not an error at
// this level; callers judge the status.
namespace http_error {
inline constexpr const char* kDomain = "HttpClient";
inline constexpr int kUnknown = -1;
inline constexpr int kCancelled = -999;
inline constexpr int kBadURL = -1000;
inline constexpr int kTimedOut = -1001;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kCannotOpenFile = -3000;
}  // namespace http_error

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // The body, unless bodyFile names a file to stream it from (the file is never read into memory whole).
  std::string body;
  std::optional<std::filesystem::path> bodyFile;
  // When set, the response body is written to this file instead of HttpResponse::body. The file is replaced; a
  // transfer that fails removes what was written.
  std::optional<std::filesystem::path> responseFile;
  // The transfer fails with kTimedOut when no byte moved for idleTimeout, or when it took totalTimeout in all.
  // Both are measured on the client's main-queue clock.
  std::optional<Duration> idleTimeout = seconds(60);
  std::optional<Duration> totalTimeout;
};

struct HttpResponse {
  int status = 0;
  std::string url;
  HttpHeaders headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpProgress {
  std::int64_t bytesSent = 0;
  std::int64_t bytesExpectedToSend = 0;
  std::int64_t bytesReceived = 0;
  std::int64_t bytesExpectedToReceive = 0;  // 0 when the server did not say
};

// Runs a task on some queue; the HTTP client hands its callbacks to one.
using Executor = std::function<void(Task)>;
Executor executorFor(MainQueue& queue);
Executor executorFor(SerialQueue& queue);

using HttpCompletion = OnceCallback<void(Result<HttpResponse>)>;
using HttpProgressCallback = std::function<void(const HttpProgress&)>;

struct HttpCallbacks {
  HttpProgressCallback progress;  // optional; when the counts changed by 1% or 100 ms passed, and at the end
  HttpCompletion completion;      // called exactly once, unless the client is destroyed first
  Executor executor;              // where both run; the client's main queue when empty
};

// A started transfer. Dropping the handle does not stop the transfer; cancel() does, and the completion then
// receives kCancelled (unless the transfer had already finished).
class HttpTask {
 public:
  HttpTask() = default;
  std::uint64_t id() const { return id_; }
  void cancel() const;

 private:
  friend class HttpClient;
  struct Control;
  HttpTask(std::uint64_t id, std::weak_ptr<Control> control) : id_(id), control_(std::move(control)) {}
  std::uint64_t id_ = 0;
  std::weak_ptr<Control> control_;
};

// URL loading over libcurl: one multi handle served by one worker thread, so no call blocks its caller. Methods may
// be called from any thread; time-outs are timers on the main queue.
class HttpClient {
 public:
  struct Options {
    // libcurl CONNECT_TO entries ("host:port:connect-host:connect-port"): the request keeps its URL, Host and TLS
    // name checks but the connection goes elsewhere. Lets tests reach a loopback server for an https address.
    std::vector<std::string> connectTo;
    // Trust only the certificates in this PEM file instead of the system store (tests).
    std::optional<std::filesystem::path> caFile;
  };

  explicit HttpClient(MainQueue& mainQueue);
  HttpClient(MainQueue& mainQueue, Options options);
  // Stops every transfer; completions not yet delivered are dropped.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpTask start(HttpRequest request, HttpCallbacks callbacks);

  // A data request: the body is collected in memory.
  HttpTask send(HttpRequest request, HttpCompletion completion, Executor executor = {});
  // Sends the file as the body of a PUT (or the request's own method, when it is not GET).
  HttpTask upload(HttpRequest request, std::filesystem::path file, HttpProgressCallback progress,
                  HttpCompletion completion, Executor executor = {});
  // Writes the response body to the file.
  HttpTask download(HttpRequest request, std::filesystem::path destination, HttpProgressCallback progress,
                    HttpCompletion completion, Executor executor = {});

  MainQueue& mainQueue() const { return mainQueue_; }

 private:
  struct Transfer;
  struct Engine;

  static void scheduleTimeout(MainQueue& queue, const std::shared_ptr<Transfer>& transfer, Duration delay, bool idle);

  MainQueue& mainQueue_;
  std::shared_ptr<Engine> engine_;
};

// Whether the text parses as an absolute http or https URL with a host.
bool isValidHttpUrl(const std::string& text);

// An https address, or a plain http one on the loopback interface only (development servers and tests): what
// carries tokens or code the client runs must not travel in clear.
bool isSecureOrLoopbackHttpUrl(std::string_view address);

// Percent-encodes every byte outside the RFC 3986 unreserved set (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);

}  // namespace kz::platform
