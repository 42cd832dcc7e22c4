// The page's messages as posted, and the redacted forms that log lines show of them: every value under a member
// named as a credential, at any depth and inside text that holds JSON, stays out of the description.

#include "foundation/log_redaction.h"
#include "foundation/web2native_message.h"
#include "fuzz/fuzz_support.h"
#include "platform/json_text.h"

namespace {

// Not in any input that is checked, so it appears in a line only when a secret leaked into it.
constexpr std::string_view kSecret = "zq7SecretValueNeverLogged7qz";

bool injectSecrets(nlohmann::json& value, int depth);

// Every leaf below a credential member becomes the secret.
void replaceLeaves(nlohmann::json& value) {
  if (value.is_structured()) {
    for (auto& member : value) {
      replaceLeaves(member);
    }
  } else {
    value = kSecret;
  }
}

// Text that holds JSON is looked into too: its secrets are put in and it is written back as text.
bool injectIntoText(nlohmann::json& value, int depth) {
  auto inside = kz::platform::parseJson(value.get_ref<const std::string&>());
  if (inside.is_discarded() || !injectSecrets(inside, depth + 1)) {
    return false;
  }
  value = kz::platform::jsonText(inside);
  return true;
}

bool injectSecrets(nlohmann::json& value, int depth) {
  if (depth > 4) {
    return false;
  }
  bool injected = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (kz::isSecretKey(key)) {
        replaceLeaves(member);
        injected = true;
      } else {
        injected = injectSecrets(member, depth) || injected;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) {
      injected = injectSecrets(element, depth) || injected;
    }
  } else if (value.is_string()) {
    injected = injectIntoText(value, depth);
  }
  return injected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kz::fuzz::asText(data, size);
  (void)kz::renderUnreadableMessageForLog(text);
  (void)kz::renderPageTextForLog(text);

  auto message = kz::Web2NativeMessage::fromJSONString(text);
  if (!message) {
    return 0;
  }
  KZ_FUZZ_CHECK(kz::Web2NativeMessage::fromDictionary(message->toDictionary()) == message);
  (void)message->intValue("deviceId");
  (void)message->description();
  (void)kz::renderPageValueForLog(message->data);

  if (text.find(kSecret) != std::string_view::npos || !injectSecrets(message->data, 0)) {
    return 0;
  }
  KZ_FUZZ_CHECK(message->description().find(kSecret) == std::string::npos);
  KZ_FUZZ_CHECK(kz::renderPayloadForLog(message->type, message->data).find(kSecret) == std::string::npos);
  KZ_FUZZ_CHECK(kz::renderPageValueForLog(message->data).find(kSecret) == std::string::npos);
  return 0;
}
