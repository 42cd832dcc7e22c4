#pragma once

#include "platform/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// One available client update.
struct UpdateInfo {
  std::string version;
  std::optional<std::int64_t> build;  // carried, never used by the update module
  std::string downloadURL;
  std::optional<std::string> sha256;  // hexadecimal, either case
  bool isMandatory = false;
  std::optional<std::string> releaseNotes;

  // "version", "downloadURL" and "isMandatory" are required; the optional fields are left out when absent.
  nlohmann::json toJson() const;
  // Nothing when a required member is missing or a member has the wrong type.
  static std::optional<UpdateInfo> fromJson(const nlohmann::json& value);

  bool operator==(const UpdateInfo&) const = default;
};

// The update module's own errors, as platform errors of one domain whose text is what the user reads.
namespace update_error {
inline constexpr const char* kDomain = "KZUpdateKit.UpdateError";
enum Code { kInvalidPackage = 0, kCommandFailed = 1, kAlreadyRunning = 2, kChecksumMismatch = 3 };

platform::Error invalidPackage(std::string message);
platform::Error commandFailed(std::string message);
platform::Error alreadyRunning();
platform::Error checksumMismatch();
}  // namespace update_error

// What the update module is doing, as published to its window and observer.
struct UpdateState {
  enum class Kind { idle, available, downloading, verifying, mounting, installing, restarting, completed, failed, cancelled };

  Kind kind = Kind::idle;
  std::optional<UpdateInfo> info;       // available
  double fraction = 0;                  // downloading, 0 to 1
  std::optional<platform::Error> error;  // failed
  // available: why the update the client last restarted for did not land, kept until the user acts on the window.
  std::optional<std::string> notInstalledReason;
  // available: why the client does not update this install itself; the offer is then told, not offered.
  std::optional<std::string> notUpdatableReason;

  static UpdateState idle() { return {}; }
  static UpdateState available(UpdateInfo info, std::optional<std::string> notInstalledReason = std::nullopt,
                               std::optional<std::string> notUpdatableReason = std::nullopt) {
    return {Kind::available, std::move(info), 0, std::nullopt, std::move(notInstalledReason),
            std::move(notUpdatableReason)};
  }
  static UpdateState downloading(double fraction) { return {Kind::downloading, std::nullopt, fraction}; }
  static UpdateState failed(platform::Error error) { return {Kind::failed, std::nullopt, 0, std::move(error)}; }
  static UpdateState of(Kind kind) { return {kind}; }

  bool operator==(const UpdateState&) const = default;
};

}  // namespace kz
