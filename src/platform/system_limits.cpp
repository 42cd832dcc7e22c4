/*
 * Reads and sets the process's open-file limits through getrlimit and setrlimit, and reads the
 * kernel's ceiling and the open descriptors from two paths fixed at construction. Nothing is
 * cached, so each call sees the current state. The limit calls report failure as an error holding
 * errno; the two path readers give nullopt instead.
 */
#include "platform/system_limits.h"

#include "platform/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>

namespace kz::platform {

namespace {

// Takes errno by value, so the formatting here cannot change the code that is reported.
Error limitError(const char* call, int errnoValue) {
  return Error("NSPOSIXErrorDomain", errnoValue, fmt::format("{}: {}", call, std::strerror(errnoValue)));
}

}  // namespace

SystemLimits& SystemLimits::real() {
  static LinuxSystemLimits limits;
  return limits;
}

LinuxSystemLimits::LinuxSystemLimits(std::filesystem::path kernelCeilingFile, std::filesystem::path descriptorFolder)
    : kernelCeilingFile_(std::move(kernelCeilingFile)), descriptorFolder_(std::move(descriptorFolder)) {}

Result<OpenFileLimits> LinuxSystemLimits::openFileLimits() const {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return limitError("getrlimit", errno);
  }
  return OpenFileLimits{limit.rlim_cur, limit.rlim_max};
}

// The kernel refuses a soft limit above the hard one, and a lowered hard limit cannot be raised
// again without privilege.
Result<void> LinuxSystemLimits::setOpenFileLimits(const OpenFileLimits& limits) {
  const struct rlimit limit { limits.soft, limits.hard };
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return limitError("setrlimit", errno);
  }
  return {};
}

std::optional<std::int32_t> LinuxSystemLimits::kernelMaxFilesPerProcess() const {
  auto text = readWholeFile(kernelCeilingFile_);
  if (!text.ok()) {
    return std::nullopt;
  }
  const std::string& digits = text.value();
  std::int32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  // The number must run to the end or to a newline: "1048576\n" gives 1048576, while "12x", an
  // empty file or a value above 2147483647 gives none. Testing stop against end first keeps the
  // read inside the text.
  if (error != std::errc() || (stop != end && *stop != '\n')) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<std::string>> LinuxSystemLimits::openDescriptorNames() const {
  DIR* folder = ::opendir(descriptorFolder_.c_str());
  if (folder == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    // Names are kept unfiltered, so "." and ".." are included when the folder lists them.
    names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return names;
}

}  // namespace kz::platform
