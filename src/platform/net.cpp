#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kz::platform {

namespace {

using ReactorClock = std::chrono::steady_clock;

// How long a closed connection may still read what its peer sends before the socket is closed anyway, and how
// much it reads at most: a peer that never stops sending or never closes cannot hold the descriptor.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// How long a listener waits before trying again to accept once the process ran out of descriptors.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

Error socketError(const std::string& operation, int errnoValue) {
  return Error("NSPOSIXErrorDomain", errnoValue, operation + ": " + std::strerror(errnoValue));
}

}  // namespace

// One epoll thread serves every socket made with its NetworkThread. Sockets are watched edge-triggered, so a watch
// is set once and readiness costs no system call to re-arm; each callback runs on that thread and does its own
// non-blocking I/O until the socket would block. The thread also runs delayed tasks. The sockets keep the reactor
// they were made with: once its thread has stopped, a watch is kept but never served.
class SocketReactor {
 public:
  using Callback = std::function<void(std::uint32_t events)>;

  SocketReactor()
      : epollFd_(::epoll_create1(EPOLL_CLOEXEC)),
        wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        thread_([this] { run(); }) {}
  ~SocketReactor() {
    stop();
    ::close(wakeFd_);
    ::close(epollFd_);
  }
  SocketReactor(const SocketReactor&) = delete;
  SocketReactor& operator=(const SocketReactor&) = delete;

