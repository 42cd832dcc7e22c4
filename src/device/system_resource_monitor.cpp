/*
 * Passes resource-log calls to the log and descriptor questions to the system limits. Raising the
 * limit joins the two: the lines it reports go into that same log.
 */
#include "device/system_resource_monitor.h"

#include "foundation/open_file_limit.h"

namespace kz {

void SystemResourceMonitor::setResourceLogDirectory(const std::string& path) { log_.setDirectory(path); }

void SystemResourceMonitor::writeResourceLog(const std::string& message) { log_.write(message); }

void SystemResourceMonitor::raiseOpenFileLimit(std::uint64_t desired) {
  kz::raiseOpenFileLimit(desired, limits_, [this](const std::string& line) { log_.write(line); });
}

std::int64_t SystemResourceMonitor::openDescriptorCount() { return kz::openDescriptorCount(limits_); }

std::optional<std::uint64_t> SystemResourceMonitor::softOpenFileLimit() {
  auto limits = limits_.openFileLimits();
  // A failed read is returned as none, so it can't be taken for a real limit.
  if (!limits.ok()) {
    return std::nullopt;
  }
  return limits->soft;
}

}  // namespace kz
