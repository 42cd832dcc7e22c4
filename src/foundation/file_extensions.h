#pragma once

#include <cstdint>
#include <filesystem>

namespace kz {

// The size in bytes of the item at the path, or 0 when it cannot be read.
std::int64_t fileSize(const std::filesystem::path& path);

// Closes the descriptor; a failure to close is of no interest to the caller.
void closeQuietly(int fd);

}  // namespace kz
