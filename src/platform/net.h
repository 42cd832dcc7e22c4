#pragma once

#include "platform/file_handles.h"
#include "platform/once_callback.h"
#include "platform/queues.h"
#include "platform/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace kz::platform {

// The TCP listener and connections of the local server, on POSIX sockets bound to the loopback interfaces (IPv4
// and, where the system has it, IPv6). Waiting for sockets happens on the background I/O thread of the NetworkThread
// the listener was made with; every handler and completion runs on the queue the object was started on. After
// cancel() returns, nothing more is delivered for that object.

class SocketReactor;

// The I/O thread the sockets of a listener (and its connections) wait on, which also runs short delayed tasks.
// Started when made; destroying it stops the thread and joins it: a closed connection still lingering for its
// peer is closed at once, and a task still waiting is dropped. A listener or connection that outlives it is
// served no more, but may still be cancelled and destroyed.
class NetworkThread {
 public:
  NetworkThread();
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // Runs the task on the I/O thread once the delay has passed: for small work that is cheaper done in one go a
  // moment later (printing many short lines with one write) than at once each time. It runs among the sockets:
  // keep it short.
  void runAfter(Duration delay, std::function<void()> task);

  // Connections closed after sending that still linger for their peer (TcpConnection::cancel), each holding its
  // descriptor; and closing the one that has lingered longest at once, false when none lingers. Any thread.
  size_t lingeringConnections() const;
  bool closeOldestLingeringConnection();

 private:
  friend class TcpListener;
  std::shared_ptr<SocketReactor> reactor_;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // The bytes read (empty when none), whether the peer has finished sending, and the read error if there was one.
  using ReceiveCompletion = OnceCallback<void(std::string data, bool isComplete, std::optional<Error> error)>;
  using SendCompletion = OnceCallback<void(std::optional<Error> error)>;

  TcpConnection(int fd, std::shared_ptr<SocketReactor> reactor);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void start(SerialQueue& queue);
  // One read of at least one and at most maxLength bytes, as soon as some are available or the peer is done.
  // A receive and a send may wait at the same time; a second receive (or send) replaces a waiting one.
  void receive(size_t maxLength, ReceiveCompletion completion);
  // Sends all of the data; the completion runs when it has been handed to the system or the send failed.
  void send(std::string data, SendCompletion completion);
  // Sends the data, then the file's bytes; a file that ends before its length fails the send.
  void send(std::string data, FileBody file, SendCompletion completion);
  // Closes the connection; pending completions are dropped. A connection that has sent nothing closes at once (there
  // is no answer to protect), otherwise the peer may read the answer before the socket goes.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

 private:
  struct PendingReceive {
    size_t maxLength = 0;
    ReceiveCompletion completion;
  };
  struct PendingSend {
    std::string data;
    size_t offset = 0;
    std::optional<FileBody> file;
    std::uint64_t fileOffset = 0;
    SendCompletion completion;
  };

  void deliver(Task task);
  void watchFor(std::uint32_t events);
  void progress();
  // Called with the lock held: each does what the socket allows now and completes when done.
  void receiveIfReady();
  void sendIfReady();
  // Each gives true when its part is sent, false when the socket would block; a failure is stored in the error.
  bool sendData(std::optional<Error>& error);
  bool sendFile(std::optional<Error>& error);

  int fd_;
  std::shared_ptr<SocketReactor> reactor_;
  SerialQueue* queue_ = nullptr;
  std::atomic<bool> cancelled_{false};
  // Guards the waiting operations and the socket's use against cancel() from another thread.
  std::mutex mutex_;
  std::uint64_t watchId_ = 0;
  std::uint32_t watchedEvents_ = 0;
  bool sentAny_ = false;
  // Where deliver() collects completions while the reactor works the socket, to hand them over once unlocked.
  std::vector<Task>* collecting_ = nullptr;
  std::optional<PendingReceive> pendingReceive_;
  std::optional<PendingSend> pendingSend_;
};

enum class ListenerState { setup, waiting, ready, failed, cancelled };

class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  // At most this many accepted connections wait to be handed over on the queue; accepting pauses until the queue
  // has taken some, so that an owner which caps its connections holds at most its cap and these.
  static constexpr size_t kMaxAwaitingHandOver = 64;

  using StateHandler = std::function<void(ListenerState state, const std::optional<Error>& error)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<TcpConnection> connection)>;
  // Asked on the queue when accepting failed for want of descriptors; true when it closed one, so that accepting
  // goes on at once rather than after a pause.
  using DescriptorShortageHandler = std::function<bool()>;

  // Creates the socket for the loopback port (0 lets the system choose). Local-address reuse stays off, so a port
  // that any other socket holds cannot be taken. A failure here is immediate; a port already taken is reported
  // later as the failed state.
  static Result<std::shared_ptr<TcpListener>> create(NetworkThread& network, std::uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  void setStateUpdateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) { connectionHandler_ = std::move(handler); }
  void setDescriptorShortageHandler(DescriptorShortageHandler handler) { shortageHandler_ = std::move(handler); }

  // Binds and listens; the state handler then sees ready, or failed with the error.
  void start(SerialQueue& queue);
  void cancel();

  // The port asked for, or the one the system chose once ready.
  std::uint16_t port() const { return port_.load(); }

 private:
  TcpListener(std::shared_ptr<SocketReactor> reactor, int fd, std::uint16_t port);
  void deliver(Task task);
  void deliverFromReactor(Task task);
  std::optional<Error> bindBothLoopbacks();
  void watchSocket(int fd);
  void acceptPending(int fd);
  void handleDescriptorShortage(int fd);
  void resumeAccepting(int fd);
  void pauseForHandOver(int fd);
  void handOver(const std::vector<std::shared_ptr<TcpConnection>>& accepted);

  std::shared_ptr<SocketReactor> reactor_;
  int fd_;
  int fd6_ = -1;
  // Guards cancel() against a paused socket being watched again after it was closed.
  std::mutex stateMutex_;
  // Guards the count of connections waiting to be handed over against a pause that would miss the hand-over meant to
  // end it. Never held while waiting for the reactor, so the socket's own watch may take it.
  std::mutex handOverMutex_;
  size_t awaitingHandOver_ = 0;
  std::vector<int> pausedForHandOver_;
  std::atomic<std::uint16_t> port_;
  SerialQueue* queue_ = nullptr;
  std::atomic<bool> cancelled_{false};
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  DescriptorShortageHandler shortageHandler_;
};

}  // namespace kz::platform
