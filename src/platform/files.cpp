/*
 * Wraps the POSIX calls that read, write, rename and clear files and folders. The openers give a
 * descriptor or a negated errno, which the functions built on them turn into an Error through
 * fileRefusal or fileError. Type, size and owner are checked on the open descriptor where a file
 * is read or appended to, so the file checked is the file used. Atomic writes go through a
 * temporary sibling whose name records the writing process; the clean-up functions parse that name
 * again to find what ended processes left behind.
 */
#include "platform/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kz::platform {

// The errno doubles as the error's code, so callers can tell cases apart by number, as
// keepCorruptCopy does with EEXIST.
Error fileError(const std::string& operation, const fs::path& path, int errnoValue) {
  return Error("NSPOSIXErrorDomain", errnoValue,
               fmt::format("{} {}: {}", operation, path.string(), std::strerror(errnoValue)));
}

namespace {

FileStatus statusFrom(const struct stat& status) {
  FileStatus result;
  if (S_ISREG(status.st_mode)) {
    result.type = fs::file_type::regular;
  } else if (S_ISDIR(status.st_mode)) {
    result.type = fs::file_type::directory;
  } else if (S_ISLNK(status.st_mode)) {
    result.type = fs::file_type::symlink;
  } else if (S_ISFIFO(status.st_mode)) {
    result.type = fs::file_type::fifo;
  } else if (S_ISSOCK(status.st_mode)) {
    result.type = fs::file_type::socket;
  } else if (S_ISCHR(status.st_mode)) {
    result.type = fs::file_type::character;
  } else if (S_ISBLK(status.st_mode)) {
    result.type = fs::file_type::block;
  } else {
    result.type = fs::file_type::unknown;
  }
  result.size = static_cast<std::uintmax_t>(status.st_size);
  result.identity = static_cast<std::uint64_t>(status.st_ino);
  result.modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  result.ownedByCurrentUser = status.st_uid == ::getuid();
  result.ownedByRoot = status.st_uid == 0;
  // The group counts among the others: mode 0664 is writable by others, 0644 is not.
  result.writableByOthers = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return result;
}

}  // namespace

// Gives 0 when the file may be read, else a positive errno. The type comes first, since a size
// says nothing useful about a pipe or a device. A file of exactly maxBytes passes.
int refusalToRead(int fd, std::uintmax_t maxBytes, RegularFileOptions options) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return errno;
  }
  const FileStatus file = statusFrom(status);
  if (file.type != fs::file_type::regular) {
    return EINVAL;
  }
  if (options.requirePrivate && !file.isPrivate()) {
    return EPERM;
  }
  return file.size > maxBytes ? EFBIG : 0;
}

namespace {

// Reads to the end, refusing more than maxBytes. Gives 0 or the errno.
int readUpTo(int fd, std::uintmax_t maxBytes, std::string& bytes) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return errno;
    }
    if (count == 0) {
      return 0;
    }
    if (bytes.size() + static_cast<std::size_t>(count) > maxBytes) {
      return EFBIG;  // it grew while being read
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

constexpr std::string_view kTemporaryMarker = ".tmp-";

// The name stays in the target's folder because a rename cannot cross file systems. For
// "/a/b.json" written by process 42 it looks like "/a/b.json.tmp-42-9f3c". The random part keeps
// several writes by one process apart, and a generator per thread needs no lock.
std::string temporarySibling(const fs::path& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{}{}{}-{:x}", path.string(), kTemporaryMarker, ::getpid(), generator());
}

struct TemporarySiblingName {
  std::string target;  // the file name it was to become
  pid_t writer = 0;
};

// Reads "<target>.tmp-<pid>-<hex>" back; anything else is not one of ours.
std::optional<TemporarySiblingName> parseTemporarySibling(const std::string& name) {
  // Searched from the end, so a target that contains the marker itself stays whole:
  // "a.tmp-1-b.tmp-42-9f" gives the target "a.tmp-1-b" and the writer 42. A marker at position 0
  // would leave no target name.
  const auto marker = name.rfind(kTemporaryMarker);
  if (marker == std::string::npos || marker == 0) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(name).substr(marker + kTemporaryMarker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) {
    return std::nullopt;
  }
  pid_t writer = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, writer);
  // The number must reach right up to the dash, so "12x-ab" is refused. Zero and negative values
  // are refused because kill would take them for process groups instead of a single process.
  if (error != std::errc() || end != rest.data() + dash || writer <= 0) {
    return std::nullopt;
  }
  if (rest.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  return TemporarySiblingName{name.substr(0, marker), writer};
}

// Signal 0 delivers nothing and only asks whether the process exists. EPERM would mean that it
// exists under another user, so only ESRCH counts as ended.
bool processHasEnded(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Calls the visitor with each temporary sibling in the folder and its parsed name.
template <typename Visitor>
void forEachTemporarySibling(const fs::path& folder, Visitor visit) {
  std::error_code error;
  // With the error code passed in, a missing or unreadable folder ends the walk quietly instead of
  // throwing.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (auto parsed = parseTemporarySibling(name)) {
      visit(it->path(), *parsed);
    }
  }
}

