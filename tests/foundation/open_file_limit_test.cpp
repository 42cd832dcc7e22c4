/*
 * Tests the raising of the process's open file limit and the counting of its open descriptors.
 * Most cases run on a fake system whose limits, errors and descriptor names are set in advance,
 * and compare the reported line and the requested limits with literals. Two tests use the real
 * system: one changes the limits in a child process, the other opens a descriptor and watches the
 * count move.
 */
#include "foundation/open_file_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kz {
namespace {

using platform::Error;
using platform::OpenFileLimits;

// Limits as a test sets them; a set call changes them unless refused.
class FakeSystemLimits : public platform::SystemLimits {
 public:
  platform::Result<OpenFileLimits> openFileLimits() const override {
    ++reads;
    // With failFirstRead off, the first read succeeds and later ones fail, which lets a case break
    // the read back alone.
    if (getErrno != 0 && (failFirstRead || reads > 1)) {
      return Error("NSPOSIXErrorDomain", getErrno);
    }
    return limits;
  }
  platform::Result<void> setOpenFileLimits(const OpenFileLimits& requested) override {
    // Recorded before the refusal check, so a refused request still shows up in setCalls while
    // limits stays as it was.
    setCalls.push_back(requested);
    if (setErrno != 0) {
      return Error("NSPOSIXErrorDomain", setErrno);
    }
    limits = requested;
    return {};
  }
  std::optional<std::int32_t> kernelMaxFilesPerProcess() const override { return kernel; }
  std::optional<std::vector<std::string>> openDescriptorNames() const override { return names; }

  OpenFileLimits limits{256, 1048576};
  std::optional<std::int32_t> kernel = 1048576;
  int getErrno = 0;
  bool failFirstRead = true;
  int setErrno = 0;
  // Without a value, the listing of descriptors counts as unreadable.
  std::optional<std::vector<std::string>> names;
  mutable int reads = 0;
  std::vector<OpenFileLimits> setCalls;
};

// The soft limit asked for is the smallest of the desired count, the hard limit and the kernel
// ceiling, where a ceiling that is zero, negative or unreadable is left out. The hard limit is
// passed back unchanged.
TEST(OpenFileLimit, RaisesTheSoftLimitTowardsTheDesiredCountAndReportsOneLine) {
  struct Case {
    std::string name;
    std::function<void(FakeSystemLimits&)> arrange;
    std::string expected;
    std::vector<OpenFileLimits> setCalls;
  };
  const std::vector<Case> cases = {
      {"raised",
       [](FakeSystemLimits&) {},
       "RLIMIT_NOFILE desired=10240, before=256, after=10240, hard=1048576, kernel=1048576, errno=0",
       {{10240, 1048576}}},
      {"already above",
       [](FakeSystemLimits& l) {
         // A soft limit of 20000 already exceeds 10240, so it is left alone and no set call is
         // made.
         l.limits = {20000, 1048576};
       },
       "RLIMIT_NOFILE desired=10240, before=20000, after=20000, hard=1048576, kernel=1048576, errno=0",
       {}},
      {"hard limit below desired",
       [](FakeSystemLimits& l) {
         // The smallest of 10240, 4096 and 1048576 is 4096, so the soft limit rises from 256 to
         // the hard limit and stops there.
         l.limits = {256, 4096};
       },
       "RLIMIT_NOFILE desired=10240, before=256, after=4096, hard=4096, kernel=1048576, errno=0",
       {{4096, 4096}}},
      {"kernel ceiling below desired",
       [](FakeSystemLimits& l) { l.kernel = 8000; },
       "RLIMIT_NOFILE desired=10240, before=256, after=8000, hard=1048576, kernel=8000, errno=0",
       {{8000, 1048576}}},
      {"kernel ceiling zero",
       [](FakeSystemLimits& l) { l.kernel = 0; },
       "RLIMIT_NOFILE desired=10240, before=256, after=10240, hard=1048576, kernel=0, errno=0",
       {{10240, 1048576}}},
      {"kernel ceiling negative",
       [](FakeSystemLimits& l) { l.kernel = -1; },
       "RLIMIT_NOFILE desired=10240, before=256, after=10240, hard=1048576, kernel=-1, errno=0",
       {{10240, 1048576}}},
      {"kernel ceiling unreadable",
       [](FakeSystemLimits& l) { l.kernel = std::nullopt; },
       "RLIMIT_NOFILE desired=10240, before=256, after=10240, hard=1048576, kernel=0, errno=0",
       {{10240, 1048576}}},
      {"unlimited hard limit",
       [](FakeSystemLimits& l) {
         // The unlimited value is printed as a plain unsigned number, and the request must carry
         // it on as the hard limit.
         l.limits = {256, RLIM_INFINITY};
       },
       "RLIMIT_NOFILE desired=10240, before=256, after=10240, hard=18446744073709551615, kernel=1048576, errno=0",
       {{10240, RLIM_INFINITY}}},
      {"refused",
       [](FakeSystemLimits& l) { l.setErrno = EPERM; },
       "RLIMIT_NOFILE desired=10240, before=256, after=256, hard=1048576, kernel=1048576, errno=1",
       {{10240, 1048576}}},
      {"first read fails", [](FakeSystemLimits& l) { l.getErrno = EINVAL; }, "getrlimit failed errno=22", {}},
      {"read back fails",
       [](FakeSystemLimits& l) {
         // The set is refused and the read after it fails too, so the line has to carry both
         // numbers: 5 for EIO and 1 for EPERM.
         l.getErrno = EIO;
         l.failFirstRead = false;
         l.setErrno = EPERM;
       },
       "RLIMIT_NOFILE readback failed errno=5, set errno=1",
       {{10240, 1048576}}},
  };
  for (const auto& c : cases) {
    FakeSystemLimits limits;
    c.arrange(limits);
    std::vector<std::string> lines;
    raiseOpenFileLimit(10240, limits, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{c.expected}) << c.name;
    EXPECT_EQ(limits.setCalls, c.setCalls) << c.name;
  }
}

// Runs in a child process: lowers the limits, raises them again for real and prints the outcome line.
[[noreturn]] void lowerThenRaiseTheRealLimit() {
  // An unprivileged process can't raise its hard limit again after lowering it, so doing this in
  // the test process would affect the tests that follow.
  const struct rlimit lowered = {64, 512};
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
    std::exit(2);
  }
  std::string line;
  raiseOpenFileLimit(10240, platform::SystemLimits::real(), [&](const std::string& text) { line = text; });
  struct rlimit now {};
  ::getrlimit(RLIMIT_NOFILE, &now);
  // The death test matches its pattern against the child's standard error, so the line has to go
  // there.
  std::fprintf(stderr, "%s\n", line.c_str());
  // Exit code 1 means the limits came out wrong, and 2 above means they couldn't be lowered to
  // begin with.
  std::exit(now.rlim_cur == 512 && now.rlim_max == 512 ? 0 : 1);
}

