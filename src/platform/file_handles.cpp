#include "platform/file_handles.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kz::platform {

namespace {

void closeIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(std::exchange(fd, -1));
  }
}

constexpr int kFileBodyFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

FileBody::~FileBody() { closeIfOpen(fd_); }

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  if (this != &other) {
    closeIfOpen(fd_);
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
  }
  return *this;
}

OpenFolder::OpenFolder(fs::path path)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

OpenFolder::~OpenFolder() { closeIfOpen(fd_); }

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    closeIfOpen(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FileBody> OpenFolder::openRegularFile(const std::string& relative) const {
  const int fd = relative.empty() ? -ENOENT : openBeneath(fd_, path_, relative, kFileBodyFlags);
  if (fd < 0) {
    return fileError("open", path_ / relative, -fd);
  }
  struct stat status {};
  const int failure = ::fstat(fd, &status) != 0 ? errno : refusalToRead(fd, UINTMAX_MAX);
  if (failure != 0) {
    ::close(fd);
    return fileError("open", path_ / relative, failure);
  }
  return FileBody(fd, static_cast<std::uint64_t>(status.st_size));
}

Result<void> readRegularFileInPieces(const fs::path& path, std::size_t pieceBytes, std::uintmax_t maxBytes,
                                     RegularFileOptions options, const FilePieceHandler& handle) {
  const int fd = openRegularFileToRead(path, maxBytes, options);
  if (fd < 0) {
    return fileError("open", path, -fd);
  }
  std::string buffer(pieceBytes, '\0');
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0 || !handle(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
      const int failure = count < 0 ? errno : 0;
      ::close(fd);
      return failure == 0 ? Result<void>() : Result<void>(fileError("read", path, failure));
    }
  }
}

Result<OutputFile> OutputFile::createEmpty(const fs::path& path, mode_t mode) {
  const int fd = openRegularFileToWrite(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) {
    return fileRefusal("open", path, -fd);
  }
  return OutputFile(fd);
}

OutputFile::~OutputFile() { closeIfOpen(fd_); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    closeIfOpen(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool OutputFile::isStillOpen() const { return fd_ >= 0 && ::fcntl(fd_, F_GETFD) != -1; }

int OutputFile::write(std::string_view data) const noexcept { return writeFully(fd_, data); }

void OutputFile::close() { closeIfOpen(fd_); }

namespace {

// The user's own lock file without its write bit (chmod 0400) is theirs to use all the same: it is made private
// through a descriptor that holds that very file, never through its name, which a link could take over meanwhile, and
// only when it has no other name, whose file's mode would change with it.
int openOwnFileWithoutWriteBit(const fs::path& path) {
  const int held = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    return -1;
  }
  const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(held);
  struct stat status {};
  int fd = -1;
  if (::fstat(held, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid() &&
      status.st_nlink == 1 && ::chmod(viaDescriptor.c_str(), kPrivateFileMode) == 0) {
    fd = ::open(viaDescriptor.c_str(), O_RDWR | O_CLOEXEC);
  }
  ::close(held);
  return fd;
}

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const fs::path& path, WhenMissing whenMissing)
    : fd_(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (whenMissing == WhenMissing::create ? O_CREAT : 0),
                 kPrivateFileMode)) {
  if (fd_ < 0 && errno == EACCES) {
    fd_ = openOwnFileWithoutWriteBit(path);
  }
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
    closeIfOpen(fd_);
    return;
  }
  // The user's own lock file made readable by others (a recursive chmod of the folder it lies in) or without its
  // write bit is made private again through the descriptor opened above, never through its name. A file with another
  // name as well (a hard link to another of the user's files) is left as it is: its mode is that other file's too.
  if ((status.st_mode & 0777) != kPrivateFileMode &&
      (status.st_nlink != 1 || ::fchmod(fd_, kPrivateFileMode) != 0)) {
    closeIfOpen(fd_);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    closeIfOpen(fd_);
  }
}

ExclusiveFileLock::~ExclusiveFileLock() { closeIfOpen(fd_); }

HeldPrivateFolder::HeldPrivateFolder(const fs::path& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
  struct stat status {};
  if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || status.st_uid != ::getuid() ||
                   (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    closeIfOpen(fd_);
  }
}

HeldPrivateFolder::~HeldPrivateFolder() { closeIfOpen(fd_); }

fs::path HeldPrivateFolder::entry(const fs::path& name) const {
  return fs::path("/proc/self/fd") / std::to_string(fd_) / name;
}

}  // namespace kz::platform
