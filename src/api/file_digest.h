#pragma once

#include "platform/crypto.h"
#include "platform/result.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

using platform::DigestAlgorithm;

// Files are hashed in reads of at most this many bytes, never read into memory whole.
inline constexpr std::size_t kDigestReadSize = 1048576;

// The digest of the file's bytes; an error from opening or reading the file is passed on.
platform::Result<platform::Bytes> streamedFileDigest(DigestAlgorithm algorithm, const std::filesystem::path& file);
platform::Result<platform::Bytes> fileMD5Digest(const std::filesystem::path& file);
platform::Result<platform::Bytes> fileSHA256Digest(const std::filesystem::path& file);

// 32 and 64 lower-case hexadecimal digits.
std::string md5HexString(const platform::Bytes& digest);
std::string sha256HexString(const platform::Bytes& digest);
// The MD5 digest that md5HexString wrote, or nothing for any other text.
std::optional<platform::Bytes> md5DigestFromHex(std::string_view hex);

}  // namespace kz
