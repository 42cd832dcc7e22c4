/*
 * These tests check how messages from the page are turned into a type and data, passed to the
 * handlers registered for that type, and logged. They cover the fixed texts of the message types,
 * the order of handlers, input that cannot be parsed or has no handler, and the removal of secrets
 * from log lines. Handlers run before the process call returns, so results are checked right after
 * it without a run loop.
 */
#include "bridge/web2native_message_processor.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace kz {
namespace {

using nlohmann::json;

// Wraps a lambda as a handler, so each test can state its reaction in place. Lambdas that capture
// by reference need the captured locals alive whenever a message is processed.
class LambdaHandler final : public Web2NativeMessageHandler {
 public:
  explicit LambdaHandler(std::function<void(const Web2NativeMessage&)> body) : body_(std::move(body)) {}
  void handle(const Web2NativeMessage& message) override { body_(message); }

 private:
  std::function<void(const Web2NativeMessage&)> body_;
};

TEST(Web2NativeMessageType, HasTheProtocolsTypesInOrder) {
  std::set<std::string_view> texts;
  // Casting each index below the count walks the whole enum, which relies on its values running
  // from 0 without gaps. The set merges equal texts, so 73 entries also prove that no two types
  // share one.
  for (int index = 0; index < kWeb2NativeMessageTypeCount; ++index) {
    texts.insert(rawValue(static_cast<Web2NativeMessageType>(index)));
  }
  EXPECT_EQ(texts.size(), 73u);
  EXPECT_EQ(rawValue(Web2NativeMessageType::repairWebContent), "repair-web-content");
  EXPECT_EQ(rawValue(Web2NativeMessageType::debugChangeUrl), "debug-change-url");
  EXPECT_EQ(rawValue(Web2NativeMessageType::changeWndSize), "change-wnd-size");
  // Texts are matched exactly: "updata-token" has to keep this spelling, and "Set" with a capital
  // is not the type "set".
  EXPECT_EQ(web2NativeMessageTypeFromRawValue("updata-token"), Web2NativeMessageType::updataToken);
  EXPECT_EQ(web2NativeMessageTypeFromRawValue("Set"), std::nullopt);
  EXPECT_EQ(rawValue(Native2WebMessageType::batchResponseInstall), "batch-response-install");
  EXPECT_EQ(rawValue(Native2WebMessageType::responseShowWindowShortcutKey), "response-showWindow-shortcut-key");
  EXPECT_EQ(rawValue(Native2WebMessageType::responseMacGet), "response-mac-get");
}

TEST(Web2NativeMessageProcessor, RunsHandlersInRegistrationOrderOverASnapshot) {
  testing::CapturedLog log;
  Web2NativeMessageProcessor processor;
  std::vector<std::string> calls;
  // Declared ahead of first, whose lambda captures it by reference.
  auto late = std::make_shared<LambdaHandler>([&](const Web2NativeMessage& m) { calls.push_back("late " + m.type); });
  auto first = std::make_shared<LambdaHandler>([&](const Web2NativeMessage& m) {
    calls.push_back("first " + m.type);
    // Registering from inside a running handler must not disturb the dispatch in progress, which
    // is why the processor walks a copy of the list.
    processor.registerHandler(Web2NativeMessageType::set, late);  // waits for the next message
  });
  auto second = std::make_shared<LambdaHandler>([&](const Web2NativeMessage& m) { calls.push_back("second " + m.type); });
  processor.registerHandler(Web2NativeMessageType::set, first);
  processor.registerHandler(Web2NativeMessageType::set, second);
  processor.registerHandler(Web2NativeMessageType::get, second);

  processor.processJSONString(R"({"type":"set"})");
  EXPECT_EQ(calls, (std::vector<std::string>{"first set", "second set"}));
  // A message without data is logged with an empty object.
  EXPECT_TRUE(log.hasLineEndingWith("type:set data: {}"));

  calls.clear();
  processor.processDictionary(json{{"type", "set"}, {"data", {{"key", "a"}}}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first set", "second set", "late set"}));
  // Registration does not merge duplicates. first ran for both messages and added late each time,
  // giving first, second, late, late; the second message still ran late once, because its copy was
  // taken before the second addition.
  EXPECT_EQ(processor.handlerCount("set"), 4u);
}

TEST(Web2NativeMessageProcessor, LogsUnreadableAndUnhandledMessages) {
  testing::CapturedLog log;
  Web2NativeMessageProcessor processor;
  int handled = 0;
  processor.registerHandler(Web2NativeMessageType::set,
                            std::make_shared<LambdaHandler>([&](const Web2NativeMessage&) { ++handled; }));

  // A type that is not a string, an array at the top level and text that is not JSON all fail the
  // same way, and the line repeats the input.
  for (const char* text : {R"({"type":5})", R"([{"type":"set"}])", "not json"}) {
    processor.processJSONString(text);
    EXPECT_TRUE(log.hasLineEndingWith(std::string("❌ 消息解析失败: ") + text)) << text;
  }
  processor.processDictionary(json{{"data", 1}});
  EXPECT_TRUE(log.hasLineEndingWith(R"(❌ 消息解析失败: {"data":1})"));

  // Both messages parse but find no handler; the line shows the data as sent, or {} when there was
  // none.
  processor.processJSONString(R"({"type":"Set","data":[1]})");
  processor.processJSONString(R"({"type":"page-loaded"})");
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 未找到类型 Set- [1] 的处理器"));
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 未找到类型 page-loaded- {} 的处理器"));
  EXPECT_EQ(handled, 0);
}

TEST(Web2NativeMessageProcessor, KeepsSecretsOutOfItsLogLines) {
  testing::CapturedLog log;
  Web2NativeMessageProcessor processor;
  const std::string secret = "tok-SECRET-123";
  // The secret sits in a different place each time: nested under userInfo, directly in data, as a
  // value whose key marks it, as text to encrypt, inside JSON held in a string, and in an array.
  // The message with type 7 fails to parse, so it covers the line that would otherwise repeat the
  // raw input.
  const std::vector<std::string> messages = {
      json{{"type", "add-cloundphone"}, {"data", {{"userInfo", {{"uid", "u1"}, {"token", secret}}}}}}.dump(),
      json{{"type", "updata-token"}, {"data", {{"token", secret}, {"deviceArr", {1}}}}}.dump(),
      json{{"type", "set"}, {"data", {{"key", "login-usertoken"}, {"value", secret}}}}.dump(),
      json{{"type", "encrypt"}, {"macrequestid", "r"}, {"data", {{"data", secret}}}}.dump(),
      json{{"type", 7}, {"data", {{"token", secret}}}, {"note", "updata-token"}}.dump(),
      json{{"type", "cloudphone-open"},
           {"data", {{"deviceId", 3}, {"auth_params", secret}, {"userInfo", {{"uid", "u1"}, {"token", secret}}}}}}
          .dump(),
      json{{"type", "more-cloudphone-open"}, {"data", {{"userInfo", json{{"token", secret}}.dump()}}}}.dump(),
      json{{"type", "request-paste-to-cloudphone"}, {"data", {{"content", {secret}}, {"type", "paste-all"}}}}.dump(),
  };
  for (const auto& message : messages) {
    processor.processJSONString(message);
  }
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  EXPECT_FALSE(log.linesContaining("\"uid\":\"u1\"").empty());  // what is not secret stays readable
  // The placeholder keeps the length: "tok-SECRET-123" has 14 characters.
  EXPECT_FALSE(log.linesContaining("<redacted 14 bytes>").empty());

  // The same message type with a harmless key keeps its value readable, so redaction of "set"
  // depends on the key and not on the type alone.
  processor.processJSONString(R"({"type":"set","data":{"key":"sync-time","value":"30"}})");
  EXPECT_FALSE(log.linesContaining(R"("value":"30")").empty());
}

}  // namespace
}  // namespace kz
