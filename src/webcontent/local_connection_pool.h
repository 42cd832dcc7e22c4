#pragma once

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/queues.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

namespace kz {

class LocalServerRouter;

// The local server's open connections: each reads one request, has it answered by the router and closes once the
// answer is sent. Touched only on the server's queue.
class LocalConnectionPool {
 public:
  // The largest request the server reads; what does not fit is left unread.
  static constexpr size_t kMaxRequestBytes = 65536;
  // At most this many connections hold a descriptor, and never more than a quarter of the descriptor limit (the rest
  // is the client's, whose devices want 256 of their own): the open ones and the closed ones still lingering for
  // their peer (platform::NetworkThread) together. A new one closes the longest lingering at once, else the oldest
  // open one. Together with the time-out, the listener's bound on connections accepted ahead of the queue and the
  // closing of one when accepting finds no descriptor, no local process can take every descriptor or keep the front
  // end waiting by opening connections and sending nothing.
  static constexpr size_t kMaxConnections = 512;
  static constexpr size_t kMinConnections = 16;
  static size_t connectionCapFor(std::uint64_t descriptorLimit);
  // A connection still open this long after it was accepted is closed when the next one arrives.
  static constexpr platform::Duration kConnectionTimeout = std::chrono::seconds(10);

  LocalConnectionPool(const platform::Clock& clock, platform::SerialQueue& queue, LocalServerRouter& router,
                      platform::NetworkThread& network);
  LocalConnectionPool(const LocalConnectionPool&) = delete;
  LocalConnectionPool& operator=(const LocalConnectionPool&) = delete;

  // Sets the cap from the descriptor limit now (the client raises the limit before the server starts). Any thread.
  void readConnectionCap();

  void accept(const std::shared_ptr<platform::TcpConnection>& connection);
  // Out of descriptors: the longest lingering connection, else the oldest one still waiting for its request, makes
  // room for the new one. Tells whether one was closed.
  bool closeOldestIdleConnection();
  void closeAll();

 private:
  struct OpenConnection {
    std::shared_ptr<platform::TcpConnection> connection;
    platform::TimePoint accepted;
    bool answering = false;
  };

  void closeStaleConnections();
  void readRequest(const std::shared_ptr<platform::TcpConnection>& connection, std::shared_ptr<std::string> buffer);
  void finish(const std::shared_ptr<platform::TcpConnection>& connection);

  const platform::Clock& clock_;
  platform::SerialQueue& queue_;
  LocalServerRouter& router_;
  platform::NetworkThread& network_;
  // Open connections, oldest first, touched only on the queue, so they can be closed before the queue goes away.
  std::list<OpenConnection> connections_;
  std::unordered_map<const platform::TcpConnection*, std::list<OpenConnection>::iterator> connectionIndex_;
  // Read from the descriptor limit when the server starts (the client raises the limit before).
  std::atomic<size_t> connectionCap_{kMaxConnections};
};

}  // namespace kz
