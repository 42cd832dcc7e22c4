/*
 * Runs the unpacking, counting, download-check and folder-preparing functions against real
 * archives in a temporary home. A test writes package.zip, calls a function under test and then
 * looks at both the returned result and the disk. SetUp creates the destination, and the same
 * archive path is overwritten between steps, so a test that unpacks several archives has to clear,
 * or put up with, what an earlier run left behind.
 */
#include "platform/archive.h"
#include "webcontent/web_package_fixtures.h"
#include "webcontent/web_package_unpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::readFile;
using testing::TempHome;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;

class UnpackTest : public ::testing::Test {
 protected:
  fs::path archive() const { return home.root() / "package.zip"; }
  fs::path destination() const { return home.root() / "out" / "1.0"; }
  void SetUp() override { fs::create_directories(destination()); }

  TempHome home;
};

TEST_F(UnpackTest, PackageUnpacksWithItsFoldersFilesAndInnerLinks) {
  auto entries = testing::packageWithPage("<html>v1</html>");
  entries.push_back({.path = "pc/assets/", .kind = Kind::folder});
  entries.push_back({.path = "pc/assets/logo.svg", .contents = "<svg/>"});
  // For a link, contents is the target: app.js is relative to pc, so it stays inside the package.
  entries.push_back({.path = "pc/latest.js", .contents = "app.js", .kind = Kind::link});
  writeZip(archive(), entries);

  auto unzipped = unzipPackage(archive(), destination(), "[WebPath]");
  ASSERT_TRUE(unzipped.ok()) << unzipped.error().text;
  EXPECT_EQ(readFile(destination() / "pc/index.html"), "<html>v1</html>");
  EXPECT_EQ(readFile(destination() / "pc/assets/logo.svg"), "<svg/>");
  // Reading the link itself shows that it was kept as a link and not replaced by a copy of app.js.
  EXPECT_EQ(fs::read_symlink(destination() / "pc/latest.js"), "app.js");
}

// Each archive tries to put something outside the destination; none may, and each fails the whole unpacking.
TEST_F(UnpackTest, EntriesThatWouldLeaveTheFolderFailTheUnpacking) {
  // This is the parent of the destination out/1.0, so both "../evil.txt" and "pc/../../evil.txt"
  // would land at out/evil.txt, the path checked below.
  const fs::path outside = home.root() / "out";
  // Two cases look harmless entry by entry. With a pointing to ".", the target "a/.." reads like
  // the folder itself but resolves to its parent. Writing via/evil.txt would end in
  // inner/evil.txt, still inside the destination, yet writing through a link is refused as well.
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> cases = {
      {"dot-dot", {{.path = "../evil.txt", .contents = "x"}}},
      {"inner dot-dot", {{.path = "pc/../../evil.txt", .contents = "x"}}},
      {"absolute", {{.path = (outside / "evil.txt").string(), .contents = "x"}}},
      {"absolute link", {{.path = "pc", .contents = outside.string(), .kind = Kind::link}}},
      {"escaping link", {{.path = "pc", .contents = "../..", .kind = Kind::link}}},
      {"links that leave together",
       {{.path = "a", .contents = ".", .kind = Kind::link}, {.path = "b", .contents = "a/..", .kind = Kind::link}}},
      {"write through link",
       {{.path = "inner/", .kind = Kind::folder},
        {.path = "via", .contents = "inner", .kind = Kind::link},
        {.path = "via/evil.txt", .contents = "x"}}},
  };
  for (const auto& [name, entries] : cases) {
    writeZip(archive(), entries);
    auto unzipped = unzipPackage(archive(), destination(), "[WebPath]");
    ASSERT_FALSE(unzipped.ok()) << name;
    EXPECT_EQ(unzipped.error().domain, "UnzipError") << name;
    EXPECT_NE(unzipped.error().code, 0) << name;
    EXPECT_FALSE(fs::exists(outside / "evil.txt")) << name;
    EXPECT_FALSE(fs::exists(destination() / "inner" / "evil.txt")) << name;
    // symlink_status does not follow the link, so b is noticed whatever its target is.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination() / "b"))) << name;
    // Entries unpacked before the refused one may remain, and a leftover link or folder would
    // change the outcome of the next case.
    fs::remove_all(destination());
    fs::create_directories(destination());
  }
}

TEST_F(UnpackTest, UnpackingStopsAtTheSizeLimit) {
  // Each file of 600 bytes fits below 1000 alone; only the sum of 1200 exceeds it, so the limit
  // has to cover the whole archive.
  writeZip(archive(), {{.path = "pc/a.js", .contents = std::string(600, 'a')},
                       {.path = "pc/b.js", .contents = std::string(600, 'b')}});
  auto unzipped = unzipPackage(archive(), destination(), "[WebPath]", 1000);
  ASSERT_FALSE(unzipped.ok());
  EXPECT_EQ(unzipped.error().domain, "UnzipError");
  EXPECT_EQ(unzipped.error().code, EFBIG);
  // A total equal to the limit passes. The destination is not emptied first, so remains of the
  // stopped run must not make this one fail.
  EXPECT_TRUE(unzipPackage(archive(), destination(), "[WebPath]", 1200).ok());
}

