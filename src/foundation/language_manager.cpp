#include "foundation/language_manager.h"

#include "platform/folders.h"
#include "platform/shared_instance.h"

namespace kz {

namespace {

constexpr const char* kWillChange = "objectWillChange";

}  // namespace

std::string_view LanguageManager::rawValue(Language language) {
  switch (language) {
    case Language::simplifiedChinese: return "zh";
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

platform::ScopedObserver LanguageManager::observeWillChange(std::function<void()> observer) {
  return platform::ScopedObserver(willChange_, kWillChange,
                                  [observer = std::move(observer)](const platform::Notification&) { observer(); });
}

LanguageManager& LanguageManager::shared() {
  if (LanguageManager* installed = platform::SharedInstance<LanguageManager>::installed()) {
    return *installed;
  }
  static LanguageManager processManager(platform::NotificationCenter::shared(),
                                        platform::Folders::shared().resources());
  return processManager;
}

void LanguageManager::install(LanguageManager* manager) { platform::SharedInstance<LanguageManager>::install(manager); }

}  // namespace kz
