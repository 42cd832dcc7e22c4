/*
 * Supports JSON decoding with readable type errors and with the renaming of snake-case keys. A
 * value of the wrong kind raises a DecodingError that names its path, and toError turns that
 * exception into the error value callers receive. The key conversion is separate: it walks a whole
 * JSON tree and returns a renamed copy.
 */
#include "api/json_coding.h"

#include <cctype>

namespace kz {

namespace {

const char* kindOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_float: return "a fractional number";
    // Signed and unsigned integers both end up here.
    default: return "a number";
  }
}

}  // namespace

platform::Error DecodingError::toError() const { return platform::Error(kDecodingErrorDomain, 0, what()); }

// Does not return. An empty path stands for the document itself; path "code" with a string in it
// reads "code": expected a number, found a text.
void throwTypeMismatch(const std::string& path, const char* expected, const nlohmann::json& found) {
  throw DecodingError("The data couldn't be read because it isn't in the correct format. (" +
                      (path.empty() ? std::string("top level") : "\"" + path + "\"") + ": expected " + expected +
                      ", found " + kindOf(found) + ")");
}

JsonObjectDecoder::JsonObjectDecoder(const nlohmann::json& value, std::string path)
    : object_(value), path_(std::move(path)) {
  if (!value.is_object()) {
    // Uses path_, because the parameter has already been moved from.
    throwTypeMismatch(path_, "an object", value);
  }
}

// Joins the words in camel case and keeps underscores at either end: "_user_id_" becomes
// "_userId_".
std::string convertFromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  // An empty key or one made only of underscores has no word to convert.
  if (first == std::string_view::npos) {
    return std::string(key);
  }
  const auto last = key.find_last_not_of('_');
  const std::string_view core = key.substr(first, last - first + 1);
  // Without an inner underscore the key stays untouched, so "userName" keeps its capital;
  // "userName_x" is split and becomes "usernameX".
  if (core.find('_') == std::string_view::npos) {
    return std::string(key);
  }
  std::string result(key.substr(0, first));
  bool firstWord = true;
  size_t start = 0;
  while (start <= core.size()) {
    size_t end = core.find('_', start);
    if (end == std::string_view::npos) end = core.size();
    const std::string_view word = core.substr(start, end - start);
    for (size_t i = 0; i < word.size(); ++i) {
      const auto c = static_cast<unsigned char>(word[i]);
      result += static_cast<char>((i == 0 && !firstWord) ? std::toupper(c) : std::tolower(c));
    }
    // Doubled underscores give an empty word, which adds nothing: "a__b" becomes "aB".
    if (!word.empty()) {
      firstWord = false;
    }
    start = end + 1;
  }
  result += key.substr(last + 1);
  return result;
}

nlohmann::json convertKeysFromSnakeCase(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json converted = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      // If two keys convert to the same name, the one visited later replaces the other.
      converted[convertFromSnakeCase(key)] = convertKeysFromSnakeCase(member);
    }
    return converted;
  }
  if (value.is_array()) {
    nlohmann::json converted = nlohmann::json::array();
    for (const auto& element : value) {
      converted.push_back(convertKeysFromSnakeCase(element));
    }
    return converted;
  }
  return value;
}

}  // namespace kz
