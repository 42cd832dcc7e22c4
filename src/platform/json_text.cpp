/*
 * Converts between JSON values and text; parseJson scans the nesting depth before it calls the
 * parser, so a text that is too deep is refused without building a value.
 */
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace kz::platform {

bool jsonNestsDeeperThan(std::string_view text, std::size_t maximumDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Inside a string only an unescaped quote ends it: in "a\"[" the backslash keeps the string
    // open, so the bracket is not counted.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, [[1]] passes and [[[1]]] stops at its third bracket.
      if (++depth > maximumDepth) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string jsonText(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> exactJsonText(const nlohmann::json& value) {
  try {
    // By default dump() is strict and throws type_error on invalid UTF-8.
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

nlohmann::json parseJson(std::string_view text, std::size_t maximumDepth) {
  if (jsonNestsDeeperThan(text, maximumDepth)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace kz::platform
