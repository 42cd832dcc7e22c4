#pragma once

#include "foundation/crypto_helper.h"
#include "foundation/secure_storage_manager.h"
#include "platform/shared_instance.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kz {

// Trades page values for opaque tokens and back. A token is the Base64 of a random vector and the AES-256-CBC
// ciphertext of the value under a key made from the build's passphrase; it is accepted only while its entry is in
// the encrypted values file, so tokens from another installation, or from before the file was lost, are refused.
class WebCryptoStore {
 public:
  using RandomSource = std::function<int(CryptoHelper::Vector&)>;

  static constexpr const char* kFileName = "web-crypto-values.json";

  WebCryptoStore(SecureStorageManager& storage, const std::string& passphrase,
                 RandomSource randomSource = CryptoHelper::fillRandomBytes);

  // A token for any JSON value, or nothing (no random bytes, a value that is not valid JSON, a failed save).
  std::optional<std::string> encrypt(const nlohmann::json& value);
  // The value behind a token this store issued, or nothing.
  std::optional<nlohmann::json> decrypt(const std::string& token);

  static WebCryptoStore& shared() { return platform::SharedInstance<WebCryptoStore>::get(); }

 private:
  // The issued tokens; an empty list when there is no file yet, nothing when a file is there but unreadable.
  std::optional<nlohmann::json> loadEntries();

  SecureStorageManager& storage_;
  std::mutex lock_;
  std::string key_;
  RandomSource randomSource_;
};

}  // namespace kz
