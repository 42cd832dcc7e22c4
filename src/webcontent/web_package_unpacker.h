#pragma once

#include "platform/result.h"
#include "webcontent/web_package_downloader.h"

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

// Empties an existing version folder, or creates it with its parents.
platform::Result<void> prepareVersionDirectory(const fs::path& versionFolder);

// The entry count from "/usr/bin/unzip -l" (at least 10; 10 when the listing names none), or "UnzipError".
platform::Result<int> countZipEntries(const fs::path& archive, const std::string& logPrefix);
int entryCountFromListing(const std::string& listing);

// Unpacks the archive into the folder (secure extraction); failures have the domain "UnzipError".
platform::Result<void> unzipPackage(const fs::path& archive, const fs::path& destination,
                                    const std::string& logPrefix);

}  // namespace kz
