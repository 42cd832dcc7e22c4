#pragma once

#include "api/network_error.h"
#include "api/version_response.h"
#include "platform/main_queue.h"
#include "update/update_info.h"

#include <functional>
#include <optional>
#include <string>

namespace kz {

// The path extension (lower-cased) of a client update package's address; see docs/update-package.md.
inline constexpr const char* kUpdatePackageExtension = "kzpkg";

// Turns the service's version document into a client update offer for the update manager, and tells the user
// about the outcome of a check they asked for.
class ClientUpdateCheck {
 public:
  using PresentUpdate = std::function<void(const UpdateInfo&)>;
  using ShowAlert = std::function<void(const std::string& title, const std::string& message)>;

  // runningVersion: the running client's version ("1.0.0" when it has none). showAlert runs a modal alert with
  // one "确定" button.
  ClientUpdateCheck(platform::MainQueue& mainQueue, std::string runningVersion, PresentUpdate presentUpdate,
                    ShowAlert showAlert);

  void checkClientUpdate(const VersionResponse& document, bool alertWhenLatest);
  void handleManualUpdateCheckResult(const NetworkResult<VersionResponse>& result);

  // The offer, or nothing when the document has no usable newer package.
  static std::optional<UpdateInfo> makeUpdateInfo(const VersionResponse& document, const std::string& runningVersion);

 private:
  void showUpdateAlert(const std::string& title, const std::string& message);

  platform::MainQueue& mainQueue_;
  std::string runningVersion_;
  PresentUpdate presentUpdate_;
  ShowAlert showAlert_;
};

}  // namespace kz
