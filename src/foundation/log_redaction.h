#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kz {

// The bridge's log lines show payloads, and some payloads carry secrets: the user token of "add-cloundphone" and
// "updata-token", the sign-in settings written by "set", the plaintexts of "encrypt", the values "decrypt" gives back
// and the setting values "response-mac-get" reports. These helpers render a payload for a log line with each such
// secret replaced by its length.

// Stands for a secret in a log line.
std::string redactedSecret(std::string_view secret);
std::string redactedValue(const nlohmann::json& secret);

// The payload of a message of the type, as text for a log line.
std::string renderPayloadForLog(std::string_view type, const nlohmann::json& data);

// The payload with its secrets replaced, for messages that are rendered whole (the sender's script line).
nlohmann::json redactedPayload(std::string_view type, const nlohmann::json& data);

// Text received from a page that could not be read as a message: shown as is unless it names a type whose payload
// carries secrets.
std::string renderUnreadableMessageForLog(std::string_view text);

// JSON as text for log lines; text that is not UTF-8 is replaced rather than thrown on.
std::string jsonForLog(const nlohmann::json& value);

}  // namespace kz
