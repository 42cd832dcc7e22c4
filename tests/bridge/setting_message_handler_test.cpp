/*
 * Checks what happens to a setting the page sends: whether it is stored, in clear or encrypted,
 * what a later "get" answers, and what is logged, printed or announced on the way. Two plain tests
 * call the handler's static text helpers; the rest share a fixture that sends messages through one
 * handler. Results are then read from several sides, since a right answer to the page says nothing
 * about a secret left in a file or a log line. The vault tests first plant a clear value in the
 * settings or a bad file in the vault's place, then run the move that normally comes at start.
 * Time comes from a fake loop, so file names built from a time stamp can be foretold.
 */
#include "bridge/handlers/setting_message_handler.h"

#include "bridge/handlers/sign_in_settings_vault.h"
#include "foundation/log_redaction.h"
#include "platform/files.h"
#include "platform/user_defaults.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/handler_fakes.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kz {
namespace {

using nlohmann::json;
using testing::PostedNotifications;
using testing::RecordingSender;

// A file that cannot be opened gives empty text and no error, so a search that finds no secret in
// the result proves something only if the file is known to exist and hold data.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The real settings file, user store and encrypted storage in a temporary home; the windows, devices, inspector
// switch and page are fakes that record what they are asked.
class SettingHandlerTest : public ::testing::Test,
                           public PlayerWindowsClosing,
                           public DevicesClosing,
                           public SignInDevices {
 protected:
  // The fixture passes itself to the user store as both window closer and device closer, and to
  // the handler as its sign-in devices. Calls from either side therefore land in the one list
  // calls_, and their order can be compared.
  SettingHandlerTest()
      : settingsPath_(platform::UserDefaults::suiteFile(home_.folders(), "settings-test")),
        defaults_(settingsPath_),
        settings_(defaults_),
        storage_(home_.folders(), [this](const std::string& line) { printed_.push_back(line); }),
        vault_(storage_, settings_, loop_),
        users_(storage_, notifications_, loop_, this, this, [](const std::string&) {}),
        language_(notifications_, home_.root()),
        gate_([this] { return inspectorValue_; }, settings_),
        posted_(notifications_, {kUserLoginNotification, kUserLogoutNotification, kReduceBitrateModeNotification,
                                 kWebViewDebugModeDidChangeNotification, kLanguageDidChangeNotification}),
        handler_({settings_, vault_, users_, *this, language_, gate_, notifications_, page_,
                  [this](const std::string& line) { printed_.push_back(line); }}) {}

  void closeAll() override { calls_.push_back("closeAllWindows"); }
  void closeAllDevices() override { calls_.push_back("closeAllDevices"); }
  void refreshUserToken() override { calls_.push_back("refreshUserToken"); }

  // Goes through handle() as a page message would, without a macrequestid, so the handler's own
  // rules for the key apply. Tests that need an earlier or clear value write to settings_ directly
  // instead.
  void set(const std::string& key, const json& value) {
    handler_.handle(Web2NativeMessage{"set", std::nullopt, {{"key", key}, {"value", value}}});
  }
  // The answer of a "get" of the key, or nothing when none was sent.
  std::optional<std::string> get(const std::string& key, const std::string& type = "get") {
    // Answers of earlier calls are dropped first, so that the size check below counts this
    // request's answer alone.
    page_.sent.clear();
    handler_.handle(Web2NativeMessage{type, std::nullopt, {{"key", key}, {"requestid", "r1"}}});
    if (page_.sent.empty()) {
      return std::nullopt;
    }
    EXPECT_EQ(page_.sent.size(), 1u);
    // Both "get" and "mac-get" are answered under this one type. The page matches the answer by
    // the requestid inside the data, not by macrequestid, which stays unset.
    EXPECT_EQ(page_.sent[0].type, "response-mac-get");
    EXPECT_FALSE(page_.sent[0].macrequestid);
    EXPECT_EQ(page_.sent[0].data["requestid"], "r1");
    return page_.sent[0].data["value"].get<std::string>();
  }
  std::string userFileText() const { return fileText(storage_.storageDirectory() / MQWUserTool::userDataFile()); }

  // Members are built in this order and destroyed in reverse, so each one must stand below those
  // its constructor is given. The handler takes nearly all of them and comes last.
  testing::TempHome home_;
  testing::CapturedLog log_;
  testing::FakeRunLoop loop_;
  platform::NotificationCenter notifications_;
  std::filesystem::path settingsPath_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  SecureStorageManager storage_;
  SignInSettingsVault vault_;
  MQWUserTool users_;
  LanguageManager language_;
  // The gate's callback reads this member each time it is called, so a test can switch the
  // inspector on or off after the fixture is built.
  std::optional<json> inspectorValue_ = json("YES");
  InspectorGate gate_;
  PostedNotifications posted_;
  RecordingSender page_;
  std::vector<std::string> calls_;
  std::vector<std::string> printed_;
  SettingMessageHandler handler_;
};

// The numbers 0 and 1 count as switches and become "false" and "true", and 1.0 goes the same way
// as 1. Other whole numbers keep their digits, with 12.0 losing its fraction. A real fraction such
// as 1.5, a null, or 1e300 has no stored text at all, which differs from empty text.
TEST(SettingText, TurnsPageValuesIntoStoredText) {
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {"abc", "abc"},      {true, "true"},   {false, "false"}, {0, "false"},         {1, "true"},
      {1.0, "true"},       {12, "12"},       {-3, "-3"},       {12.0, "12"},         {json::array({1}), "[1]"},
      {{{"a", 1}}, R"({"a":1})"}, {1.5, std::nullopt}, {nullptr, std::nullopt}, {1e300, std::nullopt}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(SettingMessageHandler::settingText(value), text) << value;
  }
}

