/*
 * Finds a port for the local server by trying candidates one after another, and remembers the one
 * that worked. start opens an attempt with its own generation number, tryPort creates a listener
 * for one candidate, and onListenerState either completes the attempt or moves to the next index.
 * The current listener and generation are guarded by listenerLock_ because stop may come in
 * between. An attempt whose number is no longer current gives up.
 */
#include "webcontent/local_server_listener.h"

#include "foundation/kz_log.h"
#include "webcontent/local_connection_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace kz {

// A stored "9991" with fallbacks 9989 to 10000 gives 9991, 9989, 9990, 9992 and so on, each port
// once.
std::vector<std::uint16_t> candidatePorts(const std::optional<std::string>& stored,
                                          const std::vector<std::uint16_t>& fallbackPorts) {
  std::vector<std::uint16_t> ports;
  if (stored) {
    std::string_view digits = *stored;
    // std::from_chars accepts no plus sign, so a single leading one is removed first.
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
    }
    std::uint16_t port = 0;
    // Parsing into 16 bits makes "70000" a range error, and the check of end below rejects
    // trailing text as in "9991x".
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // Port 0 would bind any free port while every link named port 0, launch after launch.
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && port != 0) {
      ports.push_back(port);
    }
  }
  for (std::uint16_t port : fallbackPorts) {
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
      ports.push_back(port);
    }
  }
  return ports;
}

LocalServerListener::LocalServerListener(SettingsManager& settings, PrintLine print,
                                         std::vector<std::uint16_t> fallbackPorts, std::atomic<std::uint16_t>& port,
                                         platform::NetworkThread& network, platform::SerialQueue& queue,
                                         LocalConnectionPool& pool)
    : settings_(settings),
      print_(std::move(print)),
      fallbackPorts_(std::move(fallbackPorts)),
      port_(port),
      network_(network),
      queue_(queue),
      pool_(pool) {}

void LocalServerListener::start(platform::OnceCallback<void()> completion) {
  // Shared, because the state handlers of successive listeners carry the same attempt on.
  auto attempt = std::make_shared<StartAttempt>();
  {
    std::lock_guard lock(listenerLock_);
    if (!listener_) {
      attempt->generation = ++generation_;
    }
  }
  // Still zero means that a listener already exists, so no generation was claimed.
  if (attempt->generation == 0) {
    if (completion) {
      completion.run();
    }
    return;
  }
  // Done before a listener exists, so the first accepted connection already meets the right cap.
  pool_.readConnectionCap();
  attempt->ports = candidatePorts(settings_.string(SettingsKey::screenshotHttpPort), fallbackPorts_);
  attempt->completion = std::move(completion);
  tryPort(attempt, 0);
}

bool LocalServerListener::isCurrent(const StartAttempt& attempt) const {
  std::lock_guard lock(listenerLock_);
  return attempt.generation == generation_;
}

void LocalServerListener::tryPort(const std::shared_ptr<StartAttempt>& attempt, size_t index) {
  if (!isCurrent(*attempt)) {
    return;  // stopped meanwhile
  }
  if (index >= attempt->ports.size()) {
    print_("❌ 未找到可用的本地图片端口");
    if (attempt->completion) {
      attempt->completion.run();
    }
    return;
  }
  const std::uint16_t port = attempt->ports[index];
  // Set before the listener starts, so links built from the completion name the port that became
  // ready.
  port_.store(port);
  auto created = platform::TcpListener::create(network_, port);
  if (!created.ok()) {
    print_(fmt::format("❌ 无法创建端口 {}: {}", port, created.error().localizedDescription()));
    // Nothing has been stored in listener_ yet, so the next candidate can be tried directly.
    tryPort(attempt, index + 1);
    return;
  }
  std::shared_ptr<platform::TcpListener> listener = std::move(created).value();
  {
    std::lock_guard lock(listenerLock_);
    // Checked again under the lock that guards the assignment: a stop since the first check would
    // have found no listener to cancel, and this one would go on running.
    if (attempt->generation != generation_) {
      return;
    }
    listener_ = listener;
  }
  // The handler is kept by the listener itself, so a shared pointer in it would form a cycle and
  // keep the listener alive.
  std::weak_ptr<platform::TcpListener> weakListener = listener;
  listener->setNewConnectionHandler([this](std::shared_ptr<platform::TcpConnection> connection) {
    pool_.accept(connection);
  });
  listener->setDescriptorShortageHandler([this] { return pool_.closeOldestIdleConnection(); });
  listener->setStateUpdateHandler(
      [this, attempt, index, weakListener](platform::ListenerState state, const std::optional<platform::Error>& error) {
        if (auto listener = weakListener.lock()) {
          onListenerState(attempt, index, listener, state, error);
        }
      });
  // Started only after the handlers are in place, so they are there for the first state change or
  // connection.
  listener->start(queue_);
}

void LocalServerListener::onListenerState(const std::shared_ptr<StartAttempt>& attempt, size_t index,
                                          const std::shared_ptr<platform::TcpListener>& listener,
                                          platform::ListenerState state, const std::optional<platform::Error>& error) {
  if (state != platform::ListenerState::ready && state != platform::ListenerState::failed) {
    return;
  }
  {
    std::lock_guard lock(listenerLock_);
    if (listener_ != listener) {
      return;  // stopped, or a newer start
    }
    if (state == platform::ListenerState::failed) {
      // Emptied so that the next candidate can take its place. A start arriving in this gap claims
      // a newer generation and supersedes this attempt.
      listener_.reset();
    }
  }
  const std::uint16_t port = attempt->ports[index];
  if (state == platform::ListenerState::ready) {
    // Stored so that the next start tries this port first.
    settings_.set(std::to_string(port), SettingsKey::screenshotHttpPort);
    print_(fmt::format("✅ 本地图片服务器已启动: http://{}:{}", kLocalServerHost, port));
    if (attempt->completion) {
      attempt->completion.run();
    }
    return;
  }
  // A taken port is routine (another client, a stale socket) and the next candidate follows: information, not an
  // error, whatever mark the line opens with.
  KZLog(fmt::format("❌ 端口 {} 启动失败: {}，切换端口", port,
                    error ? error->localizedDescription() : std::string("unknown")),
        LogTag::app, LogLevel::info);
  listener->cancel();
  // Queued rather than called, so this handler returns before the next listener is created.
  queue_.async([this, attempt, index] { tryPort(attempt, index + 1); });
}

void LocalServerListener::stop() {
  std::shared_ptr<platform::TcpListener> listener;
  {
    std::lock_guard lock(listenerLock_);
    // Raised even when there is no listener, which ends an attempt that is between two ports.
    ++generation_;
    listener = std::move(listener_);
    listener_.reset();
  }
  // Cancelled outside the lock, since onListenerState takes the same lock.
  if (listener) {
    listener->cancel();
  }
}

}  // namespace kz