TEST(OpenFileLimit, RaisesTheRealLimitUpToTheHardOneInAChildProcess) {
  EXPECT_EXIT(lowerThenRaiseTheRealLimit(), ::testing::ExitedWithCode(0),
              "RLIMIT_NOFILE desired=10240, before=64, after=512, hard=512, kernel=[0-9]+, errno=0");
}

TEST(OpenDescriptorCount, CountsTheNumericNamesLessTheListingsOwn) {
  struct Case {
    std::optional<std::vector<std::string>> names;
    std::int64_t expected;
  };
  // One is taken off for the descriptor that the listing itself holds, but never below zero: four
  // numbers give 3, and an empty list gives 0. In the mixed list "+4", "-1" and "007" count as
  // numbers, while the value too large for an integer doesn't, so the result is 2. An unreadable
  // listing gives -1.
  const std::vector<Case> cases = {
      {std::vector<std::string>{".", "..", "0", "1", "2", "3"}, 3},
      {std::vector<std::string>{"0", "1"}, 1},
      {std::vector<std::string>{"0"}, 0},
      {std::vector<std::string>{}, 0},
      {std::vector<std::string>{"+4", "-1", "007", "+", "-", "+-2", "1x", "99999999999999999999", ""}, 2},
      {std::nullopt, -1},
  };
  for (const auto& c : cases) {
    FakeSystemLimits limits;
    limits.names = c.names;
    EXPECT_EQ(openDescriptorCount(limits), c.expected);
  }
}

TEST(OpenDescriptorCount, FollowsTheRealDescriptors) {
  const std::int64_t before = openDescriptorCount();
  // The standard streams account for three. The checks below are relative because the test runner
  // may hold more.
  ASSERT_GE(before, 3);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(openDescriptorCount(), before + 1);
  ::close(fd);
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace kz
