#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// What the communicator needs of the resource log and the process's file-descriptor limits: the folder and lines
// of the resource log, raising the open-file limit at launch, and the two figures the batch pump checks before each
// device creation.
class ResourceMonitor {
 public:
  virtual ~ResourceMonitor() = default;
  virtual void setResourceLogDirectory(const std::string& path) = 0;
  virtual void writeResourceLog(const std::string& message) = 0;
  virtual void raiseOpenFileLimit(std::uint64_t desired) = 0;
  // Descriptors open in the process now, or -1 when that cannot be told.
  virtual std::int64_t openDescriptorCount() = 0;
  // The soft RLIMIT_NOFILE limit, none when it cannot be read.
  virtual std::optional<std::uint64_t> softOpenFileLimit() = 0;
};

}  // namespace kz