TEST_F(UnpackTest, AnythingButAZipIsAnUnzipError) {
  writeFile(archive(), "<html>not found</html>");
  auto unzipped = unzipPackage(archive(), destination(), "[WebPath]");
  ASSERT_FALSE(unzipped.ok());
  EXPECT_EQ(unzipped.error().domain, "UnzipError");
  EXPECT_FALSE(unzipped.error().text.empty());

  auto counted = countZipEntries(archive(), "[WebPath]");
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().domain, "UnzipError");
  EXPECT_NE(counted.error().code, 0);
}

TEST_F(UnpackTest, EntryCountComesFromTheListingAndIsAtLeastTen) {
  writeZip(archive(), testing::packageWithPage("x"));
  // The package has three entries, so 10 is the lower bound and not the count; -1 would reveal a
  // failure.
  EXPECT_EQ(countZipEntries(archive(), "[WebPath]").valueOr(-1), 10);

  std::vector<ZipEntry> many;
  for (int index = 0; index < 250; ++index) {
    many.push_back({.path = "pc/file" + std::to_string(index) + ".js", .contents = "x"});
  }
  writeZip(archive(), many);
  EXPECT_EQ(countZipEntries(archive(), "[WebPath]").valueOr(-1), 250);

  // Taking the 12 would give 12. The lower bound hides whether the 3 was read or nothing matched,
  // as both end at 10.
  EXPECT_EQ(entryCountFromListing("  12  3 files\n"), 10);
  EXPECT_EQ(entryCountFromListing("1 file\n"), 10);
  // The digit in "x3 files" does not settle the count; the later line with 17 does.
  EXPECT_EQ(entryCountFromListing("x3 files\n  17 files\n"), 17);
  // Twenty nines exceed even 64 bits, and the result stops at the largest int instead of wrapping
  // or dropping to 10.
  EXPECT_EQ(entryCountFromListing("99999999999999999999 files"), std::numeric_limits<int>::max());
}

TEST_F(UnpackTest, DownloadedFileMustStartLikeAZip) {
  writeZip(archive(), testing::packageWithPage("x"));
  EXPECT_TRUE(validateDownloadedFile(archive(), WebPackageResponse{200, "application/zip"}, "[WebPath]").ok());

  // The text is 35 bytes long, matching size=35 below. Its line breaks appear in the preview as
  // written escapes, which keeps the message on one line.
  writeFile(archive(), "<html>\r\n<b>Service busy</b>\n</html>");
  auto html = validateDownloadedFile(archive(), WebPackageResponse{200, "text/html"}, "[WebPath]");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().domain, "WebContentManager");
  EXPECT_EQ(html.error().code, -3);
  EXPECT_EQ(html.error().text,
            "下载内容不是有效 zip。status=200, mimeType=text/html, size=35, "
            "preview=<html>\\r\\n<b>Service busy</b>\\n</html>");

  // The explicit length covers six bytes that are not valid UTF-8, so the preview is replaced by a
  // marker. Without a response, status reads -1 and mimeType a dash.
  writeFile(archive(), std::string("\x89PNG\xff\xfe", 6));
  auto binary = validateDownloadedFile(archive(), std::nullopt, "[WebPath]");
  ASSERT_FALSE(binary.ok());
  EXPECT_THAT(binary.error().text, StartsWith("下载内容不是有效 zip。status=-1, mimeType=-, size=6, preview=<non-utf8>"));

  fs::remove(archive());
  // A missing file is reported with the same code as wrong contents.
  EXPECT_EQ(validateDownloadedFile(archive(), std::nullopt, "[WebPath]").error().code, -3);
}

TEST_F(UnpackTest, PreparingAVersionFolderEmptiesOrCreatesIt) {
  writeFile(destination() / "pc" / "old.js", "old");
  writeFile(destination() / "stale.txt", "old");
  ASSERT_TRUE(prepareEmptyFolder(destination(), "[test]").ok());
  EXPECT_TRUE(fs::is_empty(destination()));

  // Neither new nor 2.0 exists yet, so both levels have to be created.
  const fs::path fresh = home.root() / "new" / "2.0";
  ASSERT_TRUE(prepareEmptyFolder(fresh, "[test]").ok());
  EXPECT_TRUE(fs::is_directory(fresh));
}

}  // namespace
}  // namespace kz
