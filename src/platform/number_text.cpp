/*
 * Turns text into a double, refusing whatever strtod_l would leave over.
 */
#include "platform/number_text.h"

#include <cctype>
#include <cstdlib>
#include <locale.h>

namespace kz::platform {

std::optional<double> parseWholeNumber(const std::string& text) {
  // Empty text would pass the end check below as 0, and strtod_l would skip leading space.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kz::platform
