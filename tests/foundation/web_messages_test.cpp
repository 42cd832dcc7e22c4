/*
 * Covers the messages passed between web page and native code, and the text both may leave in
 * logs. Incoming text becomes a Web2NativeMessage or is refused; outgoing Native2WebMessage values
 * become JSON and then a script that calls the page's receiver. The log tests feed the renderers
 * text, values and whole messages, and compare the result with the redacted or shortened form. The
 * same idea of a credential name decides which settings count as secret, and that rule is checked
 * against the client's own keys.
 */
#include "foundation/log_redaction.h"
#include "foundation/native2web_message.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/settings_key.h"
#include "foundation/web2native_message.h"
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kz {
namespace {

using nlohmann::json;

TEST(Web2NativeMessage, ParsesTheEnvelope) {
  auto set = Web2NativeMessage::fromJSONString(R"({"type":"set"})");
  ASSERT_TRUE(set);
  // A missing data member becomes an empty object, whereas an explicit null, tested next, is kept
  // as null.
  EXPECT_EQ(set->data, json::object());
  EXPECT_FALSE(set->macrequestid);

  auto full = Web2NativeMessage::fromJSONString(R"({"type":"get","macrequestid":"r1","data":null})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->macrequestid, "r1");
  EXPECT_TRUE(full->data.is_null());
  // The dictionary view hides that difference, so handlers can look up members without testing for
  // null first.
  EXPECT_EQ(full->dataDictionary(), json::object());

  auto numericID = Web2NativeMessage::fromJSONString(R"({"type":"get","macrequestid":7})");
  ASSERT_TRUE(numericID);
  // An id that is not a string is dropped, yet the message itself is still accepted.
  EXPECT_FALSE(numericID->macrequestid);

  // The type must be a string member of a top-level object: a number, a wrapping array, a bare
  // string and a missing type are each refused.
  for (const char* bad : {R"({"type":5})", R"([{"type":"set"}])", "not json", R"("set")", R"({"data":{}})"}) {
    EXPECT_FALSE(Web2NativeMessage::fromJSONString(bad)) << bad;
  }
  // Nesting deep enough to exhaust the stack when the data is copied is refused like any text that is not JSON.
  EXPECT_FALSE(Web2NativeMessage::fromJSONString(R"({"type":"set","data":)" + std::string(100000, '[') +
                                                 std::string(100000, ']') + "}"));
}

TEST(Web2NativeMessage, IntegerReadsAndTheDeviceIdTwins) {
  struct Case {
    json data;
    std::string key;
    std::optional<std::int64_t> expected;
  };
  // deviceId and deviceid stand in for each other, also when the requested one is present but
  // unusable: "x" under deviceId gives way to 9 under deviceid. Other names get no such twin, as
  // oldDeviceid shows. A float counts if it is whole, so 2.0 reads as 2 and 2.5 as nothing; text
  // and booleans are not converted, and data that is not an object has no members to read.
  const Case cases[] = {
      {{{"deviceid", 7}}, "deviceId", 7},
      {{{"deviceId", 8}}, "deviceid", 8},
      {{{"deviceId", "x"}, {"deviceid", 9}}, "deviceId", 9},
      {{{"status", "2"}}, "status", std::nullopt},
      {{{"status", 2.5}}, "status", std::nullopt},
      {{{"status", 2.0}}, "status", 2},
      {{{"status", true}}, "status", std::nullopt},
      {{{"quality", -3}}, "quality", -3},
      {{{"oldDeviceid", 1}}, "oldDeviceId", std::nullopt},
      {json::array({1}), "status", std::nullopt},
  };
  for (const auto& c : cases) {
    Web2NativeMessage message{"t", std::nullopt, c.data};
    EXPECT_EQ(message.intValue(c.key), c.expected) << c.data << " " << c.key;
  }
}

TEST(Web2NativeMessage, DictionaryFormRoundTrips) {
  Web2NativeMessage plain{"window-min", std::nullopt, json::array({1})};
  EXPECT_EQ(plain.toDictionary(), (json{{"type", "window-min"}, {"data", json::array({1})}}));
  Web2NativeMessage withID{"get", "r9", {{"k", "v"}}};
  // Without an id the member is left out of the dictionary, not written as null; with one, it has
  // to survive the way back.
  EXPECT_EQ(Web2NativeMessage::fromDictionary(withID.toDictionary()), withID);
}

// The form log lines show: credential members redacted at any depth, a huge payload cut with its type first.
TEST(Web2NativeMessage, DescriptionHidesSecretsAndStaysShort) {
  // One secret sits at the top level and one inside user, so the search has to go below the first
  // level.
  const Web2NativeMessage signIn{"cloudphone-open", "r1",
                                 {{"devicename", "甲"}, {"auth_params", "a-secret"}, {"user", {{"userToken", "t-secret"}}}}};
  const std::string shown = signIn.description();
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"devicename\":\"甲\""), std::string::npos) << shown;
  // Both secrets are eight characters long, so the placeholder gives their length and nothing of
  // their content.
  EXPECT_NE(shown.find("<redacted 8 bytes>"), std::string::npos) << shown;

  const Web2NativeMessage huge{"showWindFrame", std::nullopt, {{"note", std::string(10 * 1024 * 1024, 'x')}}};
  const std::string cut = huge.description();
  // The bound is a multiple of the limit because the type and the note on the cut come on top of
  // the payload.
  EXPECT_LT(cut.size(), 3 * kLoggedPayloadLimit);
  EXPECT_EQ(cut.rfind("type:showWindFrame ", 0), 0u) << cut.substr(0, 80);
  // The size reported is that of the whole message as JSON before the cut, with its type member
  // included, not just the note's length.
  EXPECT_NE(cut.find(std::to_string(platform::jsonText(huge.toDictionary()).size()) + " bytes"), std::string::npos);
}

// JSON text nested `depth` deep with a token at the bottom.
std::string deepJsonText(size_t depth) {
  // The token sits below all the brackets, so finding it takes a walk through every level. At 300
  // levels the tests expect the text to be hidden without one.
  return std::string(depth, '[') + R"({"token":"deep-secret"})" + std::string(depth, ']');
}

// A value shown on its own line: as itself unless it holds a secret by the message lines' rules, and cut.
TEST(PageTextForLog, ShowsTextUnlessItHoldsASecretAndCutsIt) {
  struct Case {
    std::string text;
    bool shown;
  };
  // Text is hidden when a credential name is followed by a value, as in sign=abc or "Token : abc".
  // Names match by word, so "signalStrength: 4" stays although it starts with sign.
  const Case cases[] = {
      {"页面已加载 loaded in 30 ms", true},
      {"error: timeout", true},
      {"content query --uri content://settings/secure", true},  // a scheme is not an assignment
      {"refresh-token", true},                                  // a name alone hands nothing on
      {"am start -n a/.B --es password=hunter2", false},
      {"https://x.invalid/p?uid=1&sign=abc", false},
      {R"(login ok, "accessToken": "abc")", false},
      {"Token : abc", false},
      {"https://x.invalid/p?ts=1&sig=abc", false},
      {"otp: 123456", false},
      {"screenshot: saved", true},
      {"sms sent, otpCode=123456", false},
      {"user.sigValue=abc", false},
      {"captcha: 4821", false},
      {"signalStrength: 4", true},
      {R"({"user":{"refresh_token":"abc"}})", false},
      {R"([{"uid":"u1"}])", true},
      {deepJsonText(300), false},  // too deep to look into: hidden whole
      {deepJsonText(10), false},
  };
  for (const auto& c : cases) {
    const std::string shown = renderPageTextForLog(c.text);
    EXPECT_EQ(shown == c.text, c.shown) << c.text.substr(0, 80) << " -> " << shown.substr(0, 80);
    // A hit replaces the whole text, not just the value after the name, so nothing around the
    // secret is left either.
    if (!c.shown) EXPECT_EQ(shown, redactedSecret(c.text));
  }
  // A JSON string under a harmless name is hidden by the message lines and the value lines alike.
  const json deep = {{"note", deepJsonText(300)}};
  EXPECT_EQ(renderPayloadForLog("write-local-log", deep).find("deep-secret"), std::string::npos);
  EXPECT_EQ(renderPageValueForLog(deep).find("deep-secret"), std::string::npos);
  // A value is redacted member by member, unlike plain text: n keeps its number while the one-byte
  // password gives way to a placeholder. The members come out sorted by name, because nlohmann's
  // default object is ordered by key.
  EXPECT_EQ(renderPageValueForLog(json{{"password", "p"}, {"n", 5}}), R"({"n":5,"password":"<redacted 1 bytes>"})");

  const std::string huge(10 * 1024 * 1024, 'x');
  // Both the text and the value renderer must shorten ten megabytes and say in the output how many
  // bytes there were.
  for (const std::string& cut : {renderPageTextForLog(huge), renderPageValueForLog(json{{"note", huge}})}) {
    EXPECT_LT(cut.size(), 2 * kLoggedPayloadLimit);
    EXPECT_NE(cut.find("bytes)"), std::string::npos) << cut.substr(cut.size() - 40);
  }
}

// Text that is not a message is hidden whole when a name in it is a credential's, short words included.
TEST(UnreadableMessageForLog, HidesTextThatNamesACredential) {
  // Each text is broken or is not JSON at all, so there are no members to redact one by one; a
  // credential name is enough to hide everything, even with no value after it.
  for (const std::string text : {R"({"otpCode":"123456")", "verifyCode 123456 {", R"({"data":{"sigValue":)",
                                 R"({"vCode":"1234")", R"({"twoFactorCode":)", "sid=abc {"}) {
    EXPECT_EQ(renderUnreadableMessageForLog(text), redactedSecret(text)) << text;
  }
  // Without such a name the broken text is logged as it is, which keeps it useful for finding out
  // what the page sent.
  EXPECT_EQ(renderUnreadableMessageForLog(R"({"type":"window-min")"), R"({"type":"window-min")");
}

// Settings kept encrypted: the sign-in ones, and any whose name names a credential. No setting the client itself
// reads from the plain store may fall under the rule.
TEST(SecretSetting, IsASignInSettingOrOneNamedForACredential) {
  // Short words count only as words of their own: userSid is secret, inside is not, and sig
  // matches sigValue but not sigma. Some words need company, so sessionId is secret while session
  // and code alone are not. A change to the matching should add its near misses here as well as
  // its hits.
  const std::pair<const char*, bool> cases[] = {
      {"kzsdk-login-info", true},   {"frontend-new-login-list", true}, {"account-user_token", true},
      {"refresh-token", true},      {"userPassword", true},            {"api_key", true},
      {"client-secret", true},      {"session_cookie", true},          {"user-sign", true},
      {"sessionId", true},          {"session_id", true},              {"jwt", true},
      {"otp", true},                {"loginOtp", true},                {"pwd", true},
      {"newPwd", true},             {"sig", true},                     {"api-sig", true},
      {"ticket", true},             {"loginTicket", true},             {"smsCode", true},
      // A short credential word counts as a name's first word as at its end, in every way of writing words.
      {"otpCode", true},            {"OTPCode", true},                 {"otp_code", true},
      {"sigValue", true},           {"sig-value", true},               {"otpLength", true},
      {"signValue", true},          {"verifyCode", true},              {"verify_code", true},
      {"captcha", true},            {"smsCaptcha", true},              {"verificationCode", true},
      // A code named for proving who the user is, however its words are written; other codes stay readable.
      {"totpCode", true},           {"authCode", true},                {"mfaCode", true},
      {"pinCode", true},            {"vcode", true},                   {"vCode", true},
      {"imgVcode", true},           {"securityCode", true},            {"loginCode", true},
      {"checkCode", true},          {"validateCode", true},            {"twoFactorCode", true},
      {"two_factor_code", true},    {"otpcode", true},                 {"usertotpcode", true},
      {"otpauth", true},            {"otpauthUri", true},              {"bearer", true},
      {"sid", true},                {"userSid", true},                 {"sid_value", true},
      {"countryCode", false},       {"deviceCode", false},             {"postcode", false},
      {"barcode", false},           {"devCode", false},                {"tvCode", false},
      {"inside", false},            {"sideMenu", false},               {"consider", false},
      {"sync-time", false},         {"frontend-sys-locale", false},    {"toolbar-order", false},
      {"screenshotPath", false},    {"signalStrength", false},         {"signal", false},
      {"sigma", false},             {"sigmaLevel", false},             {"significantDigits", false},
      {"session", false},           {"code", false},                   {"topCode", false},
      {"", false},
  };
  for (const auto& [key, secret] : cases) {
    EXPECT_EQ(isSecretSetting(key), secret) << key;
  }
  for (int index = 0; index < kSettingsKeyCount; ++index) {
    const std::string key(keyString(static_cast<SettingsKey>(index)));
    // Equality works both ways: a sign-in setting has to be secret, and a new client key whose
    // name happens to contain a credential word fails here unless it is a sign-in setting.
    EXPECT_EQ(isSecretSetting(key), isSignInSetting(key)) << key;
  }
}

TEST(Native2WebMessage, JsonHasOptionalMembersOnlyWhenPresent) {
  // Optional members without a value are left out, but data is written even when it is null, as
  // the next case shows.
  EXPECT_EQ(json::parse(*Native2WebMessage{"upload-log", std::nullopt, {{"state", "ready"}}, std::nullopt}.jsonString()),
            (json{{"type", "upload-log"}, {"data", {{"state", "ready"}}}}));
  EXPECT_EQ(json::parse(*Native2WebMessage{"x", "r", nullptr, 12}.jsonString()),
            (json{{"type", "x"}, {"data", nullptr}, {"macrequestid", "r"}, {"deviceId", 12}}));
  // A lone 0xff byte is not valid UTF-8, and JSON has no way to write NaN or infinity; such data
  // gives no text, and so no script, instead of an altered message.
  EXPECT_FALSE((Native2WebMessage{"x", std::nullopt, std::string("\xff"), std::nullopt}.jsonString()));
  EXPECT_FALSE((Native2WebMessage{"x", std::nullopt, {{"n", NAN}}, std::nullopt}.jsonString()));
  EXPECT_FALSE(makeReceiveNativeMessageScript({"x", std::nullopt, {{"n", INFINITY}}, std::nullopt}));
}

TEST(Native2WebMessage, ScriptCarriesTheJsonTextUnchanged) {
  // Holds the characters that could end or break a single-quoted script string: a quote, a
  // backslash, a newline and a carriage return.
  const std::string tricky = "it's a \\ back\nslash\r";
  auto script = makeReceiveNativeMessageScript({"t", std::nullopt, tricky, std::nullopt});
  ASSERT_TRUE(script);
  const std::string head =
      "(function() {\n    if (typeof window.receiveNativeMessage === 'function') {\n"
      "        window.receiveNativeMessage('";
  const std::string tail =
      "');\n        return null;\n    }\n    console.warn('[NativeBridge] receiveNativeMessage is unavailable');\n"
      "    return null;\n})();";
  // Head and tail are checked exactly, since the literal is cut out by their lengths; a wrong
  // frame must stop the test before that.
  ASSERT_EQ(script->rfind(head, 0), 0u);
  ASSERT_EQ(script->substr(script->size() - tail.size()), tail);

  // Undo the single-quoted string's escapes as a script engine would, then read the JSON.
  const std::string literal = script->substr(head.size(), script->size() - head.size() - tail.size());
  std::string unescaped;
  for (size_t i = 0; i < literal.size(); ++i) {
    // An escaped quote is skipped together with its backslash below, so a quote seen here would
    // end the script string early.
    ASSERT_NE(literal[i], '\'') << "unescaped quote at " << i;
    ASSERT_NE(literal[i], '\n');
    if (literal[i] == '\\') {
      // Consumes two characters at once. A newline in the data is the two characters \n in JSON
      // and arrives as \\n: the first backslash takes the second, then n is copied as it is, which
      // gives the JSON escape back.
      const char next = literal[++i];
      unescaped.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else {
      unescaped.push_back(literal[i]);
    }
  }
  // Comparing after parsing proves both layers of escaping, the JSON one and the script one, to be
  // undone without loss.
  EXPECT_EQ(json::parse(unescaped)["data"], tricky);
}

TEST(Native2WebMessageSending, BatchControlStatusGoesThroughSendWithoutACompletion) {
  // Overrides only send, so the call below runs the interface's own helper and records what it
  // passes on.
  struct Recorder : Native2WebMessageSending {
    void send(const Native2WebMessage& message, Completion completion) override {
      // The helper must hand over an empty completion, meaning the caller does not wait for an
      // answer from the page.
      EXPECT_FALSE(completion);
      sent.push_back(message);
    }
    std::vector<Native2WebMessage> sent;
  } sender;
  sender.sendBatchControlStatus(2);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(json::parse(*sender.sent[0].jsonString()), (json{{"type", "batch-control-status"}, {"data", {{"status", 2}}}}));
}

}  // namespace
}  // namespace kz
