#pragma once

#include "api/json_coding.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// A payload that decodes from any JSON value without reading it.
struct EmptyResponse {
  static EmptyResponse decode(const nlohmann::json&, const std::string&) { return {}; }
  nlohmann::json encode() const { return nlohmann::json::object(); }
};

// The service's response envelope {code, msg, data}. Each key may be missing or null; a present one must have its
// field's type or the whole envelope fails to decode. Only decoding is defined for it; encode exists for the
// coding machinery and writes the three keys.
template <typename T>
struct KZAPIResponse {
  using DataType = T;

  std::optional<T> data;
  std::optional<std::string> msg;
  std::optional<std::int64_t> code;
  std::optional<std::string> rawData;  // not part of the JSON; left empty by decoding

  static KZAPIResponse decode(const nlohmann::json& value, const std::string& path) {
    JsonObjectDecoder decoder(value, path);
    KZAPIResponse response;
    response.data = decoder.decodeIfPresent<T>("data");
    response.msg = decoder.decodeIfPresent<std::string>("msg");
    response.code = decoder.decodeIfPresent<std::int64_t>("code");
    return response;
  }

  nlohmann::json encode() const {
    JsonObjectEncoder encoder;
    encoder.encodeIfPresent("data", data);
    encoder.encodeIfPresent("msg", msg);
    encoder.encodeIfPresent("code", code);
    return std::move(encoder).result();
  }

  // Codes 200 and 0 are success; a missing code is not.
  bool isSuccess() const { return code && (*code == 200 || *code == 0); }
};

}  // namespace kz
