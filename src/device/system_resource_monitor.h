#pragma once

#include "device/resource_monitor.h"
#include "foundation/resource_log.h"
#include "platform/system_limits.h"

namespace kz {

// The running client's resource monitor: the process's resource log and its real descriptor limits.
class SystemResourceMonitor final : public ResourceMonitor {
 public:
  SystemResourceMonitor(ResourceLog& log, platform::SystemLimits& limits) : log_(log), limits_(limits) {}

  void setResourceLogDirectory(const std::string& path) override;
  void writeResourceLog(const std::string& message) override;
  void raiseOpenFileLimit(std::uint64_t desired) override;
  std::int64_t openDescriptorCount() override;
  std::optional<std::uint64_t> softOpenFileLimit() override;

 private:
  ResourceLog& log_;
  platform::SystemLimits& limits_;
};

}  // namespace kz
