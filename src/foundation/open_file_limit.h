#pragma once

#include "platform/system_limits.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kz {

// Raises the soft open-file limit towards `desired`, never beyond the hard limit or the kernel's ceiling and never
// lowering it, and hands one line about the outcome, failed calls included, to `report` (the resource log).
void raiseOpenFileLimit(std::uint64_t desired, platform::SystemLimits& limits,
                        const std::function<void(const std::string&)>& report);

// The number of descriptors open in the process, or -1 when they cannot be listed.
std::int64_t openDescriptorCount();
std::int64_t openDescriptorCount(const platform::SystemLimits& limits);

}  // namespace kz
