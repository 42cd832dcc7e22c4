/*
 * Turns parsed JSON values into optional C++ values without throwing when the kind is wrong. The
 * single-value readers check the kind first and convert after. The member readers look the key up
 * with jsonMember and hand what they find to the matching single-value reader, while the list
 * readers apply one to the array's elements in order. A missing member, a null and a value of the
 * wrong kind therefore all come out as the same empty optional.
 */
#include "platform/json_reading.h"

#include <cmath>
#include <limits>

namespace kz::platform {

namespace {

template <typename T, typename Read>
std::optional<T> readMember(const nlohmann::json& object, std::string_view key, Read read) {
  const auto* value = jsonMember(object, key);
  return value != nullptr ? read(*value) : std::nullopt;
}

// A null pointer is accepted, so the result of jsonMember can be passed straight in. An empty
// array gives an empty list, which is distinct from nothing.
template <typename T, typename Read>
std::optional<std::vector<T>> readList(const nlohmann::json* value, Read read) {
  if (value == nullptr || !value->is_array()) {
    return std::nullopt;
  }
  std::vector<T> elements;
  for (const auto& element : *value) {
    auto readElement = read(element);
    if (!readElement) {
      return std::nullopt;
    }
    elements.push_back(std::move(*readElement));
  }
  return elements;
}

}  // namespace

std::optional<std::int64_t> jsonInteger(const nlohmann::json& value) {
  // Unsigned first: nlohmann counts unsigned numbers as integers too, and get<std::int64_t>() would wrap them.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 itself is out of range; every whole double below it and at or above -2^63 converts exactly.
    constexpr double kLimit = 9223372036854775808.0;
    // 7.5 fails because trunc gives 7. The range test must come before the cast, since converting
    // a double outside the 64-bit range is undefined behaviour.
    if (std::isfinite(number) && std::trunc(number) == number && number < kLimit && number >= -kLimit) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

// Integers are accepted too, but one beyond 2^53 may be rounded: 9007199254740993 reads as
// 9007199254740992.
std::optional<double> jsonNumber(const nlohmann::json& value) {
  return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

std::optional<std::string> jsonString(const nlohmann::json& value) {
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<bool> jsonBoolean(const nlohmann::json& value) {
  return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
}

// The pointer leads into the object itself, so it is usable only while that object lives and the
// member stays in place. A member holding null gives a non-null pointer.
const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::int64_t> jsonIntegerMember(const nlohmann::json& object, std::string_view key) {
  return readMember<std::int64_t>(object, key, jsonInteger);
}

std::optional<double> jsonNumberMember(const nlohmann::json& object, std::string_view key) {
  return readMember<double>(object, key, jsonNumber);
}

std::optional<std::string> jsonStringMember(const nlohmann::json& object, std::string_view key) {
  return readMember<std::string>(object, key, jsonString);
}

std::optional<std::vector<std::int64_t>> jsonIntegerList(const nlohmann::json* value) {
  return readList<std::int64_t>(value, jsonInteger);
}

std::optional<std::vector<nlohmann::json>> jsonObjectList(const nlohmann::json* value) {
  return readList<nlohmann::json>(value, [](const nlohmann::json& element) {
    return element.is_object() ? std::optional<nlohmann::json>(element) : std::nullopt;
  });
}

}  // namespace kz::platform
