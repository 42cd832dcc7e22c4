/*
 * Escapes text for nesting, so a test can put HTML in a quoted attribute and that tag in a
 * script's string.
 */
#include "webkit_web_view_fixture.h"

#include "platform/json_text.h"

namespace kz {

std::string htmlAttribute(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Escaping & too keeps an entity already in the text from being decoded one level early.
    escaped += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  }
  return escaped;
}

std::string scriptLiteral(const std::string& text) {
  std::string literal = platform::jsonText(text);
  for (auto at = literal.find("</"); at != std::string::npos; at = literal.find("</", at)) {
    // A script reads \/ as /, so the string's value stays the same.
    literal.replace(at, 2, "<\\/");
  }
  return literal;
}

}  // namespace kz
