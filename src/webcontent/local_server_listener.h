#pragma once

#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "platform/net.h"
#include "platform/once_callback.h"
#include "platform/queues.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kz {

class LocalConnectionPool;

// The host name written into every link the local server hands out.
inline constexpr const char* kLocalServerHost = "localhost";

// The local server's listener: binds the first port that can be bound and hands its connections to the pool.
class LocalServerListener {
 public:
  // `port` is set to each port as it is tried.
  LocalServerListener(SettingsManager& settings, PrintLine print, std::vector<std::uint16_t> fallbackPorts,
                      std::atomic<std::uint16_t>& port, platform::NetworkThread& network, platform::SerialQueue& queue,
                      LocalConnectionPool& pool);
  LocalServerListener(const LocalServerListener&) = delete;
  LocalServerListener& operator=(const LocalServerListener&) = delete;

  // Listens on the first port that can be bound: the stored "screenshotHttpPort", then the fallback ports. The
  // completion runs once, when listening or when every port failed; it runs at once when already started. It may
  // run on the server's queue.
  void start(platform::OnceCallback<void()> completion);
  // Stops listening; a start still in progress gives up.
  void stop();

 private:
  struct StartAttempt {
    std::vector<std::uint16_t> ports;
    platform::OnceCallback<void()> completion;
    std::uint64_t generation = 0;
  };

  void tryPort(const std::shared_ptr<StartAttempt>& attempt, size_t index);
  void onListenerState(const std::shared_ptr<StartAttempt>& attempt, size_t index,
                       const std::shared_ptr<platform::TcpListener>& listener, platform::ListenerState state,
                       const std::optional<platform::Error>& error);
  bool isCurrent(const StartAttempt& attempt) const;

  SettingsManager& settings_;
  PrintLine print_;
  std::vector<std::uint16_t> fallbackPorts_;
  std::atomic<std::uint16_t>& port_;
  platform::NetworkThread& network_;
  platform::SerialQueue& queue_;
  LocalConnectionPool& pool_;

  // Guards the listener and the generation, which stop() moves on so that a start still in progress gives up.
  mutable std::mutex listenerLock_;
  std::shared_ptr<platform::TcpListener> listener_;
  std::uint64_t generation_ = 0;
};

// The ports in the order start() tries them: the stored text first when it is a port number (an optional leading
// "+" allowed), then the fallback ports, each port once.
std::vector<std::uint16_t> candidatePorts(const std::optional<std::string>& stored,
                                          const std::vector<std::uint16_t>& fallbackPorts);

}  // namespace kz
