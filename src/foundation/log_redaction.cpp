#include "foundation/log_redaction.h"
#include "platform/json_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace kz {

namespace {

// Settings that hold the signed-in user's login record or token.
constexpr std::array<std::string_view, 5> kSignInSettingKeys = {
    "frontend-new-login-info", "frontend-new-login-list", "kzsdk-login-info", "login-usertoken",
    "account-user_token"};

// Parts of a member name, compared without case, "_" and "-", that make its value a credential.
constexpr std::array<std::string_view, 20> kCredentialWords = {
    "token",         "password", "passwd",     "pwd",       "secret",    "credential", "authparams",
    "authorization", "cookie",   "privatekey", "secretkey", "accesskey", "apikey",     "keymaterial",
    "sessionid",     "jwt",      "ticket",     "captcha",   "otpauth",   "bearer"};

// A "code" is a credential when what comes before it says it proves who the user is: "totpCode", "authCode",
// "sms_code", "twoFactorCode", "otpcode". A code qualified otherwise ("countryCode", "deviceCode", "barcode") is
// not. Looked for inside a name as "<qualifier>code".
constexpr std::array<std::string_view, 14> kCredentialCodeQualifiers = {
    "otp",   "auth",  "mfa",      "2fa",        "twofactor", "pin",          "security",
    "login", "check", "validate", "validation", "verify",    "verification", "sms"};

// The one-letter qualifier of "vcode" ("vCode", "v_code", "imgVcode") would be found inside "devCode", so it counts
// only as a word of its own.
constexpr std::string_view kShortCredentialCode = "vcode";

// Credential words too short to be looked for inside a name, where they would catch "screenshotPath", "signal" or
// "inside": they count as a name's first word ("otpCode", "sig_value", "sid") or at its end ("loginOtp", "usersign",
// "userSid").
constexpr std::array<std::string_view, 4> kShortCredentialWords = {"otp", "sig", "sign", "sid"};

// Member names whose value is text the user pasted.
constexpr std::array<std::string_view, 2> kPastedTextWords = {"clipboard", "paste"};

// Types whose payload is secret whatever it holds.
constexpr std::array<std::string_view, 2> kSecretPayloadTypes = {"encrypt", "decrypt"};

std::string normalizedName(std::string_view name) {
  std::string normalized;
  for (unsigned char c : name) {
    if (c != '_' && c != '-' && c != ' ') {
      normalized += static_cast<char>(std::tolower(c));
    }
  }
  return normalized;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// The lower-case words of one part of a name: "_", "-" and " " end a word, and so does a capital that begins the
// next one ("otpCode", "OTPCode" and "otp_code" are all "otp" and "code").
std::vector<std::string> wordsOf(std::string_view part) {
  std::vector<std::string> words(1);
  for (size_t index = 0; index < part.size(); ++index) {
    const char c = part[index];
    const bool separator = c == '_' || c == '-' || c == ' ';
    const bool nextIsLower = index + 1 < part.size() && isLower(part[index + 1]);
    const bool beginsWord = isUpper(c) && index > 0 && (!isUpper(part[index - 1]) || nextIsLower);
    if ((separator || beginsWord) && !words.back().empty()) {
      words.emplace_back();
    }
    if (!separator) {
      words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (words.back().empty()) {
    words.pop_back();
  }
  return words;
}

template <std::size_t count>
bool isOneOf(std::string_view word, const std::array<std::string_view, count>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool mentionsCredentialCode(const std::string& normalized) {
  for (std::string_view qualifier : kCredentialCodeQualifiers) {
    if (normalized.find(std::string(qualifier) + "code") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool hasShortCredentialCode(const std::vector<std::string>& words) {
  for (size_t index = 0; index < words.size(); ++index) {
    if (words[index] == kShortCredentialCode ||
        (index + 1 < words.size() && words[index] + words[index + 1] == kShortCredentialCode)) {
      return true;
    }
  }
  return false;
}

// Whether the name's words make it a credential where its letters alone cannot tell. Each "."-separated part of a
// name ("user.otpCode") is a name of its own.
bool hasCredentialWords(std::string_view name, const std::string& normalized) {
  for (std::string_view ending : kShortCredentialWords) {
    if (endsWith(normalized, ending)) {
      return true;
    }
  }
  size_t start = 0;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    const auto words = wordsOf(name.substr(start, dot - start));
    if (!words.empty() && (isOneOf(words.front(), kShortCredentialWords) ||
                           isOneOf(words.back(), kShortCredentialWords) || hasShortCredentialCode(words))) {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

bool holdsSecret(const nlohmann::json& value);

bool looksLikeJson(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// Text that is itself JSON (a record the page passed on as a string) is looked into.
std::optional<nlohmann::json> jsonInside(std::string_view text) {
  if (!looksLikeJson(text)) {
    return std::nullopt;
  }
  auto parsed = platform::parseJson(text);
  return parsed.is_discarded() ? std::nullopt : std::optional(std::move(parsed));
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Free text that hands a credential on by name: "password=…", "token: …", "\"sign\":\"…\"" (a command line, a URL
// query, a fragment of JSON). A name followed by "://" is an address's scheme ("content://…"), not an assignment.
// Each "=" or ":" is looked back from, so a long text costs one pass.
bool assignsCredential(std::string_view text) {
  for (size_t index = 0; index < text.size(); ++index) {
    if ((text[index] != '=' && text[index] != ':') || text.substr(index, 3) == "://") {
      continue;
    }
    size_t end = index;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '"' || text[end - 1] == '\'')) {
      --end;
    }
    size_t start = end;
    while (start > 0 && isNameCharacter(text[start - 1])) {
      --start;
    }
    if (start < end && isSecretKey(text.substr(start, end - start))) {
      return true;
    }
  }
  return false;
}

// Text nested too deep to be looked into is treated as holding a secret rather than shown unexamined.
bool textHoldsSecret(std::string_view text) {
  if (looksLikeJson(text) && platform::jsonNestsDeeperThan(text, platform::kMaximumJsonDepth)) {
    return true;
  }
  const auto inside = jsonInside(text);
  return inside ? holdsSecret(*inside) : assignsCredential(text);
}

bool holdsSecret(const nlohmann::json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (isSecretKey(key) || holdsSecret(member)) {
        return true;
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (holdsSecret(element)) {
        return true;
      }
    }
  } else if (value.is_string()) {
    return textHoldsSecret(value.get_ref<const std::string&>());
  }
  return false;
}

nlohmann::json withoutSecrets(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json copy = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      copy[key] = isSecretKey(key) ? nlohmann::json(redactedValue(member)) : withoutSecrets(member);
    }
    return copy;
  }
  if (value.is_array()) {
    nlohmann::json copy = nlohmann::json::array();
    for (const auto& element : value) {
      copy.push_back(withoutSecrets(element));
    }
    return copy;
  }
  if (value.is_string() && holdsSecret(value)) {
    return redactedValue(value);
  }
  return value;
}

void redactMember(nlohmann::json& object, const char* name) {
  if (object.is_object() && object.contains(name)) {
    object[name] = redactedValue(object[name]);
  }
}

template <std::size_t count>
bool mentionsAny(const std::string& normalizedText, const std::array<std::string_view, count>& words) {
  for (std::string_view word : words) {
    if (normalizedText.find(normalizedName(word)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether a name in the text (a run of name characters) is a credential by its words ("otpCode", "vCode").
bool mentionsCredentialWordsName(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && isNameCharacter(text[end])) {
      ++end;
    }
    const auto name = text.substr(start, end - start);
    if (!name.empty() && hasCredentialWords(name, normalizedName(name))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Whether unreadable text names anything secret: then none of it is shown.
bool mentionsSecret(std::string_view text) {
  const std::string normalized = normalizedName(text);
  return mentionsAny(normalized, kCredentialWords) || mentionsCredentialCode(normalized) ||
         mentionsCredentialWordsName(text) || mentionsAny(normalized, kPastedTextWords) ||
         mentionsAny(normalized, kSignInSettingKeys) || mentionsAny(normalized, kSecretPayloadTypes) ||
         normalized.find("sign") != std::string::npos || normalized.find("content") != std::string::npos;
}

}  // namespace

bool isSignInSetting(std::string_view key) {
  for (std::string_view name : kSignInSettingKeys) {
    if (key == name) {
      return true;
    }
  }
  return false;
}

bool isSecretSetting(std::string_view key) { return isSignInSetting(key) || isSecretKey(key); }

bool isSecretKey(std::string_view key) {
  const std::string name = normalizedName(key);
  if (mentionsAny(name, kCredentialWords) || mentionsCredentialCode(name) || mentionsAny(name, kPastedTextWords) ||
      hasCredentialWords(key, name)) {
    return true;
  }
  // "sign", "usersign", "signature": a request signature or the user's sign-in value; "content" is pasted text.
  return name == "auth" || name == "content" || name == "signature";
}

std::string redactedSecret(std::string_view secret) {
  return "<redacted " + std::to_string(secret.size()) + " bytes>";
}

std::string redactedValue(const nlohmann::json& secret) {
  return redactedSecret(secret.is_string() ? secret.get_ref<const std::string&>() : jsonForLog(secret));
}

nlohmann::json redactedPayload(std::string_view type, const nlohmann::json& data) {
  for (std::string_view secretType : kSecretPayloadTypes) {
    if (type == secretType) {
      return redactedValue(data);
    }
  }
  nlohmann::json copy = withoutSecrets(data);
  const nlohmann::json key = copy.is_object() ? copy.value("key", nlohmann::json()) : nlohmann::json();
  if (type == "set" && key.is_string() && isSecretSetting(key.get_ref<const std::string&>())) {
    redactMember(copy, "value");
  } else if (type == "response-mac-get") {
    redactMember(copy, "value");
  }
  return copy;
}

std::string renderPayloadForLog(std::string_view type, const nlohmann::json& data) {
  return boundedForLog(jsonForLog(redactedPayload(type, data)));
}

std::string renderPageTextForLog(std::string_view text) {
  return textHoldsSecret(text) ? redactedSecret(text) : boundedForLog(std::string(text));
}

std::string renderPageValueForLog(const nlohmann::json& value) {
  if (value.is_string()) {
    return renderPageTextForLog(value.get_ref<const std::string&>());
  }
  return boundedForLog(jsonForLog(withoutSecrets(value)));
}

std::string renderUnreadableMessageForLog(std::string_view text) {
  return mentionsSecret(text) ? redactedSecret(text) : boundedForLog(std::string(text));
}

std::string boundedForLog(std::string text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  const std::size_t length = text.size();
  std::size_t cut = limit;
  // Never inside a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  text.resize(cut);
  return text + "…(" + std::to_string(length) + " bytes)";
}

std::string jsonForLog(const nlohmann::json& value) { return platform::jsonText(value); }

}  // namespace kz
