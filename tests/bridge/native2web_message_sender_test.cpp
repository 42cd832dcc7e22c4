/*
 * Runs a Native2WebMessageSender against a fake web view and checks what reaches the page, what
 * the completion callback gets, and which lines go to the print callback or the log. A message
 * ends either as a delivered JSON object or as an error with a distinct domain or code. The
 * fixture binds the sender to a page first. Tests then rebind it, change the page or drop it to
 * reach the failure paths.
 */
#include "bridge/native2web_message_sender.h"
#include "support/captured_log.h"
#include "support/fake_web_view.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using nlohmann::json;
using testing::FakeWebView;

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() : sender_([this](const std::string& line) { printed_.push_back(line); }) {
    sender_.setWebView(page_);
  }

  json onlyDelivered() {
    auto messages = page_->deliveredMessages();
    EXPECT_EQ(messages.size(), 1u);
    // A null value stands in when nothing arrived, so the count check reports the failure and
    // front() is not called on an empty vector.
    return messages.empty() ? json() : messages.front();
  }

  // Declaration order matters: the sender's print callback writes to printed_, so printed_ must be
  // built before sender_ and destroyed after it.
  testing::CapturedLog log_;
  std::shared_ptr<FakeWebView> page_ = std::make_shared<FakeWebView>(platform::WebViewConfiguration{});
  std::vector<std::string> printed_;
  Native2WebMessageSender sender_;
};

TEST_F(SenderTest, TextWithQuotesBreaksAndNonAsciiArrivesUnchanged) {
  const std::string awkward = "it's a \\ path\nline\r云手机 🎮";
  std::optional<platform::Result<json>> outcome;
  log_.logger().setLogLevel(LogLevel::verbose);
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, {{"text", awkward}}, 42},
               [&](platform::Result<json> result) { outcome = std::move(result); });

  const json message = onlyDelivered();
  EXPECT_EQ(message["data"]["text"], awkward);
  EXPECT_EQ(message["deviceId"], 42);
  EXPECT_FALSE(message.contains("macrequestid"));
  ASSERT_TRUE(outcome && outcome->ok());
  // Logged per message at VERBOSE, not printed.
  EXPECT_TRUE(printed_.empty());
  const auto sending = log_.linesContaining("[VERBOSE][WEB]");
  // This has to stop the test on a mismatch, because at(0) below would throw on an empty list.
  ASSERT_EQ(sending.size(), 2u) << log_.lines().size();
  EXPECT_NE(sending.at(0).find("📤 发送消息到 Web: upload-state data:(function() {"), std::string::npos);
  const std::string sentData = json{{"text", awkward}}.dump();
  EXPECT_TRUE(log_.hasLineEndingWith("✅ 消息发送成功: " + sentData));
}

TEST_F(SenderTest, ReportsAMissingPageAndAFailedScript) {
  std::optional<platform::Error> error;
  // Success clears the error. Each step expects a different error from the one before, so a
  // callback that never ran leaves the old value and fails the comparison.
  auto record = [&](platform::Result<json> result) { error = result.ok() ? std::nullopt : std::optional(result.error()); };

  page_->failScriptsWith(platform::Error("WKErrorDomain", 4, "A JavaScript exception occurred"));
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, json::object(), std::nullopt}, record);
  EXPECT_EQ(error, platform::Error("WKErrorDomain", 4, "A JavaScript exception occurred"));
  EXPECT_EQ(printed_.back(), "❌ JavaScript 执行失败: A JavaScript exception occurred");

  // NaN has no JSON form. The script failure set above is still active, so getting -2 instead
  // shows that the conversion is refused before a script runs.
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, json(std::nan("")), std::nullopt}, record);
  EXPECT_EQ(error, platform::Error(kNative2WebErrorDomain, -2, "消息转换失败"));

  page_->failScriptsWith(std::nullopt);
  // The second argument picks the document to address. Here it names document 1, and the empty
  // optional further down means that no document qualifies, which gives -4 instead of the
  // document-gone error.
  sender_.setWebView(page_, [](const platform::WebView&) { return std::optional<std::uint64_t>(1); });
  page_->showPage("file:///other.html");  // the chosen document no longer shows
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, json::object(), std::nullopt}, record);
  EXPECT_EQ(error->domain, platform::kDocumentGoneErrorDomain);
  sender_.setWebView(page_, [](const platform::WebView&) { return std::optional<std::uint64_t>(); });
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, json::object(), std::nullopt}, record);
  EXPECT_EQ(error, platform::Error(kNative2WebErrorDomain, -4, "页面已更换，消息未发送"));
  EXPECT_TRUE(page_->pageCalls().empty());

  // Dropping the test's pointer is enough to get -1, so the sender must not keep the view alive
  // itself.
  page_.reset();  // the page's view is gone
  sender_.send(Native2WebMessage{"upload-state", std::nullopt, json::object(), std::nullopt}, record);
  EXPECT_EQ(error, platform::Error(kNative2WebErrorDomain, -1, "WebView 未设置"));
  EXPECT_EQ(printed_.back(), "❌ WebView 未设置");
}

