#include "platform/single_instance.h"

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/json_text.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kz::platform {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_clear_error(&error); }
};
using ErrorPointer = std::unique_ptr<GError, GErrorFree>;

std::string messageOf(GError* error) { return error ? error->message : "unknown error"; }

// The words on the socket, one answer a line.
const char* wordFor(HandOverAnswer answer) {
  switch (answer) {
    case HandOverAnswer::shown: return "shown";
    case HandOverAnswer::waiting: return "waiting";
    case HandOverAnswer::noDisplay: return "no-display";
  }
  return "shown";
}

std::optional<HandOverAnswer> answerFor(std::string_view word) {
  for (HandOverAnswer answer : {HandOverAnswer::shown, HandOverAnswer::waiting, HandOverAnswer::noDisplay}) {
    if (word == wordFor(answer)) return answer;
  }
  return std::nullopt;
}

std::string requestLine(const HandOver& request) {
  return jsonText({{"startupId", request.startupId}, {"activationToken", request.activationToken}}) + "\n";
}

HandOver requestFrom(std::string_view line) {
  const nlohmann::json parsed = parseJson(line);
  HandOver request;
  if (!parsed.is_object()) return request;
  if (auto found = parsed.find("startupId"); found != parsed.end() && found->is_string()) {
    request.startupId = found->get<std::string>();
  }
  if (auto found = parsed.find("activationToken"); found != parsed.end() && found->is_string()) {
    request.activationToken = found->get<std::string>();
  }
  return request;
}

// The primary's end of one exchange: each answer is a line; shown and no-display close the connection.
class SocketReply final : public HandOverReply {
 public:
  explicit SocketReply(GSocketConnection* connection) : connection_(G_SOCKET_CONNECTION(g_object_ref(connection))) {}
  ~SocketReply() override { close(); }

  void answer(HandOverAnswer answer) override {
    if (!connection_) return;
    const std::string line = std::string(wordFor(answer)) + "\n";
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
    // A later start that went away is no concern of the primary's.
    g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, nullptr);
    if (answer != HandOverAnswer::waiting) close();
  }

 private:
  void close() {
    if (!connection_) return;
    g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
    g_clear_object(&connection_);
  }

  GSocketConnection* connection_;
};

// Asked on the bus there is no one to answer.
class SilentReply final : public HandOverReply {
 public:
  void answer(HandOverAnswer) override {}
};

// Reads one line from the stream on GLib's default context, which the caller turns until the line arrives, the
// peer closes or the limit passes; none in the latter two cases.
class LineReader {
 public:
  LineReader(GInputStream* stream, std::chrono::seconds limit)
      : data_(g_data_input_stream_new(stream)), cancellable_(g_cancellable_new()) {
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(data_), FALSE);
    timer_ = g_timeout_add_seconds(static_cast<guint>(limit.count()), +[](gpointer self) -> gboolean {
      auto* reader = static_cast<LineReader*>(self);
      reader->timer_ = 0;
      g_cancellable_cancel(reader->cancellable_);
      return G_SOURCE_REMOVE;
    }, this);
  }
  ~LineReader() {
    if (timer_ != 0) g_source_remove(timer_);
    g_object_unref(cancellable_);
    g_object_unref(data_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  std::optional<std::string> next() {
    done_ = false;
    line_.reset();
    g_data_input_stream_read_line_async(
        data_, G_PRIORITY_DEFAULT, cancellable_,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          auto* reader = static_cast<LineReader*>(self);
          gsize length = 0;
          if (char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr)) {
            reader->line_ = std::string(text, length);
            g_free(text);
          }
          reader->done_ = true;
        },
        this);
    while (!done_) g_main_context_iteration(nullptr, TRUE);
    return line_;
  }

 private:
  GDataInputStream* data_;
  GCancellable* cancellable_;
  guint timer_ = 0;
  bool done_ = false;
  std::optional<std::string> line_;
};

