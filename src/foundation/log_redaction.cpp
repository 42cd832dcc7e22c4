#include "bridge/log_redaction.h"
#include "platform/json_text.h"

#include <array>

namespace kz {

namespace {

// Settings that hold the signed-in user's login record or token.
constexpr std::array<std::string_view, 5> kSignInSettingKeys = {
    "frontend-new-login-info", "frontend-new-login-list", "kzsdk-login-info", "login-usertoken",
    "account-user_token"};

// Types whose payload is secret whatever it holds.
constexpr std::array<std::string_view, 4> kSecretBearingTypes = {"add-cloundphone", "updata-token", "encrypt",
                                                                 "decrypt"};

bool mentions(std::string_view text, std::string_view word) {
  return text.find("\"" + std::string(word) + "\"") != std::string_view::npos;
}

bool isSignInSetting(const nlohmann::json& key) {
  if (!key.is_string()) {
    return false;
  }
  for (std::string_view name : kSignInSettingKeys) {
    if (key.get_ref<const std::string&>() == name) {
      return true;
    }
  }
  return false;
}

void redactMember(nlohmann::json& object, const char* name) {
  if (object.is_object() && object.contains(name)) {
    object[name] = redactedValue(object[name]);
  }
}

}  // namespace

std::string redactedSecret(std::string_view secret) {
  return "<redacted " + std::to_string(secret.size()) + " bytes>";
}

std::string redactedValue(const nlohmann::json& secret) {
  return redactedSecret(secret.is_string() ? secret.get_ref<const std::string&>() : jsonForLog(secret));
}

nlohmann::json redactedPayload(std::string_view type, const nlohmann::json& data) {
  if (type == "encrypt" || type == "decrypt") {
    return redactedValue(data);
  }
  nlohmann::json copy = data;
  if (type == "updata-token") {
    redactMember(copy, "token");
  } else if (type == "add-cloundphone" && copy.is_object() && copy.contains("userInfo")) {
    redactMember(copy["userInfo"], "token");
  } else if (type == "set" && copy.is_object() && isSignInSetting(copy.value("key", nlohmann::json()))) {
    redactMember(copy, "value");
  } else if (type == "response-mac-get") {
    redactMember(copy, "value");
  }
  return copy;
}

std::string renderPayloadForLog(std::string_view type, const nlohmann::json& data) {
  return jsonForLog(redactedPayload(type, data));
}

std::string renderUnreadableMessageForLog(std::string_view text) {
  bool secret = false;
  for (std::string_view type : kSecretBearingTypes) {
    secret = secret || mentions(text, type);
  }
  for (std::string_view key : kSignInSettingKeys) {
    secret = secret || mentions(text, key);
  }
  return secret ? redactedSecret(text) : std::string(text);
}

std::string jsonForLog(const nlohmann::json& value) {
  return platform::jsonText(value);
}

}  // namespace kz