  // Ends the thread once the callback it runs has returned, and closes the sockets still lingering. A task still
  // waiting for its time is dropped.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        return;
      }
      stopped_ = true;
      timers_.clear();
    }
    wake();
    thread_.join();
    std::map<std::uint64_t, Lingering> lingering;
    {
      std::lock_guard lock(mutex_);
      lingering.swap(lingering_);
    }
    for (const auto& [id, socket] : lingering) {
      closeLingering(socket);
    }
  }

  // Watches the socket (replacing an earlier watch of it) and gives the watch's id.
  std::uint64_t watch(int fd, std::uint32_t events, Callback callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    entry->id = nextId_++;
    epoll_event event{};
    event.events = events | EPOLLET;
    event.data.u64 = entry->id;
    auto [found, added] = idBySocket_.try_emplace(fd, entry->id);
    if (!added) {
      entries_.erase(found->second);
      found->second = entry->id;
    }
    entries_[entry->id] = entry;
    ::epoll_ctl(epollFd_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
    return entry->id;
  }

  // Ends the watch with that id (0: whatever watch the socket has); false when it was no longer in place. Once
  // this returns, its callback is not running and will not run again (from within the callback itself, it only
  // will not run again).
  bool unwatch(int fd, std::uint64_t id = 0) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto found = idBySocket_.find(fd);
      if (found == idBySocket_.end() || (id != 0 && found->second != id)) {
        return false;
      }
      auto watched = entries_.find(found->second);
      entry = std::move(watched->second);
      entries_.erase(watched);
      idBySocket_.erase(found);
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    }
    std::lock_guard running(entry->running);
    entry->removed = true;
    return true;
  }

  // Closes the socket once its lingering time has passed, unless the watch with that id ended it before. Watch ids
  // grow and the time is the same for every socket, so the lingering sockets by id are in order of their deadlines.
  void closeAfterLingering(int fd, std::uint64_t id) {
    bool first = false;
    bool stopped = false;
    {
      std::lock_guard lock(mutex_);
      stopped = stopped_;
      first = lingering_.empty();
      // A peer that finished at once has had its socket closed by the watch already.
      if (!stopped && entries_.count(id) != 0) {
        lingering_.emplace(id, Lingering{ReactorClock::now() + kLingerTime, fd, id});
      }
    }
    if (stopped) {
      closeLingering({ReactorClock::now(), fd, id});  // no thread is left to wait for the peer
    } else if (first) {
      wake();  // the wait may have no deadline yet
    }
  }

  // Closes a lingering socket whose peer is done, from its own watch's callback.
  void closeLingeringNow(int fd) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      auto found = idBySocket_.find(fd);
      if (found == idBySocket_.end()) {
        return;
      }
      id = found->second;
    }
    closeLingering({ReactorClock::now(), fd, id});
  }

  // The sockets still lingering, each holding its descriptor.
  size_t lingeringCount() {
    std::lock_guard lock(mutex_);
    return lingering_.size();
  }

  // Closes the socket that has lingered longest at once; false when none lingers.
  bool closeOldestLingering() {
    Lingering oldest;
    {
      std::lock_guard lock(mutex_);
      if (lingering_.empty()) {
        return false;
      }
      oldest = lingering_.begin()->second;
    }
    closeLingering(oldest);
    return true;
  }

  // Runs the task on the reactor's thread after the delay; never once the thread has stopped.
  void after(ReactorClock::duration delay, std::function<void()> task) {
    bool earliest = false;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        return;
      }
      const auto due = ReactorClock::now() + delay;
      earliest = timers_.empty() || due < timers_.begin()->first;
      timers_.emplace(due, std::move(task));
    }
    if (earliest) {
      wake();
    }
  }

 private:
  struct Lingering {
    ReactorClock::time_point deadline;
    int fd = -1;
    std::uint64_t id = 0;
  };
  struct Entry {
    std::recursive_mutex running;
    bool removed = false;
    std::uint64_t id = 0;
    Callback callback;
  };

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }

  void run() {
    {
      epoll_event wake{};
      wake.events = EPOLLIN;
      wake.data.u64 = 0;
      ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake);
    }
    std::vector<epoll_event> events(256);
    while (!isStopped()) {
      const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), nextTimeout());
      for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == 0) {
          std::uint64_t drained = 0;
          [[maybe_unused]] ssize_t read = ::read(wakeFd_, &drained, sizeof drained);
          continue;
        }
        runCallback(events[i].data.u64, events[i].events);
      }
      runDueTimers();
    }
  }

  bool isStopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Whichever of the peer, the deadline, a shortage or the stop comes first closes the socket; the others find its
  // watch gone and leave the number alone, which a new socket may have taken by then.
  void closeLingering(const Lingering& socket) {
    if (unwatch(socket.fd, socket.id)) {
      ::close(socket.fd);
    }
    std::lock_guard lock(mutex_);
    lingering_.erase(socket.id);
  }

  int nextTimeout() {
    std::lock_guard lock(mutex_);
    if (timers_.empty() && lingering_.empty()) {
      return -1;
    }
    auto next = ReactorClock::time_point::max();
    if (!timers_.empty()) {
      next = timers_.begin()->first;
    }
    if (!lingering_.empty()) {
      next = std::min(next, lingering_.begin()->second.deadline);
    }
    const auto wait = next - ReactorClock::now();
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }

  void runDueTimers() {
    std::vector<std::function<void()>> due;
    std::vector<Lingering> expired;
    {
      std::lock_guard lock(mutex_);
      const auto now = ReactorClock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      for (auto it = lingering_.begin(); it != lingering_.end() && it->second.deadline <= now; ++it) {
        expired.push_back(it->second);
      }
    }
    for (auto& task : due) {
      task();
    }
    for (const Lingering& socket : expired) {
      closeLingering(socket);
    }
  }

  void runCallback(std::uint64_t id, std::uint32_t events) {
    std::shared_ptr<Entry> entry;
    {
      // By id, not by socket: the event may belong to a watch that ended, its number since taken by a new socket.
      std::lock_guard lock(mutex_);
      auto found = entries_.find(id);
      if (found == entries_.end()) {
        return;
      }
      entry = found->second;
    }
    std::lock_guard running(entry->running);
    if (!entry->removed) {
      entry->callback(events);
    }
  }

  int epollFd_;
  int wakeFd_;
  std::mutex mutex_;
  std::unordered_map<int, std::uint64_t> idBySocket_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> entries_;
  std::multimap<ReactorClock::time_point, std::function<void()>> timers_;
  // By watch id, hence oldest first.
  std::map<std::uint64_t, Lingering> lingering_;
  std::uint64_t nextId_ = 1;
  bool stopped_ = false;
  std::thread thread_;
};

namespace {

// Reads and drops what the peer still sends; true once the socket is done with: the peer closed, the read failed
// or the limit was reached.
bool drainIsOver(int fd, size_t& drained) {
  char scratch[16 * 1024];
  for (;;) {
    const ssize_t count = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return false;
    }
    if (count > 0 && (drained += static_cast<size_t>(count)) < kLingerBytes) {
      continue;
    }
    return true;
  }
}

// Closing a socket that still holds unread bytes makes the system reset the connection, which can destroy an
// answer the peer has not read yet. A peer that has sent nothing more is closed at once, as the answer it waits for
// is followed by an orderly end. Otherwise the sending side is shut first and what the peer still sends is read and
// dropped until it closes, for a bounded time and amount, before the socket is closed.
// A socket still watched has its watch replaced by the one that drains it.
void closeGracefully(SocketReactor& reactor, int fd, bool watched) {
  auto drained = std::make_shared<size_t>(0);
  const bool over = drainIsOver(fd, *drained);
  if (over || *drained == 0) {
    if (watched) {
      reactor.unwatch(fd);
    }
    ::close(fd);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  const std::uint64_t id = reactor.watch(fd, EPOLLIN | EPOLLRDHUP, [&reactor, fd, drained](std::uint32_t) {
    if (drainIsOver(fd, *drained)) {
      reactor.closeLingeringNow(fd);
    }
  });
  reactor.closeAfterLingering(fd, id);
}

// One read's buffer per thread, so that a read does not clear a fresh buffer of the largest size asked for.
std::vector<char>& readBuffer(size_t length) {
  thread_local std::vector<char> buffer;
  if (buffer.size() < length) {
    buffer.resize(length);
  }
  return buffer;
}

}  // namespace

