/*
 * Keeps a ready-made crash event in step with the reporting scope and sends events left by earlier
 * runs. Each change to tags, user or breadcrumbs is made under mutex_, which is released before
 * refreshCrashEvent takes it again, since the mutex is not recursive. Starting arms the crash
 * spool first, then sends on a separate serial queue and posts the outcome to the main queue.
 */
#include "platform/reporting/client.h"

#include "platform/diagnostics.h"
#include "platform/json_text.h"
#include "platform/reporting/transport.h"

#include <fmt/format.h>

namespace kz::platform::reporting {

Client::Client(std::filesystem::path spoolFolder, MainQueue& mainQueue)
    : spoolFolder_(std::move(spoolFolder)), mainQueue_(mainQueue) {}

Client::~Client() {
  // Finish sending before the spool goes away; the queue's destructor waits for its tasks.
  sendingQueue_.reset();
}

void Client::start(Options options) {
  {
    std::lock_guard lock(mutex_);
    if (options_) {
      return;
    }
    // options_ and crashSpool_ are set under one lock, so refreshCrashEvent may dereference
    // options_ whenever the spool exists.
    options_ = options;
    crashSpool_ = std::make_unique<CrashSpool>(spoolFolder_, mainQueue_.clock());
  }
  refreshCrashEvent();
  if (options.dsn.empty()) {
    return;
  }
  auto address = parseServiceAddress(options.dsn);
  if (!address) {
    reportDiagnostic("error reporting: the service address is not usable; spooled events stay");
    return;
  }
  sendingQueue_ = std::make_unique<SerialQueue>("com.kzcloud.errorreporting");
  // The task holds copies of the folder and address but only a reference to the main queue, which
  // must outlive the sending.
  sendingQueue_->async([folder = spoolFolder_, address = *address, &mainQueue = mainQueue_] {
    const auto delivery = sendSpooledEvents(folder, address);
    if (delivery.found == 0) {
      return;
    }
    mainQueue.post([delivery] {
      reportDiagnostic(fmt::format("error reporting: sent {} of {} spooled events", delivery.sent, delivery.found));
    });
  });
}

bool Client::isStarted() const {
  std::lock_guard lock(mutex_);
  return options_.has_value();
}

void Client::setTag(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(mutex_);
    scope_.tags[key] = value;
  }
  refreshCrashEvent();
}

void Client::removeTag(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    scope_.tags.erase(key);
  }
  refreshCrashEvent();
}

void Client::setUser(std::optional<User> user) {
  {
    std::lock_guard lock(mutex_);
    scope_.user = std::move(user);
  }
  refreshCrashEvent();
}

void Client::addBreadcrumb(Breadcrumb breadcrumb) {
  // A timestamp equal to the epoch, the default, counts as unset.
  if (breadcrumb.timestamp == WallTime{}) {
    breadcrumb.timestamp = mainQueue_.clock().wallNow();
  }
  {
    std::lock_guard lock(mutex_);
    scope_.breadcrumbs.push_back(std::move(breadcrumb));
    while (scope_.breadcrumbs.size() > kMaxBreadcrumbs) {
      scope_.breadcrumbs.pop_front();
    }
  }
  refreshCrashEvent();
}

Scope Client::scope() const {
  std::lock_guard lock(mutex_);
  return scope_;
}

Options Client::options() const {
  std::lock_guard lock(mutex_);
  return options_.value_or(Options{});
}

// Rebuilds the whole event from a copy, so breadcrumbs dropped for size stay in scope_. If 100 are
// too many it tries 99, then 98; when it does not fit even with none, the spool keeps its previous
// text.
void Client::refreshCrashEvent() {
  std::lock_guard lock(mutex_);
  if (!crashSpool_) {
    return;
  }
  // An event too large for the reserved space gives up its oldest breadcrumbs.
  Scope scope = scope_;
  for (;;) {
    if (crashSpool_->update(jsonText(eventBody(crashSpool_->eventID(), *options_, scope))) ||
        scope.breadcrumbs.empty()) {
      return;
    }
    scope.breadcrumbs.pop_front();
  }
}

}  // namespace kz::platform::reporting
