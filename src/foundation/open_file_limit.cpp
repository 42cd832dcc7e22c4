/*
 * Raises the process's soft open-file limit and counts its open descriptors. Raising reads the
 * limits, clamps the target, sets it only when it is higher, and reads the limits again, so the
 * report shows what is really in force. Each path ends in one report.
 */
#include "foundation/open_file_limit.h"


#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace kz {

namespace {

// A decimal integer with an optional sign, within the 64-bit range.
bool isDecimalInteger(std::string_view name) {
  // std::from_chars accepts a minus but no plus, so the plus is removed by hand; without the
  // second check "+-5" would pass as -5.
  if (name.starts_with('+')) {
    name.remove_prefix(1);
    if (name.starts_with('-')) {
      return false;
    }
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  return !name.empty() && error == std::errc() && end == name.data() + name.size();
}

}  // namespace

void raiseOpenFileLimit(std::uint64_t desired, platform::SystemLimits& limits,
                        const std::function<void(const std::string&)>& report) {
  const auto before = limits.openFileLimits();
  if (!before.ok()) {
    report(fmt::format("getrlimit failed errno={}", before.error().code));
    return;
  }
  const std::int32_t kernel = limits.kernelMaxFilesPerProcess().value_or(0);
  std::uint64_t target = std::min(desired, before->hard);
  // A ceiling of 0, also used when it can't be read, doesn't clamp. With desired 10000, hard 8192
  // and kernel 4096 the target is 4096.
  if (kernel >= 1) {
    target = std::min(target, static_cast<std::uint64_t>(kernel));
  }
  int setErrno = 0;
  if (before->soft < target) {
    const auto set = limits.setOpenFileLimits({target, before->hard});
    if (!set.ok()) {
      // A failed set doesn't end the call: the code is kept for the report, where 0 also covers a
      // set that wasn't needed.
      setErrno = set.error().code;
    }
  }
  const auto after = limits.openFileLimits();
  if (!after.ok()) {
    report(fmt::format("RLIMIT_NOFILE readback failed errno={}, set errno={}", after.error().code, setErrno));
    return;
  }
  report(fmt::format("RLIMIT_NOFILE desired={}, before={}, after={}, hard={}, kernel={}, errno={}", desired,
                     before->soft, after->soft, after->hard, kernel, setErrno));
}

std::int64_t openDescriptorCount() { return openDescriptorCount(platform::SystemLimits::real()); }

std::int64_t openDescriptorCount(const platform::SystemLimits& limits) {
  const auto names = limits.openDescriptorNames();
  if (!names) {
    return -1;
  }
  // Names such as "." are skipped. For ".", "0", "1", "2" and "3" the count is 4 and the result 3.
  const auto count = static_cast<std::int64_t>(std::count_if(names->begin(), names->end(), isDecimalInteger));
  // The listing held one descriptor open while it ran; that one does not count.
  return count < 2 ? 0 : count - 1;
}

}  // namespace kz