NetworkThread::NetworkThread() : reactor_(std::make_shared<SocketReactor>()) {}

NetworkThread::~NetworkThread() { reactor_->stop(); }

void NetworkThread::runAfter(Duration delay, std::function<void()> task) {
  reactor_->after(std::chrono::duration_cast<ReactorClock::duration>(delay), std::move(task));
}

size_t NetworkThread::lingeringConnections() const { return reactor_->lingeringCount(); }

bool NetworkThread::closeOldestLingeringConnection() { return reactor_->closeOldestLingering(); }

// MARK: - Connection

TcpConnection::TcpConnection(int fd, std::shared_ptr<SocketReactor> reactor) : fd_(fd), reactor_(std::move(reactor)) {}

TcpConnection::~TcpConnection() {
  if (!cancelled_.load()) {
    if (watchId_ != 0) {
      reactor_->unwatch(fd_, watchId_);
    }
    ::close(fd_);
  }
}

void TcpConnection::start(SerialQueue& queue) {
  std::lock_guard lock(mutex_);
  queue_ = &queue;
}

// The socket is watched only once an operation would block, and then for what waits (a receive and a send may wait
// at the same time): a request that has arrived and an answer that fits cost no watch at all.
void TcpConnection::watchFor(std::uint32_t events) {
  if ((watchedEvents_ & events) == events) {
    return;
  }
  watchedEvents_ |= events;
  watchId_ = reactor_->watch(fd_, watchedEvents_ | EPOLLRDHUP, [weak = weak_from_this()](std::uint32_t) {
    if (auto self = weak.lock()) {
      self->progress();
    }
  });
}

void TcpConnection::deliver(Task task) {
  Task guarded = [self = shared_from_this(), task = std::move(task)]() mutable {
    if (!self->cancelled_.load()) {
      task.run();
    }
  };
  if (collecting_ != nullptr) {
    collecting_->push_back(std::move(guarded));
    return;
  }
  queue_->async(std::move(guarded));
}

// On the reactor. The completions run right here when the queue is idle, so that serving a connection does not
// wake another thread; they run after the lock is released, since they use the connection again.
void TcpConnection::progress() {
  std::vector<Task> ready;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.load()) {
      return;
    }
    collecting_ = &ready;
    sendIfReady();
    receiveIfReady();
    collecting_ = nullptr;
  }
  for (Task& task : ready) {
    queue_->runOrAsync(std::move(task));
  }
}

// Each operation is tried at once on the caller's thread: most requests have arrived, and most answers fit in the
// socket's buffer, before anyone waits for them. Only what would block waits for the reactor.
void TcpConnection::receive(size_t maxLength, ReceiveCompletion completion) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load() || maxLength == 0) {
    return;
  }
  pendingReceive_ = PendingReceive{maxLength, std::move(completion)};
  receiveIfReady();
}

void TcpConnection::receiveIfReady() {
  if (!pendingReceive_) {
    return;
  }
  std::vector<char>& buffer = readBuffer(pendingReceive_->maxLength);
  ssize_t count = 0;
  do {
    count = ::recv(fd_, buffer.data(), pendingReceive_->maxLength, MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && errno == EAGAIN) {
    watchFor(EPOLLIN);
    return;
  }
  std::optional<Error> error;
  bool isComplete = false;
  std::string data;
  if (count < 0) {
    error = socketError("recv", errno);
  } else if (count == 0) {
    isComplete = true;
  } else {
    data.assign(buffer.data(), static_cast<size_t>(count));
    char probe = 0;
    isComplete = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  auto completion = std::make_shared<ReceiveCompletion>(std::move(pendingReceive_->completion));
  pendingReceive_.reset();
  deliver([completion, data = std::move(data), isComplete, error = std::move(error)]() mutable {
    completion->run(std::move(data), isComplete, std::move(error));
  });
}

void TcpConnection::send(std::string data, SendCompletion completion) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load()) {
    return;
  }
  pendingSend_ = PendingSend{std::move(data), 0, std::nullopt, 0, std::move(completion)};
  sendIfReady();
}

