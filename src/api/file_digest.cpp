#include "api/file_digest.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace kz {

platform::Result<platform::Bytes> streamedFileDigest(DigestAlgorithm algorithm, const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!stream) {
    return platform::fileError("open", file, errno);
  }
  platform::Digest digest(algorithm);
  std::vector<char> buffer(kDigestReadSize);
  for (;;) {
    const size_t read = std::fread(buffer.data(), 1, buffer.size(), stream.get());
    if (read == 0) {
      if (std::ferror(stream.get())) {
        return platform::fileError("read", file, errno);
      }
      break;
    }
    digest.update(std::string_view(buffer.data(), read));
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
