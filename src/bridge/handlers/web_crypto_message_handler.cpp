
/*
 * Serves the page's "encrypt" and "decrypt" requests by reducing the payload to a list, handing it
 * to the store and replying in the shape of the question: a bare value for a single one, an array
 * for an array. The checks run at once, while the reply is sent from the store's callback. That
 * callback carries its own copies of the type and identifier, because the message is only borrowed
 * for the duration of the call.
 */
#include "foundation/kz_log.h"
#include "bridge/handlers/web_crypto_message_handler.h"
#include "platform/json_text.h"

#include <vector>

namespace kz {

namespace {

// The value the page wants encrypted: the "data" member of an object, or of the JSON object a text holds; any
// other text, or any other value, is the payload itself.
std::optional<nlohmann::json> encryptPayload(const nlohmann::json& data) {
  if (data.is_object()) {
    // An object without "data" is refused, whereas text holding such an object falls through below
    // and counts as the payload itself.
    auto member = data.find("data");
    return member == data.end() ? std::nullopt : std::optional<nlohmann::json>(*member);
  }
  if (data.is_string()) {
    auto parsed = platform::parseJson(data.get_ref<const std::string&>());
    if (parsed.is_object() && parsed.contains("data")) {
      return parsed["data"];
    }
  }
  return data;
}

// The tokens of a "decrypt" payload: one non-empty text, or a non-empty array of texts.
std::optional<std::vector<std::string>> decryptTokens(const nlohmann::json& payload) {
  if (payload.is_string()) {
    const auto& token = payload.get_ref<const std::string&>();
    return token.empty() ? std::nullopt : std::optional<std::vector<std::string>>({token});
  }
  // An empty array is refused here, so the store is not asked to decrypt nothing.
  if (!payload.is_array() || payload.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> tokens;
  for (const auto& element : payload) {
    // One element that is not text voids the whole request, in line with the all-or-nothing reply.
    if (!element.is_string()) {
      return std::nullopt;
    }
    tokens.push_back(element.get<std::string>());
  }
  return tokens;
}

void logError(const std::string& text) { KZLog(text, LogTag::web, LogLevel::error); }

}  // namespace

WebCryptoMessageHandler::WebCryptoMessageHandler(WebCryptoStore& store, Native2WebMessageSending& replies)
    : store_(store), replies_(replies) {}

void WebCryptoMessageHandler::handle(const Web2NativeMessage& message) {
  if (message.type != "encrypt" && message.type != "decrypt") {
    return;
  }
  // Checked before the store does any work, since a result without an identifier could not be
  // matched to its request.
  if (!message.macrequestid) {
    logError("❌ " + message.type + " 缺少 macrequestid");
    return;
  }
  if (message.type == "encrypt") {
    handleEncrypt(message);
  } else {
    handleDecrypt(message);
  }
}

void WebCryptoMessageHandler::handleEncrypt(const Web2NativeMessage& message) {
  auto payload = encryptPayload(message.data);
  if (!payload) {
    logError("❌ encrypt data 格式无效");
    return;
  }
  const bool many = payload->is_array();
  // Nothing to encrypt: the request ends without a reply or a log line.
  if (many && payload->empty()) {
    return;
  }
  std::vector<nlohmann::json> items;
  // A single value is wrapped in an array of one, so both shapes share this loop.
  for (const auto& item : many ? *payload : nlohmann::json::array({*payload})) {
    items.push_back(item);
  }
  store_.encrypt(std::move(items), weakGuard_.wrap([this, type = message.type, id = message.macrequestid,
                                                    many](std::optional<std::vector<std::string>> tokens) {
    if (!tokens) {
      logError("❌ encrypt 数据处理失败");
      return;
    }
    const nlohmann::json answer = *tokens;
    // The shape was noted before the call: the array ["a"] gets an array of one token back, the
    // text "a" gets the bare token.
    replies_.send(Native2WebMessage{type, id, many ? answer : answer[0], std::nullopt});
  }));
}

void WebCryptoMessageHandler::handleDecrypt(const Web2NativeMessage& message) {
  // The payload is found as for "encrypt": a text holding {"data": ...} hands over its member.
  auto payload = encryptPayload(message.data);
  auto tokens = payload ? decryptTokens(*payload) : std::nullopt;
  if (!tokens) {
    logError("❌ decrypt data 格式无效");
    return;
  }
  // Only the tokens are moved; the payload itself is still intact when the capture asks whether it
  // was an array.
  store_.decrypt(std::move(*tokens), weakGuard_.wrap([this, type = message.type, id = message.macrequestid,
                                                      many = payload->is_array()](
                                                         std::optional<std::vector<nlohmann::json>> values) {
    if (!values) {
      logError("❌ decrypt 未匹配到全部数据");
      return;
    }
    const nlohmann::json answer = *values;
    replies_.send(Native2WebMessage{type, id, many ? answer : answer[0], std::nullopt});
  }));
}

}  // namespace kz
