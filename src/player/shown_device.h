#pragma once

#include "device/device_connection_types.h"

#include <cstdint>
#include <string>

namespace kz {

// The device a player window shows and how the window talks to it: which device (it changes when the window moves
// to another one), the quality the user chose for its video and whether its own input method has the keys.
struct ShownDevice {
  std::int64_t deviceID = 0;
  std::string deviceName;
  VideoQuality selectedVideoQuality = VideoQuality::p720;
  // The device's own input method has the keys: key mapping and key capture stand aside.
  bool isIMEInputActive = false;

  std::string deviceIDText() const { return std::to_string(deviceID); }
  bool isOwnDevice(const std::string& id) const { return id == deviceIDText(); }
};

}  // namespace kz
