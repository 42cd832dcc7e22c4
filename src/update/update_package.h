#pragma once

#include "platform/folders.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>

namespace kz {

namespace fs = std::filesystem;

// Makes a downloaded update package readable as a folder ("attach") and takes that folder away again ("detach").
class UpdatePackage {
 public:
  virtual ~UpdatePackage() = default;
  // The folder whose top level holds the package's "<name>.app" install folder.
  virtual platform::Result<fs::path> attach(const fs::path& package) = 0;
  // Failures are not reported: the folder is private and temporary.
  virtual void detach(const fs::path& attachedFolder) = 0;
  // Whether the folder is one that attach hands out, so the helper removes nothing else.
  virtual bool isAttachedFolder(const fs::path& folder) const = 0;
  // Detaches every folder attach handed out, in this process or an earlier one.
  virtual void detachAll() = 0;
};

// A few megabytes can unpack to gigabytes or to millions of files; a package past either cap is refused. The client
// with its resources is a few hundred megabytes and a few hundred files at most.
struct UpdatePackageLimits {
  std::uint64_t maxUnpackedBytes = 1024ull * 1024 * 1024;
  std::uint64_t maxEntries = 20'000;
};

// The Linux package: a zip archive extracted with libarchive's secure flags into a fresh private folder
// "kz-update-XXXXXX" in the user's temporary folder.
class ArchiveUpdatePackage final : public UpdatePackage {
 public:
  static constexpr const char* kFolderPrefix = "kz-update-";

  using Limits = UpdatePackageLimits;

  explicit ArchiveUpdatePackage(platform::Folders folders, Limits limits = Limits())
      : folders_(std::move(folders)), limits_(limits) {}

  platform::Result<fs::path> attach(const fs::path& package) override;
  void detach(const fs::path& attachedFolder) override;
  bool isAttachedFolder(const fs::path& folder) const override;
  void detachAll() override;

 private:
  platform::Folders folders_;
  Limits limits_;
};

}  // namespace kz
