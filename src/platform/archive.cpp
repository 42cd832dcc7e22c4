#include "platform/archive.h"

#include "platform/file_handles.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace kz::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDomain = "ArchiveError";

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

Error archiveError(archive* handle, const std::string& fallback) {
  const char* message = archive_error_string(handle);
  const int code = archive_errno(handle) > 0 ? archive_errno(handle) : 1;
  return Error(kDomain, code, message != nullptr && *message != '\0' ? message : fallback);
}

// A link may point anywhere inside the destination, never above it or to an absolute path.
bool linkStaysInside(const char* entryPath, const char* target) {
  if (target == nullptr || *target == '\0') {
    return false;
  }
  const fs::path resolved = (fs::path(entryPath).parent_path() / target).lexically_normal();
  return !resolved.is_absolute() && (resolved.empty() || *resolved.begin() != "..");
}

// Links that each stay inside can still leave it together ("b" -> "a/.." where "a" -> "."), so once all are written
// each one is followed for real. Runs in the destination folder.
std::optional<Error> linkLeavingTheFolder(const std::vector<std::string>& links) {
  std::error_code error;
  const fs::path root = fs::canonical(".", error);
  for (const auto& link : links) {
    const fs::path resolved = fs::weakly_canonical(root / link, error);
    const auto relative = resolved.lexically_relative(root);
    if (error || relative.empty() || *relative.begin() == "..") {
      fs::remove(root / link, error);
      return Error(kDomain, EPERM, "Link points outside the destination: " + link);
    }
  }
  return std::nullopt;
}

std::optional<Error> refusedEntry(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  const std::string name = path != nullptr ? path : "";
  if (archive_entry_hardlink(entry) != nullptr) {
    return Error(kDomain, EPERM, "Hard links are not extracted: " + name);
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return std::nullopt;
    case AE_IFLNK:
      if (linkStaysInside(name.c_str(), archive_entry_symlink(entry))) {
        return std::nullopt;
      }
      return Error(kDomain, EPERM, "Link points outside the destination: " + name);
    default:
      return Error(kDomain, EPERM, "Unsupported entry type: " + name);
  }
}

// What is left of an archive's limits while it is read.
class UnpackBudget {
 public:
  UnpackBudget(const ArchiveLimits& limits, std::uint64_t archiveBytes)
      : entriesLeft_(limits.maxEntries),
        bytesLeft_(limits.maxTotalBytes),
        ratioBytesLeft_(std::max(limits.ratioFreeBytes, saturatedProduct(archiveBytes, limits.maxExpansionRatio))) {}

  std::optional<Error> takeEntry() {
    if (entriesLeft_ == 0) {
      return Error(kDomain, EFBIG, "Archive holds more than the allowed number of entries", {{kArchiveLimitKey, kArchiveLimitEntries}});
    }
    --entriesLeft_;
    return std::nullopt;
  }

  std::optional<Error> takeBytes(std::uint64_t count) {
    if (count > bytesLeft_) {
      return Error(kDomain, EFBIG, "Archive unpacks to more than the allowed size", {{kArchiveLimitKey, kArchiveLimitSize}});
    }
    if (count > ratioBytesLeft_) {
      return Error(kDomain, EFBIG, "Archive unpacks to more than the allowed multiple of its own size", {{kArchiveLimitKey, kArchiveLimitRatio}});
    }
    bytesLeft_ -= count;
    ratioBytesLeft_ -= count;
    return std::nullopt;
  }

 private:
  static std::uint64_t saturatedProduct(std::uint64_t left, std::uint64_t right) {
    return right != 0 && left > UINT64_MAX / right ? UINT64_MAX : left * right;
  }

  std::uint64_t entriesLeft_;
  std::uint64_t bytesLeft_;
  std::uint64_t ratioBytesLeft_;
};

// The archive file, opened as every stored file is: a pipe or a device in its place is refused at once, as is a file
// larger than anything the limits let it unpack to.
Result<FileBody> openArchiveFile(const fs::path& archivePath, const ArchiveLimits& limits) {
  const int fd = openRegularFileToRead(archivePath, limits.maxTotalBytes, {.finalLink = FinalLink::follow});
  if (fd < 0) {
    return Error(kDomain, -fd, "Failed to open archive " + archivePath.string() + ": " + std::strerror(-fd));
  }
  struct stat status {};
  ::fstat(fd, &status);
  return FileBody(fd, static_cast<std::uint64_t>(status.st_size));
}

// Reads the open archive through libarchive; the descriptor stays the FileBody's.
Result<void> openReader(archive* reader, const FileBody& file) {
  if (archive_read_open_fd(reader, file.fd(), 64 * 1024) != ARCHIVE_OK) {
    return archiveError(reader, "Failed to open archive");
  }
  return {};
}

