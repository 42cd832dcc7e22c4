/*
 * Turns what a page posts into a message and runs the handlers registered for its type. Text and
 * JSON objects enter by separate methods that differ only in parsing, and both end in dispatch.
 * Dispatch also decides how loudly to log, using a remembered payload per type.
 */
#include "bridge/web2native_message_processor.h"

#include "foundation/log_redaction.h"
#include "foundation/kz_log.h"

namespace kz {

void Web2NativeMessageProcessor::registerHandler(Web2NativeMessageType type,
                                                 std::shared_ptr<Web2NativeMessageHandler> handler) {
  handlers_[std::string(rawValue(type))].push_back(std::move(handler));
}

void Web2NativeMessageProcessor::processJSONString(std::string_view text) {
  auto message = Web2NativeMessage::fromJSONString(text);
  if (!message) {
    KZLog("❌ 消息解析失败: " + renderUnreadableMessageForLog(text), LogTag::web, LogLevel::error);
    return;
  }
  dispatch(*message);
}

void Web2NativeMessageProcessor::processDictionary(const nlohmann::json& dictionary) {
  auto message = Web2NativeMessage::fromDictionary(dictionary);
  if (!message) {
    KZLog("❌ 消息解析失败: " + renderUnreadableMessageForLog(jsonForLog(dictionary)), LogTag::web, LogLevel::error);
    return;
  }
  dispatch(*message);
}

void Web2NativeMessageProcessor::dispatch(const Web2NativeMessage& message) {
  auto found = handlers_.find(message.type);
  if (found == handlers_.end()) {
    // Returns before levelForLog, so an unhandled type leaves no entry in lastAsk_ and warns each
    // time.
    KZLog("⚠️ 未找到类型 " + message.type + "- " + renderPayloadForLog(message.type, message.data) + " 的处理器",
          LogTag::web, LogLevel::warning);
    return;
  }
  const std::string payload = renderPayloadForLog(message.type, message.data);
  KZLog("type:" + message.type + " data: " + payload, LogTag::web, levelForLog(message, payload));
  // A snapshot: a handler may register more handlers, or end the view that owns this table, while it runs.
  const auto snapshot = found->second;
  // The copied shared pointers keep the handlers alive through the loop. Members must not be used
  // from here on, since a handler may have ended the owner of this object.
  for (const auto& handler : snapshot) {
    handler->handle(message);
  }
}

LogLevel Web2NativeMessageProcessor::levelForLog(const Web2NativeMessage& message, const std::string& payload) {
  if (!message.macrequestid) {
    return LogLevel::info;  // a command: each one does something
  }
  // try_emplace stores the payload only if the type is new, and says so in first. Asks of one type
  // with payloads A, A, B, A log at info, verbose, info, info: only the directly preceding ask is
  // compared.
  auto [last, first] = lastAsk_.try_emplace(message.type, payload);
  if (first || last->second != payload) {
    last->second = payload;
    return LogLevel::info;
  }
  return LogLevel::verbose;
}

size_t Web2NativeMessageProcessor::handlerCount(std::string_view type) const {
  auto found = handlers_.find(type);
  return found == handlers_.end() ? 0 : found->second.size();
}

}  // namespace kz
