#include "update/update_package.h"

#include "platform/archive.h"
#include "platform/files.h"
#include "update/app_bundle.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kz {

platform::Result<fs::path> ArchiveUpdatePackage::attach(const fs::path& package) {
  auto temporary = folders_.ensureTemporaryFolder();
  if (!temporary) {
    return temporary.error();
  }
  std::string pattern = (*temporary / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return platform::fileError("mkdtemp", pattern, errno);
  }
  const fs::path folder = pattern;
  auto extracted = platform::extractZipArchive(
      package, folder, {.maxTotalBytes = limits_.maxUnpackedBytes, .maxEntries = limits_.maxEntries});
  if (!extracted) {
    detach(folder);
    return extracted.error();
  }
  return folder;
}

void ArchiveUpdatePackage::detach(const fs::path& attachedFolder) {
  if (!isAttachedFolder(attachedFolder)) {
    return;
  }
  std::error_code ignored;
  fs::remove_all(attachedFolder, ignored);
}

void ArchiveUpdatePackage::detachAll() {
  auto temporary = folders_.ensureTemporaryFolder();
  if (!temporary) {
    return;
  }
  std::vector<fs::path> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(*temporary, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      folders.push_back(entry.path());
    }
  }
  for (const auto& folder : folders) {
    detach(folder);
  }
}

bool ArchiveUpdatePackage::isAttachedFolder(const fs::path& folder) const {
  auto temporary = folders_.ensureTemporaryFolder();
  return temporary && folder.parent_path().lexically_normal() == temporary->lexically_normal() &&
         folder.filename().string().starts_with(kFolderPrefix) && isInsideFolder(folder, *temporary);
}

}  // namespace kz
