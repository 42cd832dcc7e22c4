#include "bridge/web_crypto_message_handler.h"
#include "bridge/native2web_message_sender.h"
#include "bridge/web_crypto_store.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_web_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kz {
namespace {

using nlohmann::json;

constexpr const char* kPassphrase = "kzcloud_web_crypto_values_2024";

class WebCryptoTest : public ::testing::Test {
 protected:
  WebCryptoTest() { sender_.setWebView(page_); }

  // Sends one page message and gives the reply's data, or nothing when there was no reply.
  std::optional<json> request(const std::string& type, const json& data, std::optional<std::string> id = "r1") {
    const size_t before = page_->deliveredMessages().size();
    handler_.handle(Web2NativeMessage{type, std::move(id), data});
    const auto delivered = page_->deliveredMessages();
    if (delivered.size() == before) {
      return std::nullopt;
    }
    EXPECT_EQ(delivered.back()["type"], type);
    EXPECT_EQ(delivered.back()["macrequestid"], "r1");
    return delivered.back()["data"];
  }

  std::filesystem::path valuesFile() const { return storage_.storageDirectory() / WebCryptoStore::kFileName; }

  testing::TempHome home_;
  testing::CapturedLog log_;
  SecureStorageManager storage_{home_.folders(), [](const std::string&) {}};
  WebCryptoStore store_{storage_, kPassphrase};
  std::shared_ptr<testing::FakeWebView> page_ = std::make_shared<testing::FakeWebView>(platform::WebViewConfiguration{});
  Native2WebMessageSender sender_{[](const std::string&) {}};
  WebCryptoMessageHandler handler_{store_, sender_};
};

TEST_F(WebCryptoTest, ValuesRoundTripThroughTokens) {
  auto token = request("encrypt", {{"data", "abc"}});
  ASSERT_TRUE(token && token->is_string());
  EXPECT_EQ(request("decrypt", *token), json("abc"));

  const json values = json::array({1, "x", {{"a", true}}});
  auto tokens = request("encrypt", {{"data", values}});
  ASSERT_TRUE(tokens && tokens->is_array() && tokens->size() == 3);
  EXPECT_EQ(request("decrypt", {{"data", *tokens}}), values);

  auto fromText = request("encrypt", json(R"({"data":5})").get<std::string>());
  ASSERT_TRUE(fromText);
  EXPECT_EQ(request("decrypt", *fromText), json(5));
  auto plainText = request("encrypt", "not json");
  EXPECT_EQ(request("decrypt", *plainText), json("not json"));

  for (const json& value : {json(nullptr), json(false), json(2.5), json("1")}) {
    EXPECT_EQ(store_.decrypt(store_.encrypt(value).value()), value) << value;
  }
}

TEST_F(WebCryptoTest, EachTokenIsFreshAndBelongsToThisInstallation) {
  auto first = store_.encrypt("same");
  auto second = store_.encrypt("same");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(store_.decrypt(*first), json("same"));
  EXPECT_EQ(store_.decrypt(*second), json("same"));
  EXPECT_EQ(platform::base64Decode(*first)->size(), 64u);  // vector and three cipher blocks

  // Well formed and under the same passphrase, but issued elsewhere: its entry is not in this values file.
  testing::TempHome otherHome;
  SecureStorageManager otherStorage(otherHome.folders(), [](const std::string&) {});
  WebCryptoStore other(otherStorage, kPassphrase);
  auto foreign = other.encrypt("abc");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(request("decrypt", *foreign), std::nullopt);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ decrypt 未匹配到全部数据"));
  EXPECT_EQ(request("decrypt", {{"data", {*first, *foreign}}}), std::nullopt) << "one failing token fails all";

  std::filesystem::remove(valuesFile());
  EXPECT_EQ(store_.decrypt(*first), std::nullopt);
  for (const char* bad : {"", "%%%", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_EQ(store_.decrypt(bad), std::nullopt) << bad;
  }
}

TEST_F(WebCryptoTest, RefusesMalformedRequests) {
  struct Case {
    std::string type;
    json data;
    std::optional<std::string> id;
    std::optional<std::string> line;  // nothing: no line at all
  };
  const Case cases[] = {
      {"encrypt", {{"data", json::array()}}, "r1", std::nullopt},
      {"encrypt", json::object(), "r1", "❌ encrypt data 格式无效"},
      {"decrypt", {{"data", ""}}, "r1", "❌ decrypt data 格式无效"},
      {"decrypt", {{"data", json::array()}}, "r1", "❌ decrypt data 格式无效"},
      {"decrypt", {{"data", {"a", 1}}}, "r1", "❌ decrypt data 格式无效"},
      {"encrypt", {{"data", "abc"}}, std::nullopt, "❌ encrypt 缺少 macrequestid"},
      {"decrypt", {{"data", "abc"}}, std::nullopt, "❌ decrypt 缺少 macrequestid"},
      {"encrypt", {{"data", std::nan("")}}, "r1", "❌ encrypt 数据处理失败"},
  };
  for (const auto& [type, data, id, line] : cases) {
    log_.clear();
    EXPECT_EQ(request(type, data, id), std::nullopt) << type << " " << data;
    if (line) {
      EXPECT_EQ(log_.lines().size(), 1u) << type << " " << data;
      EXPECT_TRUE(log_.hasLineEndingWith(*line)) << type << " " << data;
    } else {
      EXPECT_TRUE(log_.lines().empty()) << type << " " << data;
    }
  }
}

TEST_F(WebCryptoTest, AnUnreadableValuesFileIsNotOverwritten) {
  auto token = store_.encrypt("kept");
  ASSERT_TRUE(token);
  auto saved = platform::readWholeFile(valuesFile());
  ASSERT_TRUE(saved.ok());
  const std::string damaged = saved->substr(0, 31);  // not whole cipher blocks: cannot be decrypted
  ASSERT_TRUE(platform::writeFileAtomically(valuesFile(), damaged, 0600).ok());

  EXPECT_EQ(store_.encrypt("new"), std::nullopt);
  EXPECT_EQ(platform::readWholeFile(valuesFile()).valueOr(""), damaged);

  int draws = 0;
  WebCryptoStore noRandom(storage_, kPassphrase, [&](CryptoHelper::Vector&) { return ++draws; });
  EXPECT_EQ(noRandom.encrypt("x"), std::nullopt);
  EXPECT_EQ(draws, 1);
}

}  // namespace
}  // namespace kz
