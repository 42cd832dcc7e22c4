#include "platform/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace kz::platform {

bool isValidUtf8(std::string_view bytes) {
  // ICU walks texts with 32-bit offsets; nothing the client checks comes near that size.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 scalar = 0;
    U8_NEXT(data, offset, length, scalar);
    if (scalar < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace kz::platform
