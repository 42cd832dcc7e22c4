/*
 * Collects locale names from the environment in order of precedence, turns each into a tag and
 * keeps the first of any repeats. With LANGUAGE "de:en_US" and LANG "de_DE.UTF-8" the result is
 * de, en-US, de-DE.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <sstream>

namespace kz::platform {

namespace {

// "zh_CN.UTF-8@euro" -> "zh-CN"; nothing for the locales that name no language.
std::optional<std::string> languageTag(std::string locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Tested after the cut, so "C.UTF-8" is dropped too, as is the empty entry in the middle of
  // "de::en".
  if (locale.empty() || locale == "C" || locale == "POSIX") {
    return std::nullopt;
  }
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale;
}

}  // namespace

std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment) {
  std::vector<std::string> candidates;
  if (auto list = environment("LANGUAGE")) {
    std::istringstream entries(*list);
    for (std::string entry; std::getline(entries, entry, ':');) {
      candidates.push_back(entry);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name)) {
      candidates.push_back(*value);
    }
  }
  std::vector<std::string> languages;
  for (const auto& candidate : candidates) {
    auto tag = languageTag(candidate);
    if (tag && std::find(languages.begin(), languages.end(), *tag) == languages.end()) {
      languages.push_back(*tag);
    }
  }
  return languages;
}

}  // namespace kz::platform
