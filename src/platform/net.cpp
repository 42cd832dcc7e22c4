#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kz::platform {

namespace {

Error socketError(const std::string& operation, int errnoValue) {
  return Error("NSPOSIXErrorDomain", errnoValue, operation + ": " + std::strerror(errnoValue));
}

// One poll() thread serves every socket of the process. A socket has at most one watch per kind of readiness (a
// receive and a send may wait on one connection at once); a watch stays in place until unwatched, and its callback
// runs on that thread each time the socket is ready for it and must do its own non-blocking I/O.
class Reactor {
 public:
  using Callback = std::function<void(short revents)>;

  static Reactor& instance() {
    // Never destroyed: sockets may still be lingering when static destructors run at exit.
    static Reactor* reactor = new Reactor();
    return *reactor;
  }

  void watch(int fd, short events, Callback callback) {
    {
      std::lock_guard lock(mutex_);
      watches_[{fd, events}] = Watch{std::make_shared<Callback>(std::move(callback)), nextId_++};
    }
    wake();
  }

  // Once this returns, the socket's callbacks are not running, will not run again, and no poll holds the socket
  // (a socket closed while a poll still waits on it stays open until that poll ends). Called from a callback, it
  // only prevents further runs.
  void unwatch(int fd) { unwatch({fd, std::numeric_limits<short>::min()}, {fd, std::numeric_limits<short>::max()}); }
  // The same for one kind of readiness only; the socket's other watch stays.
  void unwatch(int fd, short events) { unwatch({fd, events}, {fd, events}); }

 private:
  // A key per socket and kind of readiness; poll() takes the same socket twice, once for each.
  using Key = std::pair<int, short>;

  void unwatch(const Key& first, const Key& last) {
    std::unique_lock lock(mutex_);
    watches_.erase(watches_.lower_bound(first), watches_.upper_bound(last));
    if (std::this_thread::get_id() == thread_.get_id()) {
      return;
    }
    const std::uint64_t seen = pass_;
    lock.unlock();
    wake();
    lock.lock();
    passBegan_.wait(lock, [this, seen] { return pass_ != seen; });
  }

  struct Watch {
    std::shared_ptr<Callback> callback;
    std::uint64_t id = 0;
  };

  Reactor() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    for (;;) {
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      ids.assign(1, 0);
      {
        // A new pass means the previous poll and its callbacks are over.
        std::lock_guard lock(mutex_);
        ++pass_;
        passBegan_.notify_all();
        for (const auto& [key, watch] : watches_) {
          fds.push_back(pollfd{key.first, key.second, 0});
          ids.push_back(watch.id);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        continue;  // EINTR; nothing else can fail with valid arguments
      }
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t drained = ::read(wakeFd_, &count, sizeof count);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
          runCallback({fds[i].fd, fds[i].events}, ids[i], fds[i].revents);
        }
      }
    }
  }

  void runCallback(const Key& key, std::uint64_t id, short revents) {
    std::shared_ptr<Callback> callback;
    {
      std::lock_guard lock(mutex_);
      auto found = watches_.find(key);
      // The id tells a watch that was replaced (the number reused by a new socket) from the one that was polled.
      if (found == watches_.end() || found->second.id != id) {
        return;
      }
      callback = found->second.callback;
    }
    (*callback)(revents);
  }

  int wakeFd_;
  std::mutex mutex_;
  std::condition_variable passBegan_;
  std::map<Key, Watch> watches_;
  std::uint64_t nextId_ = 1;
  std::uint64_t pass_ = 0;
  std::thread thread_;
};

// Closing a socket that still holds unread bytes makes the system reset the connection, which can destroy an
// answer the peer has not read yet. So the sending side is shut first and what the peer still sends is read and
// dropped until it closes, up to a limit, before the socket is closed.
void closeGracefully(int fd) {
  constexpr size_t kDrainLimit = 1 << 20;
  ::shutdown(fd, SHUT_WR);
  auto drained = std::make_shared<size_t>(0);
  Reactor::instance().watch(fd, POLLIN, [fd, drained](short) {
    char scratch[16 * 1024];
    for (;;) {
      ssize_t count = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0 && errno == EAGAIN) {
        return;
      }
      if (count > 0 && (*drained += static_cast<size_t>(count)) < kDrainLimit) {
        continue;
      }
      Reactor::instance().unwatch(fd);
      ::close(fd);
      return;
    }
  });
}

}  // namespace

// MARK: - Connection

TcpConnection::TcpConnection(int fd) : fd_(fd) {}

TcpConnection::~TcpConnection() {
  if (!cancelled_.load()) {
    ::close(fd_);
  }
}

