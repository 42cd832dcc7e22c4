#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// A short-lived object-storage credential with its bucket. `sk` is signing key material only: it is never sent
// and never logged. An empty `token` selects OBS V2 signing, any other text AWS Signature Version 4.
struct OBSConfig {
  std::string ak;
  std::string sk;
  std::string bucket;
  std::optional<std::string> cdn;
  std::string endPoint;
  std::string token;
  std::int64_t validSecond = 0;
  std::int64_t expiredAt = 0;  // whole seconds since 1970-01-01 00:00:00 UTC

  // Every key but "cdn" is required. Throws DecodingError.
  static OBSConfig decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
  bool operator==(const OBSConfig&) const = default;
};

// The reply of the credential request: plain JSON, keys matched as they stand.
struct OBSCredentialEncryptResponse {
  std::string msg;
  std::int64_t code = 0;
  std::optional<OBSConfig> data;

  static OBSCredentialEncryptResponse decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
};

}  // namespace kz
