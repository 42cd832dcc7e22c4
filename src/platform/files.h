#pragma once

#include "platform/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kz::platform {

namespace fs = std::filesystem;

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kDefaultFileMode = 0644;
inline constexpr mode_t kDefaultFolderMode = 0755;

Result<std::string> readWholeFile(const fs::path& path);

// Writes the data to a temporary file in the same folder, flushes it and renames it over the target, so a reader
// sees either the old or the new content, never a part.
Result<void> writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode = kDefaultFileMode);

// The temporary siblings ("<file>.tmp-<pid>-<hex>") that writes interrupted by a crash or a kill left beside their
// targets hold whole copies of the data, secrets included. This removes those in the folder whose writer process has
// ended; those of a live process may still become the file and stay.
void removeAbandonedTemporarySiblings(const fs::path& folder);

// Removes every temporary sibling of the file, whoever wrote it: for when the file itself is deleted.
void removeTemporarySiblings(const fs::path& path);

// Creates the folder and any missing parents; folders it creates get the mode. An existing folder is left as it is.
Result<void> createFolders(const fs::path& path, mode_t mode = kDefaultFolderMode);

// Creates the folder with the private mode, or narrows an existing one to it.
Result<void> ensurePrivateFolder(const fs::path& path);

Error fileError(const std::string& operation, const fs::path& path, int errnoValue);

}  // namespace kz::platform