// The path a socket is bound or reached at. An address holds fewer bytes of path than a runtime folder may have; the
// kernel would bind a longer one under a name cut short, which nothing removes. Such a socket is reached through a
// descriptor of its folder instead ("/proc/self/fd/<n>/<name>"), so it still lies at its own full name.
class SocketAddress {
 public:
  explicit SocketAddress(const std::filesystem::path& socket) : path_(socket) {
    if (fits(socket)) return;
    folder_ = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
      failure_ = std::string("cannot open its folder: ") + std::strerror(errno);
      return;
    }
    path_ = std::filesystem::path("/proc/self/fd") / std::to_string(folder_) / socket.filename();
    if (!fits(path_)) failure_ = "the name is too long for a socket address";
  }
  ~SocketAddress() {
    if (folder_ >= 0) ::close(folder_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // Whether a process listens at the name: a connection is taken or queued. Nothing listening (refused: a socket
  // left by a process that ended, or no socket at all) and no name are no answer. What cannot be told (the socket
  // may not be written) counts as one, so that socket is kept.
  bool answers() const {
    if (!failure_.empty()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.native().size() + 1);
    const bool silent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                        (errno == ECONNREFUSED || errno == ENOENT || errno == ENOTSOCK);
    ::close(fd);
    return !silent;
  }

  // Null when the socket cannot be reached by a path that fits; failure() says why.
  GSocketAddress* make() const { return failure_.empty() ? g_unix_socket_address_new(path_.c_str()) : nullptr; }
  const std::string& failure() const { return failure_; }

 private:
  static bool fits(const std::filesystem::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); }

  int folder_ = -1;
  std::filesystem::path path_;
  std::string failure_;
};

// The user the process listening at the other end of the connection ran as; none when the kernel does not say.
std::optional<uid_t> peerUser(GSocketConnection* connection) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace

SingleInstance::SingleInstance(Options options, HandOverHandler onHandOver)
    : options_(std::move(options)), onHandOver_(std::move(onHandOver)) {}

SingleInstance::~SingleInstance() {
  if (service_) {
    stopListening();
    // Only the primary listens, so the socket is its own to remove.
    ::unlink(socketPath().c_str());
  }
  if (application_) {
    g_object_unref(application_);
  }
  if (lockDescriptor_ >= 0) {
    ::close(lockDescriptor_);
  }
}

// Stopping cancels the service's pending accept, whose cancelled completion still arrives on the default context and
// holds the service until then. It is taken here, so that the service is gone with this object and leaves nothing on
// the context that outlives it (the GTK host and the next main loop use it).
void SingleInstance::stopListening() {
  bool gone = false;
  g_object_weak_ref(G_OBJECT(service_), +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &gone);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_clear_object(&service_);
  while (!gone && g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::filesystem::path SingleInstance::lockPath() const {
  return options_.lockFolder / (options_.applicationId + ".lock");
}

std::filesystem::path SingleInstance::socketPath() const {
  return socketPath_.empty() ? socketName(0) : socketPath_;
}

// The home's lock is in the name: two homes of one user share a runtime folder, and each home's client must keep its
// own socket there. A later name is tried when something answers at the first: another program's socket is kept.
std::filesystem::path SingleInstance::socketName(int attempt) const {
  const std::string home = hexLower(sha256(lockPath().string())).substr(0, 12);
  const std::string another = attempt > 0 ? "-" + std::to_string(attempt) : "";
  return options_.runtimeFolder / (options_.applicationId + "-" + home + another + ".socket");
}

// The first name where nothing answers, cleared of what a client that ended left there; none when every name answers.
std::optional<std::filesystem::path> SingleInstance::freeSocketName() const {
  for (int attempt = 0; attempt < kSocketNames; ++attempt) {
    const std::filesystem::path name = socketName(attempt);
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0) return name;
    // A folder at the name, which no unlink removes, is set aside.
    if (S_ISDIR(status.st_mode)) {
      (void)keepCorruptCopy(name, std::chrono::system_clock::now());
      return name;
    }
    // A socket left by a first that crashed would refuse the bind. The folder is the user's own and private: what
    // another user left at the name while it was not (a socket bound there and made unreachable, answering or not)
    // is no program of the user's and no reason to pass the name over.
    if (status.st_uid != ::getuid() || !SocketAddress(name).answers()) {
      ::unlink(name.c_str());
      return name;
    }
  }
  return std::nullopt;
}

SingleInstance::Role SingleInstance::claim(const HandOver& request, const std::function<void()>& whileWaiting) {
  const bool remoteOnBus = options_.useSessionBus && claimOnSessionBus();
  usedSessionBus_ = remoteOnBus;
  // The first on the bus holds the lock too: asked through the lock, it answers what it did.
  const Role role = claimWithLock(request, whileWaiting, !remoteOnBus);
  if (!remoteOnBus || role == Role::handedOver) {
    return role;
  }
  // The bus knows a first the lock does not lead to (another data folder, a socket out of reach): it is asked
  // there, without an answer to hear.
  failure_.clear();
  answer_.reset();
  g_application_activate(application_);
  // The request is queued on the connection; it must leave before this process ends.
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(application_), nullptr, nullptr);
  return Role::handedOver;
}

