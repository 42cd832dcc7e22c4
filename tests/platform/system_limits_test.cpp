/*
 * Checks what LinuxSystemLimits reads from the system and the open file limit it sets. Files in a
 * temporary home or paths that do not exist stand in for the kernel's where a test needs fixed or
 * absent content, and the limit is changed in a child process.
 */
#include "platform/files.h"
#include "platform/system_limits.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kz::platform {
namespace {

using testing::TempHome;

TEST(SystemLimits, KernelCeilingIsReadAsADecimalNumber) {
  TempHome home;
  const auto file = home.root() / "nr_open";
  LinuxSystemLimits limits(file);
  EXPECT_EQ(limits.kernelMaxFilesPerProcess(), std::nullopt) << "missing file";
  // Zero and negative numbers come back as they were read, without a range check. 4294967296 is
  // 2^32, too large for the int32 result, so it gives nothing rather than a wrapped 0.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::optional<std::int32_t>>>{
           {"1048576\n", 1048576}, {"0\n", 0}, {"-5", -5}, {"many\n", std::nullopt}, {"4294967296\n", std::nullopt}}) {
    ASSERT_TRUE(writeFileAtomically(file, text).ok());
    EXPECT_EQ(limits.kernelMaxFilesPerProcess(), expected) << text;
  }
  EXPECT_GT(LinuxSystemLimits().kernelMaxFilesPerProcess().value_or(0), 0) << "this machine's /proc/sys/fs/nr_open";
}

TEST(SystemLimits, DescriptorNamesListTheOpenDescriptors) {
  LinuxSystemLimits limits;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The names are read while fd is still open; after the close its number would be missing from
  // the list.
  auto names = limits.openDescriptorNames();
  ::close(fd);
  ASSERT_TRUE(names.has_value());
  EXPECT_NE(std::find(names->begin(), names->end(), std::to_string(fd)), names->end());
  EXPECT_NE(std::find(names->begin(), names->end(), "0"), names->end());
  EXPECT_EQ(LinuxSystemLimits("/nonexistent", "/nonexistent/fd").openDescriptorNames(), std::nullopt);
}

TEST(SystemLimits, ReadsAndSetsTheOpenFileLimitInAChildProcess) {
  // Limits belong to the whole process, and an unprivileged one cannot raise its hard limit again,
  // so the child takes the change and exits with it.
  EXPECT_EXIT(
      {
        LinuxSystemLimits limits;
        const auto current = limits.openFileLimits();
        const std::uint64_t hard = std::min<std::uint64_t>(current.value().hard, 512);
        const bool set = limits.setOpenFileLimits({100, hard}).ok();
        struct rlimit seen {};
        ::getrlimit(RLIMIT_NOFILE, &seen);
        // A soft limit above the hard one is refused with EINVAL.
        const auto refused = limits.setOpenFileLimits({hard + 1, hard});
        const bool ok = set && seen.rlim_cur == 100 && seen.rlim_max == hard && !refused.ok() &&
                        refused.error().code == EINVAL && limits.openFileLimits().value().soft == 100;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kz::platform
