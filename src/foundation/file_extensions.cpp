#include "foundation/file_extensions.h"

#include "platform/files.h"

namespace kz {

std::int64_t fileSize(const std::filesystem::path& path) {
  // The item itself when the path is a dangling link.
  auto status = platform::fileStatus(path);
  if (!status) {
    status = platform::fileStatus(path, platform::FinalLink::examine);
  }
  return status ? static_cast<std::int64_t>(status->size) : 0;
}

void closeQuietly(int fd) { platform::closeDescriptor(fd); }

}  // namespace kz
