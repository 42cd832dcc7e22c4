#pragma once

#include "platform/utf8.h"

#include "platform/json_reading.h"
#include "platform/json_text.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// Strict JSON coding of the server records: a present value must have its field's type, null counts as absent,
// unknown keys are ignored. A record type R takes part by offering
//   static R decode(const nlohmann::json& value, const std::string& path);   (throws DecodingError)
//   nlohmann::json encode() const;
// and its fields are read with JsonObjectDecoder and written with JsonObjectEncoder.

inline constexpr const char* kDecodingErrorDomain = "DecodingError";

class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The error value with the user-facing text of a failed decoding.
  platform::Error toError() const;
};

template <typename T>
concept JsonRecord = requires(const nlohmann::json& value, const std::string& path, const T& record) {
  { T::decode(value, path) } -> std::same_as<T>;
  { record.encode() } -> std::same_as<nlohmann::json>;
};

// "pc_client_version" -> "pcClientVersion"; a key without inner underscores stays as it is, and leading and
// trailing underscores are kept.
std::string convertFromSnakeCase(std::string_view key);
// The value with every object key in it converted from snake_case.
nlohmann::json convertKeysFromSnakeCase(const nlohmann::json& value);

using platform::isValidUtf8;

[[noreturn]] void throwTypeMismatch(const std::string& path, const char* expected, const nlohmann::json& found);

template <typename T>
T decodeJsonValue(const nlohmann::json& value, const std::string& path);

template <typename T>
struct JsonValueCoding;

template <>
struct JsonValueCoding<std::int64_t> {
  static std::int64_t decode(const nlohmann::json& value, const std::string& path) {
    // 12.0 is an integer too; 12.5 is not.
    if (auto number = platform::jsonInteger(value)) {
      return *number;
    }
    throwTypeMismatch(path, "an integer", value);
  }
  static nlohmann::json encode(std::int64_t value) { return value; }
};

template <>
struct JsonValueCoding<bool> {
  static bool decode(const nlohmann::json& value, const std::string& path) {
    if (!value.is_boolean()) {
      throwTypeMismatch(path, "a Boolean", value);
    }
    return value.get<bool>();
  }
  static nlohmann::json encode(bool value) { return value; }
};

template <>
struct JsonValueCoding<std::string> {
  static std::string decode(const nlohmann::json& value, const std::string& path) {
    if (!value.is_string()) {
      throwTypeMismatch(path, "a text", value);
    }
    return value.get<std::string>();
  }
  static nlohmann::json encode(const std::string& value) { return value; }
};

template <typename E>
struct JsonValueCoding<std::vector<E>> {
  static std::vector<E> decode(const nlohmann::json& value, const std::string& path) {
    if (!value.is_array()) {
      throwTypeMismatch(path, "a list", value);
    }
    std::vector<E> elements;
    elements.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
      elements.push_back(decodeJsonValue<E>(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return elements;
  }
  static nlohmann::json encode(const std::vector<E>& elements) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : elements) {
      array.push_back(JsonValueCoding<E>::encode(element));
    }
    return array;
  }
};

template <JsonRecord R>
struct JsonValueCoding<R> {
  static R decode(const nlohmann::json& value, const std::string& path) { return R::decode(value, path); }
  static nlohmann::json encode(const R& record) { return record.encode(); }
};

template <typename T>
T decodeJsonValue(const nlohmann::json& value, const std::string& path) {
  return JsonValueCoding<T>::decode(value, path);
}

// Reads the fields of one JSON object.
class JsonObjectDecoder {
 public:
  JsonObjectDecoder(const nlohmann::json& value, std::string path);

  template <typename T>
  std::optional<T> decodeIfPresent(const std::string& key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
      return std::nullopt;
    }
    return decodeJsonValue<T>(*it, pathOf(key));
  }

  template <typename T>
  T decode(const std::string& key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
      throw DecodingError("The data couldn't be read because it is missing. (no value for key \"" + pathOf(key) +
                          "\")");
    }
    return decodeJsonValue<T>(*it, pathOf(key));
  }

  const nlohmann::json& object() const { return object_; }

 private:
  std::string pathOf(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  const nlohmann::json& object_;
  std::string path_;
};

// Writes the fields of one JSON object; an absent optional writes no key.
class JsonObjectEncoder {
 public:
  template <typename T>
  void encode(const std::string& key, const T& value) {
    object_[key] = JsonValueCoding<T>::encode(value);
  }
  template <typename T>
  void encodeIfPresent(const std::string& key, const std::optional<T>& value) {
    if (value) {
      encode(key, *value);
    }
  }
  nlohmann::json result() && { return std::move(object_); }

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

// Records whose coded fields are all optional list them once, key and field, in a type Fields with
//   template <typename Self, typename Visit> static void visit(Self& record, Visit&& visit);
// and decode and encode through these two.
template <typename R, typename Fields>
R decodeOptionalFields(const nlohmann::json& value, const std::string& path) {
  JsonObjectDecoder decoder(value, path);
  R record;
  Fields::visit(record, [&](const std::string& key, auto& field) {
    using Value = typename std::remove_reference_t<decltype(field)>::value_type;
    field = decoder.decodeIfPresent<Value>(key);
  });
  return record;
}

template <typename Fields, typename R>
nlohmann::json encodeOptionalFields(const R& record) {
  JsonObjectEncoder encoder;
  Fields::visit(record, [&](const std::string& key, const auto& field) { encoder.encodeIfPresent(key, field); });
  return std::move(encoder).result();
}

// Parses the text and decodes it as T; snake_case keys are converted first when asked (the API client's decoder).
template <typename T>
platform::Result<T> decodeJson(std::string_view text, bool convertSnakeCaseKeys) {
  nlohmann::json parsed = platform::parseJson(text);
  if (parsed.is_discarded()) {
    return DecodingError("The data couldn't be read because it isn't in the correct format. (not valid JSON)")
        .toError();
  }
  try {
    return decodeJsonValue<T>(convertSnakeCaseKeys ? convertKeysFromSnakeCase(parsed) : parsed, "");
  } catch (const DecodingError& error) {
    return error.toError();
  }
}

}  // namespace kz
