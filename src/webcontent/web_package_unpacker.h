#pragma once

#include "platform/archive.h"
#include "platform/result.h"
#include "webcontent/web_package_downloader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

inline constexpr const char* kWebContentErrorDomain = "WebContentManager";
inline constexpr const char* kUnzipErrorDomain = "UnzipError";

platform::Error webContentError(int code, std::string text);

// The steps between a finished transfer and an installed version. They block, so they run off the main thread;
// each logs with the given prefix.

// Passes a file that exists, is not empty and starts with "PK"; otherwise fails with -3 and what the file holds.
platform::Result<void> validateDownloadedFile(const fs::path& file, const std::optional<WebPackageResponse>& response,
                                              const std::string& logPrefix);

// Empties an existing folder, or creates it with its parents. Anything else at its name (a file, a pipe, a link,
// which would lead the emptying elsewhere) is set aside, logged with the prefix, and the folder created in its place.
platform::Result<void> prepareEmptyFolder(const fs::path& folder, const std::string& logPrefix);

// The entry count from "/usr/bin/unzip -l" (at least 10; 10 when the listing names none), or "UnzipError".
platform::Result<int> countZipEntries(const fs::path& archive, const std::string& logPrefix);
int entryCountFromListing(const std::string& listing);

// More than any web package holds: an archive that unpacks to more fails instead of filling the disk.
inline constexpr std::uint64_t kMaxUnpackedPackageBytes = platform::kServicePackageLimits.maxTotalBytes;

// Unpacks the archive into the folder (secure extraction); failures have the domain "UnzipError".
platform::Result<void> unzipPackage(const fs::path& archive, const fs::path& destination, const std::string& logPrefix,
                                    std::uint64_t maxUnpackedBytes = kMaxUnpackedPackageBytes);

// Where a package is unpacked before it becomes a version: beside the web root, so that nothing half unpacked is
// ever served or taken for a version, and on the same file system, so that installing it is a rename.
fs::path stagingFolderFor(const fs::path& webRoot);

// Moves a completely unpacked package from the staging folder to the version folder, replacing what was there,
// once the staging folder holds the entry page (else -4, and the version folder stays as it was).
platform::Result<void> installStagedPackage(const fs::path& staging, const fs::path& versionFolder,
                                            const std::string& entryRelativePath);

}  // namespace kz
