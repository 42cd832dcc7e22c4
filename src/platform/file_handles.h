#pragma once

#include "platform/files.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kz::platform {

// The first `length` bytes of an open file, which a connection sends straight from the file without copying them
// through the process. Owns the descriptor.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  ~FileBody();
  FileBody(FileBody&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_;
  std::uint64_t length_;
};

// Reads a file opened as openRegularFileToRead opens it in pieces of at most pieceBytes, handing each on, for files
// too large to hold in memory. Reading stops early when the handler answers false. The error's code is the errno.
using FilePieceHandler = std::function<bool(std::string_view piece)>;
Result<void> readRegularFileInPieces(const fs::path& path, std::size_t pieceBytes, std::uintmax_t maxBytes,
                                     RegularFileOptions options, const FilePieceHandler& handle);

// A folder held open, so the files opened beneath it come from the folder that was at the path when it was opened,
// even after another has been put there.
class OpenFolder {
 public:
  OpenFolder() = default;
  // Not open (isOpen() false) when nothing is at the path or it is not a folder.
  explicit OpenFolder(fs::path path);
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }

  // Opens the regular file at the relative path for reading, never outside the folder (openBeneath). It is judged
  // on the open descriptor, opened without waiting, so a named pipe or a device is refused (EINVAL) without blocking
  // and a check by name cannot be raced by a swap. The error's code is the errno.
  Result<FileBody> openRegularFile(const std::string& relative) const;

 private:
  fs::path path_;
  int fd_ = -1;
};

// A file opened for writing, emptied as it opens; what is written goes at its end. Closed when destroyed.
class OutputFile {
 public:
  OutputFile() = default;
  // Creates the file with the mode when missing; what is not a regular file at the path is refused at once.
  static Result<OutputFile> createEmpty(const fs::path& path, mode_t mode = kDefaultFileMode);
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Whether the descriptor is still open: something else in the process may have closed it.
  bool isStillOpen() const;
  // As writeFully: 0, or the errno of the failing write.
  int write(std::string_view data) const noexcept;
  void close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// An exclusive lock on a file, tried once without waiting and held while the object lives. The kernel drops it when
// the holder ends, however it ends, so a crash leaves no stale lock. Anyone who can open a file can lock it, so the
// lock file is private: owned by the current user and open to no one else, so only that user's processes can take it.
// The user's own lock file that others may open is made private before it is used.
class ExclusiveFileLock {
 public:
  enum class WhenMissing { create, fail };
  // Creates the lock file with the private mode when missing, unless told not to. A link at the path is refused rather
  // than followed, and so is a file that is not the user's own.
  explicit ExclusiveFileLock(const fs::path& path, WhenMissing whenMissing = WhenMissing::create);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Another process holds it. Neither held nor busy: the file could not be opened or is not a private one.
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
};

// A private folder of the user's own, held by its descriptor: its name can be taken over meanwhile (the folder renamed
// aside, another put in its place), what the descriptor holds cannot. Not held when the name is a link or no such
// folder, or the folder is another user's or others may write it.
class HeldPrivateFolder {
 public:
  explicit HeldPrivateFolder(const fs::path& folder);
  ~HeldPrivateFolder();
  HeldPrivateFolder(const HeldPrivateFolder&) = delete;
  HeldPrivateFolder& operator=(const HeldPrivateFolder&) = delete;

  bool held() const { return fd_ >= 0; }
  // An entry of the held folder, reached through its descriptor rather than its name.
  fs::path entry(const fs::path& name) const;

 private:
  int fd_ = -1;
};

}  // namespace kz::platform
