/*
 * Saves images through ImageSaveManager into temporary homes and checks the resulting file names,
 * contents, errors and log lines. The save() helper turns the completion callback into a return
 * value, which works because the completion runs before the call returns. The cases cover name
 * clashes, concurrent saves under one name, and a downloads folder that is absent, blocked by a
 * file or not available.
 */
#include "webcontent/image_save_manager.h"

#include "platform/files.h"
#include "support/captured_log.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace kz {
namespace {

namespace fs = std::filesystem;

platform::Result<fs::path> save(const ImageSaveManager& manager, std::string_view data, const std::string& name) {
  // Stays empty if the completion is not called, so that case is told apart from a save that
  // reported an error.
  std::optional<platform::Result<fs::path>> outcome;
  manager.saveWebPImage(data, name, [&outcome](platform::Result<fs::path> result) { outcome = std::move(result); });
  EXPECT_TRUE(outcome.has_value()) << "the completion runs before saveWebPImage returns";
  return outcome.value_or(platform::Error("test", -1));
}

TEST(ImageSaveManager, ChoosesNamesThatNeverReplaceAFile) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  };
  // An existing .webp ending is recognised in either case and kept; another ending such as .png
  // stays and gets .webp added. On a clash the lowest free number goes before the final .webp:
  // with "B.webp" and "B (2).webp" present, "B" becomes "B (1).webp".
  for (const Case& c : std::vector<Case>{
           {{}, "123截图", "123截图.webp"},
           {{"123截图.webp"}, "123截图", "123截图 (1).webp"},
           {{}, "B.webp", "B.webp"},
           {{}, "B.WEBP", "B.WEBP"},
           {{}, "B.png", "B.png.webp"},
           {{"B.png.webp"}, "B.png", "B.png (1).webp"},
           {{"B.webp", "B (1).webp"}, "B", "B (2).webp"},
           {{"B.webp", "B (2).webp"}, "B", "B (1).webp"},
       }) {
    testing::TempHome home;
    const fs::path downloads = home.folders().downloads();
    fs::create_directories(downloads);
    for (const auto& name : c.existing) {
      // The temporary stream closes at the end of the statement, so the old content is on disk
      // before the save.
      std::ofstream(downloads / name) << "old";
    }
    ImageSaveManager manager(home.folders());
    auto saved = save(manager, "RIFFimage", c.name);
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved.value(), downloads / c.expected) << c.name;
    EXPECT_EQ(platform::readWholeFile(saved.value()).valueOr(""), "RIFFimage") << c.name;
    for (const auto& name : c.existing) {
      EXPECT_EQ(platform::readWholeFile(downloads / name).valueOr(""), "old") << name;
    }
  }
}

TEST(ImageSaveManager, CreatesAMissingDownloadsFolder) {
  testing::TempHome home;
  testing::CapturedLog log;
  ASSERT_FALSE(fs::exists(home.root() / "Downloads"));
  ImageSaveManager manager(home.folders());
  auto saved = save(manager, "data", "7截图");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value(), home.root() / "Downloads" / "7截图.webp");
  EXPECT_TRUE(log.hasLineEndingWith("✅ WebP 图片已保存: " + saved.value().string()));
}

TEST(ImageSaveManager, SavesAtTheSameTimeNeverOverwriteEachOther) {
  testing::TempHome home;
  ImageSaveManager manager(home.folders());
  constexpr int kThreads = 4;
  constexpr int kSavesEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread may still be reading it.
    threads.emplace_back([&manager, t] {
      for (int i = 0; i < kSavesEach; ++i) {
        EXPECT_TRUE(save(manager, std::to_string(t) + "-" + std::to_string(i), "9截图").ok());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Each of the 4 * 25 = 100 saves writes a different text such as "2-17". If one save replaced
  // another's file, a text would be lost and the set would hold fewer than 100.
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(home.root() / "Downloads")) {
    contents.insert(platform::readWholeFile(entry.path()).valueOr(""));
  }
  EXPECT_EQ(contents.size(), static_cast<size_t>(kThreads * kSavesEach));
}

TEST(ImageSaveManager, ReportsWriteFailuresAndAMissingFolder) {
  testing::TempHome home;
  testing::CapturedLog log;
  // A file where the folder should be: nothing can be written below it, whoever runs the test.
  std::ofstream(home.root() / "Downloads") << "not a folder";
  ImageSaveManager manager(home.folders());
  auto failed = save(manager, "data", "1截图");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ENOTDIR);
  EXPECT_TRUE(log.hasLineEndingWith("❌ 保存失败: " + failed.error().localizedDescription()));

  // A name from outside stays a name: it cannot place the file elsewhere.
  fs::remove(home.root() / "Downloads");
  // The blocking file is gone, so the failure comes from the name itself. Followed from Downloads,
  // "../escape" would end up as escape.webp in the home root.
  auto escaped = save(manager, "data", "../escape");
  ASSERT_FALSE(escaped.ok());
  EXPECT_FALSE(fs::exists(home.root() / "escape.webp"));

  // Overriding the folder lookup stands in for a system that reports no downloads folder, which a
  // temporary home cannot produce.
  struct NoDownloads : ImageSaveManager {
    using ImageSaveManager::ImageSaveManager;
    std::optional<fs::path> downloadsFolder() const override { return std::nullopt; }
  };
  // The temporary manager lives until the end of this statement, which is long enough because
  // save() has its result by then.
  auto missing = save(NoDownloads(home.folders()), "data", "1截图");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), platform::Error("ImageSaveManager", 1, "无法访问下载目录"));
}

}  // namespace
}  // namespace kz
