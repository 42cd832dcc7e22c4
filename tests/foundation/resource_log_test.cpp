/*
 * Tests a log that passes each message to the application log and, once a folder is set, also
 * appends it to a file for the day. The fixture fixes the time zone and the clock, so file names
 * and time stamps can be compared as literals. Failures to set the folder or to write are checked
 * through the captured application log.
 */
#include "foundation/resource_log.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::CapturedLog;
using testing::FakeRunLoop;
using testing::ScopedTimeZone;
using testing::TempHome;

std::string fileText(const fs::path& path) { return platform::readWholeFile(path).valueOr("<unreadable>"); }

// Local time is UTC+8, so 16:00 UTC starts the next local day.
class ResourceLogTest : public ::testing::Test {
 protected:
  // In a POSIX zone string the sign is reversed, so "CST-8" lies eight hours ahead of UTC.
  ResourceLogTest() : zone_("CST-8"), log_(loop_), resources_(loop_) {
    folder_ = defaultResourceLogFolder(home_.folders());
    setUtc(hours(8) + minutes(15) + seconds(30));
  }
  // The offset counts from UTC midnight on 1 March 2025. It is held as a double, so it needs an
  // explicit cast to the clock's whole ticks.
  void setUtc(duration<double> sinceMidnight) {
    loop_.setWallNow(sys_days{year{2025} / 3 / 1} + duration_cast<system_clock::duration>(sinceMidnight));
  }

  // Members are built in this order and destroyed in reverse. The log and the resource log are
  // both given the loop, so it has to stay declared ahead of them.
  ScopedTimeZone zone_;
  TempHome home_;
  FakeRunLoop loop_;
  CapturedLog log_;
  ResourceLog resources_;
  fs::path folder_;
};

TEST_F(ResourceLogTest, WithoutAFolderMessagesOnlyReachTheApplicationLog) {
  resources_.write("batch 1 of 3");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].find("[INFO][WEB] "), std::string::npos);
  EXPECT_TRUE(log_.hasLineEndingWith(" batch 1 of 3"));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(ResourceLogTest, LinesGoToTheLocalDaysFileWithUtcTimes) {
  EXPECT_EQ(folder_, home_.root() / "Documents" / "videoLogs");
  resources_.setDirectory(folder_.string());
  resources_.write("first");
  // The fraction is cut and not rounded: 15:59:59.9 is written as 15:59:59Z. Locally it is just
  // before midnight, so the line still belongs to 1 March.
  setUtc(hours(15) + minutes(59) + seconds(59) + milliseconds(900));
  resources_.write("second");
  // Now the file name moves on to 2 March while the UTC stamp inside still says 1 March.
  setUtc(hours(16));
  resources_.write("after local midnight");

  EXPECT_EQ(fileText(folder_ / "resources-2025-03-01.log"),
            "2025-03-01T08:15:30Z first\n2025-03-01T15:59:59Z second\n");
  EXPECT_EQ(fileText(folder_ / "resources-2025-03-02.log"), "2025-03-01T16:00:00Z after local midnight\n");
  EXPECT_EQ(log_.lines().size(), 3u);
}

TEST_F(ResourceLogTest, AnExistingFileIsAppendedTo) {
  fs::create_directories(folder_);
  ASSERT_TRUE(platform::writeFileAtomically(folder_ / "resources-2025-03-01.log", "earlier run\n").ok());
  resources_.setDirectory(folder_.string());
  resources_.write("again");
  EXPECT_EQ(fileText(folder_ / "resources-2025-03-01.log"), "earlier run\n2025-03-01T08:15:30Z again\n");
}

TEST_F(ResourceLogTest, FailuresAreLoggedAndTheMessageStillReachesTheApplicationLog) {
  const fs::path blocker = home_.root() / "plain-file";
  ASSERT_TRUE(platform::writeFileAtomically(blocker, "x").ok());
  resources_.setDirectory(folder_.string());
  // No folder can be created beneath a plain file, so this call fails after an earlier one has
  // succeeded.
  resources_.setDirectory((blocker / "logs").string());
  EXPECT_EQ(resources_.directory(), folder_) << "the previous folder stays";
  ASSERT_EQ(log_.linesContaining("Resource log directory unavailable: ").size(), 1u);
  EXPECT_NE(log_.linesContaining("Resource log directory unavailable: ")[0].find("[ERROR][WEB]"), std::string::npos);

  // A folder where today's file should be makes the write fail.
  fs::create_directories(folder_ / "resources-2025-03-01.log");
  // Cleared so that the two lines below come from this write alone, the message first and the
  // error after it.
  log_.clear();
  resources_.write("lost line");
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" lost line"));
  EXPECT_NE(lines[1].find("[ERROR][WEB]"), std::string::npos);
  EXPECT_NE(lines[1].find("Resource log write failed: Error Domain="), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace kz