Result<void> writeAll(int fd, std::string_view data, const fs::path& path) {
  const int error = writeFully(fd, data);
  return error == 0 ? Result<void>() : Result<void>(fileError("write", path, error));
}

// Takes over the descriptor and closes it whether or not the write succeeded. A failing close is
// reported only after a good write, so the first error is the one kept.
Result<void> appendOpened(int fd, const fs::path& path, std::string_view data) {
  auto written = writeAll(fd, data, path);
  if (::close(fd) != 0 && written.ok()) {
    return fileError("close", path, errno);
  }
  return written;
}

constexpr int kAppendFlags = O_WRONLY | O_CREAT | O_APPEND;

}  // namespace

// Says which rule refused the file where the errno's own text would not ("Invalid argument" for a pipe).
Error fileRefusal(const char* operation, const fs::path& path, int errnoValue, std::uintmax_t maxBytes) {
  const auto refused = [&](const std::string& why) {
    return Error("NSPOSIXErrorDomain", errnoValue, fmt::format("{} {}: {}", operation, path.string(), why));
  };
  switch (errnoValue) {
    case EINVAL: return refused("not a regular file");
    case EFBIG: return refused(fmt::format("larger than {} bytes", maxBytes));
    case ELOOP: return refused("a link, or a loop of links");
    case EPERM: return refused("not the user's own file, or others may write it");
    default: return fileError(operation, path, errnoValue);
  }
}

// O_NONBLOCK keeps the open from waiting for a pipe's reader, and O_NOCTTY keeps a terminal from
// becoming the controlling one. The type is checked after the open, on the descriptor, so a swap
// of the name cannot come between check and use.
int openRegularFileToWrite(const fs::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    return errno == ENXIO ? -EINVAL : -errno;  // ENXIO: a pipe nobody reads, a device with nothing behind it
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -EINVAL;
  }
  return fd;
}

int openRegularFileToRead(const fs::path& path, std::uintmax_t maxBytes, RegularFileOptions options) {
  // With O_NOFOLLOW a link at the end of the path fails with ELOOP; links earlier in the path are
  // followed either way.
  const int noFollow = options.finalLink == FinalLink::examine ? O_NOFOLLOW : 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow);
  if (fd < 0) {
    return errno == ENXIO ? -EINVAL : -errno;  // ENXIO: a socket, a device with nothing behind it
  }
  if (const int refusal = refusalToRead(fd, maxBytes, options); refusal != 0) {
    ::close(fd);
    return -refusal;
  }
  return fd;
}

// The limit is applied twice, to the size at the open and to the bytes really read: a file may
// grow in between, and files under /proc report size 0 whatever they hold.
Result<std::string> readRegularFile(const fs::path& path, std::uintmax_t maxBytes, RegularFileOptions options) {
  const int fd = openRegularFileToRead(path, maxBytes, options);
  if (fd < 0) {
    return fileRefusal("open", path, -fd, maxBytes);
  }
  std::string bytes;
  const int failure = readUpTo(fd, maxBytes, bytes);
  ::close(fd);
  if (failure != 0) {
    return fileRefusal("read", path, failure, maxBytes);
  }
  return bytes;
}

Result<std::string> readWholeFile(const fs::path& path) {
  return readRegularFile(path, kMaxWholeFileBytes, {.finalLink = FinalLink::follow});
}

