/*
 * Takes each connection from acceptance to its close on the server's queue. accept first makes
 * room, then starts a chain of reads that ends in one router answer, and the send's completion
 * closes the connection. The list keeps the order of acceptance for evictions, while the index
 * finds a connection's list node by address; both must change together.
 */
#include "webcontent/local_connection_pool.h"

#include "platform/system_limits.h"
#include "webcontent/local_server_router.h"

#include <algorithm>

namespace kz {

size_t LocalConnectionPool::connectionCapFor(std::uint64_t descriptorLimit) {
  // A limit of 1024 gives 256, 4096 gives 1024 cut to 512, and 32 gives 8 raised to 16.
  return static_cast<size_t>(std::clamp<std::uint64_t>(descriptorLimit / 4, kMinConnections, kMaxConnections));
}

LocalConnectionPool::LocalConnectionPool(const platform::Clock& clock, platform::SerialQueue& queue,
                                         LocalServerRouter& router, platform::NetworkThread& network)
    : clock_(clock), queue_(queue), router_(router), network_(network) {}

void LocalConnectionPool::readConnectionCap() {
  // If the limit cannot be read, the cap keeps its previous value, at first kMaxConnections.
  if (auto limits = platform::SystemLimits::real().openFileLimits(); limits.ok()) {
    connectionCap_.store(connectionCapFor(limits.value().soft));
  }
}

void LocalConnectionPool::accept(const std::shared_ptr<platform::TcpConnection>& connection) {
  // Room is made before the newcomer joins the list, so it cannot be the one evicted.
  closeStaleConnections();
  connections_.push_back({connection, clock_.now()});
  // List iterators stay valid while other nodes are erased, which lets the index hold them.
  connectionIndex_[connection.get()] = std::prev(connections_.end());
  connection->start(queue_);
  readRequest(connection, std::make_shared<std::string>());
}

// Reads until the header block is complete, the peer is done or the size limit is reached, so that a client that
// writes its request in pieces is still answered from its headers.
void LocalConnectionPool::readRequest(const std::shared_ptr<platform::TcpConnection>& connection,
                                      std::shared_ptr<std::string> buffer) {
  // Asks only for the space left. A further read starts only while the buffer is below the limit,
  // so this is never zero.
  connection->receive(kMaxRequestBytes - buffer->size(), [this, connection, buffer](std::string data, bool isComplete,
                                                                                     std::optional<platform::Error>
                                                                                         error) {
    buffer->append(data);
    if (buffer->empty() || (error && !isComplete)) {
      finish(connection);  // nothing to answer, or nobody left to answer
      return;
    }
    const bool headersEnded = buffer->find("\r\n\r\n") != std::string::npos;
    if (!isComplete && !headersEnded && buffer->size() < kMaxRequestBytes) {
      readRequest(connection, buffer);
      return;
    }
    // Marks the connection so that closeOldestIdleConnection passes over it. It may already have
    // been evicted, hence the lookup.
    if (auto found = connectionIndex_.find(connection.get()); found != connectionIndex_.end()) {
      found->second->answering = true;
    }
    LocalServerAnswer answer = router_.respond(*buffer);
    auto done = [this, connection](std::optional<platform::Error>) { finish(connection); };
    if (answer.file) {
      connection->send(std::move(answer.head), std::move(*answer.file), std::move(done));
    } else {
      connection->send(std::move(answer.head) + answer.body, std::move(done));
    }
  });
}

// Room for one more under the cap: lingering connections go first (their answers were sent the longest ago), then
// the oldest open ones, which may linger in turn.
void LocalConnectionPool::closeStaleConnections() {
  const size_t cap = connectionCap_.load();
  // Uses >= because the newcomer needs a slot too: with a cap of 16 the loop ends at 15 or fewer,
  // or when nothing is left to close.
  while (connections_.size() + network_.lingeringConnections() >= cap) {
    if (!network_.closeOldestLingeringConnection()) {
      if (connections_.empty()) {
        break;
      }
      // A copy, not a reference: finish erases the list node that holds this pointer.
      const auto oldest = connections_.front().connection;
      finish(oldest);
    }
  }
  const platform::TimePoint deadline = clock_.now() - kConnectionTimeout;
  // The oldest stand in front, so the loop can stop at the first connection accepted after the
  // deadline.
  while (!connections_.empty() && connections_.front().accepted <= deadline) {
    const auto oldest = connections_.front().connection;
    finish(oldest);
  }
}

bool LocalConnectionPool::closeOldestIdleConnection() {
  if (network_.closeOldestLingeringConnection()) {
    return true;
  }
  const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                 [](const OpenConnection& open) { return !open.answering; });
  if (idle == connections_.end()) {
    return false;
  }
  const auto oldest = idle->connection;
  finish(oldest);
  return true;
}

// Can run twice for one connection, as when it is evicted and its pending callback then reports.
// The second call finds no index entry and erases nothing; the callback's shared pointer keeps the
// address from being reused meanwhile.
void LocalConnectionPool::finish(const std::shared_ptr<platform::TcpConnection>& connection) {
  connection->cancel();
  auto found = connectionIndex_.find(connection.get());
  if (found != connectionIndex_.end()) {
    connections_.erase(found->second);
    connectionIndex_.erase(found);
  }
}

void LocalConnectionPool::closeAll() {
  // Cancels directly, since finish would erase nodes under this loop.
  for (const auto& open : connections_) {
    open.connection->cancel();
  }
  connections_.clear();
  connectionIndex_.clear();
}

}  // namespace kz
