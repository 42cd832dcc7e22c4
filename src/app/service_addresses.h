#pragma once

#include "platform/build_settings.h"

#include <string>

namespace kz {

// Where the client reaches its service: the API base (also the uploader's authorisation domain), the default web
// package and the error-reporting address. The running client takes them from the build settings; tests point them
// at a loopback server.
struct ServiceAddresses {
  std::string apiBaseUrl;
  std::string webPackageDefaultUrl;
  // Empty: no error report leaves the machine.
  std::string errorReportingDsn;

  static ServiceAddresses fromBuildSettings() {
    return {platform::BuildSettings::apiBaseUrl(), platform::BuildSettings::webPackageDefaultUrl(),
            platform::BuildSettings::errorReportingDsn()};
  }
};

}  // namespace kz
