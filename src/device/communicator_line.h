#pragma once

#include "device/device_records.h"
#include "foundation/print_line.h"

#include <string>
#include <string_view>

namespace kz {

// A line the communicator's parts print: the class name, a point, the operation and the rest, so every line reads
// as the communicator's own whichever part prints it.
inline std::string communicatorLine(std::string_view operation, std::string_view rest) {
  std::string line = "CloudPhoneCommunicator.";
  line.append(operation);
  line.append(rest);
  return line;
}

// The first playing device the table yields for the operations without a device ID, or null after the line that
// none plays.
inline KZDevicePtr anyPlayingDevice(const DeviceRecords& records, const PrintLine& printLine,
                                    const std::string& operation) {
  if (auto device = records.anyPlayingDevice()) {
    return device;
  }
  printLine(communicatorLine(operation, ", 没有实时连接的设备"));
  return nullptr;
}

}  // namespace kz
