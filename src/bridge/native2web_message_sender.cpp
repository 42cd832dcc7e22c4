/*
 * Delivers messages to a page function and reports each outcome through an optional completion.
 * The specialised senders build a message and pass it to send, which checks the view, the JSON
 * text and the target document in that order before calling the page. Failures found before the
 * call carry the codes -1 to -4; later ones carry the engine's own error. What goes to the log is
 * a redacted, bounded copy.
 */
#include "bridge/native2web_message_sender.h"

#include "foundation/log_redaction.h"
#include "foundation/kz_log.h"
#include "platform/json_text.h"

#include <charconv>

namespace kz {

Native2WebMessageSender::Native2WebMessageSender(PrintLine printLine) : printLine_(std::move(printLine)) {}

// The completion is moved out as it is called, so callers must return straight afterwards and not
// use it again.
void Native2WebMessageSender::fail(Completion& completion, int code, const std::string& text) {
  printLine_("❌ " + text);
  if (completion) {
    std::move(completion)(platform::Error(kNative2WebErrorDomain, code, text));
  }
}

void Native2WebMessageSender::send(const Native2WebMessage& message, Completion completion) {
  // The locked pointer keeps the view alive until this call returns.
  auto webView = webView_.lock();
  if (!webView) {
    fail(completion, -1, "WebView 未设置");
    return;
  }
  auto text = message.jsonString();
  if (!text) {
    fail(completion, -2, "消息转换失败");
    return;
  }
  // Asked at each send, because the page may have navigated since the last one. An empty choice
  // function counts as no document.
  const auto document = document_ ? document_(*webView) : std::nullopt;
  if (!document) {
    fail(completion, -4, "页面已更换，消息未发送");
    return;
  }
  // Redaction works on a copy; the page gets the text made above from the original data.
  Native2WebMessage shown = message;
  shown.data = redactedPayload(message.type, message.data);
  // Every message, with its script: at VERBOSE only, so the default log is not flooded.
  KZLog("📤 发送消息到 Web: " + message.type + " data:" +
            boundedForLog(makeReceiveNativeMessageScript(shown).value_or("")),
        LogTag::web, LogLevel::verbose);
  // Holds copies of the print function and the shown text and owns the completion, so a late
  // answer does not need this sender. It is mutable because the completion is moved out when
  // called.
  auto delivered = [printLine = printLine_, shownData = boundedForLog(jsonForLog(shown.data)),
                    completion = std::move(completion)](platform::Result<nlohmann::json> result) mutable {
    if (!result) {
      printLine("❌ JavaScript 执行失败: " + result.error().localizedDescription());
    } else {
      KZLog("✅ 消息发送成功: " + shownData, LogTag::web, LogLevel::verbose);
    }
    if (completion) {
      std::move(completion)(std::move(result));
    }
  };
  webView->callPageFunction(*document, kReceiveNativeMessageFunction, *text, std::move(delivered));
}

std::optional<std::uint64_t> Native2WebMessageSender::committedDocument(const platform::WebView& webView) {
  auto document = webView.committedDocument();
  return document ? std::optional<std::uint64_t>(document->id) : std::nullopt;
}

void Native2WebMessageSender::sendResponse(const std::string& type, const std::optional<std::string>& requestId,
                                           const nlohmann::json& payload, Completion completion) {
  if (!requestId) {
    return;
  }
  const nlohmann::json wrapper = {{"data", payload}};
  // The message's own check tells whether the wrapper can be written as JSON text at all.
  if (!Native2WebMessage{type, std::nullopt, wrapper, std::nullopt}.jsonString()) {
    fail(completion, -3, "响应 data 转换 JSON 字符串失败");
    return;
  }
  // The data is a string holding JSON, not an object: a payload of 5 travels as the text of
  // {"data": 5}, which the page has to parse a second time.
  send(Native2WebMessage{type, requestId, platform::jsonText(wrapper), std::nullopt}, std::move(completion));
}

void Native2WebMessageSender::sendBatchResponsePreview(std::int64_t deviceId, std::int64_t rotation) {
  send(Native2WebMessage{
      "batch-response-preview", std::nullopt, {{"deviceId", deviceId}, {"rotation", rotation}}, std::nullopt});
}

void Native2WebMessageSender::sendTokenAuthFail(const std::string& deviceId) {
  auto number = parseDecimalInteger(deviceId);
  if (!number) {
    KZLog("❌ SDK token 鉴权失败消息的 deviceId 无效: " + deviceId, LogTag::web, LogLevel::error);
    return;
  }
  // The page receives a list with one number: "42" becomes [42].
  send(Native2WebMessage{"response-token-auth-fail", std::nullopt, nlohmann::json::array({*number}), std::nullopt});
}

void Native2WebMessageSender::sendMacGetResponse(const std::string& requestId, const nlohmann::json& value) {
  // The identifier travels inside the data as "requestid", all in lower case, and the message's
  // own identifier stays empty; sendResponse does it the other way.
  send(Native2WebMessage{"response-mac-get", std::nullopt, {{"requestid", requestId}, {"value", value}}, std::nullopt});
}

// "+7" gives 7 and "-7" gives -7; empty text, " 7", "7a" and 9223372036854775808, one above the
// largest value, give nothing.
std::optional<std::int64_t> parseDecimalInteger(const std::string& text) {
  std::string_view digits = text;
  // std::from_chars takes a minus but no plus, so the plus is removed first. A second sign has to
  // be refused here, or "+-7" would be read as -7.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      return std::nullopt;
    }
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first character that is not a digit without reporting an error, so the
  // end position must be compared too.
  if (error != std::errc() || end != digits.data() + digits.size() || (digits.front() == '-' && digits.size() == 1)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kz
