/*
 * Unpacks an update archive into a newly made folder under the temporary folder and deletes such
 * folders again. attach creates the folder, extracts under the limits and cleans up after itself
 * when extraction fails. Deletion goes through detach, which first asks isAttachedFolder, so name
 * and location together decide what may be removed. detachAll puts the temporary folder's contents
 * to the same test, so it needs no record of earlier runs.
 */
#include "update/update_package.h"

#include "platform/archive.h"
#include "platform/files.h"
#include "update/app_bundle.h"
#include "update/update_info.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kz {
namespace {

// Which cap a package went over, said in the window's language; any other extraction error as it is.
platform::Error describedForTheUser(platform::Error error, const platform::ArchiveLimits& limits) {
  const auto limit = error.userInfo.find(platform::kArchiveLimitKey);
  if (limit == error.userInfo.end()) {
    return error;
  }
  if (limit->second == platform::kArchiveLimitSize) {
    // Shifting right by 20 turns bytes into units of 1024 * 1024: the default limit of 1024^3
    // bytes reads as 1024 MB.
    return update_error::invalidPackage("安装包解压后超过 " + std::to_string(limits.maxTotalBytes >> 20) +
                                        " MB 的大小上限");
  }
  if (limit->second == platform::kArchiveLimitEntries) {
    return update_error::invalidPackage("安装包内的文件超过 " + std::to_string(limits.maxEntries) + " 个的数量上限");
  }
  // Reached for a limit that is neither size nor entries. attach sets no ratio of its own, so the
  // number shown is the default in ArchiveLimits.
  return update_error::invalidPackage("安装包解压后超过自身大小的 " + std::to_string(limits.maxExpansionRatio) +
                                      " 倍上限");
}

// mkdtemp's six letters and digits after the prefix: only a folder of that exact form is one the client made.
constexpr std::string_view kFolderTemplate = "XXXXXX";

bool isAttachedFolderName(std::string_view name) {
  const std::string_view prefix = ArchiveUpdatePackage::kFolderPrefix;
  // The length test comes first, so the offset into the name stays in range. "kz-update-a1B2c3"
  // passes with 10 + 6 characters; "kz-update-old" fails on length. The cast is needed because
  // isalnum is undefined for negative char values.
  return name.size() == prefix.size() + kFolderTemplate.size() && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

platform::Result<fs::path> ArchiveUpdatePackage::attach(const fs::path& package) {
  auto temporary = folders_.ensureTemporaryFolder();
  if (!temporary) {
    return temporary.error();
  }
  std::string pattern = (*temporary / (std::string(kFolderPrefix) + std::string(kFolderTemplate))).string();
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
  // and it then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return platform::fileError("mkdtemp", pattern, errno);
  }
  const fs::path folder = pattern;
  const platform::ArchiveLimits limits{.maxTotalBytes = limits_.maxUnpackedBytes, .maxEntries = limits_.maxEntries};
  auto extracted = platform::extractZipArchive(package, folder, limits);
  if (!extracted) {
    // Extraction may have stopped half way; without this the partial folder would stay, as the
    // caller gets only an error and no path.
    detach(folder);
    return describedForTheUser(extracted.error(), limits);
  }
  return folder;
}

void ArchiveUpdatePackage::detach(const fs::path& attachedFolder) {
  // remove_all is recursive, so a path that fails the test is left alone.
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
  // Paths are gathered first, because deleting entries while a directory_iterator walks the same
  // folder makes what it returns unspecified.
  std::vector<fs::path> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(*temporary, ignored)) {
    // is_directory follows links, so a link to a folder needs the second test to be left out.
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
  // Only a direct child of the temporary folder qualifies; a folder inside an unpacked package has
  // the wrong parent. If the temporary folder cannot be had, the answer is false and nothing is
  // deleted.
  return temporary && folder.parent_path().lexically_normal() == temporary->lexically_normal() &&
         isAttachedFolderName(folder.filename().string()) && isInsideFolder(folder, *temporary);
}

}  // namespace kz
