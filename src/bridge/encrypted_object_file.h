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

// As loadEncryptedObject, but a file that holds no object (cut short, damaged) or whose entry this process may never
// read (a folder in its place, no read permission) is kept aside as a corrupt copy, renamed and never overwritten,
// and the store starts afresh with an empty object: otherwise that one file would refuse every later save until the
// user found and removed it. The one line says why and where it went. A file that cannot be read only for now (no
// descriptors, an I/O error) is still nothing, and left as it is.
std::optional<nlohmann::json> loadEncryptedObjectOrStartAfresh(SecureStorageManager& storage,
                                                               const std::string& fileName,
                                                               platform::WallTime now, const PrintLine& printLine);

}  // namespace kz
