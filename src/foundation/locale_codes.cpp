#include "foundation/locale_codes.h"

#include <unicode/locid.h>

#include <algorithm>

namespace kz {

namespace {

std::optional<icu::Locale> firstPreferredLocale(const std::vector<std::string>& preferred) {
  if (preferred.empty()) {
    return std::nullopt;
  }
  std::string identifier = preferred.front();
  std::replace(identifier.begin(), identifier.end(), '-', '_');
  return icu::Locale::createFromName(identifier.c_str());
}

}  // namespace

std::string preferredLanguageCode(const std::vector<std::string>& preferred) {
  auto locale = firstPreferredLocale(preferred);
  if (!locale || locale->getLanguage()[0] == '\0') {
    return "en";
  }
  return locale->getLanguage();
}

std::optional<std::string> preferredRegionCode(const std::vector<std::string>& preferred) {
  auto locale = firstPreferredLocale(preferred);
  if (!locale || locale->getCountry()[0] == '\0') {
    return std::nullopt;
  }
  return std::string(locale->getCountry());
}

}  // namespace kz
