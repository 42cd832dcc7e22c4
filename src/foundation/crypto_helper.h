#pragma once

#include "platform/crypto.h"

#include <array>
#include <optional>
#include <string_view>

namespace kz {

// The AES and SHA-256 primitives of the encrypted storage and the web crypto store.
class CryptoHelper {
 public:
  using Operation = platform::CipherOperation;
  using Vector = std::array<unsigned char, 16>;

  // AES-256-CBC with PKCS#7 padding over the whole input. A key of other than 32 bytes or a vector of other than 16
  // gives nothing, like a failed cipher call.
  static std::optional<platform::Bytes> aesCrypt(std::string_view data, std::string_view key,
                                                 std::string_view initializationVector, Operation operation);
  static std::optional<platform::Bytes> aesEncrypt(std::string_view data, std::string_view key,
                                                   std::string_view initializationVector);
  static std::optional<platform::Bytes> aesDecrypt(std::string_view data, std::string_view key,
                                                   std::string_view initializationVector);
  static platform::Bytes sha256Digest(std::string_view bytes);
  // Fills the vector from the secure random source; zero on success, non-zero when the source failed.
  static int fillRandomBytes(Vector& vector);
};

}  // namespace kz