void TcpConnection::start(SerialQueue& queue) { queue_ = &queue; }

void TcpConnection::deliver(Task task) {
  queue_->async([self = shared_from_this(), task = std::move(task)]() mutable {
    if (!self->cancelled_.load()) {
      task.run();
    }
  });
}

void TcpConnection::receive(size_t maxLength, ReceiveCompletion completion) {
  if (cancelled_.load() || maxLength == 0) {
    return;
  }
  auto shared = std::make_shared<ReceiveCompletion>(std::move(completion));
  Reactor::instance().watch(fd_, POLLIN, [self = shared_from_this(), maxLength, shared](short) {
    self->readWhenReady(maxLength, shared);
  });
}

void TcpConnection::readWhenReady(size_t maxLength, const std::shared_ptr<ReceiveCompletion>& completion) {
  std::string data(maxLength, '\0');
  ssize_t count = ::recv(fd_, data.data(), maxLength, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  const int readErrno = errno;
  Reactor::instance().unwatch(fd_, POLLIN);
  std::optional<Error> error;
  bool isComplete = false;
  if (count < 0) {
    error = socketError("recv", readErrno);
    data.clear();
  } else if (count == 0) {
    data.clear();
    isComplete = true;
  } else {
    data.resize(static_cast<size_t>(count));
    char probe = 0;
    isComplete = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  deliver([completion, data = std::move(data), isComplete, error = std::move(error)]() mutable {
    completion->run(std::move(data), isComplete, std::move(error));
  });
}

void TcpConnection::send(std::string data, SendCompletion completion) {
  if (cancelled_.load()) {
    return;
  }
  auto payload = std::make_shared<std::string>(std::move(data));
  auto offset = std::make_shared<size_t>(0);
  auto shared = std::make_shared<SendCompletion>(std::move(completion));
  Reactor::instance().watch(fd_, POLLOUT, [self = shared_from_this(), payload, offset, shared](short) {
    self->writeWhenReady(*payload, *offset, shared);
  });
}

void TcpConnection::writeWhenReady(const std::string& data, size_t& offset,
                                   const std::shared_ptr<SendCompletion>& completion) {
  std::optional<Error> error;
  while (offset < data.size()) {
    ssize_t count = ::send(fd_, data.data() + offset, data.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return;  // the rest goes when the socket has room again
    }
    if (count < 0) {
      error = socketError("send", errno);
      break;
    }
    offset += static_cast<size_t>(count);
  }
  Reactor::instance().unwatch(fd_, POLLOUT);
  deliver([completion, error = std::move(error)]() mutable { completion->run(std::move(error)); });
}

void TcpConnection::cancel() {
  if (cancelled_.exchange(true)) {
    return;
  }
  Reactor::instance().unwatch(fd_);
  closeGracefully(fd_);
}

// MARK: - Listener

Result<std::shared_ptr<TcpListener>> TcpListener::create(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return socketError("socket", errno);
  }
  return std::shared_ptr<TcpListener>(new TcpListener(fd, port));
}

TcpListener::TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}

TcpListener::~TcpListener() { cancel(); }

void TcpListener::deliver(Task task) {
  queue_->async([self = shared_from_this(), task = std::move(task)]() mutable {
    if (!self->cancelled_.load()) {
      task.run();
    }
  });
}

void TcpListener::start(SerialQueue& queue) {
  queue_ = &queue;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_.load());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
    Error error = socketError(port_.load() == 0 ? "listen" : "bind", errno);
    deliver([this, error] {
      if (stateHandler_) {
        stateHandler_(ListenerState::failed, error);
      }
    });
    return;
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_.store(ntohs(address.sin_port));
  }
  // Held weakly: a listener that is dropped without cancel() still goes away and closes its socket.
  Reactor::instance().watch(fd_, POLLIN, [weak = weak_from_this()](short) {
    if (auto self = weak.lock()) {
      self->acceptPending();
    }
  });
  deliver([this] {
    if (stateHandler_) {
      stateHandler_(ListenerState::ready, std::nullopt);
    }
  });
}

void TcpListener::acceptPending() {
  for (;;) {
    int connectionFd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connectionFd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return;
    }
    auto connection = std::make_shared<TcpConnection>(connectionFd);
    deliver([this, connection] {
      if (connectionHandler_) {
        connectionHandler_(connection);
      }
    });
  }
}

void TcpListener::cancel() {
  if (cancelled_.exchange(true)) {
    return;
  }
  Reactor::instance().unwatch(fd_);
  ::close(fd_);
}

}  // namespace kz::platform
