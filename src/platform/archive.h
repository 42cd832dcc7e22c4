#pragma once

#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kz::platform {

// What an archive from outside may unpack to, so that a small download can neither fill the disk nor use up the
// file system's inodes. Going over a limit fails with EFBIG in the domain "ArchiveError", its user information
// naming the limit under kArchiveLimitKey, so a caller can say in the user's language which one it was.
struct ArchiveLimits {
  std::uint64_t maxTotalBytes = 1ull << 30;  // file data in all
  std::uint64_t maxEntries = 20'000;
  // Unpacked bytes per byte of archive. Real packages stay far below it; a few megabytes of zeros packed into a
  // few kilobytes do not, so below ratioFreeBytes a package may expand as it likes.
  std::uint64_t maxExpansionRatio = 100;
  std::uint64_t ratioFreeBytes = 1ull << 20;
};

inline constexpr const char* kArchiveLimitKey = "limit";
inline constexpr const char* kArchiveLimitEntries = "entries";
inline constexpr const char* kArchiveLimitSize = "size";
inline constexpr const char* kArchiveLimitRatio = "ratio";

// The limits of every package the client unpacks from the service: the web packages and the key-mapping package.
inline constexpr ArchiveLimits kServicePackageLimits{};

// Unpacks a zip archive into an existing folder with libarchive's secure extraction: an entry with a ".."
// component, an absolute path, a path through a link, a link pointing outside the folder, or a kind other than
// file, folder or link fails the whole extraction (what was written before stays). Modification times are kept;
// owners and special mode bits are not. Gives libarchive's warnings, one a line (empty when there were none).
// Errors have the domain "ArchiveError" and libarchive's message as text. The limits count what is written, not
// what the entries claim.
Result<std::string> extractZipArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                      const ArchiveLimits& limits);

// Reads an archive of any format and compression libarchive knows, writing nothing, and fails as extraction would
// when unpacking it would go over the limits: for an archive that another program unpacks. An entry counts with the
// larger of the size it states and the data it holds.
Result<void> checkArchiveLimits(const std::filesystem::path& archive, const ArchiveLimits& limits);

}  // namespace kz::platform