void TcpConnection::send(std::string data, FileBody file, SendCompletion completion) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load()) {
    return;
  }
  pendingSend_ = PendingSend{std::move(data), 0, std::move(file), 0, std::move(completion)};
  sendIfReady();
}

void TcpConnection::sendIfReady() {
  if (!pendingSend_) {
    return;
  }
  std::optional<Error> error;
  if (!sendData(error) || (!error && !sendFile(error))) {
    watchFor(EPOLLOUT);
    return;  // the rest goes when the socket has room again
  }
  auto completion = std::make_shared<SendCompletion>(std::move(pendingSend_->completion));
  pendingSend_.reset();
  deliver([completion, error = std::move(error)]() mutable { completion->run(std::move(error)); });
}

bool TcpConnection::sendData(std::optional<Error>& error) {
  const std::string& data = pendingSend_->data;
  size_t& offset = pendingSend_->offset;
  // A file that follows goes out in the same packets as the head where it can.
  const int more = pendingSend_->file && pendingSend_->file->length() > 0 ? MSG_MORE : 0;
  while (offset < data.size()) {
    const ssize_t count =
        ::send(fd_, data.data() + offset, data.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return false;
    }
    if (count < 0) {
      error = socketError("send", errno);
      return true;
    }
    offset += static_cast<size_t>(count);
    sentAny_ = true;
  }
  return true;
}

bool TcpConnection::sendFile(std::optional<Error>& error) {
  if (!pendingSend_->file) {
    return true;
  }
  const FileBody& file = *pendingSend_->file;
  std::uint64_t& sent = pendingSend_->fileOffset;
  while (sent < file.length()) {
    auto offset = static_cast<off_t>(sent);
    const ssize_t count = ::sendfile(fd_, file.fd(), &offset, static_cast<size_t>(file.length() - sent));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && errno == EAGAIN) {
      return false;
    }
    if (count <= 0) {
      // Cut short (the file shrank meanwhile) or failed: the peer must not take a partial body for the whole one.
      error = socketError("sendfile", count < 0 ? errno : EIO);
      return true;
    }
    sent += static_cast<std::uint64_t>(count);
    sentAny_ = true;
  }
  return true;
}

void TcpConnection::cancel() {
  std::optional<PendingReceive> droppedReceive;
  std::optional<PendingSend> droppedSend;
  bool watched = false;
  bool sentAny = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true)) {
      return;
    }
    droppedReceive.swap(pendingReceive_);
    droppedSend.swap(pendingSend_);
    watched = watchId_ != 0;
    sentAny = sentAny_;
  }
  // A callback of the old watch that still runs finds the connection cancelled and leaves the socket alone.
  if (sentAny) {
    closeGracefully(*reactor_, fd_, watched);
    return;
  }
  if (watched) {
    reactor_->unwatch(fd_);
  }
  ::close(fd_);
}

// MARK: - Listener

Result<std::shared_ptr<TcpListener>> TcpListener::create(NetworkThread& network, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return socketError("socket", errno);
  }
  return std::shared_ptr<TcpListener>(new TcpListener(network.reactor_, fd, port));
}

TcpListener::TcpListener(std::shared_ptr<SocketReactor> reactor, int fd, std::uint16_t port)
    : reactor_(std::move(reactor)), fd_(fd), port_(port) {}

TcpListener::~TcpListener() { cancel(); }

void TcpListener::deliver(Task task) {
  queue_->async([self = shared_from_this(), task = std::move(task)]() mutable {
    if (!self->cancelled_.load()) {
      task.run();
    }
  });
}

void TcpListener::deliverFromReactor(Task task) {
  queue_->runOrAsync([self = shared_from_this(), task = std::move(task)]() mutable {
    if (!self->cancelled_.load()) {
      task.run();
    }
  });
}

void TcpListener::start(SerialQueue& queue) {
  queue_ = &queue;
  if (auto failure = bindBothLoopbacks()) {
    deliver([this, error = *failure] {
      if (stateHandler_) {
        stateHandler_(ListenerState::failed, error);
      }
    });
    return;
  }
  {
    std::lock_guard lock(stateMutex_);
    for (int fd : {fd_, fd6_}) {
      if (fd >= 0 && !cancelled_.load()) {
        watchSocket(fd);
      }
    }
  }
  deliver([this] {
    if (stateHandler_) {
      stateHandler_(ListenerState::ready, std::nullopt);
    }
  });
}

