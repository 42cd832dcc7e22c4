/*
 * Checks that settings reached by typed key and by raw string share one store of text entries,
 * kept as JSON under a temporary home. The fixture opens the suite file of the bundle identifier
 * and puts a SettingsManager over it; tests write through one access path, then read back through
 * the other, from the file itself or through a second store opened on the same file. Further cases
 * pin stored key spellings, the log lines for the locale key and the choice of store for a named
 * suite.
 */
#include "foundation/settings_manager.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace kz {
namespace {

using testing::CapturedLog;
using testing::TempHome;

nlohmann::json fileJson(const std::filesystem::path& path) {
  // A file that cannot be read counts as an empty object, so a test can compare contents before
  // anything has been written.
  return nlohmann::json::parse(platform::readWholeFile(path).valueOr("{}"));
}

class SettingsManagerTest : public ::testing::Test {
 protected:
  SettingsManagerTest()
      : file_(platform::UserDefaults::suiteFile(home_.folders(), platform::kBundleIdentifier)),
        defaults_(file_),
        settings_(defaults_) {}

  // Declaration order matters: the path comes from home_, the defaults open that path, and the
  // manager works on those defaults.
  TempHome home_;
  std::filesystem::path file_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
};

TEST(SettingsKey, KeyStringsAreDistinctAndKeepTheirSpellings) {
  std::set<std::string_view> keys;
  // The cast relies on enumerators running from 0 to kSettingsKeyCount - 1 without gaps; two keys
  // with one spelling would leave the set short of 50.
  for (int index = 0; index < kSettingsKeyCount; ++index) {
    keys.insert(keyString(static_cast<SettingsKey>(index)));
  }
  EXPECT_EQ(keys.size(), 50u);
  // These strings are the names entries are stored under, so even a misspelt one must stay: a
  // corrected spelling would no longer find values saved before.
  const std::vector<std::pair<int, std::string_view>> spellings = {
      {0, "summarized-mode"},
      {8, "used-deivce-application"},
      {9, "showWindow-shortcut-key"},
      {12, "cloundphone-position-centre"},
      {22, "screenshotHttpPort"},
      {27, "NVERSION"},
      {36, "kzsdk-login-info"},
      {38, "account-user_token"},
      {39, "frontend-sys-locale"},
      {41, "default_system_language"},
      {45, "frontend-message-readState-map"},
      {48, "reduce-bitrate-mode"},
      {49, "cloudphone-muted"},
  };
  for (const auto& [index, key] : spellings) {
    EXPECT_EQ(keyString(static_cast<SettingsKey>(index)), key) << index;
  }
}

TEST_F(SettingsManagerTest, TypedAndRawKeysShareOneStoredTextEntry) {
  settings_.set("{\"uid\":\"7\"}", SettingsKey::kzsdkLoginInfo);
  EXPECT_EQ(settings_.stringForRawKey("kzsdk-login-info"), "{\"uid\":\"7\"}");
  settings_.setString("9989", "screenshotHttpPort");
  EXPECT_EQ(settings_.string(SettingsKey::screenshotHttpPort), "9989");
  settings_.setString("dark", "page-own-theme");
  EXPECT_EQ(settings_.stringForRawKey("page-own-theme"), "dark");

  // Every write is on disk at once, as text, and a later run reads it back.
  EXPECT_EQ(fileJson(file_),
            (nlohmann::json{
                {"kzsdk-login-info", "{\"uid\":\"7\"}"}, {"screenshotHttpPort", "9989"}, {"page-own-theme", "dark"}}));
  // A second store on the same path has to load the file, so this read cannot be answered from the
  // first store's memory.
  platform::UserDefaults nextRun(file_);
  EXPECT_EQ(SettingsManager(nextRun).stringForRawKey("page-own-theme"), "dark");
}

TEST_F(SettingsManagerTest, AnAbsentValueRemovesTheEntry) {
  settings_.set("true", SettingsKey::cloudphoneMuted);
  settings_.setString("x", "page-own-key");
  settings_.set(std::nullopt, SettingsKey::cloudphoneMuted);
  settings_.setString(std::nullopt, "page-own-key");
  EXPECT_EQ(settings_.string(SettingsKey::cloudphoneMuted), std::nullopt);
  EXPECT_EQ(settings_.stringForRawKey("page-own-key"), std::nullopt);
  EXPECT_EQ(fileJson(file_), nlohmann::json::object());
}

TEST_F(SettingsManagerTest, OnlyTheExactLocaleKeyIsLoggedThroughTheRawPair) {
  CapturedLog log;
  settings_.setString("zh-CN", "frontend-sys-locale");
  EXPECT_EQ(settings_.stringForRawKey("frontend-sys-locale"), "zh-CN");
  settings_.setString(std::nullopt, "frontend-sys-locale");
  EXPECT_EQ(settings_.stringForRawKey("frontend-sys-locale"), std::nullopt);
  // A key that merely starts with the locale key adds no line, nor does typed access to the locale
  // key itself: eight calls, four lines.
  settings_.setString("en", "frontend-sys-locale-cloud-phone");
  settings_.stringForRawKey("frontend-sys-locale-cloud-phone");
  settings_.set("en", SettingsKey::frontendSysLocale);
  settings_.string(SettingsKey::frontendSysLocale);

  const auto lines = log.lines();
  // Fatal on a mismatch, because the loop below indexes messages by the number of captured lines.
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> messages = {"多语言Set zh-CN", "多语言Get zh-CN", "多语言Set -", "多语言Get -"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("[INFO][SETTINGS] "), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(" " + messages[i])) << lines[i];
  }
}

TEST_F(SettingsManagerTest, ANamedSuiteKeepsItsOwnFileAndTheOwnDomainFallsBack) {
  SettingsManager suite(defaults_, "com.kzcloud.shared", home_.folders());
  suite.set("1", SettingsKey::syncTime);
  EXPECT_EQ(suite.string(SettingsKey::syncTime), "1");
  EXPECT_EQ(settings_.string(SettingsKey::syncTime), std::nullopt);
  EXPECT_EQ(fileJson(platform::UserDefaults::suiteFile(home_.folders(), "com.kzcloud.shared")),
            (nlohmann::json{{"sync-time", "1"}}));

  platform::UserDefaults fallback(home_.root() / "fallback.json");
  // For these names the manager works on the defaults handed to it instead of opening a suite
  // file.
  for (const std::string& name :
       {std::string(platform::kBundleIdentifier), std::string("NSGlobalDomain"), std::string()}) {
    SettingsManager unopenable(fallback, name, home_.folders());
    // The name is part of the key, so an entry left by an earlier turn cannot satisfy this turn's
    // checks.
    unopenable.setString("v", "key-of-" + name);
    EXPECT_EQ(fallback.string("key-of-" + name), "v") << name;
    EXPECT_EQ(unopenable.stringForRawKey("key-of-" + name), "v") << name;
  }
  EXPECT_EQ(settings_.stringForRawKey("key-of-" + std::string(platform::kBundleIdentifier)), std::nullopt);
}

}  // namespace
}  // namespace kz
