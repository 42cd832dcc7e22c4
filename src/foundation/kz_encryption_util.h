#pragma once

#include <string>
#include <string_view>

namespace kz {

class KZEncryptionUtil {
 public:
  // The MD5 digest of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
  static std::string md5(std::string_view text);
};

}  // namespace kz