// Links name "localhost", which may resolve to ::1 first: the port is taken on both loopback addresses, so that
// no other program on [::1] receives what is meant for this one. A system without IPv6 keeps IPv4 alone.
std::optional<Error> TcpListener::bindBothLoopbacks() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_.load());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, SOMAXCONN) != 0) {
    return socketError(port_.load() == 0 ? "listen" : "bind", errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_.store(ntohs(address.sin_port));
  }
  const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd6 < 0) {
    return std::nullopt;
  }
  const int only = 1;
  ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(port_.load());
  address6.sin6_addr = in6addr_loopback;
  if (::bind(fd6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0 || ::listen(fd6, SOMAXCONN) != 0) {
    const int failure = errno;
    ::close(fd6);
    if (failure == EADDRNOTAVAIL || failure == EAFNOSUPPORT) {
      return std::nullopt;
    }
    return socketError("bind", failure);
  }
  fd6_ = fd6;
  return std::nullopt;
}

// Called with the state lock held.
void TcpListener::watchSocket(int fd) {
  reactor_->watch(fd, EPOLLIN, [weak = weak_from_this(), fd](std::uint32_t) {
    if (auto self = weak.lock()) {
      self->acceptPending(fd);
    }
  });
}

// Runs on the reactor. Everything pending is accepted and handed over in one task, as long as no more than
// kMaxAwaitingHandOver wait for the queue.
void TcpListener::acceptPending(int fd) {
  std::vector<std::shared_ptr<TcpConnection>> accepted;
  bool outOfDescriptors = false;
  bool queueBehind = false;
  for (;;) {
    {
      std::lock_guard lock(handOverMutex_);
      queueBehind = awaitingHandOver_ >= kMaxAwaitingHandOver;
    }
    if (queueBehind) {
      break;
    }
    const int connectionFd = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connectionFd >= 0) {
      accepted.push_back(std::make_shared<TcpConnection>(connectionFd, reactor_));
      std::lock_guard lock(handOverMutex_);
      ++awaitingHandOver_;
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    break;
  }
  if (queueBehind) {
    pauseForHandOver(fd);  // before the hand-over, which may run right here and must find the pause
  }
  if (!accepted.empty()) {
    // Handed over on this thread when the queue is idle: a connection is then served without waking its worker.
    deliverFromReactor([this, accepted = std::move(accepted)] { handOver(accepted); });
  }
  if (outOfDescriptors) {
    // The waiting connection keeps the socket readable and every attempt would fail again: it is not watched until
    // the owner has freed a descriptor or a pause has passed, so nothing spins.
    reactor_->unwatch(fd);
    deliverFromReactor([this, fd] { handleDescriptorShortage(fd); });
  }
}

// On the queue. Once the connections are the owner's, a socket paused for want of room is watched again.
void TcpListener::handOver(const std::vector<std::shared_ptr<TcpConnection>>& accepted) {
  for (const auto& connection : accepted) {
    if (connectionHandler_ && !cancelled_.load()) {
      connectionHandler_(connection);
    }
  }
  std::vector<int> paused;
  {
    std::lock_guard lock(handOverMutex_);
    awaitingHandOver_ -= accepted.size();
    paused.swap(pausedForHandOver_);
  }
  for (int fd : paused) {
    resumeAccepting(fd);
  }
}

// On the reactor, from the socket's own watch: the socket is watched again by the next hand-over, or at once if one
// has taken connections since the count was read.
void TcpListener::pauseForHandOver(int fd) {
  reactor_->unwatch(fd);
  {
    std::lock_guard lock(handOverMutex_);
    if (awaitingHandOver_ >= kMaxAwaitingHandOver) {
      pausedForHandOver_.push_back(fd);
      return;
    }
  }
  resumeAccepting(fd);
}

// On the queue, after the connections accepted before the failure were handed over.
void TcpListener::handleDescriptorShortage(int fd) {
  if (shortageHandler_ && shortageHandler_()) {
    resumeAccepting(fd);
    return;
  }
  reactor_->after(kAcceptRetryDelay, [weak = weak_from_this(), fd] {
    if (auto self = weak.lock()) {
      self->resumeAccepting(fd);
    }
  });
}

// Watching anew reports the socket readable if connections still wait.
void TcpListener::resumeAccepting(int fd) {
  std::lock_guard lock(stateMutex_);
  if (!cancelled_.load()) {
    watchSocket(fd);
  }
}

void TcpListener::cancel() {
  std::lock_guard lock(stateMutex_);
  if (cancelled_.exchange(true)) {
    return;
  }
  for (int fd : {fd_, fd6_}) {
    if (fd >= 0) {
      reactor_->unwatch(fd);
      ::close(fd);
    }
  }
}

}  // namespace kz::platform
