#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kz::platform {

namespace fs = std::filesystem;

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kDefaultFileMode = 0644;
inline constexpr mode_t kDefaultFolderMode = 0755;

enum class FinalLink { follow, examine };

struct RegularFileOptions {
  // Refuse the file unless the current user owns it and nobody else may write it, so no one else can have put it
  // there or changed it.
  bool requirePrivate = false;
  // The client's own files are never links, so a link at the path is refused unless the file is one a user may
  // link in (their own configuration, the system's files).
  FinalLink finalLink = FinalLink::examine;
};

// Every file the client reads is opened here, so nothing at a path can stop the client: the open never waits (a
// named pipe opens at once) and the file is judged on the descriptor, so it cannot be swapped between the check and
// the read. A link at the path is refused unless the options follow it (ELOOP), anything but a regular file is
// refused (EINVAL: a folder, a pipe, a device, a socket), a file owned by someone else or writable by others is
// refused when the options ask for a private one (EPERM), and a file larger than maxBytes is refused (EFBIG).
// Gives the descriptor, or minus the errno.
int openRegularFileToRead(const fs::path& path, std::uintmax_t maxBytes, RegularFileOptions options = {});

// Every file the client writes where it stands (an append, a log it starts afresh, a download's partial file) is opened
// here, so nothing at its path can stop the client either: the open never waits (a named pipe nobody reads is refused
// at once) and anything but a regular file is refused (EINVAL). The flags say how it is written (O_WRONLY with
// O_APPEND or O_TRUNC, O_CREAT with the mode, O_NOFOLLOW). Gives the descriptor, or minus the errno.
int openRegularFileToWrite(const fs::path& path, int flags, mode_t mode);

// The error of a file refused under the rules above, saying which rule refused it.
Error fileRefusal(const char* operation, const fs::path& path, int errnoValue, std::uintmax_t maxBytes = 0);

// The errno that refuses the open file under those rules (the link rule aside: it is the open's), or 0.
int refusalToRead(int fd, std::uintmax_t maxBytes, RegularFileOptions options = {});

// Reads a file opened as openRegularFileToRead opens it; one that grows beyond maxBytes while being read is refused
// too (EFBIG). The error's code is the errno and its text says which rule refused the file.
Result<std::string> readRegularFile(const fs::path& path, std::uintmax_t maxBytes, RegularFileOptions options = {});

// For files the client does not keep itself (the system's, the user's own configuration), which may be links.
inline constexpr std::uintmax_t kMaxWholeFileBytes = 64 * 1024 * 1024;
Result<std::string> readWholeFile(const fs::path& path);

// What std::filesystem does not say about a file: who owns it, who may write it, its identity and when it changed.
struct FileStatus {
  fs::file_type type = fs::file_type::not_found;
  std::uintmax_t size = 0;
  std::uint64_t identity = 0;  // the inode: a file replaced under the same name has another
  std::chrono::system_clock::time_point modified{};
  bool ownedByCurrentUser = false;
  bool ownedByRoot = false;
  bool writableByOthers = false;  // by the group or by anyone

  // Owned by the current user and writable by nobody else.
  bool isPrivate() const { return ownedByCurrentUser && !writableByOthers; }
};

// The status of what is at the path, or none when nothing is there (or it cannot be examined). With
// FinalLink::examine a link at the path is described itself, not what it leads to.
std::optional<FileStatus> fileStatus(const fs::path& path, FinalLink finalLink = FinalLink::follow);

// Whether this process may list the folder and open what is in it.
bool isEnterableFolder(const fs::path& path);

// Whether this process may create, rename and remove entries in the folder.
bool isWritableFolder(const fs::path& path);

// Swaps what the two paths name in one step: both names stay taken throughout, so neither is missing even for an
// instant. Both must exist, on the same file system.
Result<void> exchangePaths(const fs::path& left, const fs::path& right);

// Removes the file (or the link, not what it leads to).
Result<void> removeFile(const fs::path& path);

// Renames the file (or folder) only where the new name is free: an error with EEXIST where something has it.
Result<void> renameWithoutReplacing(const fs::path& from, const fs::path& to);

// Moves a file (or whatever has its name) that does not hold what its owner can read out of the way, as
// "<file>.corrupt-<milliseconds since the epoch>" beside it, or with "-2", "-3", ... after that where the name is
// taken: the owner starts afresh, and what the file held stays for the user. Gives the new path.
Result<fs::path> keepCorruptCopy(const fs::path& file, std::chrono::system_clock::time_point now);

// Clears the name of a file the client writes for itself and starts afresh each time (a download's partial file, an
// archive waiting to be unpacked): a regular file there is removed; anything else (a folder, a pipe, a device, a
// link) is set aside as keepCorruptCopy does, so it neither stands in the way at every start nor loses what it holds.
// Gives where it was set aside, if it was.
Result<std::optional<fs::path>> clearTemporaryFile(const fs::path& path, std::chrono::system_clock::time_point now);

// A folder the client keeps for itself is a real folder, never a link: what it removes or changes in there must not
// reach the user's files elsewhere. Anything else at its name (a link, a file, a pipe) is set aside as
// keepCorruptCopy does; the caller creates the folder afresh. Gives where it was set aside, if it was.
Result<std::optional<fs::path>> setAsideUnlessFolder(const fs::path& path, std::chrono::system_clock::time_point now);

// Closes the descriptor, ignoring a failure: for descriptors whose last writes no one checks.
void closeDescriptor(int fd) noexcept;

// Writes the data to a temporary file in the same folder, flushes it and renames it over the target, so a reader
// sees either the old or the new content, never a part. beforeRename, when given, is called with the temporary file
// written in full and not yet renamed: tests kill the process there.
using BeforeRename = std::function<void(const fs::path& temporary)>;
Result<void> writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode = kDefaultFileMode,
                                 const BeforeRename& beforeRename = {});

// The temporary siblings ("<file>.tmp-<pid>-<hex>") that writes interrupted by a crash or a kill left beside their
// targets hold whole copies of the data, secrets included. This removes those in the folder whose writer process has
// ended; those of a live process may still become the file and stay.
void removeAbandonedTemporarySiblings(const fs::path& folder);
// The same for the siblings of the file names the caller owns alone; those of other targets stay, whoever wrote them.
void removeAbandonedTemporarySiblings(const fs::path& folder,
                                      const std::function<bool(const std::string& target)>& isOwnTarget);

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

// Creates the folder with the private mode, or narrows an existing one of the user's own to it. A link another user
// made on the way is never followed.
Result<void> ensurePrivateFolder(const fs::path& path);

Error fileError(const std::string& operation, const fs::path& path, int errnoValue);

}  // namespace kz::platform
