/*
 * Covers the choice of language, the lookup of texts in that language's JSON bundle, and the
 * bundles that ship with the program. The manager tests write small bundles into a temporary home,
 * switch languages and expect the key itself wherever no text can be found. The final test goes
 * through no manager: it scans the sources for keys in marked calls and compares that set with the
 * keys of each shipped bundle.
 */
#include "foundation/language_manager.h"

#include "platform/shared_instance.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kz {
namespace {

using Language = LanguageManager::Language;

TEST(LanguageManager, ZhAndEnNameTheLanguagesExactly) {
  EXPECT_EQ(LanguageManager::languageFromRawValue("zh"), Language::simplifiedChinese);
  EXPECT_EQ(LanguageManager::languageFromRawValue("en"), Language::english);
  // Matching is exact: another case, a region suffix or an empty string gives no language, with no
  // fallback to a near match.
  for (const char* text : {"zh-CN", "zh-Hans", "ZH", "en-US", "EN", "fr", ""}) {
    EXPECT_EQ(LanguageManager::languageFromRawValue(text), std::nullopt) << text;
  }
  for (Language language : LanguageManager::kAllLanguages) {
    EXPECT_EQ(LanguageManager::languageFromRawValue(LanguageManager::rawValue(language)), language);
  }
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
    // The observation lasts as long as this object. Once the block ends, the third change adds
    // only the posted notification, which makes five events in all and not six.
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

// The folders are made first because ofstream doesn't create them. The temporary stream closes at
// the end of its statement, so the text is on disk before a manager reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(LanguageManager, LooksTextsUpInTheCurrentLanguagesBundleElseShowsTheKey) {
  testing::TempHome home;
  const auto resources = home.root() / "resources";
  writeFile(LanguageManager::bundleFile(resources, Language::simplifiedChinese), R"({"音量high": "音量+"})");
  writeFile(LanguageManager::bundleFile(resources, Language::english),
            R"({"音量high": "Vol +", "旋转": 7, "截图": null})");
  platform::NotificationCenter center;
  LanguageManager manager(center, resources);

  EXPECT_EQ(manager.localizedString("音量high"), "音量+");
  // The Chinese bundle has no such entry. The English one does, but its value is a number, so the
  // key comes back in both languages for different reasons.
  EXPECT_EQ(manager.localizedString("旋转"), "旋转");
  manager.setLanguage(Language::english);
  EXPECT_EQ(manager.localizedString("音量high"), "Vol +");
  // Entries that are not text, and keys the bundle lacks, show the key.
  EXPECT_EQ(manager.localizedString("旋转"), "旋转");
  EXPECT_EQ(manager.localizedString("截图"), "截图");
  EXPECT_EQ(manager.localizedString("下一台"), "下一台");
  // Switching back must bring the first text again, so a lookup may not stay with whichever bundle
  // was read last.
  manager.setLanguage(Language::simplifiedChinese);
  EXPECT_EQ(manager.localizedString("音量high"), "音量+");
}

TEST(LanguageManager, AMissingOrBrokenBundleShowsTheKeys) {
  testing::TempHome home;
  const auto resources = home.root() / "resources";
  // The JSON lacks its closing brace and no Chinese file is written, so the first lookup below
  // meets a missing bundle and the second a broken one.
  writeFile(LanguageManager::bundleFile(resources, Language::english), R"({"音量high": "Vol +")");
  platform::NotificationCenter center;
  LanguageManager manager(center, resources);
  EXPECT_EQ(manager.localizedString("音量high"), "音量high");
  manager.setLanguage(Language::english);
  EXPECT_EQ(manager.localizedString("音量high"), "音量high");
}

// The free lookup reads the installed manager, and without one shows the key rather than stopping the process.
TEST(LanguageManager, LocalizedTextFollowsTheInstalledManagerElseShowsTheKey) {
  testing::TempHome home;
  const auto resources = home.root() / "resources";
  writeFile(LanguageManager::bundleFile(resources, Language::english), R"({"音量high": "Vol +"})");
  platform::NotificationCenter center;
  LanguageManager manager(center, resources);
  manager.setLanguage(Language::english);
  // Constructing a manager doesn't install it. The free function sees it only during the life of
  // the Installation below, and shows the key again afterwards.
  EXPECT_EQ(localizedText("音量high"), "音量high");
  {
    platform::Installation<LanguageManager> installed(manager);
    EXPECT_EQ(localizedText("音量high"), "Vol +");
  }
  EXPECT_EQ(localizedText("音量high"), "音量high");
}

// Every text key the client's code looks up, found where the code marks or looks one up.
std::set<std::string> textKeysInSources() {
  // Matches one of three call names followed directly by a quoted literal: textKey("截图") yields
  // 截图. A key passed in a variable, or a literal that starts on the next line, isn't found, and
  // its bundle entry would then count as surplus.
  const std::regex lookup(R"re(\b(?:textKey|localizedText|caption)\("([^"]+)"\))re");
  std::set<std::string> keys;
  const std::filesystem::path sources = std::filesystem::path(KZ_TEST_SOURCE_DIR) / ".." / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    // The regex iterators point into this string, so it has to be a named variable that outlives
    // the loop.
    const std::string source = text.str();
    for (std::sregex_iterator match(source.begin(), source.end(), lookup), end; match != end; ++match) {
      keys.insert((*match)[1]);
    }
  }
  return keys;
}

// Reads the file directly, because a manager's lookup would hide a gap by showing the key. A
// missing or malformed file makes the parse throw, which fails the test.
std::map<std::string, nlohmann::json> shippedBundle(Language language) {
  std::ifstream file(LanguageManager::bundleFile(KZ_SOURCE_RESOURCES_DIR, language));
  return nlohmann::json::parse(file).get<std::map<std::string, nlohmann::json>>();
}

TEST(LanguageBundles, EveryKeyTheCodeLooksUpHasATextInEveryLanguageAndNoOtherKeys) {
  const std::set<std::string> keys = textKeysInSources();
  // The scan itself works: the player's captions and quality steps are among the keys.
  ASSERT_TRUE(keys.count("音量high") && keys.count("标清") && keys.count("固定窗口置顶")) << keys.size();
  for (Language language : LanguageManager::kAllLanguages) {
    const auto bundle = shippedBundle(language);
    std::set<std::string> bundled;
    for (const auto& [key, text] : bundle) {
      bundled.insert(key);
      EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty())
          << LanguageManager::rawValue(language) << ": " << key;
    }
    // Comparing whole sets catches both directions: a key without a translation and a translation
    // that no scanned call uses.
    EXPECT_EQ(bundled, keys) << LanguageManager::rawValue(language);
  }
}

}  // namespace
}  // namespace kz
