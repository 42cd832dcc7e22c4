#pragma once

#include "platform/machine.h"

#include <optional>
#include <string>

namespace kz {

// What the client is and which computer it runs on. Nothing is cached: every read asks again.
class DeviceInfoManager {
 public:
  explicit DeviceInfoManager(const platform::Machine& machine) : machine_(machine) {}

  // The build's version, else "1.0.0".
  std::string appVersion() const;
  // The build's number, else "1".
  std::string buildNumber() const;
  // The four-part version as digits ("1.2.3.4" gives "10020304"); empty for any other number of parts.
  std::string numericVersion() const { return numericVersion(appVersion()); }
  std::string osVersion() const { return machine_.osVersion(); }
  std::optional<std::string> macAddress() const { return machine_.ethernetMacAddress(); }
  std::optional<std::string> serialNumber() const { return machine_.serialNumber(); }
  std::string hardwareName() const { return machine_.hardwareName(); }

  static std::string numericVersion(const std::string& version);

 private:
  const platform::Machine& machine_;
};

}  // namespace kz
