/*
 * Runs HTTP transfers through libcurl on one worker thread per client and hands progress and
 * results back through an executor. Starting a request wraps it in a shared transfer, arms its
 * timers on the main queue and puts it on a list for the worker, which drives libcurl, then
 * releases the handles and files before it delivers the completion. Other threads reach the worker
 * through mutex-guarded lists and a wake-up, and share only atomics with it during a transfer.
 * Cancelling and time-outs take one path: an abort request that the worker turns into an error.
 */
#include "platform/http.h"

#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/queues.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kz::platform {

namespace fs = std::filesystem;

namespace {

// Comparing sizes first keeps std::equal from reading past the end of b. The casts are needed
// because tolower is undefined for negative char values, which bytes above 0x7F can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Also drops the CR and LF that libcurl leaves at the end of a header line. Text that is all white
// space gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

Error transferError(int code, std::string text) { return Error(http_error::kDomain, code, std::move(text)); }

// Folds libcurl's codes into the few errors callers tell apart. The detail is the transfer's error
// buffer, which stays empty when libcurl had nothing to add; its general text for the code is used
// then.
Error errorForCurl(CURLcode code, const char* detail) {
  const std::string reason = (detail != nullptr && *detail != '\0') ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return transferError(http_error::kTimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return transferError(http_error::kCannotFindHost, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return transferError(http_error::kCannotConnectToHost, "Could not connect to the server.");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return transferError(http_error::kBadURL, "unsupported URL: " + reason);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return transferError(http_error::kSecureConnectionFailed,
                           "An SSL error has occurred and a secure connection to the server cannot be made: " + reason);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // A body that ends before its announced length is reported as a lost connection, not as a
    // short success.
    case CURLE_PARTIAL_FILE:
      return transferError(http_error::kNetworkConnectionLost, "The network connection was lost: " + reason);
    // Among others, a response that could not be written to its file and too many redirects end up
    // here.
    default:
      return transferError(http_error::kUnknown, reason);
  }
}

// Uses the same wording for a time-out as errorForCurl, so callers see no difference between our
// timers and libcurl's own limit. Any other code counts as a cancellation.
Error errorForAbort(int code) {
  if (code == http_error::kTimedOut) {
    return transferError(code, "The request timed out.");
  }
  return transferError(http_error::kCancelled, "cancelled");
}

// Several clients may be created on different threads, while libcurl's global set-up should run
// once, before any handle exists.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// With a repeated header the first value wins; the others can be read only from the list itself.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// Keeps the unreserved characters and encodes every other byte, the slash included, so it suits
// one path segment or query value and not a whole URL. UTF-8 is encoded byte by byte: the byte
// 0xC3 splits into 12 and 3 and becomes %C3.
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

namespace {

std::string lowercase(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char so that tolower never sees a negative value.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The host of "scheme://[userinfo@]host[:port][/...]", without brackets for an IPv6 literal.
std::string hostOf(std::string_view authorityAndRest) {
  // Cutting at the first slash, question mark or hash comes first, so that an @ or a colon in the
  // path or query is not taken for part of the authority.
  std::string_view authority = authorityAndRest.substr(0, authorityAndRest.find_first_of("/?#"));
  // The last @ ends the user information, so an earlier one counts as part of it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // An IPv6 literal holds colons itself, so it is cut at its bracket and not at the port's colon:
  // [::1]:8080 gives ::1. Without a closing bracket the host is empty, which the caller refuses.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? std::string() : lowercase(authority.substr(1, close - 1));
  }
  return lowercase(authority.substr(0, authority.find(':')));
}

// Expects a lower-case host without brackets, as hostOf returns it. Only the written form is
// looked at; no name is resolved.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") {
    return true;
  }
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) {
    return false;
  }
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    const size_t end = std::min(host.find('.', start), host.size());
    const std::string part = host.substr(start, end - start);
    // The order matters: stoi throws on text without digits and on overflow, and by the time it
    // runs the part is known to be one to three digits.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  // Short forms such as 127.1 have fewer parts and are refused, as are longer dotted numbers.
  return parts == 4;
}

