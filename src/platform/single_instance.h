#pragma once

#include "platform/launch_identity.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GApplication GApplication;
typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;

namespace kz::platform {

// What a later start hands to the running client: the launcher's startup id and activation token it was given, so
// the running client's window takes the launcher's focus and its startup sequence ends.
using HandOver = LaunchIdentity;

// What the running client answers a later start.
enum class HandOverAnswer {
  shown,      // its window was brought to the front
  waiting,    // it has no window yet; shown follows once it has one
  noDisplay,  // it runs without a display: there is no window to show
};

// The running client's answer channel to one later start. Answering shown or noDisplay ends the exchange; an
// exchange dropped without an answer tells the later start nothing more.
class HandOverReply {
 public:
  virtual ~HandOverReply() = default;
  virtual void answer(HandOverAnswer answer) = 0;
};

// Keeps one client per home: the first start is the primary; a later start asks the primary to come to the front,
// hears what it did and ends, so two clients never share the settings and user files. The lock file lives in the
// home's own data folder, so a start whose session differs (su, sudo -u, cron: no XDG_RUNTIME_DIR, no session bus)
// still finds the client of that home. The primary listens on a socket in its runtime folder and writes the
// socket's path into the lock file, where a later start reads it. With a session bus the application id is claimed
// on it too (GLib's application uniqueness), so a start that reaches the bus but not the socket still hands over.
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
    // Holds the socket; private to the user (XDG_RUNTIME_DIR).
    std::filesystem::path runtimeFolder;
    // Holds the lock file: the data folder of the home the client keeps its files in.
    std::filesystem::path lockFolder;
    // How long a later start waits for a primary that has no window yet.
    std::chrono::seconds windowWait = std::chrono::seconds(120);
  };

  using HandOverHandler = std::function<void(const HandOver& request, std::shared_ptr<HandOverReply> reply)>;

  // onHandOver runs on the main context each time a later start hands over.
  SingleInstance(Options options, HandOverHandler onHandOver);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Decides this process's role; call once, before the client starts. A later start hands the request over and
  // waits for the primary's answer; whileWaiting runs when the primary says its window does not exist yet.
  Role claim(const HandOver& request = {}, const std::function<void()>& whileWaiting = {});
  // How the role was decided: "session bus" when the first was found on the bus, else "runtime lock"; for the log.
  const char* mechanism() const { return usedSessionBus_ ? "session bus" : "runtime lock"; }
  // Why the claim failed, when it did.
  const std::string& failure() const { return failure_; }
  // The primary's last answer to a start that handed over; none when it could not give one (reached on the bus
  // only).
  std::optional<HandOverAnswer> answer() const { return answer_; }

  std::filesystem::path lockPath() const;
  // Where the primary listens: once claimed, the name it took; before, the first it tries.
  std::filesystem::path socketPath() const;

 private:
  bool claimOnSessionBus();
  Role claimWithLock(const HandOver& request, const std::function<void()>& whileWaiting, bool mayBePrimary);
  int openLockFile() const;
  bool listenForHandOvers();
  void stopListening();
  void acceptHandOver(GSocketConnection* connection);
  bool handOverToPrimary(const HandOver& request, const std::function<void()>& whileWaiting);
  std::filesystem::path primarySocketPath() const;
  std::filesystem::path socketName(int attempt) const;
  std::optional<std::filesystem::path> freeSocketName() const;

  static constexpr int kSocketNames = 4;

  Options options_;
  HandOverHandler onHandOver_;
  GApplication* application_ = nullptr;
  GSocketService* service_ = nullptr;
  int lockDescriptor_ = -1;
  bool usedSessionBus_ = false;
  std::string failure_;
  std::optional<HandOverAnswer> answer_;
  // The name listened at, once claimed.
  std::filesystem::path socketPath_;
};

}  // namespace kz::platform
