#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GApplication GApplication;
typedef struct _GSocketService GSocketService;

namespace kz::platform {

// Keeps one client per user: the first start is the primary; a later start asks the primary to come to the front and
// ends, so two clients never share the settings and user files. With a session bus the application id is claimed on
// it (GLib's application uniqueness); without one (a console, CI) a lock file in the runtime folder decides, and the
// primary listens on a socket beside it for the request. The primary holds both when it has a bus.
class SingleInstance {
 public:
  enum class Role {
    primary,     // this process runs the client
    handedOver,  // another process runs it and was asked to come to the front
    failed,      // another process holds the claim but could not be reached
  };

  struct Options {
    std::string applicationId;
    // Whether to try the session bus first (false when none is configured: GLib would try to start one).
    bool useSessionBus = false;
    // Holds the lock file and the socket; private to the user (XDG_RUNTIME_DIR).
    std::filesystem::path runtimeFolder;
  };

  // onActivate runs on the main context each time a later start hands over.
  SingleInstance(Options options, std::function<void()> onActivate);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Decides this process's role; call once, before the client starts.
  Role claim();
  // How the role was decided: "session bus" when the first was found on the bus, else "runtime lock"; for the log.
  const char* mechanism() const { return usedSessionBus_ ? "session bus" : "runtime lock"; }
  // Why the claim failed, when it did.
  const std::string& failure() const { return failure_; }

  std::filesystem::path lockPath() const;
  std::filesystem::path socketPath() const;

 private:
  std::optional<Role> claimOnSessionBus();
  Role claimWithLock();
  bool listenForHandOvers();
  bool handOverToPrimary();

  Options options_;
  std::function<void()> onActivate_;
  GApplication* application_ = nullptr;
  GSocketService* service_ = nullptr;
  int lockDescriptor_ = -1;
  bool usedSessionBus_ = false;
  std::string failure_;
};

}  // namespace kz::platform
