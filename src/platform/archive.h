#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kz::platform {

// Unpacks a zip archive into an existing folder with libarchive's secure extraction: an entry with a ".."
// component, an absolute path, a path through a link, a link pointing outside the folder, or a kind other than
// file, folder or link fails the whole extraction (what was written before stays). Modification times are kept;
// owners and special mode bits are not. Gives libarchive's warnings, one a line (empty when there were none).
// Errors have the domain "ArchiveError" and libarchive's message as text. Writing more than maxTotalBytes of file
// data in all fails with EFBIG, so a small archive cannot fill the disk; more than maxEntries entries fails the same
// way, so it cannot use up the file system's inodes either.
Result<std::string> extractZipArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      std::uint64_t maxTotalBytes = UINT64_MAX, std::uint64_t maxEntries = UINT64_MAX);

}  // namespace kz::platform
