#include "foundation/kz_encryption_util.h"

#include "platform/crypto.h"

namespace kz {

std::string KZEncryptionUtil::md5(std::string_view text) { return platform::hexLower(platform::md5(text)); }

}  // namespace kz
