/*
 * Turns a message for the page into JSON text, then into a script that passes this text to the
 * page's function. A payload that can't be written exactly yields no script at all, rather than an
 * altered one.
 */
#include "foundation/native2web_message.h"

#include "platform/json_text.h"

#include <cmath>

namespace kz {

namespace {

// The JSON library writes NaN and infinity as null without an error, so they are looked for
// beforehand; a single one at any depth rejects the whole payload.
bool hasOnlyFiniteNumbers(const nlohmann::json& value) {
  if (value.is_number_float()) {
    return std::isfinite(value.get<double>());
  }
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!hasOnlyFiniteNumbers(element)) {
        return false;
      }
    }
  }
  return !value.is_discarded() && !value.is_binary();
}

}  // namespace

std::optional<std::string> Native2WebMessage::jsonString() const {
  if (!hasOnlyFiniteNumbers(data)) {
    return std::nullopt;
  }
  nlohmann::json object = {{"type", type}, {"data", data}};
  if (macrequestid) {
    object["macrequestid"] = *macrequestid;
  }
  if (deviceId) {
    object["deviceId"] = *deviceId;
  }
  return platform::exactJsonText(object);  // nothing for text that is not UTF-8
}

std::optional<std::string> makeReceiveNativeMessageScript(const Native2WebMessage& message) {
  auto json = message.jsonString();
  if (!json) {
    return std::nullopt;
  }
  std::string escaped;
  escaped.reserve(json->size());
  // The script's string literal takes away one level of escaping before the page sees the text. A
  // quote inside a JSON string, \", is therefore sent as \\" and arrives as \" again; without the
  // doubling it would end the JSON string early.
  for (char c : *json) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\'': escaped += "\\'"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped.push_back(c);
    }
  }
  return "(function() {\n    if (typeof window.receiveNativeMessage === 'function') {\n"
         "        window.receiveNativeMessage('" +
         escaped +
         "');\n        return null;\n    }\n"
         "    console.warn('[NativeBridge] receiveNativeMessage is unavailable');\n    return null;\n})();";
}

}  // namespace kz
