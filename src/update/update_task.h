#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kz {

// What the update helper is to do, written by the update manager as "task-<UUID>.json" in the Updates folder.
struct UpdateTask {
  std::string sourceAppPath;      // the new install folder inside the attached package
  std::string targetAppPath;      // the install folder to replace
  std::string mountedVolumePath;  // the attached package's folder
  std::string packagePath;        // the downloaded package in the Updates folder
  std::string targetVersion;      // carried, not used by the helper

  nlohmann::json toJson() const;
  // Nothing unless all five members are present and texts.
  static std::optional<UpdateTask> fromJson(const nlohmann::json& value);

  bool operator==(const UpdateTask&) const = default;
};

}  // namespace kz
