#include "bridge/handlers/web_crypto_message_handler.h"
#include "bridge/native2web_message_sender.h"
#include "bridge/web_crypto_store.h"
#include "platform/files.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_web_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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
    settle();
    const auto delivered = page_->deliveredMessages();
    if (delivered.size() == before) {
      return std::nullopt;
    }
    EXPECT_EQ(delivered.back()["type"], type);
    EXPECT_EQ(delivered.back()["macrequestid"], "r1");
    return delivered.back()["data"];
  }

  // The store's file work is done and its answers have reached the main queue.
  void settle() {
    store_.waitForFileWork();
    loop_.runUntilIdle();
  }
  std::optional<std::string> encrypt(const json& value) {
    auto tokens = store_.encryptNow({value});
    return tokens ? std::optional(tokens->at(0)) : std::nullopt;
  }
  std::optional<json> decrypt(const std::string& token) {
    auto values = store_.decryptNow({token});
    return values ? std::optional(values->at(0)) : std::nullopt;
  }

  std::filesystem::path valuesFile() const { return storage_.storageDirectory() / WebCryptoStore::kFileName; }

  testing::TempHome home_;
  testing::CapturedLog log_;
  testing::FakeRunLoop loop_;
  SecureStorageManager storage_{home_.folders(), [](const std::string&) {}};
  WebCryptoStore store_{storage_, kPassphrase, loop_};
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
    EXPECT_EQ(decrypt(encrypt(value).value()), value) << value;
  }
}

TEST_F(WebCryptoTest, EachTokenIsFreshAndBelongsToThisInstallation) {
  auto first = encrypt("same");
  auto second = encrypt("same");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decrypt(*first), json("same"));
  EXPECT_EQ(decrypt(*second), json("same"));
  EXPECT_EQ(platform::base64Decode(*first)->size(), 64u);  // vector and three cipher blocks

  // Well formed and under the same passphrase, but issued elsewhere: its entry is not in this values file.
  testing::TempHome otherHome;
  SecureStorageManager otherStorage(otherHome.folders(), [](const std::string&) {});
  WebCryptoStore other(otherStorage, kPassphrase, loop_);
  auto foreign = other.encryptNow({"abc"});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(request("decrypt", foreign->at(0)), std::nullopt);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ decrypt 未匹配到全部数据"));
  EXPECT_EQ(request("decrypt", {{"data", {*first, foreign->at(0)}}}), std::nullopt) << "one failing token fails all";

  std::filesystem::remove(valuesFile());
  EXPECT_EQ(decrypt(*first), std::nullopt);
  for (const char* bad : {"", "%%%", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_EQ(decrypt(bad), std::nullopt) << bad;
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
  auto token = encrypt("kept");
  ASSERT_TRUE(token);
  auto saved = platform::readWholeFile(valuesFile());
  ASSERT_TRUE(saved.ok());
  const std::string damaged = saved->substr(0, 31);  // not whole cipher blocks: cannot be decrypted
  ASSERT_TRUE(platform::writeFileAtomically(valuesFile(), damaged, 0600).ok());

  EXPECT_EQ(encrypt("new"), std::nullopt);
  EXPECT_EQ(platform::readWholeFile(valuesFile()).valueOr(""), damaged);

  int draws = 0;
  testing::TempHome otherHome;
  SecureStorageManager otherStorage(otherHome.folders(), [](const std::string&) {});
  WebCryptoStore noRandom(otherStorage, kPassphrase, loop_, [&](CryptoHelper::Vector&) { return ++draws; });
  EXPECT_EQ(noRandom.encryptNow({"x"}), std::nullopt);
  EXPECT_EQ(draws, 1);
}

// One value and the whole store are bounded: past either bound a request is refused as any failed encryption is,
// and the file never grows past the store's bound.
TEST_F(WebCryptoTest, OneValueAndTheWholeStoreAreBounded) {
  const std::string largest(WebCryptoStore::kMaxValueBytes - 32, 'v');  // with its stored form's framing
  const std::string tooLarge(WebCryptoStore::kMaxValueBytes + 1, 'v');
  ASSERT_TRUE(request("encrypt", {{"data", largest}}));
  log_.clear();
  EXPECT_EQ(request("encrypt", {{"data", tooLarge}}), std::nullopt);
  EXPECT_EQ(log_.lines().size(), 1u);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ encrypt 数据处理失败"));
  EXPECT_EQ(request("encrypt", {{"data", {"small", tooLarge}}}), std::nullopt) << "all or nothing";

  // Filled to the bound: the next value is refused, what was issued still decrypts.
  std::optional<json> last;
  int issued = 0;
  while (auto token = request("encrypt", {{"data", largest}})) {
    last = token;
    ASSERT_LT(++issued, 100) << "the store never stops growing";
  }
  ASSERT_TRUE(last);
  EXPECT_GT(issued, 5);
  EXPECT_EQ(request("decrypt", *last), json(largest));
  const auto size = std::filesystem::file_size(valuesFile());
  EXPECT_LE(size, WebCryptoStore::kMaxStoreBytes * 3 / 2);  // the entry list, encrypted
}

// A values file an older version let grow past the bound loses its oversized entries at the next save, and the
// tokens of the rest keep working.
TEST_F(WebCryptoTest, OversizedEntriesOfAnOlderFileAreDropped) {
  auto kept = encrypt("kept");
  ASSERT_TRUE(kept);
  auto entries = storage_.loadJson(WebCryptoStore::kFileName);
  ASSERT_TRUE(entries);
  (*entries)["old-huge-token"] = platform::base64Encode(std::string(3 * 1024 * 1024, 'h'));
  ASSERT_TRUE(storage_.saveJson(*entries, WebCryptoStore::kFileName));
  const auto bloated = std::filesystem::file_size(valuesFile());

  ASSERT_TRUE(request("encrypt", {{"data", "new"}}));
  EXPECT_LT(std::filesystem::file_size(valuesFile()), bloated / 100);
  EXPECT_EQ(request("decrypt", *kept), json("kept"));
}

// The file is read and written on the store's own queue; the answer comes later, on the main queue, and not at all
// for a handler that is gone by then.
TEST_F(WebCryptoTest, FileWorkIsOffTheMainThreadAndAnswersComeOnTheMainQueue) {
  std::optional<std::thread::id> worker;
  std::vector<std::string> tokens;
  store_.encrypt({"a", 1}, [&](std::optional<std::vector<std::string>> issued) {
    worker = std::this_thread::get_id();
    tokens = issued.value_or(std::vector<std::string>{});
  });
  store_.waitForFileWork();
  EXPECT_FALSE(worker) << "not before the main queue turns";
  loop_.runUntilIdle();
  ASSERT_EQ(worker, std::this_thread::get_id());
  ASSERT_EQ(tokens.size(), 2u);

  auto handler = std::make_unique<WebCryptoMessageHandler>(store_, sender_);
  handler->handle(Web2NativeMessage{"decrypt", "r2", tokens[0]});
  handler.reset();
  const size_t before = page_->deliveredMessages().size();
  settle();
  EXPECT_EQ(page_->deliveredMessages().size(), before);
}

}  // namespace
}  // namespace kz
