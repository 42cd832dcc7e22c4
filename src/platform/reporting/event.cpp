/*
 * Turns the reporting options and scope into the JSON body of a crash event, and makes the
 * identifier it carries.
 */
#include "platform/reporting/event.h"

#include "platform/uuid.h"

#include <chrono>

namespace kz::platform::reporting {

namespace {

// Keeps the fraction: 1500 ms after the epoch gives 1.5.
double secondsSinceEpoch(WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

// Absent optionals are left out rather than written as null, while breadcrumbs is an array even
// when empty. An event-level timestamp must not be added here: the crash handler appends one along
// with the exception, and the member would appear twice.
nlohmann::json eventBody(const std::string& eventID, const Options& options, const Scope& scope) {
  nlohmann::json event = {{"event_id", eventID},
                          {"level", "fatal"},
                          {"release", options.releaseName},
                          {"environment", options.environment},
                          {"tags", scope.tags}};
  if (scope.user) {
    nlohmann::json user = {{"id", scope.user->userID}};
    if (scope.user->username) {
      user["username"] = *scope.user->username;
    }
    if (scope.user->email) {
      user["email"] = *scope.user->email;
    }
    event["user"] = std::move(user);
  }
  nlohmann::json breadcrumbs = nlohmann::json::array();
  for (const auto& breadcrumb : scope.breadcrumbs) {
    nlohmann::json entry = {{"timestamp", secondsSinceEpoch(breadcrumb.timestamp)},
                            {"category", breadcrumb.category},
                            {"message", breadcrumb.message},
                            {"level", breadcrumb.level}};
    if (breadcrumb.data) {
      entry["data"] = *breadcrumb.data;
    }
    breadcrumbs.push_back(std::move(entry));
  }
  event["breadcrumbs"] = std::move(breadcrumbs);
  return event;
}

std::string newEventID() {
  std::string id = randomUuid();
  // Taking the 4 hyphens out of a 36-character UUID leaves 32 characters, which CrashSpool also
  // uses as the file name.
  std::erase(id, '-');
  return id;
}

}  // namespace kz::platform::reporting
