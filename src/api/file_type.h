#pragma once

#include <cstdint>
#include <optional>

namespace kz {

// The kind of a file the user uploads; its number travels as the "fileType" parameter of the file record.
enum class FileType : std::int64_t {
  all = 0,
  app = 1,
  picture = 2,
  document = 3,
};

constexpr std::optional<FileType> fileTypeFromRawValue(std::int64_t rawValue) {
  if (rawValue < 0 || rawValue > 3) {
    return std::nullopt;
  }
  return static_cast<FileType>(rawValue);
}

constexpr std::int64_t rawValue(FileType type) { return static_cast<std::int64_t>(type); }

}  // namespace kz
