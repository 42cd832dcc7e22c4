#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform {

// The process's open-file limit pair (RLIMIT_NOFILE).
struct OpenFileLimits {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
  bool operator==(const OpenFileLimits&) const = default;
};

// The process's descriptor limits and what the kernel allows; tests give their own.
class SystemLimits {
 public:
  virtual ~SystemLimits() = default;

  // A failed call's error carries its errno as the code.
  virtual Result<OpenFileLimits> openFileLimits() const = 0;
  virtual Result<void> setOpenFileLimits(const OpenFileLimits& limits) = 0;
  // The kernel's ceiling on descriptors per process; none when it cannot be read.
  virtual std::optional<std::int32_t> kernelMaxFilesPerProcess() const = 0;
  // The names in the folder of the descriptors open in this process; the listing itself holds one of them open.
  virtual std::optional<std::vector<std::string>> openDescriptorNames() const = 0;

  static SystemLimits& real();
};

// getrlimit and setrlimit; the kernel's ceiling from /proc/sys/fs/nr_open; the descriptors from /dev/fd.
class LinuxSystemLimits final : public SystemLimits {
 public:
  explicit LinuxSystemLimits(std::filesystem::path kernelCeilingFile = "/proc/sys/fs/nr_open",
                             std::filesystem::path descriptorFolder = "/dev/fd");

  Result<OpenFileLimits> openFileLimits() const override;
  Result<void> setOpenFileLimits(const OpenFileLimits& limits) override;
  std::optional<std::int32_t> kernelMaxFilesPerProcess() const override;
  std::optional<std::vector<std::string>> openDescriptorNames() const override;

 private:
  std::filesystem::path kernelCeilingFile_;
  std::filesystem::path descriptorFolder_;
};

}  // namespace kz::platform
