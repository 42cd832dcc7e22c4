#include "bridge/encrypted_object_file.h"

#include "platform/files.h"

#include <cerrno>

namespace kz {

namespace {

// A missing file reads as the empty object it starts with.
enum class FileState { object, unreadable, damaged };

FileState readObject(SecureStorageManager& storage, const std::string& fileName, nlohmann::json& object) {
  object = nlohmann::json::object();
  auto contents = platform::readWholeFile(storage.storageDirectory() / fileName);
  if (!contents.ok()) {
    if (contents.error().code == ENOENT) {
      return FileState::object;
    }
    storage.reportReadFailure(contents.error().localizedDescription());
    return FileState::unreadable;
  }
  auto decrypted = storage.decryptedJson(*contents);
  if (!decrypted || !decrypted->is_object()) {
    return FileState::damaged;
  }
  object = std::move(*decrypted);
  return FileState::object;
}

}  // namespace

std::optional<nlohmann::json> loadEncryptedObject(SecureStorageManager& storage, const std::string& fileName) {
  nlohmann::json object;
  if (readObject(storage, fileName, object) != FileState::object) {
    return std::nullopt;
  }
  return object;
}

std::optional<nlohmann::json> loadEncryptedObjectOrStartAfresh(SecureStorageManager& storage,
                                                               const std::string& fileName,
                                                               platform::WallTime now, const PrintLine& printLine) {
  nlohmann::json object;
  const FileState state = readObject(storage, fileName, object);
  if (state == FileState::object) {
    return object;
  }
  if (state == FileState::unreadable) {
    return std::nullopt;
  }
  auto aside = platform::keepCorruptCopy(storage.storageDirectory() / fileName, now);
  if (!aside.ok()) {
    printLine("❌ 加密文件已损坏, 也无法移开: " + aside.error().localizedDescription());
    return std::nullopt;
  }
  printLine("⚠️ 加密文件已损坏, 已另存为 " + aside->filename().string() + ", 重新开始保存");
  return nlohmann::json::object();
}

}  // namespace kz
