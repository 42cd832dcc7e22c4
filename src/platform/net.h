#pragma once

#include "platform/once_callback.h"
#include "platform/queues.h"
#include "platform/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz::platform {

// The TCP listener and connections of the local server, on POSIX sockets bound to the IPv4 loopback interface.
// Socket work happens on one background I/O thread; every handler and completion runs on the queue the object was
// started on. After cancel() returns, nothing more is delivered for that object.

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  // The bytes read (empty when none), whether the peer has finished sending, and the read error if there was one.
  using ReceiveCompletion = OnceCallback<void(std::string data, bool isComplete, std::optional<Error> error)>;
  using SendCompletion = OnceCallback<void(std::optional<Error> error)>;

  explicit TcpConnection(int fd);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  void start(SerialQueue& queue);
  // One read of at least one and at most maxLength bytes, as soon as some are available or the peer is done.
  void receive(size_t maxLength, ReceiveCompletion completion);
  // Sends all of the data; the completion runs when it has been handed to the system or the send failed.
  void send(std::string data, SendCompletion completion);
  // Closes the connection; pending completions are dropped.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

 private:
  void deliver(Task task);
  void readWhenReady(size_t maxLength, const std::shared_ptr<ReceiveCompletion>& completion);
  void writeWhenReady(const std::string& data, size_t& offset, const std::shared_ptr<SendCompletion>& completion);

  int fd_;
  SerialQueue* queue_ = nullptr;
  std::atomic<bool> cancelled_{false};
};

enum class ListenerState { setup, waiting, ready, failed, cancelled };

class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  using StateHandler = std::function<void(ListenerState state, const std::optional<Error>& error)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<TcpConnection> connection)>;

  // Creates the socket for the loopback port (0 lets the system choose). Local-address reuse stays off, so a port
  // that any other socket holds cannot be taken. A failure here is immediate; a port already taken is reported
  // later as the failed state.
  static Result<std::shared_ptr<TcpListener>> create(std::uint16_t port);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  void setStateUpdateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
  void setNewConnectionHandler(ConnectionHandler handler) { connectionHandler_ = std::move(handler); }

  // Binds and listens; the state handler then sees ready, or failed with the error.
  void start(SerialQueue& queue);
  void cancel();

  // The port asked for, or the one the system chose once ready.
  std::uint16_t port() const { return port_.load(); }

 private:
  TcpListener(int fd, std::uint16_t port);
  void deliver(Task task);
  void acceptPending();

  int fd_;
  std::atomic<std::uint16_t> port_;
  SerialQueue* queue_ = nullptr;
  std::atomic<bool> cancelled_{false};
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
};

}  // namespace kz::platform
