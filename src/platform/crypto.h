#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kz::platform {

// Byte strings travel as std::string: the bytes are the characters, whatever their values.
using Bytes = std::string;

enum class CipherOperation { encrypt, decrypt };

// AES-256 in CBC mode with PKCS#7 padding, whole input in one call. The key must hold 32 bytes and the vector 16;
// other lengths, a wrong padding or a ciphertext that is not whole blocks give nothing.
std::optional<Bytes> aes256Cbc(CipherOperation operation, std::string_view input, std::string_view key,
                               std::string_view initializationVector);

enum class DigestAlgorithm { md5, sha256 };

// A digest fed in pieces, for data too large to hold whole (files are hashed while they are read).
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::string_view data);
  // The digest of everything fed so far; the object is spent afterwards.
  Bytes finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Bytes sha256(std::string_view data);
Bytes md5(std::string_view data);
Bytes hmacSha1(std::string_view key, std::string_view data);
Bytes hmacSha256(std::string_view key, std::string_view data);

std::string base64Encode(std::string_view data);
// Standard alphabet with padding; gives nothing for text that is not such Base64.
std::optional<Bytes> base64Decode(std::string_view text);

// Two lower-case hexadecimal digits per byte, in byte order.
std::string hexLower(std::string_view data);
// The bytes that hexLower wrote, or nothing for any other text: an odd count, capitals or other characters.
std::optional<Bytes> bytesFromHexLower(std::string_view text);

// Fills the buffer from the system's secure random source; false when the source fails.
bool secureRandomBytes(unsigned char* buffer, size_t count);

}  // namespace kz::platform