// A download is written beside where it is to land as it arrives. The partial file is the transfer's own: what an
// earlier transfer left there is removed, and anything else at that name (a folder, a pipe, a link) is set aside
// rather than refusing every download to come.
Result<std::FILE*> openPartialResponse(const fs::path& path) {
  // The outer result tells whether the name could be freed; the optional inside holds the new path
  // when something had to be set aside.
  auto cleared = clearTemporaryFile(path, std::chrono::system_clock::now());
  if (!cleared) {
    return cleared.error();
  }
  if (*cleared) {
    reportDiagnostic(
        fmt::format("HTTP: {} was no file of a download and was kept as {}", path.string(), (*cleared)->string()));
  }
  // With O_EXCL the open fails if something has appeared at the name since it was cleared, and
  // O_NOFOLLOW refuses a symbolic link. A negative return carries the error number, hence the sign
  // change below.
  const int fd = openRegularFileToWrite(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kDefaultFileMode);
  if (fd < 0) {
    return fileRefusal("write", path, -fd);
  }
  // On success the stream owns the descriptor, and closing the stream closes both. On failure the
  // descriptor is still ours to close.
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    // Saved first, because the close that follows may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fileError("write", path, error);
  }
  return stream;
}

}  // namespace

// Accepts https to any host, but plain http only to this machine. It works on the text alone and
// makes no connection.
bool isSecureOrLoopbackHttpUrl(std::string_view address) {
  // Spaces and control characters are turned down before any splitting, so none can end up in the
  // host that is judged.
  if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return false;
  }
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) {
    return false;
  }
  const std::string scheme = lowercase(address.substr(0, separator));
  const std::string host = hostOf(address.substr(separator + 3));
  if (host.empty()) {
    return false;
  }
  return scheme == "https" || (scheme == "http" && isLoopbackHost(host));
}

// Asks libcurl's own parser, so that what passes here is parsed as it will be for a transfer.
// Without a scheme the text is refused, as no flag asks for one to be guessed.
bool isValidHttpUrl(const std::string& text) {
  CURLU* url = curl_url();
  bool valid = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  if (valid) {
    char* scheme = nullptr;
    // The scheme is compared only after the call has succeeded, since the pointer stays null
    // otherwise.
    valid = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
  }
  curl_url_cleanup(url);
  return valid;
}

// The executor keeps a reference to the queue, so the queue must outlive each request that uses
// it.
Executor executorFor(MainQueue& queue) {
  return [&queue](Task task) { queue.post(std::move(task)); };
}

Executor executorFor(SerialQueue& queue) {
  return [&queue](Task task) { queue.async(std::move(task)); };
}

// What a task handle may do to its transfer.
struct HttpTask::Control {
  virtual ~Control() = default;
  virtual void abort(int code) = 0;
};

// A handle holds its transfer weakly: cancelling after the transfer is gone does nothing.
// Otherwise the request goes to the worker, and the completion still comes, with the cancelled
// error unless the transfer ended first.
void HttpTask::cancel() const {
  if (auto control = control_.lock()) {
    control->abort(http_error::kCancelled);
  }
}

// One request with all it needs until its completion. It is shared because the worker, the timers
// and task handles all refer to it, and the raw pointer given to libcurl is valid only while the
// engine's map holds it.
struct HttpClient::Transfer final : HttpTask::Control, std::enable_shared_from_this<HttpClient::Transfer> {
  std::uint64_t id = 0;
  HttpRequest request;
  HttpCallbacks callbacks;
  // Weak because the engine owns its active transfers; a strong pointer back would keep both alive
  // for good.
  std::weak_ptr<Engine> engine;
  const Clock* clock = nullptr;

  // Worker-thread state.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::FILE* bodyStream = nullptr;
  std::FILE* responseStream = nullptr;
  fs::path partialResponsePath;
  std::size_t bodyOffset = 0;
  std::int64_t bodySize = 0;
  HttpResponse response;
  // The newest counts from libcurl; lastReported holds the newest that were passed on. The
  // difference decides whether a final report is due.
  HttpProgress lastProgress;
  std::optional<HttpProgress> lastReported;
  TimePoint lastReportTime;
  // libcurl writes here during the transfer, so the buffer has to live as long as the easy handle.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Shared with the time-out timers on the main thread.
  std::atomic<bool> finished{false};
  // Held as a plain tick count so that it can be atomic: the worker writes it and the idle timer
  // reads it.
  std::atomic<TimePoint::rep> lastActivity{0};