TEST_F(SenderTest, ResponsesCarryTheirPayloadAsJsonTextAndNeedARequestId) {
  bool called = false;
  // Without a request id nothing is sent and the callback does not run either, so a caller cannot
  // rely on it for completion.
  sender_.sendResponse("request-fileurl-isexist", std::nullopt, {{"ok", true}}, [&](auto) { called = true; });
  EXPECT_TRUE(page_->pageCalls().empty());
  EXPECT_FALSE(called);

  sender_.sendResponse("request-fileurl-isexist", "r-9", {{"ok", true}}, [&](auto) { called = true; });
  const json message = onlyDelivered();
  EXPECT_EQ(message["type"], "request-fileurl-isexist");
  EXPECT_EQ(message["macrequestid"], "r-9");
  ASSERT_TRUE(message["data"].is_string());
  // The payload is wrapped before it becomes text: {"ok":true} travels as the string
  // {"data":{"ok":true}}, which the page has to parse a second time.
  EXPECT_EQ(json::parse(message["data"].get<std::string>()), (json{{"data", {{"ok", true}}}}));
  EXPECT_TRUE(called);

  std::optional<platform::Error> error;
  // A lone 0xFF byte is not valid UTF-8, so it cannot be written as JSON text and the response
  // ends with -3.
  sender_.sendResponse("x", "r", std::string("\xff"), [&](platform::Result<json> r) { error = r.error(); });
  EXPECT_EQ(error, platform::Error(kNative2WebErrorDomain, -3, "响应 data 转换 JSON 字符串失败"));
}

TEST_F(SenderTest, ConvenienceSenders) {
  sender_.sendOpenNewCloudphone(7, false);
  sender_.sendOpenNewCloudphone(8, true);
  sender_.sendBatchControlStatus(2);
  sender_.sendBatchResponsePreview(7, 90);
  sender_.sendMacGetResponse("q1", "v");
  const auto messages = page_->deliveredMessages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], (json{{"type", "notify-open-new-cloudphone"},
                               {"data", {{"deviceId", 7}, {"type", "open-next-cloudphone"}}}}));
  EXPECT_EQ(messages[1]["data"]["type"], "open-prev-cloudphone");
  EXPECT_EQ(messages[2], (json{{"type", "batch-control-status"}, {"data", {{"status", 2}}}}));
  EXPECT_EQ(messages[3], (json{{"type", "batch-response-preview"}, {"data", {{"deviceId", 7}, {"rotation", 90}}}}));
  // The request id sits inside data as "requestid" here, not at the top level as "macrequestid".
  EXPECT_EQ(messages[4], (json{{"type", "response-mac-get"}, {"data", {{"requestid", "q1"}, {"value", "v"}}}}));
}

TEST_F(SenderTest, TokenFailureNeedsADecimalDeviceId) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> sent;
  };
  // One optional sign followed only by digits is accepted, within the signed 64-bit range. The
  // last case is 2^63, one above the maximum.
  const Case cases[] = {{"+12", 12},   {"-3", -3},  {"1234", 1234}, {"12a", std::nullopt}, {" 12", std::nullopt},
                        {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
                        {"9223372036854775808", std::nullopt}};
  for (const auto& [text, sent] : cases) {
    // A fresh page and a cleared log keep an earlier case's message or error line from satisfying
    // this one.
    page_ = std::make_shared<FakeWebView>(platform::WebViewConfiguration{});
    sender_.setWebView(page_);
    log_.clear();
    sender_.sendTokenAuthFail(text);
    if (sent) {
      // The inner braces make a one-element array, so "+12" is delivered with data [12].
      EXPECT_EQ(onlyDelivered(), (json{{"type", "response-token-auth-fail"}, {"data", {*sent}}})) << text;
    } else {
      EXPECT_TRUE(page_->pageCalls().empty()) << text;
      EXPECT_TRUE(log_.hasLineEndingWith("❌ SDK token 鉴权失败消息的 deviceId 无效: " + text)) << text;
    }
  }
}

TEST_F(SenderTest, PrintedLinesHideSecretValues) {
  sender_.sendMacGetResponse("q1", "token-SECRET");
  sender_.send(Native2WebMessage{"decrypt", "r", "plain-SECRET", std::nullopt});
  // The page must still get the real value; only the printed lines leave it out.
  EXPECT_EQ(page_->deliveredMessages().at(0)["data"]["value"], "token-SECRET");
  for (const auto& line : printed_) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kz
