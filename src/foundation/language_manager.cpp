#include "foundation/language_manager.h"

#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/shared_instance.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace kz {

namespace {

constexpr const char* kWillChange = "objectWillChange";

constexpr std::uintmax_t kMaxBundleBytes = 4 * 1024 * 1024;

// The bundle's texts; keys whose value is not text are left out, and an unreadable file gives none. A package may
// link its bundles in from a shared folder.
std::map<std::string, std::string, std::less<>> readBundle(const std::filesystem::path& file) {
  std::map<std::string, std::string, std::less<>> texts;
  const auto text = platform::readRegularFile(file, kMaxBundleBytes, {.finalLink = platform::FinalLink::follow});
  const nlohmann::json bundle = text ? platform::parseJson(*text) : nlohmann::json();
  if (!bundle.is_object()) {
    return texts;
  }
  for (const auto& [key, value] : bundle.items()) {
    if (value.is_string()) {
      texts.emplace(key, value.get<std::string>());
    }
  }
  return texts;
}

}  // namespace

std::string_view LanguageManager::rawValue(Language language) {
  switch (language) {
    case Language::simplifiedChinese: return "zh";
    case Language::english: return "en";
  }
  return "zh";
}

std::optional<LanguageManager::Language> LanguageManager::languageFromRawValue(std::string_view rawValue) {
  for (Language language : kAllLanguages) {
    if (LanguageManager::rawValue(language) == rawValue) {
      return language;
    }
  }
  return std::nullopt;
}

LanguageManager::Language LanguageManager::languageForLocaleSetting(std::string_view value) {
  return languageFromRawValue(value).value_or(Language::simplifiedChinese);
}

LanguageManager::LanguageManager(platform::NotificationCenter& notificationCenter, std::filesystem::path mainBundle)
    : notificationCenter_(notificationCenter), mainBundle_(std::move(mainBundle)), bundle_(mainBundle_) {}

void LanguageManager::setCurrentLanguage(Language language) {
  willChange_.post(kWillChange);
  currentLanguage_ = language;
  notificationCenter_.post(kLanguageDidChangeNotification);
}

void LanguageManager::setLanguage(Language language) {
  setCurrentLanguage(language);
  bundle_ = mainBundle_;
}

std::filesystem::path LanguageManager::bundleFile(const std::filesystem::path& resources, Language language) {
  return resources / "languages" / (std::string(rawValue(language)) + ".json");
}

std::string LanguageManager::localizedString(std::string_view key) const {
  auto loaded = texts_.find(currentLanguage_);
  if (loaded == texts_.end()) {
    loaded = texts_.emplace(currentLanguage_, readBundle(bundleFile(bundle_, currentLanguage_))).first;
  }
  const auto found = loaded->second.find(key);
  return found == loaded->second.end() ? std::string(key) : found->second;
}

platform::ScopedObserver LanguageManager::observeWillChange(std::function<void()> observer) {
  return platform::ScopedObserver(willChange_, kWillChange,
                                  [observer = std::move(observer)](const platform::Notification&) { observer(); });
}

std::string localizedText(std::string_view key) {
  const LanguageManager* manager = platform::SharedInstance<LanguageManager>::installed();
  return manager ? manager->localizedString(key) : std::string(key);
}

}  // namespace kz