// Reads the current entry's data to its end, handing each block to the handler, which may stop it with an error.
template <typename Handler>
Result<void> readDataBlocks(archive* reader, Handler handle) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      return {};
    }
    if (status < ARCHIVE_WARN) {
      return archiveError(reader, "Failed to read archive data");
    }
    if (auto stopped = handle(block, size, offset)) {
      return *stopped;
    }
  }
}

// Counts against the budget what is written, not what the entry claims: a zip may state any size it likes.
Result<void> copyData(archive* reader, archive* writer, UnpackBudget& budget) {
  return readDataBlocks(reader, [&](const void* block, size_t size, la_int64_t offset) -> std::optional<Error> {
    if (auto spent = budget.takeBytes(size)) {
      return spent;
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return archiveError(writer, "Failed to write file");
    }
    return std::nullopt;
  });
}

// Runs with the current folder set to the destination, so entry paths stay relative and libarchive's checks for
// absolute paths and ".." apply to them as they are.
Result<std::string> extractHere(const fs::path& archivePath, const ArchiveLimits& limits) {
  auto file = openArchiveFile(archivePath, limits);
  if (!file) {
    return file.error();
  }
  UnpackBudget budget(limits, file->length());
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (auto opened = openReader(reader.get(), *file); !opened) {
    return opened.error();
  }
  WriteArchive writer(archive_write_disk_new(), &archive_write_free);
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  std::string warnings;
  std::vector<std::string> links;
  auto noteWarning = [&warnings](archive* handle) {
    if (const char* message = archive_error_string(handle); message != nullptr && *message != '\0') {
      warnings += std::string(message) + "\n";
    }
  };
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      return archiveError(reader.get(), "Failed to read archive");
    }
    if (status == ARCHIVE_WARN) {
      noteWarning(reader.get());
    }
    if (auto spent = budget.takeEntry()) {
      return *spent;
    }
    if (auto refusal = refusedEntry(entry)) {
      return *refusal;
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      links.emplace_back(archive_entry_pathname(entry));
    }
    const int written = archive_write_header(writer.get(), entry);
    if (written < ARCHIVE_WARN) {
      return archiveError(writer.get(), "Failed to create entry");
    }
    if (written == ARCHIVE_WARN) {
      noteWarning(writer.get());
    }
    if (auto copied = copyData(reader.get(), writer.get(), budget); !copied) {
      return copied.error();
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return archiveError(writer.get(), "Failed to finish entry");
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return archiveError(writer.get(), "Failed to finish extraction");
  }
  if (auto escape = linkLeavingTheFolder(links)) {
    return *escape;
  }
  return warnings;
}

// Reads one entry's data to its end, charging what the entry states up front (so a stated size over the limits
// fails before anything is decompressed) and whatever data goes beyond it.
Result<void> chargeEntry(archive* reader, archive_entry* entry, UnpackBudget& budget) {
  const la_int64_t statedSize = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : 0;
  const std::uint64_t stated = static_cast<std::uint64_t>(std::max<la_int64_t>(statedSize, 0));
  if (auto spent = budget.takeBytes(stated)) {
    return *spent;
  }
  std::uint64_t held = 0;
  return readDataBlocks(reader, [&](const void*, size_t size, la_int64_t) -> std::optional<Error> {
    const std::uint64_t previous = std::max(held, stated);
    held += size;
    return held > previous ? budget.takeBytes(held - previous) : std::nullopt;
  });
}

}  // namespace

Result<void> checkArchiveLimits(const fs::path& archivePath, const ArchiveLimits& limits) {
  auto file = openArchiveFile(archivePath, limits);
  if (!file) {
    return file.error();
  }
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  if (auto opened = openReader(reader.get(), *file); !opened) {
    return opened.error();
  }
  UnpackBudget budget(limits, file->length());
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) {
      return {};
    }
    if (status < ARCHIVE_WARN) {
      return archiveError(reader.get(), "Failed to read archive");
    }
    if (auto spent = budget.takeEntry()) {
      return *spent;
    }
    if (auto charged = chargeEntry(reader.get(), entry, budget); !charged) {
      return charged.error();
    }
  }
}

Result<std::string> extractZipArchive(const fs::path& archive, const fs::path& destination,
                                      const ArchiveLimits& limits) {
  std::error_code error;
  const fs::path archivePath = fs::absolute(archive, error);
  const fs::path destinationPath = fs::absolute(destination, error);
  std::optional<Result<std::string>> result;
  // The current folder belongs to the whole process; a thread of our own with an unshared file-system context can
  // change it without moving anyone else's.
  std::thread worker([&] {
    if (::unshare(CLONE_FS) != 0 || ::chdir(destinationPath.c_str()) != 0) {
      const int failure = errno;
      result = Error(kDomain, failure, "Cannot enter " + destinationPath.string() + ": " + std::strerror(failure));
      return;
    }
    result = extractHere(archivePath, limits);
  });
  worker.join();
  return std::move(*result);
}

}  // namespace kz::platform