// Whether another process holds the application id on the bus; false when the bus cannot be used, so the lock
// decides alone.
bool SingleInstance::claimOnSessionBus() {
  application_ = g_application_new(options_.applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<SingleInstance*>(self)->onHandOver_({}, std::make_shared<SilentReply>());
                   }),
                   this);
  GError* rawError = nullptr;
  const bool registered = g_application_register(application_, nullptr, &rawError);
  ErrorPointer error(rawError);
  // Without a reachable bus GLib registers a plain local application: no uniqueness, so the lock must decide.
  if (!registered || !g_application_get_dbus_connection(application_)) {
    g_clear_object(&application_);
    return false;
  }
  return g_application_get_is_remote(application_);
}

SingleInstance::Role SingleInstance::claimWithLock(const HandOver& request, const std::function<void()>& whileWaiting,
                                                   bool mayBePrimary) {
  lockDescriptor_ = openLockFile();
  if (lockDescriptor_ < 0) {
    failure_ = "cannot open " + lockPath().string() + ": " + std::strerror(-lockDescriptor_);
    return Role::failed;
  }
  // The kernel drops the lock when the holder ends, however it ends, so a crash leaves no stale claim.
  if (::flock(lockDescriptor_, LOCK_EX | LOCK_NB) == 0) {
    if (!mayBePrimary) {
      // Another process is the first: this one must not take its socket's name.
      ::close(lockDescriptor_);
      lockDescriptor_ = -1;
      return Role::failed;
    }
    return listenForHandOvers() ? Role::primary : Role::failed;
  }
  if (errno != EWOULDBLOCK) {
    failure_ = "cannot lock " + lockPath().string() + ": " + std::strerror(errno);
    return Role::failed;
  }
  return handOverToPrimary(request, whileWaiting) ? Role::handedOver : Role::failed;
}

// The lock is a file of the client's own, never anything else: what else stands at its name (a pipe, a folder, a
// link) is set aside once, as a damaged store is, rather than failing every start.
int SingleInstance::openLockFile() const {
  const int fd = openRegularFileToWrite(lockPath(), O_RDWR | O_CREAT | O_NOFOLLOW, kPrivateFileMode);
  const bool notAFile = fd == -EINVAL || fd == -EISDIR || fd == -ELOOP;
  if (!notAFile || !keepCorruptCopy(lockPath(), std::chrono::system_clock::now()).ok()) {
    return fd;
  }
  return openRegularFileToWrite(lockPath(), O_RDWR | O_CREAT | O_NOFOLLOW, kPrivateFileMode);
}

