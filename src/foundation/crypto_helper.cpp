/*
 * Forwards AES-256-CBC, SHA-256 and random-byte requests to the platform layer and keeps no state
 * between calls; the encrypt and decrypt entries differ only in the operation they hand to the
 * shared aesCrypt.
 */
#include "foundation/crypto_helper.h"

namespace kz {

std::optional<platform::Bytes> CryptoHelper::aesCrypt(std::string_view data, std::string_view key,
                                                      std::string_view initializationVector, Operation operation) {
  return platform::aes256Cbc(operation, data, key, initializationVector);
}

std::optional<platform::Bytes> CryptoHelper::aesEncrypt(std::string_view data, std::string_view key,
                                                        std::string_view initializationVector) {
  return aesCrypt(data, key, initializationVector, Operation::encrypt);
}

std::optional<platform::Bytes> CryptoHelper::aesDecrypt(std::string_view data, std::string_view key,
                                                        std::string_view initializationVector) {
  return aesCrypt(data, key, initializationVector, Operation::decrypt);
}

platform::Bytes CryptoHelper::sha256Digest(std::string_view bytes) { return platform::sha256(bytes); }

// Turns the source's success flag into a status, 0 or -1, so callers test for non-zero and use the
// vector only after 0.
int CryptoHelper::fillRandomBytes(Vector& vector) {
  return platform::secureRandomBytes(vector.data(), vector.size()) ? 0 : -1;
}

}  // namespace kz
