#include "foundation/file_extensions.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kz {

std::int64_t fileSize(const std::filesystem::path& path) {
  struct stat info {};
  // The item itself when the path is a dangling link.
  if (::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0) {
    return static_cast<std::int64_t>(info.st_size);
  }
  return 0;
}

void closeQuietly(int fd) { static_cast<void>(::close(fd)); }

}  // namespace kz