std::optional<FileStatus> fileStatus(const fs::path& path, FinalLink finalLink) {
  struct stat status {};
  const int result = finalLink == FinalLink::follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result != 0) {
    return std::nullopt;
  }
  return statusFrom(status);
}

bool isEnterableFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

bool isWritableFolder(const fs::path& path) {
  std::error_code error;
  // Adding or removing an entry needs search permission on the folder as well as write permission.
  return fs::is_directory(path, error) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

Result<void> exchangePaths(const fs::path& left, const fs::path& right) {
  // Swaps the two names in a single step, so neither is missing at any moment. Both must exist and
  // lie on the same file system.
  if (::renameat2(AT_FDCWD, left.c_str(), AT_FDCWD, right.c_str(), RENAME_EXCHANGE) != 0) {
    return fileError("exchange", left, errno);
  }
  return {};
}

Result<void> removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return fileError("remove", path, errno);
  }
  return {};
}

Result<void> renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // EINVAL is what a file system without support for the flag answers. Other failures are final,
  // among them EEXIST for a target that is taken.
  if (errno != EINVAL) {
    return fileError("rename", from, errno);
  }
  // A file system that cannot refuse in the rename itself (NFS): the target is looked for first.
  struct stat existing {};
  // Because lstat does not follow links, a dangling link at the target counts as taken too.
  if (::lstat(to.c_str(), &existing) == 0) {
    return fileError("rename", from, EEXIST);
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return fileError("rename", from, errno);
  }
  return {};
}

Result<fs::path> keepCorruptCopy(const fs::path& file, std::chrono::system_clock::time_point now) {
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  fs::path first = file;
  first += ".corrupt-" + std::to_string(stamp);
  // A copy kept earlier may have the name already (a clock set back, two in one millisecond): the next free name is
  // taken, so no kept copy is ever replaced.
  constexpr int kNamesTried = 100;
  // With a stamp of 1700000000123, "prefs" becomes "prefs.corrupt-1700000000123", or
  // "prefs.corrupt-1700000000123-2" if that is taken, and so on up to "-100".
  for (int attempt = 1; attempt <= kNamesTried; ++attempt) {
    fs::path aside = first;
    if (attempt > 1) {
      aside += "-" + std::to_string(attempt);
    }
    auto renamed = renameWithoutReplacing(file, aside);
    if (renamed.ok()) {
      return aside;
    }
    // Only a taken name is worth another try; other failures are handed back at once.
    if (renamed.error().code != EEXIST) {
      return fileError("move aside", file, renamed.error().code);
    }
  }
  return fileError("move aside", file, EEXIST);
}

namespace {

// The type bits of what stands at the path itself (a link is not followed), or 0 when nothing does.
Result<mode_t> typeAt(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // Only ENOENT means that nothing is there. Zero is free to stand for it, since the type bits
    // of a regular file, folder, link or pipe are not zero.
    if (errno == ENOENT) {
      return mode_t{0};
    }
    return fileError("examine", path, errno);
  }
  return status.st_mode & S_IFMT;
}

Result<std::optional<fs::path>> setAside(const fs::path& path, std::chrono::system_clock::time_point now) {
  auto aside = keepCorruptCopy(path, now);
  if (!aside) {
    return aside.error();
  }
  return std::optional<fs::path>(aside.value());
}

}  // namespace

// Frees the path for a new temporary file. A regular file is deleted, while a folder, link or pipe
// is renamed aside and its new path returned; an empty optional means nothing had to be kept.
Result<std::optional<fs::path>> clearTemporaryFile(const fs::path& path, std::chrono::system_clock::time_point now) {
  const auto type = typeAt(path);
  if (!type) {
    return type.error();
  }
  if (type.value() == 0) {
    return std::optional<fs::path>();
  }
  if (S_ISREG(type.value())) {
    if (auto removed = removeFile(path); !removed) {
      return removed.error();
    }
    return std::optional<fs::path>();
  }
  return setAside(path, now);
}

// Frees the path for a folder. A link is renamed aside even when it leads to a folder, because
// typeAt looks at the link itself.
Result<std::optional<fs::path>> setAsideUnlessFolder(const fs::path& path, std::chrono::system_clock::time_point now) {
  const auto type = typeAt(path);
  if (!type) {
    return type.error();
  }
  if (type.value() == 0 || S_ISDIR(type.value())) {
    return std::optional<fs::path>();
  }
  return setAside(path, now);
}

