#pragma once

#include "foundation/secure_storage_manager.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kz {

// The JSON object kept in an encrypted file: an empty object when there is no file yet, nothing when a file is
// there but cannot be read (so that a save does not replace what could not be read).
std::optional<nlohmann::json> loadEncryptedObject(SecureStorageManager& storage, const std::string& fileName);

}  // namespace kz
