#include "foundation/log_redaction.h"
#include "platform/json_text.h"

#include <array>
#include <cctype>

namespace kz {

namespace {

// Settings that hold the signed-in user's login record or token.
constexpr std::array<std::string_view, 5> kSignInSettingKeys = {
    "frontend-new-login-info", "frontend-new-login-list", "kzsdk-login-info", "login-usertoken",
    "account-user_token"};

// Parts of a member name, compared without case, "_" and "-", that make its value a credential.
constexpr std::array<std::string_view, 18> kCredentialWords = {
    "token",      "password",      "passwd",    "pwd",        "secret",    "credential",
    "authparams", "authorization", "cookie",    "privatekey", "secretkey", "accesskey",
    "apikey",     "keymaterial",   "sessionid", "jwt",        "ticket",    "smscode"};

// Ends of a member name that make its value a credential; too short to be looked for inside a name, where they
// would catch "screenshotPath" or "signal".
constexpr std::array<std::string_view, 2> kCredentialEndings = {"otp", "sig"};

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

// Whether unreadable text names anything secret: then none of it is shown.
bool mentionsSecret(std::string_view text) {
  const std::string normalized = normalizedName(text);
  return mentionsAny(normalized, kCredentialWords) || mentionsAny(normalized, kPastedTextWords) ||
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
  if (mentionsAny(name, kCredentialWords) || mentionsAny(name, kPastedTextWords)) {
    return true;
  }
  for (std::string_view ending : kCredentialEndings) {
    if (endsWith(name, ending)) {
      return true;
    }
  }
  // "sign", "usersign", "signature": a request signature or the user's sign-in value; "content" is pasted text.
  return name == "auth" || name == "content" || endsWith(name, "sign") || name == "signature";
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

std::string jsonForLog(const nlohmann::json& value) {
  return platform::jsonText(value);
}

}  // namespace kz
