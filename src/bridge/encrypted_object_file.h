#pragma once

#include "foundation/print_line.h"
#include "foundation/secure_storage_manager.h"
#include "platform/clock.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kz {

// The JSON object kept in an encrypted file: an empty object when there is no file yet, nothing when a file is
// there but cannot be read (so that a save does not replace what could not be read).
std::optional<nlohmann::json> loadEncryptedObject(SecureStorageManager& storage, const std::string& fileName);

// As loadEncryptedObject, but a file that was read and holds no object (cut short, damaged) is kept aside as a
// corrupt copy and the store starts afresh with an empty object: otherwise that one file would refuse every later
// save until the user found and deleted it. The line says where the file went. A file that cannot be read at all is
// still nothing, and left as it is.
std::optional<nlohmann::json> loadEncryptedObjectOrStartAfresh(SecureStorageManager& storage,
                                                               const std::string& fileName,
                                                               platform::WallTime now, const PrintLine& printLine);

}  // namespace kz
