/*
 * Converts a task to and from a JSON object of five strings. Both directions walk one table of
 * keys and members, so a field added there is written and also required on reading.
 */
#include "update/update_task.h"

#include <array>
#include <utility>

namespace kz {
namespace {

using Member = std::pair<const char*, std::string UpdateTask::*>;
// The size must match the rows: a spare slot would hold a null key and a null member pointer,
// which both loops would use.
constexpr std::array<Member, 5> kMembers = {{{"sourceAppPath", &UpdateTask::sourceAppPath},
                                             {"targetAppPath", &UpdateTask::targetAppPath},
                                             {"mountedVolumePath", &UpdateTask::mountedVolumePath},
                                             {"packagePath", &UpdateTask::packagePath},
                                             {"targetVersion", &UpdateTask::targetVersion}}};

}  // namespace

nlohmann::json UpdateTask::toJson() const {
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [key, member] : kMembers) {
    value[key] = this->*member;
  }
  return value;
}

std::optional<UpdateTask> UpdateTask::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  UpdateTask task;
  for (const auto& [key, member] : kMembers) {
    // contains has to come first, since operator[] on a const object requires the key to exist.
    // Empty strings and unknown extra keys are accepted.
    if (!value.contains(key) || !value[key].is_string()) {
      return std::nullopt;
    }
    task.*member = value[key].get<std::string>();
  }
  return task;
}

}  // namespace kz
