/*
 * Unpacks the packaged key-mapping archive into a temporary folder and compares each unpacked file
 * with the text copy in the source tree. The unpacked index then drives the rest: every plan it
 * lists is decoded as raw entries and also converted to a plan, and the two results are counted
 * against each other.
 */
#include "keymapping/key_mapping_files.h"
#include "platform/files.h"
#include "platform/process.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kz {
namespace {

namespace fs = std::filesystem;

const fs::path kPackageFolder = fs::path(KZ_SOURCE_RESOURCES_DIR) / "keymapping";

// The shipped archive must hold exactly the text files beside it, and every plan it names must parse completely.
TEST(SamplePackageTest, TheArchiveHoldsTheTextFilesAndEveryPlanParses) {
  testing::TempHome home;
  const fs::path unpacked = home.root() / "unpacked";
  fs::create_directories(unpacked);
  auto tool = platform::runProcess({"/usr/bin/bsdtar",
                                    {"-xf", (kPackageFolder / "package_configs_1005.rcc").string(), "-C",
                                     unpacked.string()}});
  ASSERT_TRUE(tool.ok());
  ASSERT_TRUE(tool->succeeded()) << tool->standardError;

  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(unpacked)) {
    ++files;
    EXPECT_EQ(*platform::readWholeFile(entry.path()),
              *platform::readWholeFile(kPackageFolder / "package_configs_1005" / entry.path().filename()))
        << entry.path().filename() << ": run `make keymapping-package`";
  }

  auto index = decodeKMPDirectory(*platform::readWholeFile(unpacked / "dir_kmps.dir"));
  ASSERT_TRUE(index.ok()) << index.error().description();
  // The one file beyond the listed plans is the index itself, so three unpacked files go with two
  // listed plans. A plan packed but left out of the index breaks the sum.
  EXPECT_EQ(files, index->kmps.size() + 1);
  for (const auto& entry : index->kmps) {
    SCOPED_TRACE(entry.fileName);
    EXPECT_FALSE(entry.packageNamePattern.empty());
    auto bytes = platform::readWholeFile(unpacked / entry.fileName);
    ASSERT_TRUE(bytes.ok());
    auto file = decodeKMPFile(*bytes);
    ASSERT_TRUE(file.ok()) << file.error().description();
    auto plan = parsePlanFile(*bytes, entry.fileName, entry.packageNamePattern, KeyMappingPlanSource::packageConfigs);
    ASSERT_TRUE(plan.ok());
    // Every entry of the samples is meant to be used: none may be dropped by the conversion.
    size_t mouseEntries = 0;
    for (const auto& mapping : *file->keyboardMappings) {
      mouseEntries += mapping.className.rfind("ClassMouse", 0) == 0 ? 1 : 0;
    }
    // Mouse entries end up in the mouse configuration and not among the mappings. A file of ten
    // entries, two of them mouse entries, must give eight mappings with both the trigger point and
    // the drag set.
    EXPECT_EQ(plan->mappings.size() + mouseEntries, file->keyboardMappings->size());
    EXPECT_EQ(plan->mouseConfiguration.triggerPoint.has_value() + plan->mouseConfiguration.drag.has_value(),
              static_cast<int>(mouseEntries));
  }
}

}  // namespace
}  // namespace kz
