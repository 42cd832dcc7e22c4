/*
 * Creates file system objects that a reader must refuse, and checks afterwards that they are still
 * in place. unreadableKinds() tells which kinds this process can create, plantUnreadable() makes
 * one at a free path, and isPlanted() judges by the type found there. Failed system calls come
 * back as false.
 */
#include "support/unreadable_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace kz::testing {

namespace fs = std::filesystem;

namespace {

const dev_t kEndlessDevice = makedev(1, 5);  // as /dev/zero

// Only root may make device nodes, and they open only on a file system mounted without "nodev".
bool canPlantOpenableDevice() {
  // The process ID keeps apart the probes of test processes that run at the same time.
  const fs::path probe = fs::temp_directory_path() / ("kz-device-probe-" + std::to_string(::getpid()));
  if (::mknod(probe.c_str(), S_IFCHR | 0600, kEndlessDevice) != 0) {
    return false;
  }
  // mknod() succeeding is not enough, because a "nodev" mount refuses only the later open.
  const int fd = ::open(probe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
  }
  ::unlink(probe.c_str());
  return fd >= 0;
}

// The socket stays at the path after its descriptor is closed, as one a process that ended left behind.
bool bindSocketAt(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero: where sun_path has 108 bytes, 107 characters fit
  // and 108 do not.
  if (path.string().size() >= sizeof address.sun_path) {
    return false;
  }
  // copy() adds no terminator; the zeroed address supplies it.
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return bound;
}

}  // namespace

std::vector<UnreadableKind> unreadableKinds() {
  std::vector<UnreadableKind> kinds = {UnreadableKind::pipe, UnreadableKind::folder, UnreadableKind::oversize,
                                       UnreadableKind::link, UnreadableKind::socket};
  // Probed on the first call and kept for the life of the process.
  static const bool devices = canPlantOpenableDevice();
  if (devices) {
    kinds.push_back(UnreadableKind::device);
  }
  return kinds;
}

const char* nameOf(UnreadableKind kind) {
  switch (kind) {
    case UnreadableKind::pipe: return "pipe";
    case UnreadableKind::folder: return "folder";
    case UnreadableKind::device: return "device";
    case UnreadableKind::oversize: return "oversize";
    case UnreadableKind::link: return "link";
    case UnreadableKind::socket: return "socket";
  }
  return "?";
}

bool plantUnreadable(const fs::path& path, UnreadableKind kind, std::uintmax_t maxBytes) {
  std::error_code error;
  switch (kind) {
    case UnreadableKind::pipe: return ::mkfifo(path.c_str(), 0600) == 0;
    case UnreadableKind::folder: return fs::create_directory(path, error);
    case UnreadableKind::device: return ::mknod(path.c_str(), S_IFCHR | 0600, kEndlessDevice) == 0;
    case UnreadableKind::oversize: {
      // O_EXCL refuses a path that is already taken, so an existing file is not changed.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      // Growing the file writes no data, so a large bound costs hardly any disk space: maxBytes
      // 1024 gives 1025 bytes.
      const bool grown = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(maxBytes + 1)) == 0;
      if (fd >= 0) {
        ::close(fd);
      }
      return grown;
    }
    case UnreadableKind::link: {
      // The link names its target by file name alone, which resolves against the link's own
      // folder: /t/a.json leads to a.json.target beside it.
      const fs::path target = path.string() + ".target";
      std::ofstream(target) << "{}";
      fs::create_symlink(target.filename(), path, error);
      return !error;
    }
    case UnreadableKind::socket: return bindSocketAt(path);
  }
  return false;
}

bool isPlanted(const fs::path& path, UnreadableKind kind, std::uintmax_t maxBytes) {
  std::error_code error;
  // status() would follow a planted link and report the regular file behind it. A path with
  // nothing there matches no kind.
  const auto status = fs::symlink_status(path, error);
  switch (kind) {
    case UnreadableKind::pipe: return fs::is_fifo(status);
    case UnreadableKind::folder: return fs::is_directory(status);
    case UnreadableKind::device: return fs::is_character_file(status);
    // The type is tested first, so file_size(), which follows links, is not asked about one.
    case UnreadableKind::oversize: return fs::is_regular_file(status) && fs::file_size(path, error) == maxBytes + 1;
    case UnreadableKind::link: return fs::is_symlink(status);
    case UnreadableKind::socket: return fs::is_socket(status);
  }
  return false;
}

}  // namespace kz::testing
