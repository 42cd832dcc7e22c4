#include "bridge/encrypted_object_file.h"

#include <filesystem>
#include <system_error>

namespace kz {

std::optional<nlohmann::json> loadEncryptedObject(SecureStorageManager& storage, const std::string& fileName) {
  std::error_code error;
  if (!std::filesystem::exists(storage.storageDirectory() / fileName, error)) {
    return nlohmann::json::object();
  }
  auto object = storage.loadJson(fileName);
  if (!object || !object->is_object()) {
    return std::nullopt;
  }
  return object;
}

}  // namespace kz
