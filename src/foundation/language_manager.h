#pragma once

#include "platform/notification_center.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kz {

// Posted on the notification centre, without user information, each time the interface language is set.
inline constexpr const char* kLanguageDidChangeNotification = "languageDidChange";

// The interface language. Setting it, even to the current value, tells the change observers first and then posts
// "languageDidChange" on the calling thread. The language is not stored: every run starts in simplified Chinese.
class LanguageManager {
 public:
  enum class Language { simplifiedChinese };
  static constexpr std::array<Language, 1> kAllLanguages = {Language::simplifiedChinese};
  static std::string_view rawValue(Language language);
  static std::optional<Language> languageFromRawValue(std::string_view rawValue);

  LanguageManager(platform::NotificationCenter& notificationCenter, std::filesystem::path mainBundle);

  Language currentLanguage() const { return currentLanguage_; }
  void setCurrentLanguage(Language language);
  void setLanguage(Language language);
  // The resources for the language: the application's own.
  const std::filesystem::path& bundle() const { return bundle_; }

  // Called before each change of the current language, for as long as the returned handle lives.
  [[nodiscard]] platform::ScopedObserver observeWillChange(std::function<void()> observer);

  // The installed manager, else one over the shared notification centre and the application's resources.
  static LanguageManager& shared();
  static void install(LanguageManager* manager);

 private:
  platform::NotificationCenter& notificationCenter_;
  std::filesystem::path mainBundle_;
  std::filesystem::path bundle_;
  Language currentLanguage_ = Language::simplifiedChinese;
  // The change observers: a private centre with one name.
  platform::NotificationCenter willChange_;
};

}  // namespace kz
