/*
 * Maps the storage credential and the reply that carries it between JSON and C++ values. Both
 * decode functions fill a local object and return it at the end, so a failure on a required key
 * never hands back a half-filled credential. The encode functions use the same keys, and a key
 * changed on one side has to change on the other.
 */
#include "api/obs_config.h"

#include "api/json_coding.h"

namespace kz {

OBSConfig OBSConfig::decode(const nlohmann::json& value, const std::string& path) {
  JsonObjectDecoder decoder(value, path);
  OBSConfig config;
  config.ak = decoder.decode<std::string>("ak");
  config.sk = decoder.decode<std::string>("sk");
  config.bucket = decoder.decode<std::string>("bucket");
  config.cdn = decoder.decodeIfPresent<std::string>("cdn");
  config.endPoint = decoder.decode<std::string>("endPoint");
  config.token = decoder.decode<std::string>("token");
  // Both times are taken as they stand, neither checked against the other nor against the clock;
  // judging expiry is left to the caller.
  config.validSecond = decoder.decode<std::int64_t>("validSecond");
  config.expiredAt = decoder.decode<std::int64_t>("expiredAt");
  return config;
}

// The result contains sk and token in plain text, so it must be kept out of logs too.
nlohmann::json OBSConfig::encode() const {
  JsonObjectEncoder encoder;
  encoder.encode("ak", ak);
  encoder.encode("sk", sk);
  encoder.encode("bucket", bucket);
  encoder.encodeIfPresent("cdn", cdn);
  encoder.encode("endPoint", endPoint);
  encoder.encode("token", token);
  encoder.encode("validSecond", validSecond);
  encoder.encode("expiredAt", expiredAt);
  return std::move(encoder).result();
}

OBSCredentialEncryptResponse OBSCredentialEncryptResponse::decode(const nlohmann::json& value,
                                                                  const std::string& path) {
  JsonObjectDecoder decoder(value, path);
  OBSCredentialEncryptResponse response;
  response.msg = decoder.decode<std::string>("msg");
  response.code = decoder.decode<std::int64_t>("code");
  // A reply without a credential still decodes, whatever its code, so callers must test data
  // before using it.
  response.data = decoder.decodeIfPresent<OBSConfig>("data");
  return response;
}

nlohmann::json OBSCredentialEncryptResponse::encode() const {
  JsonObjectEncoder encoder;
  encoder.encode("msg", msg);
  encoder.encode("code", code);
  encoder.encodeIfPresent("data", data);
  return std::move(encoder).result();
}

}  // namespace kz
