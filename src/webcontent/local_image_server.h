#pragma once

#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/once_callback.h"
#include "platform/queues.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kz {

// The folder that "/web-content/" serves: the one holding every installed web package version. Asked anew for
// every request and every link, from the server's queue as well as from callers' threads.
using WebRootLookup = std::function<std::filesystem::path()>;

// A small HTTP/1.1 server on the loopback interface for the web front end: device preview images kept in memory
// ("/screenshot?deviceId="), files of the installed web package ("/web-content/") and a status document ("/status"
// and "/"). One request per connection, answered once with "Connection: close".
class LocalImageServer {
 public:
  static constexpr const char* kHost = "localhost";
  static constexpr const char* kQueueLabel = "com.kzcloud.imageserver";
  // The largest request the server reads; what does not fit is left unread.
  static constexpr size_t kMaxRequestBytes = 65536;
  // At most this many connections are open, and never more than a quarter of the descriptor limit (the rest is the
  // client's, whose devices want 256 of their own): a new one closes the oldest. Together with the time-out and
  // the closing of an idle connection when accepting finds no descriptor, no local process can take every
  // descriptor or keep the front end waiting by opening connections and sending nothing.
  static constexpr size_t kMaxConnections = 512;
  static constexpr size_t kMinConnections = 16;
  static size_t connectionCapFor(std::uint64_t descriptorLimit);
  // A connection still open this long after it was accepted is closed when the next one arrives.
  static constexpr platform::Duration kConnectionTimeout = std::chrono::seconds(10);

  // 9989 to 10000, tried in order after the stored port.
  static std::vector<std::uint16_t> defaultPorts();

  // The lines that requests print reach `print` together, one text of several lines for the requests of a short
  // moment (from the I/O thread); every other line comes alone.
  LocalImageServer(SettingsManager& settings, WebRootLookup webRoot, const platform::Clock& clock, PrintLine print,
                   std::vector<std::uint16_t> fallbackPorts = defaultPorts());
  ~LocalImageServer();
  LocalImageServer(const LocalImageServer&) = delete;
  LocalImageServer& operator=(const LocalImageServer&) = delete;

  // Listens on the first port that can be bound: the stored "screenshotHttpPort", then the fallback ports. The
  // completion runs once, when listening or when every port failed; it runs at once when already started. It may
  // run on the server's queue: callers move to the main queue themselves.
  void start(platform::OnceCallback<void()> completion = nullptr);
  // Stops listening and forgets every stored image.
  void stop();

  // Keeps the image for the device (replacing an older one) and returns its link. Any thread.
  std::string storeImage(std::string imageData, const std::string& deviceId);
  std::string imageURL(const std::string& deviceId, bool withTimestamp) const;
  // The link under "/web-content/" for a file inside the web root (a "#fragment" is kept), or nothing. Any thread.
  std::optional<std::string> webContentURL(const std::string& localPath) const;

  // The port of the current listener, or the last one tried.
  std::uint16_t port() const { return port_.load(); }

  // One answer: the head and a body, which a package file sends straight from the file.
  struct Answer {
    // Implicit: every small answer is one text.
    Answer(std::string whole) : head(std::move(whole)) {}
    Answer(std::string head, std::string body, std::optional<platform::FileBody> file = std::nullopt)
        : head(std::move(head)), body(std::move(body)), file(std::move(file)) {}
    std::string head;
    std::string body;
    std::optional<platform::FileBody> file;
  };

  // The answer to one request's bytes. Runs on the server's queue.
  Answer respond(std::string_view requestBytes);

 private:
  struct StartAttempt {
    std::vector<std::uint16_t> ports;
    platform::OnceCallback<void()> completion;
    std::uint64_t generation = 0;
  };
  struct Request;

  void tryPort(const std::shared_ptr<StartAttempt>& attempt, size_t index);
  void onListenerState(const std::shared_ptr<StartAttempt>& attempt, size_t index,
                       const std::shared_ptr<platform::TcpListener>& listener, platform::ListenerState state,
                       const std::optional<platform::Error>& error);
  bool isCurrent(const StartAttempt& attempt) const;
  void stopListening();

