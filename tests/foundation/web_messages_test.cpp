#include "foundation/log_redaction.h"
#include "foundation/native2web_message.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/web2native_message.h"
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kz {
namespace {

using nlohmann::json;

TEST(Web2NativeMessage, ParsesTheEnvelope) {
  auto set = Web2NativeMessage::fromJSONString(R"({"type":"set"})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->data, json::object());
  EXPECT_FALSE(set->macrequestid);

  auto full = Web2NativeMessage::fromJSONString(R"({"type":"get","macrequestid":"r1","data":null})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->macrequestid, "r1");
  EXPECT_TRUE(full->data.is_null());
  EXPECT_EQ(full->dataDictionary(), json::object());

  auto numericID = Web2NativeMessage::fromJSONString(R"({"type":"get","macrequestid":7})");
  ASSERT_TRUE(numericID);
  EXPECT_FALSE(numericID->macrequestid);

  for (const char* bad : {R"({"type":5})", R"([{"type":"set"}])", "not json", R"("set")", R"({"data":{}})"}) {
    EXPECT_FALSE(Web2NativeMessage::fromJSONString(bad)) << bad;
  }
  // Nesting deep enough to exhaust the stack when the data is copied is refused like any text that is not JSON.
  EXPECT_FALSE(Web2NativeMessage::fromJSONString(R"({"type":"set","data":)" + std::string(100000, '[') +
                                                 std::string(100000, ']') + "}"));
}

TEST(Web2NativeMessage, IntegerReadsAndTheDeviceIdTwins) {
  struct Case {
    json data;
    std::string key;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {{{"deviceid", 7}}, "deviceId", 7},
      {{{"deviceId", 8}}, "deviceid", 8},
      {{{"deviceId", "x"}, {"deviceid", 9}}, "deviceId", 9},
      {{{"status", "2"}}, "status", std::nullopt},
      {{{"status", 2.5}}, "status", std::nullopt},
      {{{"status", 2.0}}, "status", 2},
      {{{"status", true}}, "status", std::nullopt},
      {{{"quality", -3}}, "quality", -3},
      {{{"oldDeviceid", 1}}, "oldDeviceId", std::nullopt},
      {json::array({1}), "status", std::nullopt},
  };
  for (const auto& c : cases) {
    Web2NativeMessage message{"t", std::nullopt, c.data};
    EXPECT_EQ(message.intValue(c.key), c.expected) << c.data << " " << c.key;
  }
}

TEST(Web2NativeMessage, DictionaryFormRoundTrips) {
  Web2NativeMessage plain{"window-min", std::nullopt, json::array({1})};
  EXPECT_EQ(plain.toDictionary(), (json{{"type", "window-min"}, {"data", json::array({1})}}));
  Web2NativeMessage withID{"get", "r9", {{"k", "v"}}};
  EXPECT_EQ(Web2NativeMessage::fromDictionary(withID.toDictionary()), withID);
}

// The form log lines show: credential members redacted at any depth, a huge payload cut with its type first.
TEST(Web2NativeMessage, DescriptionHidesSecretsAndStaysShort) {
  const Web2NativeMessage signIn{"cloudphone-open", "r1",
                                 {{"devicename", "甲"}, {"auth_params", "a-secret"}, {"user", {{"userToken", "t-secret"}}}}};
  const std::string shown = signIn.description();
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"devicename\":\"甲\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("<redacted 8 bytes>"), std::string::npos) << shown;

  const Web2NativeMessage huge{"showWindFrame", std::nullopt, {{"note", std::string(10 * 1024 * 1024, 'x')}}};
  const std::string cut = huge.description();
  EXPECT_LT(cut.size(), 3 * kLoggedPayloadLimit);
  EXPECT_EQ(cut.rfind("type:showWindFrame ", 0), 0u) << cut.substr(0, 80);
  EXPECT_NE(cut.find(std::to_string(platform::jsonText(huge.toDictionary()).size()) + " bytes"), std::string::npos);
}

TEST(Native2WebMessage, JsonHasOptionalMembersOnlyWhenPresent) {
  EXPECT_EQ(json::parse(*Native2WebMessage{"upload-log", std::nullopt, {{"state", "ready"}}, std::nullopt}.jsonString()),
            (json{{"type", "upload-log"}, {"data", {{"state", "ready"}}}}));
  EXPECT_EQ(json::parse(*Native2WebMessage{"x", "r", nullptr, 12}.jsonString()),
            (json{{"type", "x"}, {"data", nullptr}, {"macrequestid", "r"}, {"deviceId", 12}}));
  EXPECT_FALSE((Native2WebMessage{"x", std::nullopt, std::string("\xff"), std::nullopt}.jsonString()));
  EXPECT_FALSE((Native2WebMessage{"x", std::nullopt, {{"n", NAN}}, std::nullopt}.jsonString()));
  EXPECT_FALSE(makeReceiveNativeMessageScript({"x", std::nullopt, {{"n", INFINITY}}, std::nullopt}));
}

TEST(Native2WebMessage, ScriptCarriesTheJsonTextUnchanged) {
  const std::string tricky = "it's a \\ back\nslash\r";
  auto script = makeReceiveNativeMessageScript({"t", std::nullopt, tricky, std::nullopt});
  ASSERT_TRUE(script);
  const std::string head =
      "(function() {\n    if (typeof window.receiveNativeMessage === 'function') {\n"
      "        window.receiveNativeMessage('";
  const std::string tail =
      "');\n        return null;\n    }\n    console.warn('[NativeBridge] receiveNativeMessage is unavailable');\n"
      "    return null;\n})();";
  ASSERT_EQ(script->rfind(head, 0), 0u);
  ASSERT_EQ(script->substr(script->size() - tail.size()), tail);

  // Undo the single-quoted string's escapes as a script engine would, then read the JSON.
  const std::string literal = script->substr(head.size(), script->size() - head.size() - tail.size());
  std::string unescaped;
  for (size_t i = 0; i < literal.size(); ++i) {
    ASSERT_NE(literal[i], '\'') << "unescaped quote at " << i;
    ASSERT_NE(literal[i], '\n');
    if (literal[i] == '\\') {
      const char next = literal[++i];
      unescaped.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else {
      unescaped.push_back(literal[i]);
    }
  }
  EXPECT_EQ(json::parse(unescaped)["data"], tricky);
}

TEST(Native2WebMessageSending, BatchControlStatusGoesThroughSendWithoutACompletion) {
  struct Recorder : Native2WebMessageSending {
    void send(const Native2WebMessage& message, Completion completion) override {
      EXPECT_FALSE(completion);
      sent.push_back(message);
    }
    std::vector<Native2WebMessage> sent;
  } sender;
  sender.sendBatchControlStatus(2);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(json::parse(*sender.sent[0].jsonString()), (json{{"type", "batch-control-status"}, {"data", {{"status", 2}}}}));
}

}  // namespace
}  // namespace kz
