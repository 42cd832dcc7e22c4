#include "webcontent/image_save_manager.h"

#include "foundation/kz_log.h"
#include "platform/files.h"

#include <algorithm>

namespace kz {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWebPExtension = ".webp";

bool endsWithWebPIgnoringCase(const std::string& name) {
  if (name.size() < kWebPExtension.size()) {
    return false;
  }
  auto sameIgnoringCase = [](char expected, char given) {
    return expected == std::tolower(static_cast<unsigned char>(given));
  };
  return std::equal(kWebPExtension.begin(), kWebPExtension.end(), name.end() - kWebPExtension.size(),
                    sameIgnoringCase);
}

// Something at the path, a dangling link included: the exclusive create below would refuse it as well.
bool somethingExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

ImageSaveManager::ImageSaveManager(platform::Folders folders) : folders_(std::move(folders)) {}

std::optional<fs::path> ImageSaveManager::downloadsFolder() const {
  fs::path folder = folders_.downloads();
  if (!somethingExists(folder)) {
    [[maybe_unused]] auto created = platform::createFolders(folder);
  }
  return folder;
}

fs::path ImageSaveManager::uniqueFileURL(const fs::path& folder, const std::string& fileName) const {
  fs::path candidate = folder / fileName;
  const fs::path name(fileName);
  const std::string base = name.stem().string();
  const std::string extension = name.extension().string();  // with its dot, or empty
  for (int n = 1; somethingExists(candidate); ++n) {
    candidate = folder / (base + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

void ImageSaveManager::saveWebPImage(std::string_view imageData, std::string fileName, Completion completion) const {
  auto fail = [&completion](const platform::Error& error) {
    KZLog("❌ 保存失败: " + error.localizedDescription(), LogTag::file, LogLevel::error);
    completion.run(error);
  };
  const auto folder = downloadsFolder();
  if (!folder) {
    completion.run(platform::Error("ImageSaveManager", 1, "无法访问下载目录"));
    return;
  }
  // The name comes from the device's ID; it must name a file in Downloads, not a path elsewhere.
  if (fileName.empty() || fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos ||
      fileName == "." || fileName == "..") {
    fail(platform::fileError("open", *folder / fileName, EINVAL));
    return;
  }
  if (!endsWithWebPIgnoringCase(fileName)) {
    fileName += kWebPExtension;
  }
  fs::path previous;
  for (;;) {
    const fs::path target = uniqueFileURL(*folder, fileName);
    // Two saves choosing the same name at once must not overwrite each other: the later one is told it is taken.
    auto written = platform::writeNewFile(target, imageData);
    if (written.ok()) {
      KZLog("✅ WebP 图片已保存: " + target.string(), LogTag::file, LogLevel::info);
      completion.run(target);
      return;
    }
    // Taken since the name was chosen: choose again, unless the choice cannot move on.
    if (written.error().code != EEXIST || target == previous) {
      fail(written.error());
      return;
    }
    previous = target;
  }
}

}  // namespace kz
