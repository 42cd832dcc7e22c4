#include "platform/single_instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kz::platform {

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_clear_error(&error); }
};
using ErrorPointer = std::unique_ptr<GError, GErrorFree>;

std::string messageOf(GError* error) { return error ? error->message : "unknown error"; }

}  // namespace

SingleInstance::SingleInstance(Options options, std::function<void()> onActivate)
    : options_(std::move(options)), onActivate_(std::move(onActivate)) {}

SingleInstance::~SingleInstance() {
  if (service_) {
    g_socket_service_stop(service_);
    g_object_unref(service_);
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

std::filesystem::path SingleInstance::lockPath() const {
  return options_.runtimeFolder / (options_.applicationId + ".lock");
}

std::filesystem::path SingleInstance::socketPath() const {
  return options_.runtimeFolder / (options_.applicationId + ".socket");
}

SingleInstance::Role SingleInstance::claim() {
  if (options_.useSessionBus) {
    if (auto role = claimOnSessionBus(); role == Role::handedOver) {
      return Role::handedOver;
    }
  }
  // The first on the bus takes the lock too, so a start that sees no bus (another session type, a console) still
  // finds it.
  usedSessionBus_ = false;
  return claimWithLock();
}

// Nothing when the bus cannot be used, so the lock decides instead.
std::optional<SingleInstance::Role> SingleInstance::claimOnSessionBus() {
  application_ = g_application_new(options_.applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<SingleInstance*>(self)->onActivate_();
                   }),
                   this);
  GError* rawError = nullptr;
  const bool registered = g_application_register(application_, nullptr, &rawError);
  ErrorPointer error(rawError);
  // Without a reachable bus GLib registers a plain local application: no uniqueness, so the lock must decide.
  if (!registered || !g_application_get_dbus_connection(application_)) {
    g_clear_object(&application_);
    return std::nullopt;
  }
  usedSessionBus_ = true;
  if (!g_application_get_is_remote(application_)) {
    return Role::primary;
  }
  g_application_activate(application_);
  // The request is queued on the connection; it must leave before this process ends.
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(application_), nullptr, nullptr);
  return Role::handedOver;
}

SingleInstance::Role SingleInstance::claimWithLock() {
  lockDescriptor_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockDescriptor_ < 0) {
    failure_ = "cannot open " + lockPath().string() + ": " + std::strerror(errno);
    return Role::failed;
  }
  // The kernel drops the lock when the holder ends, however it ends, so a crash leaves no stale claim.
  if (::flock(lockDescriptor_, LOCK_EX | LOCK_NB) == 0) {
    return listenForHandOvers() ? Role::primary : Role::failed;
  }
  if (errno != EWOULDBLOCK) {
    failure_ = "cannot lock " + lockPath().string() + ": " + std::strerror(errno);
    return Role::failed;
  }
  return handOverToPrimary() ? Role::handedOver : Role::failed;
}

bool SingleInstance::listenForHandOvers() {
  // A socket left by a primary that crashed would refuse the bind.
  ::unlink(socketPath().c_str());
  service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath().c_str());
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
  // A connection is the whole request: the folder is the user's own, so only their processes can reach it.
  g_signal_connect(service_, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer self) -> gboolean {
                     static_cast<SingleInstance*>(self)->onActivate_();
                     return TRUE;
                   }),
                   this);
  g_socket_service_start(service_);
  return true;
}

bool SingleInstance::handOverToPrimary() {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath().c_str());
  GError* rawError = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &rawError);
  ErrorPointer error(rawError);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) {
    failure_ = "another instance holds " + lockPath().string() + " but does not answer on " + socketPath().string() +
               ": " + messageOf(error.get());
    return false;
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return true;
}

}  // namespace kz::platform
