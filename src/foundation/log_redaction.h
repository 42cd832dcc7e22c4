#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kz {

// The bridge's log and printed lines show payloads, and payloads carry secrets. These helpers render a payload for
// such a line with each secret replaced by its length, by rule rather than by message type: every value under a
// key that names a credential (a token, a sign, sign-in parameters, a password, a secret, a cookie, key material, a
// session id, a one-time, SMS or verification code, a captcha, a ticket), at any depth and also inside text that
// holds JSON, every text that hands a credential on by name ("password=…", "otpCode=…"), and every pasted text.
// Beside the rule, whole payloads that are secret by their type: the plaintexts of "encrypt", the values "decrypt"
// gives back, the secret settings written by "set" and the setting values "response-mac-get" reports. A rendering
// longer than a bound shows its length and a prefix.

inline constexpr std::size_t kLoggedPayloadLimit = 2048;

// Stands for a secret in a log line.
std::string redactedSecret(std::string_view secret);
std::string redactedValue(const nlohmann::json& secret);

// Whether a setting of this name holds the signed-in user's login record, account list or token.
bool isSignInSetting(std::string_view key);

// Whether a setting of this name is kept in encrypted storage and shown only by its length: the sign-in settings,
// and any setting whose name names a credential ("refresh-token", "userPassword").
bool isSecretSetting(std::string_view key);

// Whether a member of this name holds a secret wherever it appears.
bool isSecretKey(std::string_view key);

// The payload of a message of the type, as text for a log line.
std::string renderPayloadForLog(std::string_view type, const nlohmann::json& data);

// The payload with its secrets replaced, for messages that are rendered whole (the sender's script line).
nlohmann::json redactedPayload(std::string_view type, const nlohmann::json& data);

// One value the page sent (a log text, a setting, a command line, a name), for a line that shows it on its own:
// hidden or cut by the same rules as the message lines. Text is shown as itself, unless it holds a secret (JSON
// text with a credential member, JSON nested too deep to look into, a credential handed on by name as in
// "password=…"): then only its length.
std::string renderPageTextForLog(std::string_view text);
std::string renderPageValueForLog(const nlohmann::json& value);

// Text received from a page that could not be read as a message: shown as is unless it mentions a secret.
std::string renderUnreadableMessageForLog(std::string_view text);

// Text for a line, cut to the bound with its length said when it is longer.
std::string boundedForLog(std::string text, std::size_t limit = kLoggedPayloadLimit);

// JSON as text for log lines; text that is not UTF-8 is replaced rather than thrown on.
std::string jsonForLog(const nlohmann::json& value);

}  // namespace kz
