#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Lenient reading of page message data: a missing member or one of another kind reads as nothing.

const nlohmann::json* pageMember(const nlohmann::json& object, const char* key);
std::optional<std::string> pageText(const nlohmann::json& object, const char* key);
// A number with a whole value.
std::optional<std::int64_t> pageInteger(const nlohmann::json& object, const char* key);
// Lists whose every element is of the kind; one element of another kind makes the whole list unusable.
std::optional<std::vector<std::int64_t>> pageIntegerList(const nlohmann::json* value);
std::optional<std::vector<nlohmann::json>> pageObjectList(const nlohmann::json* value);

}  // namespace kz
