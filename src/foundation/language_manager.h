#pragma once

#include "platform/notification_center.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

// Posted on the notification centre, without user information, each time the interface language is set.
inline constexpr const char* kLanguageDidChangeNotification = "languageDidChange";

// Marks a text in the code as a key of the language bundles. Keys are the Chinese texts themselves; the bundle test
// finds every key by this name (and by localizedText and the player's caption), so each has an entry in every bundle.
constexpr const char* textKey(const char* key) { return key; }

// The interface language and the texts the native windows show in it. Setting it, even to the current value, tells
// the change observers first and then posts "languageDidChange" on the calling thread. The manager stores nothing:
// the start-up sets the language stored under "frontend-sys-locale" before the first window, the page each change.
//
// Each language has a bundle: "languages/<raw value>.json" in the resources, one JSON object from key to text.
class LanguageManager {
 public:
  enum class Language { simplifiedChinese, english };
  static constexpr std::array<Language, 2> kAllLanguages = {Language::simplifiedChinese, Language::english};
  static std::string_view rawValue(Language language);
  static std::optional<Language> languageFromRawValue(std::string_view rawValue);
  // The language a "frontend-sys-locale" value puts in force: one the client has no bundle for (a region-qualified
  // code included) falls back to simplified Chinese.
  static Language languageForLocaleSetting(std::string_view value);

  LanguageManager(platform::NotificationCenter& notificationCenter, std::filesystem::path mainBundle);

  Language currentLanguage() const { return currentLanguage_; }
  void setCurrentLanguage(Language language);
  void setLanguage(Language language);
  // The resources for the language: the application's own.
  const std::filesystem::path& bundle() const { return bundle_; }
  // The bundle file of a language in the resources.
  static std::filesystem::path bundleFile(const std::filesystem::path& resources, Language language);

  // The key's text in the current language; the key itself when the bundle has no text for it (or cannot be read),
  // so a missing translation shows the Chinese text rather than nothing.
  std::string localizedString(std::string_view key) const;

  // Called before each change of the current language, for as long as the returned handle lives.
  [[nodiscard]] platform::ScopedObserver observeWillChange(std::function<void()> observer);

 private:
  platform::NotificationCenter& notificationCenter_;
  std::filesystem::path mainBundle_;
  std::filesystem::path bundle_;
  Language currentLanguage_ = Language::simplifiedChinese;
  // Each bundle read at its first lookup; an unreadable one is kept empty.
  mutable std::map<Language, std::map<std::string, std::string, std::less<>>> texts_;
  // The change observers: a private centre with one name.
  platform::NotificationCenter willChange_;
};

// The key's text from the language manager the client's root installed (SharedInstance); with none installed (a
// test that sets up no language) the key itself, the Chinese text.
std::string localizedText(std::string_view key);

}  // namespace kz
