#include "api/file_digest.h"

#include "platform/file_handles.h"
#include "platform/files.h"

#include <cstdint>

namespace kz {

// The file is streamed, so any size will do; a pipe or a device in its place is refused rather than waited on or
// read without end. A user's file may be a link to where it really is.
platform::Result<platform::Bytes> streamedFileDigest(DigestAlgorithm algorithm, const std::filesystem::path& file) {
  platform::Digest digest(algorithm);
  auto read = platform::readRegularFileInPieces(file, kDigestReadSize, UINTMAX_MAX,
                                                {.finalLink = platform::FinalLink::follow},
                                                [&digest](std::string_view piece) {
                                                  digest.update(piece);
                                                  return true;
                                                });
  if (!read) {
    return read.error();
  }
  return digest.finish();
}

platform::Result<platform::Bytes> fileMD5Digest(const std::filesystem::path& file) {
  return streamedFileDigest(DigestAlgorithm::md5, file);
}

platform::Result<platform::Bytes> fileSHA256Digest(const std::filesystem::path& file) {
  return streamedFileDigest(DigestAlgorithm::sha256, file);
}

std::string md5HexString(const platform::Bytes& digest) { return platform::hexLower(digest); }

std::string sha256HexString(const platform::Bytes& digest) { return platform::hexLower(digest); }

std::optional<platform::Bytes> md5DigestFromHex(std::string_view hex) {
  constexpr size_t kMD5Length = 16;
  return hex.size() == 2 * kMD5Length ? platform::bytesFromHexLower(hex) : std::nullopt;
}

}  // namespace kz
