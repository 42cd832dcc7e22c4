#include "foundation/secure_storage_manager.h"

#include "platform/build_settings.h"
#include "platform/files.h"
#include "platform/json_text.h"

#include <cerrno>
#include <chrono>

namespace kz {

namespace {
constexpr size_t kVectorLength = 16;
}  // namespace

SecureStorageManager::SecureStorageManager(platform::Folders folders, PrintLine printLine,
                                           RandomSource randomSource)
    : folders_(std::move(folders)),
      printLine_(std::move(printLine)),
      randomSource_(std::move(randomSource)),
      keychainService_(platform::kBundleIdentifier) {
  // A save cut short by a crash or a kill leaves a full copy of its record beside the file; none may outlive it.
  platform::removeAbandonedTemporarySiblings(storageDirectory());
}

platform::fs::path SecureStorageManager::storageDirectory() const {
  // The client always has its bundle identifier, so the folder is named after it.
  auto folder = folders_.applicationSupport() / platform::kBundleIdentifier;
  (void)platform::ensurePrivateFolder(folder);
  return folder;
}

platform::Bytes SecureStorageManager::encryptionKey() const {
  const std::string passphrase =
      platform::BuildSettings::storageKeyPrefix() + keychainService_ + platform::BuildSettings::storageKeySuffix();
  return CryptoHelper::sha256Digest(passphrase);
}

// A record is a file. A folder at its name, which no write replaces, is set aside whole, so saving works again and
// what the folder holds stays for the user.
void SecureStorageManager::setAsideFolderAt(const platform::fs::path& path) {
  std::error_code error;
  if (!platform::fs::is_directory(platform::fs::symlink_status(path, error))) {
    return;
  }
  auto aside = platform::keepCorruptCopy(path, std::chrono::system_clock::now());
  if (!aside.ok()) {
    printLine_("❌ 加密文件位置是一个文件夹, 也无法移开: " + aside.error().localizedDescription());
    return;
  }
  printLine_("⚠️ 加密文件位置是一个文件夹, 已另存为 " + aside->filename().string() +
             ", 重新开始保存");
}

bool SecureStorageManager::deleteFile(const std::string& fileName) {
  const auto path = storageDirectory() / fileName;
  platform::removeTemporarySiblings(path);
  if (auto removed = platform::removeFile(path); !removed) {
    printLine_("删除文件失败: " + removed.error().localizedDescription());
    return false;
  }
  return true;
}

bool SecureStorageManager::saveJson(const nlohmann::json& value, const std::string& fileName) {
  // A record must read back as it was saved, so text that is not UTF-8 fails the save rather than being replaced.
  auto plaintext = platform::exactJsonText(value);
  if (!plaintext) {
    return reportSaveFailure("the record holds text that is not valid UTF-8");
  }
  const auto key = encryptionKey();
  CryptoHelper::Vector vector{};
  // A failed random source must not leave a predictable vector: the save fails instead.
  if (randomSource_(vector) != 0) {
    return reportSaveFailure("the secure random source failed");
  }
  const std::string_view vectorBytes(reinterpret_cast<const char*>(vector.data()), vector.size());
  auto ciphertext = CryptoHelper::aesEncrypt(*plaintext, key, vectorBytes);
  if (!ciphertext) {
    printLine_("加密数据失败");
    return false;
  }
  const auto path = storageDirectory() / fileName;
  setAsideFolderAt(path);
  auto written =
      platform::writeFileAtomically(path, std::string(vectorBytes) + *ciphertext, platform::kPrivateFileMode);
  if (!written.ok()) {
    return reportSaveFailure(written.error().localizedDescription());
  }
  return true;
}

platform::Result<std::string> SecureStorageManager::readFile(const std::string& fileName) const {
  return platform::readRegularFile(storageDirectory() / fileName, kMaxFileBytes);
}

std::optional<nlohmann::json> SecureStorageManager::loadJson(const std::string& fileName) {
  auto contents = readFile(fileName);
  if (!contents.ok()) {
    reportReadFailure(contents.error().localizedDescription());
    return std::nullopt;
  }
  return decryptedJson(*contents);
}

std::optional<nlohmann::json> SecureStorageManager::decryptedJson(std::string_view file) {
  if (file.size() <= kVectorLength) {
    return std::nullopt;
  }
  auto plaintext = CryptoHelper::aesDecrypt(file.substr(kVectorLength), encryptionKey(), file.substr(0, kVectorLength));
  if (!plaintext) {
    printLine_("解密数据失败");
    return std::nullopt;
  }
  auto json = platform::parseJson(*plaintext);
  if (json.is_discarded()) {
    // The parser's own message quotes the text it read, which may be secret; say only what went wrong.
    reportReadFailure("the decrypted data is not valid JSON (" + std::to_string(plaintext->size()) + " bytes)");
    return std::nullopt;
  }
  return json;
}

bool SecureStorageManager::reportSaveFailure(const std::string& description) {
  printLine_("保存加密数据失败: " + description);
  return false;
}

void SecureStorageManager::reportReadFailure(const std::string& description) {
  printLine_("读取加密数据失败: " + description);
}

}  // namespace kz