// Only space around the word is ignored: " ON\n" counts as on, while "o n" does not. The whole
// word must match, so "onn" is off, and so is empty text.
TEST(SettingText, OnWordsIgnoreCaseAndSurroundingSpace) {
  for (const char* word : {"true", " ON\n", "Yes", "1", "enable", "ENABLED"}) {
    EXPECT_TRUE(SettingMessageHandler::isOnWord(word)) << word;
  }
  for (const char* word : {"", "false", "0", "onn", "o n"}) {
    EXPECT_FALSE(SettingMessageHandler::isOnWord(word)) << word;
  }
}

// The same value can fare differently by key: the number 5 is stored as "5" under sync-time but
// refused under my-page-key, which takes only text here. A refusal may also be silent, so each row
// states the warning as well as the stored value.
TEST_F(SettingHandlerTest, SetStoresByTheKeysRules) {
  struct Case {
    std::string key;
    json value;
    std::optional<std::string> stored;  // nothing: the earlier value "old" stays
    std::string warning;
  };
  // For cloudphone-size, "1.25" passes but " 1.25" with a leading space does not, nor do zero,
  // negative or infinite sizes. The sort switch takes the boolean true but not the text "TRUE".
  const std::vector<Case> cases = {
      {"sync-time", 5, "5", ""},
      {"sync-time", true, "true", ""},
      {"sync-time", 1.5, std::nullopt, "同步设置值无法序列化: 1.5"},
      {"close-panel", json::array({1}), "[1]", ""},
      {"my-page-key", 5, std::nullopt, ""},
      {"my-page-key", "5", "5", ""},
      {"cloudphone-size", "0", std::nullopt, "云手机窗口尺寸无效: "},
      {"cloudphone-size", "-3", std::nullopt, "云手机窗口尺寸无效: "},
      {"cloudphone-size", "abc", std::nullopt, "云手机窗口尺寸无效: "},
      {"cloudphone-size", " 1.25", std::nullopt, "云手机窗口尺寸无效: "},
      {"cloudphone-size", "inf", std::nullopt, "云手机窗口尺寸无效: "},
      {"cloudphone-size", "1.25", "1.25", ""},
      {"cloudphone-size", 2, "2", ""},
      {"batch-cloundphone-position-sort", "TRUE", std::nullopt, "批量自动排列设置无效: "},
      {"batch-cloundphone-position-sort", true, "true", ""},
      {"cloudphone-muted", false, std::nullopt, ""},
      {"cloudphone-muted", "1", "1", ""},
      {"summarized-mode", "on", "on", ""},
      {"frontend-fixFoldOpen", json::object(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Seeding "old" tells a refused value from one that was stored empty or removed: after a
    // refusal "old" must still be there. Keys repeat between rows, so the seed is set anew each
    // time.
    settings_.setString("old", c.key);
    log_.clear();
    set(c.key, c.value);
    EXPECT_EQ(settings_.stringForRawKey(c.key), c.stored.value_or("old")) << c.key << " " << c.value;
    if (c.warning.empty()) {
      // A row without a warning requires a log with no line at all, which also holds for keys that
      // refuse a value silently.
      EXPECT_TRUE(log_.lines().empty()) << c.key << " " << c.value;
    } else {
      EXPECT_EQ(log_.linesContaining(c.warning).size(), 1u) << c.key << " " << c.value;
    }
  }
}

TEST_F(SettingHandlerTest, SetWithoutKeyAndValueWithoutMemberAreHandled) {
  handler_.handle(Web2NativeMessage{"set", std::nullopt, {{"value", "x"}}});
  // Calling back() on an empty list is undefined, so the test stops here if nothing was printed.
  ASSERT_FALSE(printed_.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // line is left open.
  EXPECT_EQ(printed_.back().rfind("❌ 设置参数不完整 ", 0), 0u);
  handler_.handle(Web2NativeMessage{"set", std::nullopt, {{"key", "my-page-key"}}});
  // A missing value is not an incomplete message: it stores empty text. Only a missing key is
  // turned away.
  EXPECT_EQ(settings_.stringForRawKey("my-page-key"), "");
}

// One text serves two ends: it is parsed into the user record, and it is kept whole so that "get"
// returns it unchanged. The devices are closed before the token refresh is asked for.
TEST_F(SettingHandlerTest, SignInSavesTheUserAndRefreshesTheTokenKeepingTheTextEncrypted) {
  const std::string text = R"({"uid":"7","token":"tok-secret-1","sign":"sign-secret-2"})";
  set("kzsdk-login-info", text);

  EXPECT_EQ(calls_, (std::vector<std::string>{"closeAllDevices", "refreshUserToken"}));
  EXPECT_EQ(posted_.names(), (std::vector<std::string>{kUserLoginNotification}));
  auto user = users_.loadUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->sign, "sign-secret-2");
  EXPECT_EQ(get("kzsdk-login-info"), text);

  const std::string settingsFile = fileText(settingsPath_);
  const std::string vaultFile = fileText(storage_.storageDirectory() / SignInSettingsVault::kFileName);
  // Without this check a vault file that was never written would read as empty text and pass the
  // searches below.
  EXPECT_FALSE(vaultFile.empty());
  for (const std::string& secret : {std::string("sign-secret-2"), std::string("tok-secret-1")}) {
    EXPECT_EQ(settingsFile.find(secret), std::string::npos);
    EXPECT_EQ(vaultFile.find(secret), std::string::npos);
    EXPECT_TRUE(log_.linesContaining(secret).empty());
    for (const auto& line : printed_) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(SettingHandlerTest, TokenKeysAreEncryptedAtRestAndAnsweredByGet) {
  set("account-user_token", "acct-secret");
  set("login-usertoken", "login-secret");
  // The settings file is searched only after the values have been answered, so their absence there
  // cannot simply mean that they were lost.
  EXPECT_EQ(get("account-user_token"), "acct-secret");
  EXPECT_EQ(get("login-usertoken", "mac-get"), "login-secret");
  const std::string settingsFile = fileText(settingsPath_);
  EXPECT_EQ(settingsFile.find("acct-secret"), std::string::npos);
  EXPECT_EQ(settingsFile.find("login-secret"), std::string::npos);
  EXPECT_TRUE(log_.linesContaining("acct-secret").empty());
  set("frontend-new-login-info", "front-secret");
  set("frontend-new-login-list", R"([{"account":"list-secret"}])");
  EXPECT_EQ(get("frontend-new-login-info"), "front-secret");
  EXPECT_EQ(get("frontend-new-login-list"), R"([{"account":"list-secret"}])");
  EXPECT_EQ(fileText(settingsPath_).find("secret"), std::string::npos);
  for (const auto& line : printed_) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// The first "get" finds the value in the plain settings and moves it. By the second the plain copy
// is gone, so the same answer can only come from the encrypted side.
TEST_F(SettingHandlerTest, AClearValueLeftByAnOlderClientIsAnsweredAndMovedIntoTheEncryptedFile) {
  for (const char* key : {"account-user_token", "frontend-new-login-info", "frontend-new-login-list"}) {
    settings_.setString("old-value", key);
    EXPECT_EQ(get(key), "old-value") << key;
    EXPECT_FALSE(settings_.stringForRawKey(key)) << key;
    EXPECT_EQ(get(key), "old-value") << key;
  }
}

// A setting named for a credential is kept like the sign-in values: encrypted, answered, shown only by length.
TEST_F(SettingHandlerTest, CredentialNamedSettingsAreEncryptedAndShownOnlyByTheirLength) {
  // The names mix dashes, camel case and bare short words, so that recognition does not hang on
  // one spelling.
  for (const char* key :
       {"refresh-token", "userPassword", "sessionId", "jwt", "otp", "pwd", "sig", "ticket", "smsCode", "otpCode",
        "sigValue", "verifyCode", "captcha"}) {
    const std::string secret = std::string("cred-secret-") + key;
    set(key, secret);
    EXPECT_EQ(get(key), secret) << key;
    EXPECT_EQ(fileText(settingsPath_).find(secret), std::string::npos) << key;
    EXPECT_FALSE(settings_.stringForRawKey(key)) << key;
    // The length is that of the value, not of the key: for "jwt" the value "cred-secret-jwt" has
    // 15 bytes, so the line ends in "<redacted 15 bytes>".
    const std::string shown = fmt::format("⚙️ 设置: {} = <redacted {} bytes>", key, secret.size());
    EXPECT_NE(std::find(printed_.begin(), printed_.end(), shown), printed_.end()) << shown;
  }
  EXPECT_EQ(fileText(settingsPath_).find("cred-secret"), std::string::npos);
  EXPECT_TRUE(log_.linesContaining("cred-secret").empty());
  for (const auto& line : printed_) {
    EXPECT_EQ(line.find("cred-secret"), std::string::npos) << line;
  }
}

// The lines that show a setting are cut, and a token inside its value (JSON text, however deep) is not shown; what
// is stored stays whole.
TEST_F(SettingHandlerTest, SettingLinesAreCutAndHideTokensInsideValues) {
  // The oversized text is used as a value, as a key and as a refused size, because each of them
  // can end up in a line. The 300 brackets on each side put the token far down in the nesting.
  const std::string huge(20 * 1024 * 1024, 'v');
  const std::string deep = std::string(300, '[') + R"({"token":"deep-secret"})" + std::string(300, ']');
  set("my-page-key", huge);
  set(std::string(1024 * 1024, 'k'), "x");
  set("cloudphone-size", huge);
  set("my-other-key", deep);
  set("cloudphone-muted", "token=muted-secret");
  EXPECT_EQ(settings_.stringForRawKey("my-page-key"), huge);
  EXPECT_EQ(settings_.stringForRawKey("my-other-key"), deep);
  for (const auto& line : printed_) {
    EXPECT_LT(line.size(), 3 * kLoggedPayloadLimit) << line.substr(0, 100);
    EXPECT_EQ(line.find("secret"), std::string::npos) << line.substr(0, 100);
  }
  for (const auto& line : log_.lines()) {
    EXPECT_LT(line.size(), 3 * kLoggedPayloadLimit) << line.substr(0, 100);
  }
  // The huge size is no number and is refused, and its warning still appears once, so the bound is
  // not met by leaving the line out.
  EXPECT_EQ(log_.linesContaining("云手机窗口尺寸无效: ").size(), 1u);
}

// At start, sign-in and credential values an older client kept in the plain settings file move into the encrypted
// file, leaving the rest of the settings where they are.
TEST_F(SettingHandlerTest, ClearSecretValuesMoveIntoTheEncryptedFileAtStart) {
  const std::string login = R"({"uid":"7","sign":"clear-sign-secret"})";
  settings_.setString(login, "kzsdk-login-info");
  settings_.setString("clear-refresh-secret", "refresh-token");
  settings_.setString("30", "sync-time");
  // Proves that the secret really lies in the file in clear before the move; otherwise finding
  // none afterwards would show nothing.
  ASSERT_NE(fileText(settingsPath_).find("clear-sign-secret"), std::string::npos);

  EXPECT_TRUE(vault_.moveClearValuesIn());
  const std::string settingsFile = fileText(settingsPath_);
  EXPECT_EQ(settingsFile.find("secret"), std::string::npos) << settingsFile;
  EXPECT_EQ(settings_.stringForRawKey("sync-time"), "30");
  EXPECT_EQ(get("kzsdk-login-info"), login);
  EXPECT_EQ(get("refresh-token"), "clear-refresh-secret");

  // A clear copy beside a value the file holds is dropped: the page has been answered from the file.
  settings_.setString("stale", "account-user_token");
  vault_.store("account-user_token", "current");
  // Planted again after the store, so that a clear copy is there when the move runs, whatever the
  // store did with the first one.
  settings_.setString("stale", "account-user_token");
  EXPECT_TRUE(vault_.moveClearValuesIn());
  EXPECT_FALSE(settings_.stringForRawKey("account-user_token"));
  EXPECT_EQ(get("account-user_token"), "current");
}

// A file whose own entry this process may never read (a folder, a link loop, a pipe, a device, a link, a file far
// over a record's size or, for a user other than root, a file of mode 000 in its place) is renamed aside whole
// without waiting on it, said once, and sign-in values are stored and answered again.
TEST_F(SettingHandlerTest, AVaultThatCannotBeOpenedIsKeptAsideOnceAndSignInStartsAfresh) {
  // Each case puts something unreadable at the vault's path, leaves a clear sign-in value beside
  // it, runs the move, and then expects three things: the clear value answered, a new token
  // stored, and the planted entry intact under its aside name.
  const auto vaultPath = storage_.storageDirectory() / SignInSettingsVault::kFileName;
  struct Case {
    const char* name;
    std::function<void()> plant;
    // Gets the path of the renamed entry and tells whether it is still what was planted, not
    // merely that something exists there.
    std::function<bool(const std::filesystem::path&)> wasKept;
  };
  std::vector<Case> cases = {
      {"folder",
       [&] {
         std::filesystem::create_directory(vaultPath);
         ASSERT_TRUE(platform::appendToFile(vaultPath / "kept", "k").ok());
       },
       [](const auto& aside) { return fileText(aside / "kept") == "k"; }},
      {"link loop", [&] { std::filesystem::create_symlink(vaultPath.filename(), vaultPath); },
       [&](const auto& aside) { return std::filesystem::read_symlink(aside) == vaultPath.filename(); }},
  };
  // Root may read a file whatever its mode, so for root this file would not be unreadable. The
  // size check works without read permission: "unread" has 6 bytes.
  if (::geteuid() != 0) {
    cases.push_back({"mode 000",
                     [&] { ASSERT_TRUE(platform::writeFileAtomically(vaultPath, "unread", 0).ok()); },
                     [](const auto& aside) { return std::filesystem::file_size(aside) == 6; }});
  }
  for (const testing::UnreadableKind kind : testing::unreadableKinds()) {
    // The folder case above already covers this kind, and also checks that the folder's content
    // survives.
    if (kind == testing::UnreadableKind::folder) {
      continue;
    }
    // Being constexpr, it can be used inside the second lambda below without being captured.
    constexpr auto maxBytes = SecureStorageManager::kMaxFileBytes;
    // The lambdas run in a later loop, when this loop's variable is gone, so kind is captured by
    // value.
    cases.push_back({testing::nameOf(kind),
                     [&, kind] { ASSERT_TRUE(testing::plantUnreadable(vaultPath, kind, maxBytes)); },
                     [kind](const auto& aside) { return testing::isPlanted(aside, kind, maxBytes); }});
  }
  for (const Case& c : cases) {
    c.plant();
    settings_.setString("clear-value", "kzsdk-login-info");
    // The aside name ends in the wall time in milliseconds. Reading the fake clock before the move
    // gives the same number, as time stands still until advance() is called.
    const auto stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop_.wallNow().time_since_epoch()).count();
    const std::string asideName = std::string(SignInSettingsVault::kFileName) + ".corrupt-" + std::to_string(stamp);

    EXPECT_TRUE(vault_.moveClearValuesIn()) << c.name;
    set("account-user_token", "new-token");
    EXPECT_EQ(get("account-user_token"), "new-token") << c.name;
    EXPECT_EQ(get("kzsdk-login-info"), "clear-value") << c.name;
    EXPECT_TRUE(c.wasKept(vaultPath.parent_path() / asideName)) << c.name;
    // Counted after the move, a store and two reads, so the trouble must be reported once and not
    // at each access.
    EXPECT_EQ(log_.linesContaining("加密文件无法读取").size(), 1u) << c.name;
    EXPECT_EQ(log_.linesContaining("已另存为 " + asideName).size(), 1u) << c.name;
    // Clears the path for the next plant. The removal also fails if no file is there, so it
    // confirms that a new vault was written.
    ASSERT_TRUE(std::filesystem::remove(vaultPath));
    log_.clear();
    // Gives the next case another stamp, and so an aside name that does not meet the one just
    // used.
    loop_.advance(std::chrono::seconds(1));
  }
}

// A file that cannot be read only for now (here the process is out of descriptors) may hold values: it stays as it
// is, no save replaces it, and a clear value stays where it is to be moved in later.
TEST_F(SettingHandlerTest, AVaultUnreadableForNowIsLeftAsItIs) {
  const auto vaultPath = storage_.storageDirectory() / SignInSettingsVault::kFileName;
  set("account-user_token", "kept-token");
  const std::string before = fileText(vaultPath);
  settings_.setString("clear-value", "kzsdk-login-info");

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // On POSIX, open returns the lowest free number. If 0 to 6 are in use it returns 7, and a limit
  // of 7 then allows only 0 to 6, so the next open fails.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit exhausted = original;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below it is open: no open succeeds
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  // The results are only noted here and checked after the limit is restored, because reading the
  // files back needs a descriptor.
  const bool moved = vault_.moveClearValuesIn();
  const bool stored = vault_.store("account-user_token", "new-token");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_FALSE(moved);
  EXPECT_FALSE(stored);
  EXPECT_EQ(fileText(vaultPath), before);
  EXPECT_EQ(settings_.stringForRawKey("kzsdk-login-info"), "clear-value");
  EXPECT_TRUE(log_.linesContaining("已另存为").empty());
  // The same vault object answers the old token once descriptors are free again, so the failed
  // attempts left no lasting mark.
  EXPECT_EQ(get("account-user_token"), "kept-token");
}

// A file that was read but holds no values (cut short, bytes that do not decrypt, a record that is no object) is
// kept aside once, and sign-in values are stored and answered again at once.
TEST_F(SettingHandlerTest, ADamagedVaultIsKeptAsideOnceAndSignInStartsAfresh) {
  const auto vaultPath = storage_.storageDirectory() / SignInSettingsVault::kFileName;
  // Saved through the real storage, this record decrypts well and fails only by its shape, being
  // an array and not an object. The other two samples fail before that point.
  ASSERT_TRUE(storage_.saveJson(json::array({"array-secret"}), SignInSettingsVault::kFileName));
  const std::string encryptedArray = fileText(vaultPath);
  for (const std::string& damaged : {std::string("short"), std::string(64, 'x'), encryptedArray}) {
    // Mode 0600 keeps the file readable to its owner, so that only its content is at fault and not
    // the access.
    ASSERT_TRUE(platform::writeFileAtomically(vaultPath, damaged, 0600).ok());
    settings_.setString("clear-value", "kzsdk-login-info");
    const auto stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop_.wallNow().time_since_epoch()).count();
    const auto aside = vaultPath.string() + ".corrupt-" + std::to_string(stamp);

    EXPECT_TRUE(vault_.moveClearValuesIn());
    set("account-user_token", "new-token");
    EXPECT_EQ(get("account-user_token"), "new-token");
    EXPECT_EQ(get("kzsdk-login-info"), "clear-value");
    EXPECT_FALSE(settings_.stringForRawKey("kzsdk-login-info"));
    EXPECT_EQ(fileText(aside), damaged);
    EXPECT_EQ(log_.linesContaining("已另存为 sign-in-settings.encrypted.corrupt-" + std::to_string(stamp)).size(),
              1u);
    loop_.advance(std::chrono::seconds(1));
  }
  // The log is not cleared between rounds here, so the total must be three, one for each damaged
  // file. The aside lines are told apart by their stamps.
  EXPECT_EQ(log_.linesContaining("已损坏").size(), 3u);
}

// The first sign-in closes devices and posts a notification of its own, so both records are
// emptied before the sign-out. The second empty text finds no saved user: the counts stay at two
// calls and one notification.
TEST_F(SettingHandlerTest, EmptySignInTextSignsOutOnceThenFindsNoUserFile) {
  set("kzsdk-login-info", R"({"uid":"7","token":"t"})");
  calls_.clear();
  posted_.posted.clear();

  set("kzsdk-login-info", "");
  EXPECT_EQ(get("kzsdk-login-info"), "");
  EXPECT_FALSE(users_.loadUser());
  EXPECT_EQ(calls_, (std::vector<std::string>{"closeAllWindows", "closeAllDevices"}));
  EXPECT_EQ(posted_.names(), (std::vector<std::string>{kUserLogoutNotification}));

  set("kzsdk-login-info", "");
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(posted_.posted.size(), 1u);
}

// An object signs the user in but does not replace the text kept for "get", which stays "earlier".
// The value 1.5 has no text form, so it is reported as malformed and ends the sign-in.
TEST_F(SettingHandlerTest, SignInFromAnObjectLeavesTheStoredTextAndUnusableValuesSignOut) {
  set("kzsdk-login-info", "earlier");
  set("kzsdk-login-info", json{{"uid", "9"}, {"token", "t"}, {"sign", "s"}});
  EXPECT_EQ(get("kzsdk-login-info"), "earlier");
  ASSERT_TRUE(users_.loadUser());
  EXPECT_EQ(users_.loadUser()->uid(), "9");

  set("kzsdk-login-info", 1.5);
  EXPECT_EQ(log_.linesContaining("⚠️ kzsdk-login-info 设置值格式错误: ").size(), 1u);
  EXPECT_FALSE(users_.loadUser());
}

TEST_F(SettingHandlerTest, ReducedBitRateAndLanguageNotifyAfterStoring) {
  const Web2NativeMessage message{"set", std::string("m1"), {{"key", "reduce-bitrate-mode"}, {"value", "on"}}};
  handler_.handle(message);
  ASSERT_EQ(posted_.posted.size(), 1u);
  EXPECT_EQ(posted_.posted[0].name, kReduceBitrateModeNotification);
  // The notification carries the whole message, macrequestid included, and not just the new value.
  EXPECT_EQ(posted_.posted[0].userInfo, message.toDictionary());
  EXPECT_EQ(settings_.stringForRawKey("reduce-bitrate-mode"), "on");

  set("frontend-sys-locale", "en");
  EXPECT_EQ(posted_.names().back(), kLanguageDidChangeNotification);
  EXPECT_EQ(settings_.stringForRawKey("frontend-sys-locale"), "en");
}

// With the inspector off, the answers are fixed at closed "true" and debug "false", whatever is
// stored. With it on, a stored value is answered word for word, such as "Yes", and a missing one
// is the opposite of the other: debug "off" gives close "true". With neither stored, close is
// "false" and debug "true".
TEST_F(SettingHandlerTest, DebugModesAreReportedFromTheInspectorSwitchAndStoredValues) {
  struct Case {
    bool allowed;
    std::optional<std::string> closeMode;
    std::optional<std::string> debugMode;
    std::string reportedClose;
    std::string reportedDebug;
  };
  const std::vector<Case> cases = {
      {false, "false", "true", "true", "false"},
      {true, "Yes", "false", "Yes", "false"},
      {true, "no", std::nullopt, "no", "true"},
      {true, std::nullopt, "on", "false", "on"},
      {true, std::nullopt, "off", "true", "off"},
      {true, std::nullopt, std::nullopt, "false", "true"},
  };
  for (const auto& c : cases) {
    inspectorValue_ = c.allowed ? json("YES") : json("NO");
    // Passing no value takes away what an earlier row stored. In the third row a leftover "false"
    // would be reported where "true" is expected.
    settings_.setString(c.closeMode, "close-webview-debug-mode");
    settings_.setString(c.debugMode, "webview-debug-mode");
    EXPECT_EQ(get("close-webview-debug-mode"), c.reportedClose);
    EXPECT_EQ(get("webview-debug-mode"), c.reportedDebug);
  }
}

TEST_F(SettingHandlerTest, SettingADebugModeWithoutTheInspectorForcesItClosed) {
  inspectorValue_ = json("NO");
  set("webview-debug-mode", "true");
  EXPECT_EQ(settings_.stringForRawKey("close-webview-debug-mode"), "true");
  EXPECT_FALSE(settings_.stringForRawKey("webview-debug-mode"));
  inspectorValue_ = json("YES");
  set("webview-debug-mode", 1.5);
  // The two sets so far have posted one notification between them; the valid value below brings
  // the second.
  EXPECT_EQ(posted_.names(), (std::vector<std::string>{kWebViewDebugModeDidChangeNotification}));
  set("webview-debug-mode", false);
  EXPECT_EQ(settings_.stringForRawKey("webview-debug-mode"), "false");
  EXPECT_EQ(posted_.posted.size(), 2u);
}

// An unknown key is still answered, with empty text, so the page is not left waiting; the failed
// lookup is logged. A sign-in key with no value gets the same answer but adds no log line, so the
// count stays at one.
TEST_F(SettingHandlerTest, GetAnswersEmptyTextForUnknownKeysAndNothingWithoutKeyOrRequestId) {
  EXPECT_EQ(get("never-stored", "mac-get"), "");
  EXPECT_EQ(log_.linesContaining("🔍 获取不到设置信息: ").size(), 1u);
  EXPECT_EQ(get("account-user_token"), "");
  EXPECT_EQ(log_.linesContaining("🔍 获取不到设置信息: ").size(), 1u);

  page_.sent.clear();
  handler_.handle(Web2NativeMessage{"get", std::nullopt, {{"requestid", "r"}}});
  handler_.handle(Web2NativeMessage{"get", std::nullopt, {{"key", "k"}}});
  // A requestid that is a number counts as missing: only text can be handed back to the page.
  handler_.handle(Web2NativeMessage{"get", std::nullopt, {{"key", "k"}, {"requestid", 5}}});
  EXPECT_TRUE(page_.sent.empty());
}

}  // namespace
}  // namespace kz
