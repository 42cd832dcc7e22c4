#pragma once

#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "platform/web/web_view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

inline constexpr const char* kNative2WebErrorDomain = "Native2Web";
// The page function that receives every message, as JSON text.
inline constexpr const char* kReceiveNativeMessageFunction = "receiveNativeMessage";

// Hands messages to one page through its `window.receiveNativeMessage`. The application's shared sender writes to
// the main window's page (events nobody asked for: authentication failures, group-input status, previews, upload
// progress); each web view has one of its own for the replies to its page. Its lines go to standard output. Main
// thread only.
class Native2WebMessageSender final : public Native2WebMessageSending {
 public:
  explicit Native2WebMessageSender(PrintLine printLine = printToStandardOutput);

  // Which of the page's documents receives a message when it is sent; nothing drops it.
  using DocumentChoice = std::function<std::optional<std::uint64_t>(const platform::WebView&)>;
  static std::optional<std::uint64_t> committedDocument(const platform::WebView& webView);

  // The page that receives the messages; the sender holds it weakly and reports error -1 once it is gone. Each
  // message goes into the document the choice names at the time of sending, and only while that one shows.
  void setWebView(std::weak_ptr<platform::WebView> webView, DocumentChoice document = committedDocument) {
    webView_ = std::move(webView);
    document_ = std::move(document);
  }

  void send(const Native2WebMessage& message, Completion completion = nullptr) override;

  // Answers a page request: the payload travels as the JSON text of {"data": payload}, under the request's type
  // and identifier. Without an identifier nothing is sent and the completion is not called.
  void sendResponse(const std::string& type, const std::optional<std::string>& requestId,
                    const nlohmann::json& payload, Completion completion = nullptr);

  void sendBatchResponsePreview(std::int64_t deviceId, std::int64_t rotation);
  // The device ID arrives as text from the streaming framework; one that is not a decimal integer is logged and
  // nothing is sent.
  void sendTokenAuthFail(const std::string& deviceId);
  void sendMacGetResponse(const std::string& requestId, const nlohmann::json& value);

 private:
  void fail(Completion& completion, int code, const std::string& text);

  PrintLine printLine_;
  std::weak_ptr<platform::WebView> webView_;
  DocumentChoice document_ = committedDocument;
};

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(const std::string& text);

}  // namespace kz