  struct OpenConnection {
    std::shared_ptr<platform::TcpConnection> connection;
    platform::TimePoint accepted;
    bool answering = false;
  };

  void accept(const std::shared_ptr<platform::TcpConnection>& connection);
  void closeStaleConnections();
  bool closeOldestIdleConnection();
  void readRequest(const std::shared_ptr<platform::TcpConnection>& connection, std::shared_ptr<std::string> buffer);
  void finish(const std::shared_ptr<platform::TcpConnection>& connection);

  // Prints a line of a request's handling together with the others of a short moment.
  void printFromQueue(std::string line);
  bool hostIsThisServer(const Request& request) const;
  std::optional<std::string> allowedOrigin(const Request& request) const;
  Answer screenshotAnswer(const Request& request);
  Answer webContentAnswer(const Request& request);
  std::string statusAnswer(const Request& request);
  // The web root's folder, opened once and kept while the lookup names the same path; anew reopens it.
  int openWebRoot(const std::filesystem::path& root, bool anew);
  void closeWebRoot();

  std::string sendResponse(const Request& request, int status, const std::string& message);
  Answer sendImageResponse(const Request& request, const std::string& data);
  std::string sendJSONResponse(const Request& request, const std::string& json);
  std::string fileHead(const Request& request, std::uint64_t length, const std::string& mimeType);
  std::string emptyResponse(const Request& request, int status);

  SettingsManager& settings_;
  WebRootLookup webRoot_;
  const platform::Clock& clock_;
  PrintLine print_;
  std::vector<std::uint16_t> fallbackPorts_;

  std::atomic<std::uint16_t> port_{9989};
  // Guards the listener and the generation, which stop() moves on so that a start still in progress gives up.
  mutable std::mutex listenerLock_;
  std::shared_ptr<platform::TcpListener> listener_;
  std::uint64_t generation_ = 0;

  mutable std::mutex cacheLock_;
  std::map<std::string, std::string> imageCache_;

  // Open connections, oldest first, touched only on the queue, so they can be closed before the queue goes away.
  std::list<OpenConnection> connections_;
  std::unordered_map<const platform::TcpConnection*, std::list<OpenConnection>::iterator> connectionIndex_;
  // Request lines waiting to be printed together, a short moment after the first of them: one write for the lines
  // of many connections rather than one per connection, which under load costs more than serving the request.
  struct PendingLines {
    std::mutex lock;
    std::string text;
    bool flushDue = false;
    // The server is gone: a batch still due prints nothing, as what it would print through may be gone too.
    bool closed = false;
  };
  static constexpr platform::Duration kLineBatchDelay = std::chrono::milliseconds(10);
  // Prints under the batch's lock, so that the server's end waits for a print under way.
  static void printPendingLines(PendingLines& pending, const PrintLine& print, bool closing = false);
  std::shared_ptr<PendingLines> pendingLines_ = std::make_shared<PendingLines>();
  // The open web root and the path it was opened at; queue only.
  std::filesystem::path openRootPath_;
  int openRootFd_ = -1;
  // Read from the descriptor limit when the server starts (the client raises the limit before).
  std::atomic<size_t> connectionCap_{kMaxConnections};

  // Last, so it is destroyed first, while the members its tasks use still exist.
  platform::SerialQueue queue_{kQueueLabel};
};

// The ports in the order start() tries them: the stored text first when it is a port number (an optional leading
// "+" allowed), then the fallback ports, each port once.
std::vector<std::uint16_t> candidatePorts(const std::optional<std::string>& stored,
                                          const std::vector<std::uint16_t>& fallbackPorts);

// The Content-Type of a web package file by its extension.
std::string mimeTypeForExtension(const std::string& extension);
// The Content-Type of an image judged by its first bytes.
std::string sniffImageMimeType(std::string_view data);

}  // namespace kz