bool SingleInstance::listenForHandOvers() {
  const auto name = freeSocketName();
  if (!name) {
    failure_ = "cannot listen in " + options_.runtimeFolder.string() + ": another program answers at each of " +
               std::to_string(kSocketNames) + " names, from " + socketName(0).string();
    return false;
  }
  socketPath_ = *name;
  const SocketAddress where(socketPath());
  GSocketAddress* address = where.make();
  if (address == nullptr) {
    failure_ = "cannot listen on " + socketPath().string() + ": " + where.failure();
    return false;
  }
  service_ = g_socket_service_new();
  GError* rawError = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &rawError);
  ErrorPointer error(rawError);
  g_object_unref(address);
  if (!listening) {
    failure_ = "cannot listen on " + socketPath().string() + ": " + messageOf(error.get());
    g_clear_object(&service_);
    return false;
  }
  // The folder is the user's own, so only their processes can reach the socket.
  g_signal_connect(service_, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) -> gboolean {
                     static_cast<SingleInstance*>(self)->acceptHandOver(connection);
                     return TRUE;
                   }),
                   this);
  g_socket_service_start(service_);
  // Where a later start finds the socket, whatever its own runtime folder is.
  const std::string path = socketPath().string();
  if (::ftruncate(lockDescriptor_, 0) != 0 || ::pwrite(lockDescriptor_, path.data(), path.size(), 0) !=
                                                  static_cast<ssize_t>(path.size())) {
    failure_ = "cannot write " + lockPath().string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Reads the request line without holding up the main context, then hands it on with the connection to answer on.
void SingleInstance::acceptHandOver(GSocketConnection* connection) {
  struct Exchange {
    SingleInstance* instance;
    GSocketConnection* connection;
    GDataInputStream* input;
  };
  auto* exchange = new Exchange{this, G_SOCKET_CONNECTION(g_object_ref(connection)),
                                g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
  g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(exchange->input), FALSE);
  g_data_input_stream_read_line_async(
      exchange->input, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
        gsize length = 0;
        char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
        // A start that went away before it said anything still asked for the window.
        const HandOver request = text ? requestFrom(std::string_view(text, length)) : HandOver{};
        g_free(text);
        auto reply = std::make_shared<SocketReply>(exchange->connection);
        g_object_unref(exchange->input);
        g_object_unref(exchange->connection);
        exchange->instance->onHandOver_(request, std::move(reply));
      },
      exchange);
}

std::filesystem::path SingleInstance::primarySocketPath() const {
  char buffer[4096];
  const ssize_t count = ::pread(lockDescriptor_, buffer, sizeof buffer, 0);
  return count > 0 ? std::filesystem::path(std::string(buffer, static_cast<size_t>(count))) : socketPath();
}

bool SingleInstance::handOverToPrimary(const HandOver& request, const std::function<void()>& whileWaiting) {
  const std::filesystem::path primarySocket = primarySocketPath();
  const SocketAddress where(primarySocket);
  GSocketAddress* address = where.make();
  const bool reachable = address != nullptr;
  GSocketConnection* connection = nullptr;
  ErrorPointer error;
  if (reachable) {
    GSocketClient* client = g_socket_client_new();
    GError* rawError = nullptr;
    connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &rawError);
    error.reset(rawError);
    g_object_unref(address);
    g_object_unref(client);
  }
  if (!connection) {
    failure_ = "another instance holds " + lockPath().string() + " but does not answer on " + primarySocket.string() +
               ": " + (reachable ? messageOf(error.get()) : where.failure());
    return false;
  }
  // A socket at the name may have been put there by another user once the folder was cleaned away while the client
  // ran: such a listener is not the client, and is handed nothing, not even the launcher's activation token.
  if (const auto peer = peerUser(connection); peer != ::getuid()) {
    failure_ = "another instance holds " + lockPath().string() + " but " + primarySocket.string() +
               " is not its socket: " + (peer ? "user " + std::to_string(*peer) + " listens there"
                                              : "who listens there cannot be told");
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return false;
  }
  const std::string line = requestLine(request);
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), line.data(), line.size(),
                            nullptr, nullptr, nullptr);
  {
    LineReader reader(g_io_stream_get_input_stream(G_IO_STREAM(connection)), options_.windowWait);
    while (auto word = reader.next()) {
      answer_ = answerFor(*word);
      if (answer_ != HandOverAnswer::waiting) break;
      if (whileWaiting) whileWaiting();
    }
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  if (answer_ == HandOverAnswer::waiting) {
    failure_ = "the running instance has shown no window within " + std::to_string(options_.windowWait.count()) +
               " s";
    return false;
  }
  return true;
}

}  // namespace kz::platform