  void markActivity() { lastActivity.store(clock->now().time_since_epoch().count()); }
  void abort(int code) override;
};

// Owns the worker thread and the libcurl multi handle. After construction the multi handle is used
// by the worker alone, except for curl_multi_wakeup, which libcurl allows from any thread.
struct HttpClient::Engine {
  MainQueue& mainQueue;
  Options options;
  CURLM* multi = nullptr;
  curl_slist* connectToRoutes = nullptr;  // shared by every handle, so it lives as long as the engine
  std::atomic<std::uint64_t> nextId{1};

  // Guards the two lists and the stop flag below. It is held only to add to or swap them, never
  // during libcurl calls or callbacks.
  std::mutex mutex;
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<std::pair<std::shared_ptr<Transfer>, int>> aborts;
  bool stopping = false;

  // Worker-thread state.
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  std::thread worker;

  Engine(MainQueue& queue, Options opts) : mainQueue(queue), options(std::move(opts)) {
    initialiseCurlOnce();
    multi = curl_multi_init();
    for (const auto& route : options.connectTo) {
      connectToRoutes = curl_slist_append(connectToRoutes, route.c_str());
    }
    // Started last, because the worker uses the multi handle and the routes at once.
    worker = std::thread([this] { run(); });
  }

  // The worker must have ended before the multi handle goes, and it detaches the remaining easy
  // handles on its way out. The routes are freed last, as those handles refer to them.
  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    worker.join();
    curl_multi_cleanup(multi);
    curl_slist_free_all(connectToRoutes);
  }

  void submit(std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      incoming.push_back(std::move(transfer));
    }
    // Without the wake-up a new request could wait out the worker's poll, up to a second. One sent
    // before the poll begins is not lost: the poll then returns at once.
    curl_multi_wakeup(multi);
  }

  void requestAbort(std::shared_ptr<Transfer> transfer, int code) {
    {
      std::lock_guard lock(mutex);
      aborts.emplace_back(std::move(transfer), code);
    }
    curl_multi_wakeup(multi);
  }

  // Each turn takes the lists, starts and aborts transfers, lets libcurl work, collects what
  // ended, and sleeps until a socket is ready, a wake-up comes or a second has passed.
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> added;
      std::vector<std::pair<std::shared_ptr<Transfer>, int>> aborted;
      {
        std::lock_guard lock(mutex);
        if (stopping) {
          break;
        }
        // Both lists are swapped under one lock. A handle can be cancelled only after its transfer
        // was submitted, so an abort is never seen in an earlier turn than its transfer.
        added.swap(incoming);
        aborted.swap(aborts);
      }
      // New transfers go before aborts, so that one cancelled right after its start already has
      // its handle and is found in the map.
      for (auto& transfer : added) {
        begin(transfer);
      }
      for (auto& [transfer, code] : aborted) {
        // A transfer that has ended, or never got as far as a handle, has a null handle here, and
        // the late abort is dropped.
        if (active.count(transfer->easy) != 0) {
          finish(transfer->easy, errorForAbort(code));
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          // Both values are copied out first, because finishing removes the handle from the multi
          // handle and that makes the message invalid.
          CURL* easy = message->easy_handle;
          const CURLcode code = message->data.result;
          finishWithCurlResult(easy, code);
        }
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Stopping releases what is still running and deletes partial downloads, but delivers no
    // completion for them.
    for (auto& [easy, transfer] : active) {
      curl_multi_remove_handle(multi, easy);
      release(*transfer, false);
    }
    active.clear();
  }

  // Opens the files before it makes a handle. A failure there delivers its error directly, and the
  // transfer never enters the active map.
  void begin(const std::shared_ptr<Transfer>& transfer) {
    auto& request = transfer->request;
    if (request.bodyFile) {
      std::error_code error;
      const auto size = fs::file_size(*request.bodyFile, error);
      transfer->bodyStream = error ? nullptr : std::fopen(request.bodyFile->c_str(), "rb");
      if (transfer->bodyStream == nullptr) {
        deliver(*transfer, transferError(http_error::kCannotOpenFile,
                                         "The file could not be read: " + request.bodyFile->string()));
        return;
      }
      transfer->bodySize = static_cast<std::int64_t>(size);
    } else {
      transfer->bodySize = static_cast<std::int64_t>(request.body.size());
    }
    if (request.responseFile) {
      transfer->partialResponsePath = *request.responseFile;
      // The suffix is added to the full name, so a.zip is written as a.zip.partial in the same
      // folder, where a rename can put it in place.
      transfer->partialResponsePath += ".partial";
      auto opened = openPartialResponse(transfer->partialResponsePath);
      if (!opened) {
        // Closes the body file that may have been opened above. The response stream is still null,
        // so nothing at the partial path is deleted.
        release(*transfer, false);
        deliver(*transfer,
                transferError(http_error::kCannotOpenFile, "The file could not be written: " + opened.error().text));
        return;
      }
      transfer->responseStream = opened.value();
    }
    transfer->easy = curl_easy_init();
    configure(*transfer);
    active[transfer->easy] = transfer;
    curl_multi_add_handle(multi, transfer->easy);
  }

  // Sets every option before the handle joins the multi handle. The callbacks get the transfer as
  // a raw pointer, so it must not move or die while the handle is in use.
  void configure(Transfer& transfer) {
    CURL* easy = transfer.easy;
    const auto& request = transfer.request;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which does not go together with running
    // on a worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, so an address that moved (a package on a delivery network) still answers; a request
    // made over https never continues over plain http.
    const bool secure = request.url.size() >= 8 && equalsIgnoringCase(std::string_view(request.url).substr(0, 8),
                                                                       "https://");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    // The choice is made once from the first address: a request begun over http may move to https
    // or stay on http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");

    // Picks the option that makes libcurl treat the body rightly, not just the verb. A GET that
    // carries a body, for instance, falls through to the upload branch and gets its verb back
    // there.
    const bool hasBody = request.bodyFile.has_value() || !request.body.empty();
    if (request.method == "GET" && !hasBody) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      // Tells libcurl to expect no body. Setting only the verb would leave it waiting for the
      // bytes the headers announce.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
      // No post fields are set, so libcurl fetches the body through readBody, and the size must be
      // given separately.
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
    } else if (hasBody || request.method == "PUT") {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodySize));
      // An upload is sent as PUT by default, so another verb, such as PATCH with a body, has to be
      // named.
      if (request.method != "PUT") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Engine::readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    // libcurl needs to rewind a body it must send again, for example after a redirect that keeps
    // the method.
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Engine::seekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::writeResponse);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::readHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Progress callbacks are off by default; this zero turns them on.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Engine::reportProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

    // The request carries exactly the headers it names: no "Expect: 100-continue" round trip, and an
    // Accept-Encoding that names codings also makes libcurl decode them.
    transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
    for (const auto& [name, value] : request.headers) {
      if (equalsIgnoringCase(name, "Accept-Encoding")) {
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, value.c_str());
        continue;
      }
      // In libcurl's header list a name with a bare colon removes the header, while a semicolon
      // sends it with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
    }
    // The list is not copied by libcurl, so it is freed only after the easy handle, in release.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);

    if (connectToRoutes != nullptr) {
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectToRoutes);
    }
    if (options.caFile) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile->c_str());
      // Clears the default certificate directory as well, so that the given file alone decides
      // which authorities are accepted.
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  }

  // A return of 0 means the end of the body, so a failed read must be told apart from it:
  // otherwise a broken file would pass for one that ended.
  static size_t readBody(char* buffer, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t capacity = size * count;
    transfer.markActivity();
    if (transfer.bodyStream != nullptr) {
      const size_t read = std::fread(buffer, 1, capacity, transfer.bodyStream);
      return (read == 0 && std::ferror(transfer.bodyStream)) ? CURL_READFUNC_ABORT : read;
    }
    // The offset never passes the body's size, so the subtraction cannot wrap. At the end the
    // chunk is 0, which ends the body.
    const size_t remaining = transfer.request.body.size() - transfer.bodyOffset;
    const size_t chunk = std::min(remaining, capacity);
    std::copy_n(transfer.request.body.data() + transfer.bodyOffset, chunk, buffer);
    transfer.bodyOffset += chunk;
    return chunk;
  }

  static int seekBody(void* context, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(context);
    // Only positions from the start are supported; for others libcurl is told that it cannot seek
    // here.
    if (origin != SEEK_SET) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    if (transfer.bodyStream != nullptr) {
      return std::fseek(transfer.bodyStream, static_cast<long>(offset), SEEK_SET) == 0 ? CURL_SEEKFUNC_OK
                                                                                       : CURL_SEEKFUNC_FAIL;
    }
    if (offset < 0 || static_cast<size_t>(offset) > transfer.request.body.size()) {
      return CURL_SEEKFUNC_FAIL;
    }
    transfer.bodyOffset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // Any return other than the length given makes libcurl fail the transfer, so a short write to a
  // full disk ends it with an error.
  static size_t writeResponse(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer.markActivity();
    if (transfer.responseStream != nullptr) {
      return std::fwrite(data, 1, length, transfer.responseStream);
    }
    transfer.response.body.append(data, length);
    return length;
  }

  static size_t readHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    transfer.markActivity();
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response begins (after an interim 1xx one, for example): only the last one's headers count.
      transfer.response.headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Splits at the first colon only, so a value may hold more of them: "ETag: a:b" gives ETag
      // and a:b. The blank line that ends the headers has no colon and is skipped.
      transfer.response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
  }

  // Returning 0 lets the transfer go on; a non-zero value would abort it.
  static int reportProgress(void* context, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                            curl_off_t uploadNow) {
    auto& transfer = *static_cast<Transfer*>(context);
    // The size to send is our own body size rather than libcurl's total. The expected download
    // size is 0 while it is not known.
    const HttpProgress progress{uploadNow, transfer.bodySize, downloadNow, downloadTotal};
    const auto& last = transfer.lastProgress;
    // libcurl calls this at intervals even when nothing moves. Marking activity on such calls
    // would keep the idle time-out from ever firing.
    if (progress.bytesSent == last.bytesSent && progress.bytesReceived == last.bytesReceived &&
        progress.bytesExpectedToReceive == last.bytesExpectedToReceive) {
      return 0;
    }
    transfer.lastProgress = progress;
    transfer.markActivity();
    if (worthReporting(transfer, progress)) {
      report(transfer, progress);
    }
    return 0;
  }

  // Progress goes on at most every 100 ms or 1% of the body, and always at the first and the last byte: each
  // report wakes the receiving queue, thousands of times for a large file otherwise.
  static bool worthReporting(const Transfer& transfer, const HttpProgress& progress) {
    constexpr auto kInterval = std::chrono::milliseconds(100);
    if (!transfer.lastReported) {
      return true;
    }
    const HttpProgress& last = *transfer.lastReported;
    const bool sentAll = progress.bytesExpectedToSend > 0 && progress.bytesSent >= progress.bytesExpectedToSend;
    const bool receivedAll =
        progress.bytesExpectedToReceive > 0 && progress.bytesReceived >= progress.bytesExpectedToReceive;
    // For a body of 50000 bytes the step is 500. A total of 0 makes the step 0, which any count
    // would reach, so the return below also asks for a positive total.
    const bool percentSent = progress.bytesSent - last.bytesSent >= progress.bytesExpectedToSend / 100;
    const bool percentReceived = progress.bytesReceived - last.bytesReceived >= progress.bytesExpectedToReceive / 100;
    return sentAll || receivedAll || (percentSent && progress.bytesExpectedToSend > 0) ||
           (percentReceived && progress.bytesExpectedToReceive > 0) ||
           transfer.clock->now() - transfer.lastReportTime >= kInterval;
  }

  static void report(Transfer& transfer, const HttpProgress& progress) {
    // Noted even without a progress callback, so that the next comparison starts from these
    // counts.
    transfer.lastReported = progress;
    transfer.lastReportTime = transfer.clock->now();
    if (transfer.callbacks.progress) {
      // The callback and counts are copied into the task, since it may run after the transfer has
      // moved on or ended.
      transfer.callbacks.executor([callback = transfer.callbacks.progress, progress] { callback(progress); });
    }
  }

  // The last counts before the completion, when coalescing held them back.
  static void reportFinalProgress(Transfer& transfer) {
    const HttpProgress& last = transfer.lastProgress;
    const bool changed = !transfer.lastReported || transfer.lastReported->bytesSent != last.bytesSent ||
                         transfer.lastReported->bytesReceived != last.bytesReceived ||
                         transfer.lastReported->bytesExpectedToReceive != last.bytesExpectedToReceive;
    // A transfer that moved no bytes gets no closing report.
    if (changed && (last.bytesSent != 0 || last.bytesReceived != 0)) {
      report(transfer, last);
    }
  }

  // A code of OK means that a response came, whatever its status: a 404 is delivered as a
  // response, and the caller has to look at the status.
  void finishWithCurlResult(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) {
      return;
    }
    Transfer& transfer = *it->second;
    if (code != CURLE_OK) {
      finish(easy, errorForCurl(code, transfer.errorBuffer));
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* effectiveUrl = nullptr;
    // The address after redirects. The string belongs to the handle, so it is copied into the
    // response before finish cleans the handle up.
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
    transfer.response.status = static_cast<int>(status);
    transfer.response.url = effectiveUrl != nullptr ? effectiveUrl : transfer.request.url;
    finish(easy, std::nullopt);
  }

  // Ends an active transfer: with the error, or successfully with its response.
  void finish(CURL* easy, std::optional<Error> error) {
    // The handle must be in the map, which both callers check first. Taking the entry out passes
    // ownership to the local pointer, which keeps the transfer alive to the end of this method.
    auto node = active.extract(easy);
    auto transfer = std::move(node.mapped());
    // The handle has to leave the multi handle before release cleans it up.
    curl_multi_remove_handle(multi, easy);
    const bool keepResponseFile = !error.has_value();
    // Closes the response file, which writes out its buffer, before the rename makes it visible
    // under its final name.
    release(*transfer, keepResponseFile);
    if (keepResponseFile && transfer->request.responseFile) {
      std::error_code renameError;
      fs::rename(transfer->partialResponsePath, *transfer->request.responseFile, renameError);
      if (renameError) {
        // The message is built first, because the removal below reuses the same error variable.
        const Error failure = fileError("rename", transfer->partialResponsePath, renameError.value());
        fs::remove(transfer->partialResponsePath, renameError);
        error = transferError(http_error::kCannotOpenFile, "The file could not be written: " + failure.text + " to " +
                                                               transfer->request.responseFile->string());
      }
    }
    if (error) {
      deliver(*transfer, std::move(*error));
    } else {
      // Sent before the completion through the same executor, so on a serial queue the last counts
      // arrive first.
      reportFinalProgress(*transfer);
      deliver(*transfer, std::move(transfer->response));
    }
  }

  // Each pointer is cleared once freed, so this also suits a transfer that was only partly set up.
  // The easy handle goes before the header list that it still refers to.
  void release(Transfer& transfer, bool keepResponseFile) {
    if (transfer.easy != nullptr) {
      curl_easy_cleanup(transfer.easy);
      transfer.easy = nullptr;
    }
    curl_slist_free_all(transfer.headerList);
    transfer.headerList = nullptr;
    if (transfer.bodyStream != nullptr) {
      std::fclose(transfer.bodyStream);
      transfer.bodyStream = nullptr;
    }
    if (transfer.responseStream != nullptr) {
      std::fclose(transfer.responseStream);
      transfer.responseStream = nullptr;
      // Removes a partial file only if this transfer opened it, as the stream shows.
      if (!keepResponseFile) {
        std::error_code ignored;
        fs::remove(transfer.partialResponsePath, ignored);
      }
    }
  }

  // Marks the end before passing the result on, so that timers and later cancels stop at once. The
  // completion is moved out, not copied, as each transfer ends once.
  void deliver(Transfer& transfer, Result<HttpResponse> result) {
    transfer.finished = true;
    transfer.callbacks.executor(
        [completion = std::move(transfer.callbacks.completion), result = std::move(result)]() mutable {
          if (completion) {
            completion.run(std::move(result));
          }
        });
  }
};

