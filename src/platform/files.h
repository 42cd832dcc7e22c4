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

// Appends the data at the end of the file, creating it with the mode when missing. Each call opens and closes the
// file, so a log that moves to a new file every day holds nothing open. The data goes in one write where the system
// allows it, so lines appended at once by two writers do not interleave.
Result<void> appendToFile(const fs::path& path, std::string_view data, mode_t mode = kDefaultFileMode);

// As appendToFile for a file of the user's own: a link at the path is refused rather than followed, and a file an
// older version created with a wider mode is narrowed to the private one.
Result<void> appendToPrivateFile(const fs::path& path, std::string_view data);

// Creates the file only when nothing is at the path yet, a dangling link included, so two writers choosing the same
// name at once cannot overwrite each other: the later one gets EEXIST. A write that fails removes the cut-off file.
Result<void> writeNewFile(const fs::path& path, std::string_view data, mode_t mode = kDefaultFileMode);

// Writes every byte to the descriptor, going on after interruptions and short writes. Gives 0, or the errno of the
// failing write (EIO when the system took nothing). Async-signal-safe: the crash handler writes its report with it.
int writeFully(int fd, std::string_view data) noexcept;

// Opens the relative path below the open folder without leaving it: the kernel refuses "..", absolute paths and
// links that lead out while it resolves, so nothing can be swapped in between a check and the open. Where the
// kernel cannot resolve beneath a folder (older, or a filter forbids the call) it falls back to
// openBeneathByCanonicalPath. Gives the descriptor, or minus the errno.
int openBeneath(int folderFd, const fs::path& folder, const std::string& relative, int flags);

// The fallback: resolves the links of both the folder and the file and opens the file only when it lies inside the
// folder. A swap between the resolution and the open is not caught here. Gives the descriptor, or minus the errno.
int openBeneathByCanonicalPath(const fs::path& folder, const std::string& relative, int flags);

// Removes every temporary sibling of the file, whoever wrote it: for when the file itself is deleted.
void removeTemporarySiblings(const fs::path& path);

// Creates the folder and any missing parents; folders it creates get the mode. An existing folder is left as it is.
Result<void> createFolders(const fs::path& path, mode_t mode = kDefaultFolderMode);

// Creates the folder with the private mode, or narrows an existing one to it.
Result<void> ensurePrivateFolder(const fs::path& path);

Error fileError(const std::string& operation, const fs::path& path, int errnoValue);

}  // namespace kz::platform
