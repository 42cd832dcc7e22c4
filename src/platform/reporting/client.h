#pragma once

#include "platform/main_queue.h"
#include "platform/queues.h"
#include "platform/reporting/crash_spool.h"
#include "platform/reporting/event.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kz::platform::reporting {

// The client's own error reporting: it keeps the scope (tags, user) and the latest breadcrumbs, writes one event to
// the spool folder when the process dies of a fatal signal, and at start sends the events spooled by earlier runs
// when a service address is configured. Scope changes are accepted from any thread.
class Client {
 public:
  Client(std::filesystem::path spoolFolder, MainQueue& mainQueue);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Arms the crash spool and, with a service address, sends what earlier runs spooled; the outcome is reported
  // as a diagnostic line on the main queue. Later calls do nothing.
  void start(Options options);
  bool isStarted() const;

  void setTag(const std::string& key, const std::string& value);
  void removeTag(const std::string& key);
  void setUser(std::optional<User> user);
  void addBreadcrumb(Breadcrumb breadcrumb);

  Scope scope() const;
  Options options() const;

 private:
  void refreshCrashEvent();

  std::filesystem::path spoolFolder_;
  MainQueue& mainQueue_;
  mutable std::mutex mutex_;
  std::optional<Options> options_;
  Scope scope_;
  std::unique_ptr<CrashSpool> crashSpool_;
  std::unique_ptr<SerialQueue> sendingQueue_;
};

}  // namespace kz::platform::reporting