// Callable from any thread: it touches only atomics and the locked list. The early return merely
// saves a trip to the worker, which checks again whether the transfer is active.
void HttpClient::Transfer::abort(int code) {
  if (finished) {
    return;
  }
  if (auto strongEngine = engine.lock()) {
    // The engine owns active transfers, so this one is alive while it can still be aborted.
    strongEngine->requestAbort(shared_from_this(), code);
  }
}

HttpClient::HttpClient(MainQueue& mainQueue) : HttpClient(mainQueue, Options{}) {}

HttpClient::HttpClient(MainQueue& mainQueue, Options options)
    : mainQueue_(mainQueue), engine_(std::make_shared<Engine>(mainQueue, std::move(options))) {}

HttpClient::~HttpClient() { engine_.reset(); }

// Returns at once; even a file that cannot be opened is reported through the completion. Without
// an executor the callbacks go to the main queue.
HttpTask HttpClient::start(HttpRequest request, HttpCallbacks callbacks) {
  if (!callbacks.executor) {
    callbacks.executor = executorFor(mainQueue_);
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->id = engine_->nextId++;
  transfer->request = std::move(request);
  transfer->callbacks = std::move(callbacks);
  transfer->engine = engine_;
  transfer->clock = &mainQueue_.clock();
  // Must come before the timers: an activity mark still at 0 would make the idle timer see a
  // silence as long as the clock's whole count.
  transfer->markActivity();
  if (transfer->request.totalTimeout) {
    // Runs from the call, not from the connection, so time spent waiting for the worker counts
    // too.
    scheduleTimeout(mainQueue_, transfer, *transfer->request.totalTimeout, false);
  }
  if (transfer->request.idleTimeout) {
    scheduleTimeout(mainQueue_, transfer, *transfer->request.idleTimeout, true);
  }
  // Made before the transfer is moved into the engine, after which the local pointer is empty.
  HttpTask task(transfer->id, transfer);
  engine_->submit(std::move(transfer));
  return task;
}

void HttpClient::scheduleTimeout(MainQueue& queue, const std::shared_ptr<Transfer>& transfer, Duration delay,
                                 bool idle) {
  // A weak pointer, so that a long time-out does not keep a finished transfer and its response in
  // memory.
  std::weak_ptr<Transfer> weak = transfer;
  queue.postAfter(delay, [&queue, weak, idle] {
    auto strong = weak.lock();
    if (!strong || strong->finished) {
      return;
    }
    // The idle timer is not reset with each byte; it checks on firing how long the silence has
    // been. With a limit of 30 seconds and the last activity at 20, it finds 10 seconds of quiet
    // at 30 and waits another 20.
    if (idle) {
      const Duration limit = *strong->request.idleTimeout;
      const Duration quiet = queue.clock().now() - TimePoint(Duration(strong->lastActivity.load()));
      if (quiet < limit) {
        scheduleTimeout(queue, strong, limit - quiet, true);
        return;
      }
    }
    strong->abort(http_error::kTimedOut);
  });
}

HttpTask HttpClient::send(HttpRequest request, HttpCompletion completion, Executor executor) {
  return start(std::move(request), HttpCallbacks{{}, std::move(completion), std::move(executor)});
}

HttpTask HttpClient::upload(HttpRequest request, fs::path file, HttpProgressCallback progress,
                            HttpCompletion completion, Executor executor) {
  // A request left at GET is sent as PUT; any other method, such as POST, is kept.
  if (request.method == "GET") {
    request.method = "PUT";
  }
  request.bodyFile = std::move(file);
  return start(std::move(request), HttpCallbacks{std::move(progress), std::move(completion), std::move(executor)});
}

HttpTask HttpClient::download(HttpRequest request, fs::path destination, HttpProgressCallback progress,
                              HttpCompletion completion, Executor executor) {
  // The body goes to the file and not into the response, whose body stays empty. The destination
  // is replaced only when the transfer succeeds.
  request.responseFile = std::move(destination);
  return start(std::move(request), HttpCallbacks{std::move(progress), std::move(completion), std::move(executor)});
}

}  // namespace kz::platform
