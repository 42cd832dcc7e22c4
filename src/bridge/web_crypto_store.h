#pragma once

#include "foundation/crypto_helper.h"
#include "foundation/secure_storage_manager.h"
#include "platform/main_queue.h"
#include "platform/once_callback.h"
#include "platform/queues.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Trades page values for opaque tokens and back. A token is the Base64 of a random vector and the AES-256-CBC
// ciphertext of the value under a key made from the build's passphrase; it is accepted only while its entry is in
// the encrypted values file, so tokens from another installation, or from before the file was lost, are refused.
// One value and the whole file are bounded, and the file is read and written on a queue of its own, never on the
// main thread; the file is read again only when it changed.
class WebCryptoStore {
 public:
  using RandomSource = std::function<int(CryptoHelper::Vector&)>;
  using TokensCompletion = platform::OnceCallback<void(std::optional<std::vector<std::string>>)>;
  using ValuesCompletion = platform::OnceCallback<void(std::optional<std::vector<nlohmann::json>>)>;

  static constexpr const char* kFileName = "web-crypto-values.json";
  // The stored form of one value (its JSON text) may be this long at most.
  static constexpr std::size_t kMaxValueBytes = 256 * 1024;
  // The entries of the values file, tokens and stored values together, stay within this many bytes.
  static constexpr std::size_t kMaxStoreBytes = 8 * 1024 * 1024;

  WebCryptoStore(SecureStorageManager& storage, const std::string& passphrase, platform::MainQueue& mainQueue,
                 RandomSource randomSource = CryptoHelper::fillRandomBytes);

  // Tokens for every value, in order, or nothing when one of them fails (no random bytes, not valid JSON, past a
  // bound, a failed save); the file is saved once for all of them. The completion runs on the main queue.
  void encrypt(std::vector<nlohmann::json> values, TokensCompletion completion);
  // The values behind tokens this store issued, in order, or nothing when one of them is not; on the main queue.
  void decrypt(std::vector<std::string> tokens, ValuesCompletion completion);

  // The same, at once on the calling thread, which must not be the main thread.
  std::optional<std::vector<std::string>> encryptNow(const std::vector<nlohmann::json>& values);
  std::optional<std::vector<nlohmann::json>> decryptNow(const std::vector<std::string>& tokens);

  // Waits until the file work asked for so far is done (its completions are then posted).
  void waitForFileWork() { fileQueue_.sync([] {}); }

 private:
  struct FileStamp {
    std::uint64_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
  };

  // The issued tokens, read again only when the file changed; nothing when a file is there but unreadable.
  std::optional<nlohmann::json>* entries();
  std::optional<FileStamp> fileStamp() const;
  std::optional<std::string> issueToken(const nlohmann::json& value, nlohmann::json& entries, std::size_t& bytes);
  std::optional<nlohmann::json> valueOfToken(const std::string& token);

  SecureStorageManager& storage_;
  platform::MainQueue& mainQueue_;
  std::string key_;
  RandomSource randomSource_;
  std::mutex lock_;  // guards the cache below
  std::optional<nlohmann::json> entries_;
  std::size_t entriesBytes_ = 0;
  std::optional<FileStamp> stamp_;
  bool loaded_ = false;
  platform::SerialQueue fileQueue_{"web-crypto-values"};  // last: finishes its work before the rest goes
};

}  // namespace kz
