/*
 * Ties the server's parts together and builds the links that lead to it. Starting goes to the
 * listener, which passes connections to the pool, and the pool has the router answer from the
 * images and files. The atomic port is shared: the listener writes it and the link methods read
 * it. Shutdown runs the other way, from the listener to the connections and files, then the
 * pending lines.
 */
#include "webcontent/local_image_server.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace kz {

std::vector<std::uint16_t> LocalImageServer::defaultPorts() {
  std::vector<std::uint16_t> ports;
  for (std::uint16_t port = 9989; port <= 10000; ++port) {
    ports.push_back(port);
  }
  return ports;
}

// The parts are handed the queue before it exists: they keep it and use it only once the server is built.
LocalImageServer::LocalImageServer(SettingsManager& settings, WebRootLookup webRoot, const platform::Clock& clock,
                                   platform::NetworkThread& network, PrintLine print,
                                   std::vector<std::uint16_t> fallbackPorts)
    : clock_(clock),
      print_(print),
      lines_(print, network),
      files_(std::move(webRoot)),
      router_(port_, images_, files_, lines_),
      pool_(clock, queue_, router_, network),
      listener_(settings, std::move(print), std::move(fallbackPorts), port_, network, queue_, pool_) {}

LocalImageServer::~LocalImageServer() {
  // Stopping the listener comes first so that no new connections are taken in. The pool belongs to
  // the queue, so closeAll must run there, and sync waits until it has.
  listener_.stop();
  queue_.sync([this] {
    pool_.closeAll();
    files_.close();
  });
  lines_.close();  // what waited for its batch still reaches the output
}

void LocalImageServer::start(platform::OnceCallback<void()> completion) { listener_.start(std::move(completion)); }

void LocalImageServer::stop() {
  // Unlike the destructor, this does not call closeAll on the pool.
  listener_.stop();
  images_.clear();
  print_("⚠️ 服务器已停止，缓存已清空");
}

// MARK: - Links

std::string LocalImageServer::storeImage(std::string imageData, const std::string& deviceId) {
  images_.store(std::move(imageData), deviceId);
  std::string url = imageURL(deviceId, false);
  print_("✅ 图片已存储，本地链接: " + url);
  return url;
}

std::string LocalImageServer::imageURL(const std::string& deviceId, bool withTimestamp) const {
  std::string url = fmt::format("http://{}:{}/screenshot?deviceId={}", kHost, port_.load(), deviceId);
  if (withTimestamp) {
    // Milliseconds since the epoch, so 1.5 seconds after it gives "&t=1500"; calls in different
    // milliseconds get different links.
    const auto sinceEpoch = clock_.wallNow().time_since_epoch();
    url += fmt::format("&t={}", std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
  }
  return url;
}

std::optional<std::string> LocalImageServer::webContentURL(const std::string& localPath) const {
  const std::optional<std::string> linkPath = files_.linkPath(localPath);
  if (!linkPath) {
    return std::nullopt;
  }
  // No slash is inserted here, so the prefix and the result of linkPath must join correctly by
  // themselves.
  return fmt::format("http://{}:{}{}{}", kHost, port_.load(), kWebContentPrefix, *linkPath);
}

}  // namespace kz
