#include "foundation/language_manager.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using Language = LanguageManager::Language;

TEST(LanguageManager, OnlyZhNamesALanguage) {
  EXPECT_EQ(LanguageManager::languageFromRawValue("zh"), Language::simplifiedChinese);
  for (const char* text : {"zh-CN", "zh-Hans", "ZH", "en", ""}) {
    EXPECT_EQ(LanguageManager::languageFromRawValue(text), std::nullopt) << text;
  }
  EXPECT_EQ(LanguageManager::rawValue(Language::simplifiedChinese), "zh");
}

TEST(LanguageManager, SettingTheCurrentLanguageTellsObserversFirstThenPosts) {
  platform::NotificationCenter center;
  LanguageManager manager(center, "/opt/kz/resources");
  EXPECT_EQ(manager.currentLanguage(), Language::simplifiedChinese);
  EXPECT_EQ(manager.bundle(), "/opt/kz/resources");

  std::vector<std::string> events;
  platform::ScopedObserver posted(center, kLanguageDidChangeNotification, [&](const platform::Notification& n) {
    EXPECT_TRUE(n.userInfo.empty());
    events.push_back("languageDidChange");
  });
  {
    auto willChange = manager.observeWillChange([&] { events.push_back("willChange"); });
    manager.setLanguage(Language::simplifiedChinese);  // the same value still counts as a change
    EXPECT_EQ(events, (std::vector<std::string>{"willChange", "languageDidChange"}));
    manager.setCurrentLanguage(Language::simplifiedChinese);
  }
  manager.setLanguage(Language::simplifiedChinese);
  EXPECT_EQ(events, (std::vector<std::string>{"willChange", "languageDidChange", "willChange", "languageDidChange",
                                              "languageDidChange"}));
  EXPECT_EQ(manager.bundle(), "/opt/kz/resources");
}

}  // namespace
}  // namespace kz
