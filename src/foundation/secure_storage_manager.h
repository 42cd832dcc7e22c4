#pragma once

#include "foundation/crypto_helper.h"
#include "foundation/print_line.h"
#include "platform/folders.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

// Small records kept in encrypted files under Application Support: each file is a 16-byte vector followed by the
// AES-256-CBC ciphertext of the record's compact JSON, under a key derived at run time from the build's passphrase
// parts and the service name. Its messages are printed lines; none of them shows a decrypted value.
class SecureStorageManager {
 public:
  using RandomSource = std::function<int(CryptoHelper::Vector&)>;

  explicit SecureStorageManager(platform::Folders folders, PrintLine printLine = printToStandardOutput,
                                RandomSource randomSource = CryptoHelper::fillRandomBytes);

  const std::string& keychainService() const { return keychainService_; }
  // Application Support / the bundle identifier; created (0700, with parents) on every read, and returned even
  // when that fails, so the file operation that follows reports the problem.
  platform::fs::path storageDirectory() const;
  platform::Bytes encryptionKey() const;
  bool deleteFile(const std::string& fileName);

  // Records are JSON-coded through nlohmann's serializers.
  template <typename T>
  bool save(const T& value, const std::string& fileName) {
    nlohmann::json json;
    try {
      json = value;
    } catch (const std::exception& error) {
      return reportSaveFailure(error.what());
    }
    return saveJson(json, fileName);
  }

  template <typename T>
  std::optional<T> load(const std::string& fileName) {
    auto json = loadJson(fileName);
    if (!json) {
      return std::nullopt;
    }
    try {
      return json->template get<T>();
    } catch (const std::exception& error) {
      reportReadFailure(error.what());
      return std::nullopt;
    }
  }

  // Far more than any record holds, even a page's largest sign-in value: a file beyond it is not a record and is not
  // read, so a sparse or endless file cannot fill memory.
  static constexpr std::uintmax_t kMaxFileBytes = 256 * 1024 * 1024;

  bool saveJson(const nlohmann::json& value, const std::string& fileName);
  std::optional<nlohmann::json> loadJson(const std::string& fileName);
  // The file's bytes, read only from a regular file of the client's own (see platform::readRegularFile).
  platform::Result<std::string> readFile(const std::string& fileName) const;
  // The record in a file's bytes, or nothing when they are cut short, do not decrypt or are not JSON.
  std::optional<nlohmann::json> decryptedJson(std::string_view fileBytes);
  // Prints why a record could not be read.
  void reportReadFailure(const std::string& description);

 private:
  bool reportSaveFailure(const std::string& description);
  void setAsideFolderAt(const platform::fs::path& path);

  platform::Folders folders_;
  PrintLine printLine_;
  RandomSource randomSource_;
  std::string keychainService_;
};

}  // namespace kz