void closeDescriptor(int fd) noexcept { static_cast<void>(::close(fd)); }

// Completes a temporary sibling first and then renames it over the target, so a reader finds
// either the former file or the whole new one. A failure on the way removes the sibling and leaves
// the target as it was.
Result<void> writeFileAtomically(const fs::path& path, std::string_view data, mode_t mode,
                                 const BeforeRename& beforeRename) {
  const std::string temporary = temporarySibling(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return fileError("create", temporary, errno);
  }
  auto written = writeAll(fd, data, temporary);
  // The mode given to open is cut by the umask: with umask 077, 0644 would create 0600. Setting it
  // on the descriptor gives exactly the mode asked for.
  if (written.ok() && ::fchmod(fd, mode) != 0) {
    written = fileError("chmod", temporary, errno);
  }
  // Without this flush a power loss soon after the rename could leave the target's name on an
  // empty or cut-off file.
  if (written.ok() && ::fsync(fd) != 0) {
    written = fileError("fsync", temporary, errno);
  }
  ::close(fd);
  if (!written.ok()) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The callback gets the finished, closed sibling while the target still has its former content.
  if (beforeRename) {
    beforeRename(temporary);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return fileError("rename", path, error);
  }
  return {};
}

int writeFully(int fd, std::string_view data) noexcept {
  // A write may take only part of the data: if 60 of 100 bytes are accepted, the next round offers
  // the other 40.
  while (!data.empty()) {
    const ssize_t count = ::write(fd, data.data(), data.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      // A count of 0 sets no errno and makes no progress, so it ends the loop as EIO.
      return count < 0 ? errno : EIO;
    }
    data.remove_prefix(static_cast<size_t>(count));
  }
  return 0;
}

Result<void> appendToFile(const fs::path& path, std::string_view data, mode_t mode) {
  const int fd = openRegularFileToWrite(path, kAppendFlags, mode);
  if (fd < 0) {
    return fileRefusal("open", path, -fd);
  }
  return appendOpened(fd, path, data);
}

Result<void> appendToPrivateFile(const fs::path& path, std::string_view data) {
  // O_NOFOLLOW keeps the data from being appended through a link. The mode given here counts only
  // when the open creates the file, hence the separate fchmod for one that exists already.
  const int fd = openRegularFileToWrite(path, kAppendFlags | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) {
    return fileRefusal("open", path, -fd);
  }
  ::fchmod(fd, kPrivateFileMode);
  return appendOpened(fd, path, data);
}

Result<void> writeNewFile(const fs::path& path, std::string_view data, mode_t mode) {
  // O_EXCL fails with EEXIST when the name is taken, so the clean-up after a failed write does not
  // concern a file that was there before.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return fileError("open", path, errno);
  }
  auto written = appendOpened(fd, path, data);
  if (!written.ok()) {
    ::unlink(path.c_str());  // a cut-off file is of no use to anyone
  }
  return written;
}

