#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// A message to the web page, handed to its `window.receiveNativeMessage` as JSON text.
struct Native2WebMessage {
  std::string type;
  std::optional<std::string> macrequestid;
  nlohmann::json data;
  std::optional<std::int64_t> deviceId;

  // One compact JSON object with "type" and "data", plus "macrequestid" and "deviceId" only when present; nothing
  // when the payload is not a valid JSON value (text that is not UTF-8, a number that is not finite).
  std::optional<std::string> jsonString() const;

  bool operator==(const Native2WebMessage&) const = default;
};

// The script that hands the message's JSON text to the page function, or warns on the page's console when the page
// has none. The text sits in a single-quoted script string, escaped so that it arrives unchanged.
std::optional<std::string> makeReceiveNativeMessageScript(const Native2WebMessage& message);

}  // namespace kz
