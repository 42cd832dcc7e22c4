/*
 * Turns the page's setting messages into stored text and back. A "set" is logged, then routed by
 * its key to a branch that converts the value, checks it, or accepts it only if it is text
 * already, and writes through storeText. A "get" reads through storedText, which picks the store
 * by the same rule as storeText, so a key is looked up where it was written. The two web inspector
 * keys are the exception: their answers are computed, because the inspector gate overrides
 * whatever is stored. Some keys also act once they arrive, on the user, the devices, the language
 * or observers of a notification.
 */
#include "bridge/handlers/setting_message_handler.h"

#include "foundation/log_redaction.h"
#include "foundation/kz_domestic_user.h"
#include "foundation/kz_log.h"
#include "platform/json_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kz {

namespace {

// Keys whose value may be of any kind settingText can convert, not just text. They are matched
// byte for byte, so the spelling here has to stay the one the page sends.
constexpr std::array<std::string_view, 5> kConvertedSyncKeys = {
    "sync-ctl-close-other-devices", "sync-time", "frontend-arrange-cloundphone", "cloundphone-position-centre",
    "close-panel"};

void warn(const std::string& text) { KZLog(text, LogTag::settings, LogLevel::warning); }

bool isSyncKey(const std::string& key) {
  return std::find(kConvertedSyncKeys.begin(), kConvertedSyncKeys.end(), key) != kConvertedSyncKeys.end();
}

// The whole text reads as a finite floating-point number above 0, with no white space around it.
bool isPositiveSize(const std::string& text) {
  // strtod skips leading white space by itself, so a leading blank must be refused here; a
  // trailing one fails the end check below. The cast keeps isspace defined for bytes above 127.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) != 0) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const double size = std::strtod(text.c_str(), &end);
  // Parsing must reach the very end: "12px" stops at the "p" and fails, while "1e3" passes as
  // 1000. "inf", "nan" and an overflowing "1e999" are read whole, but isfinite refuses them.
  return end == text.c_str() + text.size() && std::isfinite(size) && size > 0;
}

std::string trimmedLowercase(const std::string& text) {
  const auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  // base() of the reverse iterator points one past the last non-blank character. For a text of
  // blanks alone, first is the end and last is the beginning, so the comparison below yields an
  // empty word instead of building an invalid range.
  auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  std::string word = first < last ? std::string(first, last) : std::string();
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  return word;
}

// Points into the value without copying, so the result must not outlive it. Null means the value
// is not text, which callers use to leave a setting as it was.
const std::string* textOf(const nlohmann::json& value) {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

SettingMessageHandler::SettingMessageHandler(Collaborators collaborators) : c_(std::move(collaborators)) {}

void SettingMessageHandler::handle(const Web2NativeMessage& message) {
  if (message.type == "set") {
    handleSet(message);
  } else if (message.type == "get" || message.type == "mac-get") {
    handleGet(message);
  }
}

std::optional<std::string> SettingMessageHandler::settingText(const nlohmann::json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "true" : "false";
  }
  // The page's numbers 0 and 1 pass for Booleans on the way in, and the page relies on reading them back so.
  if (value.is_number()) {
    // Compared as a double, so 1 and 1.0 both become "true", and 0 and 0.0 both become "false".
    const double number = value.get<double>();
    if (number == 0 || number == 1) {
      return number == 1 ? "true" : "false";
    }
    // Has to come before the signed test: is_number_integer is also true for unsigned values, and
    // one above the signed 64-bit maximum would come out wrong if read as signed.
    if (value.is_number_unsigned()) {
      return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
      return std::to_string(value.get<std::int64_t>());
    }
    // A floating-point number with a whole value loses its fraction, so 5.0 becomes "5", while 2.5
    // gives nothing. The bound lies below the signed 64-bit maximum of about 9.22e18, which keeps
    // the cast defined and also turns away infinity.
    if (std::trunc(number) == number && std::fabs(number) < 9.0e18) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
    return std::nullopt;
  }
  if (value.is_array() || value.is_object()) {
    return platform::exactJsonText(value);
  }
  // A JSON null ends here, so callers treat it as a value that cannot be stored.
  return std::nullopt;
}

// Case and surrounding blanks don't count: " Enabled " is on. Every word outside the list is off,
// so a misspelt word reads as off and not as an error.
bool SettingMessageHandler::isOnWord(const std::string& text) {
  static constexpr std::array<std::string_view, 6> kOnWords = {"true", "1", "yes", "on", "enable", "enabled"};
  const std::string word = trimmedLowercase(text);
  return std::find(kOnWords.begin(), kOnWords.end(), word) != kOnWords.end();
}

std::string SettingMessageHandler::valueForLog(const std::string& key, const nlohmann::json& value) {
  // The same rule as the bridge's own message lines: every secret setting shows only its length.
  return isSecretSetting(key) ? redactedValue(value) : renderPageValueForLog(value);
}

// The single place that chooses between the encrypted file and the plain settings. It must keep
// using the same test as storedText, or a key would be written to one store and looked up in the
// other.
void SettingMessageHandler::storeText(const std::string& key, const std::string& text) {
  if (SignInSettingsVault::holds(key)) {
    c_.signInSettings.store(key, text);
  } else {
    c_.settings.setString(text, key);
  }
}

std::optional<std::string> SettingMessageHandler::storedText(const std::string& key) const {
  return SignInSettingsVault::holds(key) ? c_.signInSettings.value(key) : c_.settings.stringForRawKey(key);
}

void SettingMessageHandler::handleSet(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  auto keyMember = data.find("key");
  if (keyMember == data.end() || !keyMember->is_string()) {
    c_.printLine("❌ 设置参数不完整 " + renderPayloadForLog(message.type, message.data));
    return;
  }
  const std::string key = keyMember->get<std::string>();
  // The contains check is needed because operator[] on a const JSON object must not be given a
  // missing key.
  const nlohmann::json value = data.contains("value") ? data["value"] : nlohmann::json("");
  // The value goes through valueForLog and never straight into the line, which keeps secret
  // settings out of the output.
  c_.printLine("⚙️ 设置: " + renderPageTextForLog(key) + " = " + valueForLog(key, value));

  // These keys accept only text; a value of another kind is ignored and the stored setting stays.
  if (key == "cloudphone-muted" || key == "summarized-mode") {
    if (const auto* text = textOf(value)) {
      if (key == "cloudphone-muted") {
        c_.printLine("  静音设置: " + valueForLog(key, value));
      }
      storeText(key, *text);
    }
  } else if (key == "cloudphone-size") {
    storeCloudphoneSize(value);
  } else if (key == "batch-cloundphone-position-sort") {
    storeBatchPositionSort(value);
  } else if (isSyncKey(key)) {
    storeConverted(key, value, "同步设置值无法序列化: ");
  } else if (key == "kzsdk-login-info") {
    signInOrOut(value);
  } else if (key == "reduce-bitrate-mode") {
    if (const auto* text = textOf(value)) {
      // Stored before the notification goes out, so an observer that reads the setting in response
      // finds the new text.
      storeText(key, *text);
      c_.notifications.post(kReduceBitrateModeNotification, message.toDictionary());
    }
  } else if (key == "account-user_token") {
    storeConverted(key, value, "⚠️ accountUserToken 设置值无法序列化: ");
  } else if (key == "close-webview-debug-mode" || key == "webview-debug-mode") {
    setWebviewDebugMode(key, value);
  } else {
    setOtherKey(key, value);
  }
}

// When the value has no text form, the warning is logged and the earlier setting stays in place.
void SettingMessageHandler::storeConverted(const std::string& key, const nlohmann::json& value,
                                           const std::string& warning) {
  auto text = settingText(value);
  if (!text) {
    warn(warning + valueForLog(key, value));
    return;
  }
  storeText(key, *text);
}

// The number 320 and the text "320" are stored alike. Text such as "abc" or "-5" is refused with a
// warning, and the earlier size stays.
void SettingMessageHandler::storeCloudphoneSize(const nlohmann::json& value) {
  auto text = settingText(value);
  if (!text || !isPositiveSize(*text)) {
    warn("云手机窗口尺寸无效: " + valueForLog("cloudphone-size", value));
    return;
  }
  storeText("cloudphone-size", *text);
}

// Boolean true, the number 1 and the text "true" all pass as "true". The text "True" is refused,
// since text is compared exactly as it came.
void SettingMessageHandler::storeBatchPositionSort(const nlohmann::json& value) {
  auto text = settingText(value);
  if (!text || (*text != "true" && *text != "false")) {
    warn("批量自动排列设置无效: " + valueForLog("batch-cloundphone-position-sort", value));
    return;
  }
  storeText("batch-cloundphone-position-sort", *text);
}

// Only a value that is text is stored under the key. An object is still turned into text below and
// decoded, so it can sign a user in too. Whatever does not decode to a user signs the current one
// out.
void SettingMessageHandler::signInOrOut(const nlohmann::json& value) {
  static const std::string kKey = "kzsdk-login-info";
  if (const auto* text = textOf(value)) {
    storeText(kKey, *text);
  }
  auto text = settingText(value);
  if (!text) {
    warn("⚠️ kzsdk-login-info 设置值格式错误: " + redactedValue(value));
    c_.users.logout();
    return;
  }
  // Text that is not a JSON object is given an error result here, so it takes the same logout path
  // as an object that fails to decode.
  const nlohmann::json parsed = platform::parseJson(*text);
  auto user = parsed.is_object() ? KZDomesticUser::decode(parsed) : platform::Result<KZDomesticUser>(
                                                                         platform::Error("SettingMessageHandler", -1));
  if (!user.ok()) {
    c_.users.logout();
    return;
  }
  // refreshUserToken is given no token, so the new user must be saved before it runs. The devices
  // are closed first, before the user changes.
  c_.devices.closeAllDevices();
  c_.users.saveUser(user.value());
  c_.devices.refreshUserToken();
}

void SettingMessageHandler::setWebviewDebugMode(const std::string& key, const nlohmann::json& value) {
  // Where the bundle forbids the inspector, the page's value is ignored and the closed state is
  // stored instead. Observers are notified all the same.
  if (!c_.inspector.isInspectorAllowedByBundle()) {
    storeText("close-webview-debug-mode", "true");
    c_.notifications.post(kWebViewDebugModeDidChangeNotification);
    return;
  }
  auto text = settingText(value);
  if (!text) {
    warn("⚠️ WebView 调试设置值无法序列化: " + valueForLog(key, value));
    return;
  }
  storeText(key, *text);
  c_.notifications.post(kWebViewDebugModeDidChangeNotification);
}

void SettingMessageHandler::setOtherKey(const std::string& key, const nlohmann::json& value) {
  const auto* text = textOf(value);
  if (text == nullptr) {
    return;
  }
  if (key == "frontend-sys-locale") {
    // A language the client has no bundle for falls back to simplified Chinese.
    c_.language.setLanguage(
        LanguageManager::languageFromRawValue(*text).value_or(LanguageManager::Language::simplifiedChinese));
  }
  // The page's own text is stored even when the language fell back, so a later "get" returns what
  // was set.
  storeText(key, *text);
}

void SettingMessageHandler::handleGet(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  auto key = data.find("key");
  if (key == data.end() || !key->is_string()) {
    c_.printLine("❌ 获取参数key不完整");
    return;
  }
  // The reply is matched to its question by this identifier, so without it nothing is sent.
  auto requestId = data.find("requestid");
  if (requestId == data.end() || !requestId->is_string()) {
    c_.printLine("❌ 获取参数requestid不完整");
    return;
  }
  const std::string name = key->get<std::string>();
  const std::string rendering = renderPayloadForLog(message.type, message.data) + "- " + renderPageTextForLog(name);
  c_.printLine("🔍 获取: " + rendering);

  // Stays empty when nothing is stored, so the page still gets its reply. Only a missing
  // "account-user_token" passes without a warning.
  std::string value;
  if (name == "close-webview-debug-mode") {
    value = effectiveCloseWebviewDebugMode();
  } else if (name == "webview-debug-mode") {
    value = effectiveWebviewDebugMode();
  } else if (auto stored = storedText(name)) {
    value = *stored;
  } else if (name != "account-user_token") {
    KZLog("🔍 获取不到设置信息: " + rendering, LogTag::web, LogLevel::warning);
  }
  // "get" and "mac-get" share this reply type, and the identifier travels inside the data.
  c_.replies.send(Native2WebMessage{"response-mac-get", std::nullopt,
                                    {{"requestid", requestId->get<std::string>()}, {"value", value}}, std::nullopt});
}

// A stored "close-webview-debug-mode" wins and is returned as it stands; otherwise the answer is
// the opposite of "webview-debug-mode". With only the latter stored, "on" gives "false" and "0"
// gives "true".
std::string SettingMessageHandler::effectiveCloseWebviewDebugMode() const {
  if (!c_.inspector.isInspectorAllowedByBundle()) {
    return "true";
  }
  if (auto closeMode = c_.settings.stringForRawKey("close-webview-debug-mode")) {
    return *closeMode;
  }
  if (auto debugMode = c_.settings.stringForRawKey("webview-debug-mode")) {
    return isOnWord(*debugMode) ? "false" : "true";
  }
  return "false";
}

// Mirrors effectiveCloseWebviewDebugMode: the same gate, the same order of keys and the opposite
// defaults, so change the two together. A stored close mode of "yes" gives "false" here. The last
// key is returned as written, so "on" stays "on".
std::string SettingMessageHandler::effectiveWebviewDebugMode() const {
  if (!c_.inspector.isInspectorAllowedByBundle()) {
    return "false";
  }
  if (auto closeMode = c_.settings.stringForRawKey("close-webview-debug-mode")) {
    return isOnWord(*closeMode) ? "false" : "true";
  }
  if (auto debugMode = c_.settings.stringForRawKey("webview-debug-mode")) {
    return *debugMode;
  }
  return "true";
}

}  // namespace kz
