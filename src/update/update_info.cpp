/*
 * Converts an update offer to JSON and back, and builds the update module's errors. Reading is all
 * or nothing: one unusable member rejects the whole offer, while unknown members are ignored.
 */
#include "update/update_info.h"

#include "platform/json_reading.h"

namespace kz {

nlohmann::json UpdateInfo::toJson() const {
  nlohmann::json value = {{"version", version}, {"downloadURL", downloadURL}, {"isMandatory", isMandatory}};
  // Tests presence, not value, so a build of 0 is still written.
  if (build) {
    value["build"] = *build;
  }
  if (sha256) {
    value["sha256"] = *sha256;
  }
  if (releaseNotes) {
    value["releaseNotes"] = *releaseNotes;
  }
  return value;
}

std::optional<UpdateInfo> UpdateInfo::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  // The contains check must come first: operator[] on a const JSON object is undefined for a
  // missing key.
  const auto text = [&](const char* key) { return value.contains(key) && value[key].is_string(); };
  if (!text("version") || !text("downloadURL") || !value.contains("isMandatory") || !value["isMandatory"].is_boolean()) {
    return std::nullopt;
  }
  UpdateInfo info{value["version"], std::nullopt, value["downloadURL"], std::nullopt, value["isMandatory"], std::nullopt};
  if (const auto* build = platform::jsonMember(value, "build")) {
    info.build = platform::jsonInteger(*build);
    if (!info.build) {
      return std::nullopt;
    }
  }
  // Pointers into info let one loop fill both fields. A key that is present must hold a string, so
  // {"sha256": null} rejects the offer instead of counting as absent.
  for (auto [key, field] : {std::pair{"sha256", &info.sha256}, std::pair{"releaseNotes", &info.releaseNotes}}) {
    if (value.contains(key)) {
      if (!text(key)) {
        return std::nullopt;
      }
      *field = value[key].get<std::string>();
    }
  }
  return info;
}

namespace update_error {

// The code tells these errors apart, since all share one domain.
platform::Error invalidPackage(std::string message) { return {kDomain, kInvalidPackage, std::move(message)}; }
platform::Error commandFailed(std::string message) { return {kDomain, kCommandFailed, std::move(message)}; }
platform::Error alreadyRunning() { return {kDomain, kAlreadyRunning, "已有更新任务正在执行"}; }
platform::Error checksumMismatch() { return {kDomain, kChecksumMismatch, "安装包校验失败"}; }

}  // namespace update_error
}  // namespace kz
