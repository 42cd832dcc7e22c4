#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::platform {

// The tolerant readers of JSON that comes from outside (page messages, stored files, server answers): a value of
// another kind reads as nothing instead of throwing, and every reader of the client agrees on what an integer is.

// A number with no fraction that a signed 64-bit integer holds, in whatever form it was written: 7, 7.0 and 7e0
// read as 7. A fraction, a number past the 64-bit range, text, a Boolean or null give nothing.
std::optional<std::int64_t> jsonInteger(const nlohmann::json& value);
std::optional<double> jsonNumber(const nlohmann::json& value);
std::optional<std::string> jsonString(const nlohmann::json& value);
std::optional<bool> jsonBoolean(const nlohmann::json& value);

// The member under the key, or nothing when it is missing or the value is no object.
const nlohmann::json* jsonMember(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> jsonIntegerMember(const nlohmann::json& object, std::string_view key);
std::optional<double> jsonNumberMember(const nlohmann::json& object, std::string_view key);
std::optional<std::string> jsonStringMember(const nlohmann::json& object, std::string_view key);

// Lists whose every element is of the kind; one element of another kind makes the whole list unusable.
std::optional<std::vector<std::int64_t>> jsonIntegerList(const nlohmann::json* value);
std::optional<std::vector<nlohmann::json>> jsonObjectList(const nlohmann::json* value);

}  // namespace kz::platform
