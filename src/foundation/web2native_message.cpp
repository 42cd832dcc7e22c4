/*
 * Turns the web page's JSON into a typed message and back. Text is parsed and then goes through
 * fromDictionary, so both entries apply the same checks. Reading the payload tolerates other
 * shapes, while description() builds a separate redacted form for logs.
 */
#include "foundation/web2native_message.h"

#include "foundation/log_redaction.h"

#include "platform/json_reading.h"
#include "platform/json_text.h"

namespace kz {

std::optional<Web2NativeMessage> Web2NativeMessage::fromJSONString(std::string_view text) {
  auto parsed = platform::parseJson(text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return std::nullopt;
  }
  return fromDictionary(parsed);
}

std::optional<Web2NativeMessage> Web2NativeMessage::fromDictionary(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) {
    return std::nullopt;
  }
  auto type = dictionary.find("type");
  if (type == dictionary.end() || !type->is_string()) {
    return std::nullopt;
  }
  Web2NativeMessage message;
  message.type = type->get<std::string>();
  if (auto id = dictionary.find("macrequestid"); id != dictionary.end() && id->is_string()) {
    message.macrequestid = id->get<std::string>();
  }
  // When the member is missing, data keeps its default, an empty object; an explicit null replaces
  // that default.
  if (auto data = dictionary.find("data"); data != dictionary.end()) {
    message.data = *data;
  }
  return message;
}

nlohmann::json Web2NativeMessage::dataDictionary() const {
  return data.is_object() ? data : nlohmann::json::object();
}

std::optional<std::int64_t> Web2NativeMessage::intValue(const std::string& key) const {
  const auto dictionary = dataDictionary();
  auto read = [&dictionary](const std::string& name) { return platform::jsonIntegerMember(dictionary, name); };
  if (auto value = read(key)) {
    return value;
  }
  // The other spelling is tried only when the requested one gives no whole number: with
  // {"deviceid": 12}, asking for "deviceId" returns 12.
  if (key == "deviceId") {
    return read("deviceid");
  }
  if (key == "deviceid") {
    return read("deviceId");
  }
  return std::nullopt;
}

nlohmann::json Web2NativeMessage::toDictionary() const {
  nlohmann::json dictionary = {{"type", type}, {"data", data}};
  if (macrequestid) {
    dictionary["macrequestid"] = *macrequestid;
  }
  return dictionary;
}

std::string Web2NativeMessage::description() const {
  // Log and printed lines show this form: secrets stay out of it and a huge payload shows only its beginning.
  Web2NativeMessage shown = *this;
  // Redaction works on the copy, so the message itself keeps its full payload for handlers.
  shown.data = redactedPayload(type, data);
  std::string text = platform::jsonText(shown.toDictionary());
  // The length is measured after redaction, on the whole JSON text and not on the payload alone.
  if (text.size() <= kLoggedPayloadLimit) {
    return text;
  }
  // The members are in name order, so the type would be past the cut: it goes first.
  return "type:" + boundedForLog(type, 256) + " " + boundedForLog(std::move(text));
}

}  // namespace kz