// Gives a descriptor or a negated errno. The kernel enforces the limit during the lookup itself,
// so "../x", an absolute path or a link leading out of the folder fails without a gap between
// check and open.
int openBeneath(int folderFd, const fs::path& folder, const std::string& relative, int flags) {
  if (folderFd < 0) {
    return -ENOENT;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
  const int failure = errno;
  // ENOSYS comes from a kernel without openat2, and EPERM can come from a sandbox that filters the
  // call. Both lead to the check by canonical path.
  if (fd < 0 && (failure == ENOSYS || failure == EPERM)) {
    return openBeneathByCanonicalPath(folder, relative, flags);
  }
  return fd >= 0 ? static_cast<int>(fd) : -failure;
}

int openBeneathByCanonicalPath(const fs::path& folder, const std::string& relative, int flags) {
  std::error_code error;
  const fs::path root = fs::canonical(folder, error);
  if (error) {
    return -ENOENT;
  }
  const fs::path file = fs::canonical(root.string() + "/" + relative, error);
  // Both paths have their links and ".." resolved by now, so a prefix test shows where the file
  // lies. The slash matters: without it the root "/srv/data" would also admit "/srv/database/x". A
  // file outside is reported like a missing one.
  if (error || file.string().rfind(root.string() + "/", 0) != 0) {
    return -ENOENT;
  }
  const int fd = ::open(file.c_str(), flags);
  return fd >= 0 ? fd : -errno;
}

void removeAbandonedTemporarySiblings(const fs::path& folder) {
  removeAbandonedTemporarySiblings(folder, [](const std::string&) { return true; });
}

void removeAbandonedTemporarySiblings(const fs::path& folder,
                                      const std::function<bool(const std::string& target)>& isOwnTarget) {
  forEachTemporarySibling(folder, [&](const fs::path& sibling, const TemporarySiblingName& name) {
    // This process is left out because another of its threads may be writing the sibling right
    // now. If an ended writer's id has been reused, its leftover stays until the new process has
    // ended too.
    if (isOwnTarget(name.target) && name.writer != ::getpid() && processHasEnded(name.writer)) {
      ::unlink(sibling.c_str());
    }
  });
}

// Removes the target's siblings whoever wrote them, running processes included. No atomic write of
// the same file should be under way, since its rename would then fail with ENOENT.
void removeTemporarySiblings(const fs::path& path) {
  const std::string target = path.filename().string();
  forEachTemporarySibling(path.parent_path(), [&](const fs::path& sibling, const TemporarySiblingName& name) {
    if (name.target == target) {
      ::unlink(sibling.c_str());
    }
  });
}

Result<void> createFolders(const fs::path& path, mode_t mode) {
  if (path.empty()) {
    return Error("NSPOSIXErrorDomain", ENOENT, "empty folder path");
  }
  std::error_code error;
  if (fs::is_directory(path, error)) {
    return {};
  }
  // The parent of "/" is "/" itself, so the comparison ends the recursion there. For "/a/b/c" with
  // only "/a" present, "/a/b" is made first and then "/a/b/c"; existing folders keep their mode.
  if (path.has_parent_path() && path.parent_path() != path) {
    auto parent = createFolders(path.parent_path(), mode);
    if (!parent.ok()) {
      return parent;
    }
  }
  // EEXIST is let through because another process may have made the folder meanwhile; the check
  // that follows tells a folder from a file of that name.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return fileError("mkdir", path, errno);
  }
  if (!fs::is_directory(path, error)) {
    return fileError("mkdir", path, ENOTDIR);
  }
  return {};
}

namespace {

// A link another user made on the way is theirs to turn elsewhere: a folder made or narrowed through it could be one of
// the user's own folders (made private, filled) or one of theirs. The user's own links are the user's choice.
Result<void> checkNoOtherUsersLinkOnTheWay(const fs::path& path) {
  fs::path step;
  for (const fs::path& part : path) {
    step /= part;
    struct stat info {};
    // A step that cannot be examined ends the walk without a refusal, as nothing lies below a
    // missing folder. That is why ensurePrivateFolder walks the path again once the folders exist.
    if (::lstat(step.c_str(), &info) != 0) {
      return {};
    }
    if (S_ISLNK(info.st_mode) && info.st_uid != 0 && info.st_uid != ::getuid()) {
      return Error("NSPOSIXErrorDomain", EPERM, step.string() + " is a link of user " + std::to_string(info.st_uid));
    }
  }
  return {};
}

}  // namespace

Result<void> ensurePrivateFolder(const fs::path& path) {
  // Checked before creating, so that no folder is made through another user's link, and again
  // afterwards, when the steps missing before can be examined.
  auto usable = checkNoOtherUsersLinkOnTheWay(path);
  if (usable.ok()) usable = createFolders(path, kPrivateFolderMode);
  if (usable.ok()) usable = checkNoOtherUsersLinkOnTheWay(path);
  if (!usable.ok()) {
    return usable;
  }
  // Narrowed through a descriptor of the folder checked, never through its name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fileError("open", path, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    usable = fileError("fstat", path, errno);
  } else if (info.st_uid != ::getuid()) {
    usable = Error("NSPOSIXErrorDomain", EPERM, path.string() + " belongs to user " + std::to_string(info.st_uid));
  } else if (::fchmod(fd, kPrivateFolderMode) != 0) {
    usable = fileError("chmod", path, errno);
  }
  ::close(fd);
  return usable;
}

}  // namespace kz::platform
