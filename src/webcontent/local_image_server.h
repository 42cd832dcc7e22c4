#pragma once

#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "platform/clock.h"
#include "platform/once_callback.h"
#include "platform/queues.h"
#include "webcontent/local_connection_pool.h"
#include "webcontent/local_server_listener.h"
#include "webcontent/local_server_router.h"
#include "webcontent/preview_image_cache.h"
#include "webcontent/request_line_batch.h"
#include "webcontent/web_root_files.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// A small HTTP/1.1 server on the loopback interface for the web front end: device preview images kept in memory
// ("/screenshot?deviceId="), files of the installed web package ("/web-content/") and a status document ("/status"
// and "/"). One request per connection, answered once with "Connection: close".
//
// It owns its parts and routes to them: the listener (start and port), the connection pool, the router that
// answers a request's bytes, the preview images, the files beneath the web root and the batched request lines.
class LocalImageServer {
 public:
  static constexpr const char* kHost = kLocalServerHost;
  static constexpr const char* kQueueLabel = "com.kzcloud.imageserver";
  static constexpr size_t kMaxRequestBytes = LocalConnectionPool::kMaxRequestBytes;
  static constexpr size_t kMaxConnections = LocalConnectionPool::kMaxConnections;
  static constexpr size_t kMinConnections = LocalConnectionPool::kMinConnections;
  static size_t connectionCapFor(std::uint64_t descriptorLimit) {
    return LocalConnectionPool::connectionCapFor(descriptorLimit);
  }
  static constexpr platform::Duration kConnectionTimeout = LocalConnectionPool::kConnectionTimeout;

  // 9989 to 10000, tried in order after the stored port.
  static std::vector<std::uint16_t> defaultPorts();

  // The lines that requests print reach `print` together, one text of several lines for the requests of a short
  // moment (from the I/O thread); every other line comes alone. The sockets wait on `network`, which must outlive
  // the server.
  LocalImageServer(SettingsManager& settings, WebRootLookup webRoot, const platform::Clock& clock,
                   platform::NetworkThread& network, PrintLine print,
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

  using Answer = LocalServerAnswer;
  // The answer to one request's bytes. Runs on the server's queue.
  Answer respond(std::string_view requestBytes) { return router_.respond(requestBytes); }

 private:
  const platform::Clock& clock_;
  PrintLine print_;
  std::atomic<std::uint16_t> port_{9989};
  RequestLineBatch lines_;
  PreviewImageCache images_;
  WebRootFiles files_;
  LocalServerRouter router_;
  LocalConnectionPool pool_;
  LocalServerListener listener_;

  // Last, so it is destroyed first, while the members its tasks use still exist.
  platform::SerialQueue queue_{kQueueLabel};
};

}  // namespace kz
