#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

// A message from the web page: its type, the page's optional request identifier (echoed by replies) and the
// payload as sent (an empty object when the page sent none).
struct Web2NativeMessage {
  std::string type;
  std::optional<std::string> macrequestid;
  nlohmann::json data = nlohmann::json::object();

  // From the text the page posted: a JSON object with a text "type". Anything else gives nothing.
  static std::optional<Web2NativeMessage> fromJSONString(std::string_view text);
  // From an already parsed dictionary: "type" must be text; a "macrequestid" of any other kind is ignored; "data"
  // is taken unchanged, null included.
  static std::optional<Web2NativeMessage> fromDictionary(const nlohmann::json& dictionary);

  // The payload when it is an object, else an empty object.
  nlohmann::json dataDictionary() const;
  // A whole number stored under the key; "deviceId" and "deviceid" stand in for each other.
  std::optional<std::int64_t> intValue(const std::string& key) const;
  // "type" and "data", plus "macrequestid" when there is one.
  nlohmann::json toDictionary() const;
  // The form used in log lines: secrets redacted, bounded in length.
  std::string description() const;

  bool operator==(const Web2NativeMessage&) const = default;
};

}  // namespace kz
