#include "bridge/bridge_fixture.h"
#include "bridge/handlers/cloudphone_message_handler.h"
#include "bridge/handlers/device_application_handler.h"
#include "bridge/handlers/macro_record_handler.h"
#include "bridge/handlers/setting_message_handler.h"
#include "bridge/handlers/web_crypto_message_handler.h"
#include "bridge/message_types.h"
#include "foundation/log_message_handler.h"
#include "foundation/log_redaction.h"
#include "foundation/secure_storage_manager.h"
#include "support/cloudphone_fakes.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace kz {
namespace {

using nlohmann::json;

constexpr const char* kMarker = "PLANTED-SECRET-7f3a";

// Answers every message with its own payload, both as a plain message and as a paired response: the worst a
// handler can do with what the page sent, so every line the sender writes shows it.
class EchoHandler final : public Web2NativeMessageHandler {
 public:
  explicit EchoHandler(Native2WebMessageSender& replies) : replies_(replies) {}
  void handle(const Web2NativeMessage& message) override {
    replies_.send(Native2WebMessage{message.type, message.macrequestid, message.data, std::nullopt});
    replies_.sendResponse(message.type, message.macrequestid.value_or("r"), message.data);
  }

 private:
  Native2WebMessageSender& replies_;
};

// Does nothing and never answers: no upload is under test here.
class NoUploads final : public FileUploading {
 public:
  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override {
    pending_.push_back(std::move(completion));
  }
  void uploadLogFile(const std::string&, const std::string&, Progress, UploadCompletion) override {}

 private:
  std::vector<platform::OnceCallback<void()>> pending_;
};

class NoSignInDevices final : public SignInDevices {
 public:
  void closeAllDevices() override {}
  void refreshUserToken() override {}
};

// A payload with the marker in every place a secret may stand: credential-named members at the top, nested in
// objects and arrays, inside text that holds JSON (also deeper than can be looked into), handed on by name inside
// text (a page log text, a shell command), pasted text, and what is secret by the type: the sign-in settings "set"
// writes and the values "encrypt" and "decrypt" carry.
json plantedPayload(const std::string& type) {
  const json nested = {{"uid", "u1"}, {"token", kMarker}, {"sessions", json::array({{{"accessToken", kMarker}}})}};
  json payload = {{"token", kMarker},
          {"sign", kMarker},
          {"auth_params", kMarker},
          {"password", kMarker},
          {"clientSecret", kMarker},
          {"private_key", kMarker},
          {"userInfo", nested},
          {"userInfoText", nested.dump()},
          {"note", std::string(300, '[') + nested.dump() + std::string(300, ']')},
          {"msg", std::string("page says refresh_token=") + kMarker},
          {"adbLine", std::string("settings put global wifi password=") + kMarker},
          {"msgId", "m1"},
          {"content", json::array({kMarker})},
          {"clipboardText", kMarker},
          {"deviceId", 1},
          {"devicename", "设备"}};
  if (type == "set") {
    payload["key"] = "frontend-new-login-info";
    payload["value"] = kMarker;
  } else if (type == "encrypt" || type == "decrypt") {
    payload["data"] = kMarker;
  }
  return payload;
}

class PageSecretsTest : public testing::BridgeFixture {
 protected:
  PageSecretsTest() {
    auto echo = [](NativeWebView& view) { return std::make_shared<EchoHandler>(view.replySender()); };
    handlers_.window = handlers_.install = echo;
    handlers_.log = [this](NativeWebView& view) {
      return std::make_shared<LogMessageHandler>(dayLogs_, uploads_, view.replySender());
    };
    handlers_.setting = [this](NativeWebView& view) {
      return std::make_shared<SettingMessageHandler>(SettingMessageHandler::Collaborators{
          settings_, vault_, users_, signInDevices_, language_, gate_, notifications_, view.replySender()});
    };
    handlers_.cloudphone = [this](NativeWebView& view) {
      return std::make_shared<CloudphoneMessageHandler>(CloudphoneMessageHandler::Collaborators{
          devices_, windows_, users_, settings_, loop_, view.replySender(), [](std::string, const std::string&) {}});
    };
    handlers_.deviceApplication = [](NativeWebView&) { return std::make_shared<DeviceApplicationHandler>(); };
    handlers_.macroRecord = [](NativeWebView&) { return std::make_shared<MacroRecordHandler>(); };
    handlers_.webCrypto = [this](NativeWebView& view) {
      return std::make_shared<WebCryptoMessageHandler>(store_, view.replySender());
    };
  }

  // Every file under the temporary home that holds the marker, the page's day log (which is uploaded) included.
  std::vector<std::string> filesHoldingTheMarker() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (content.find(kMarker) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
  }

  SecureStorageManager storage_{home_.folders(), [](const std::string&) {}};
  WebCryptoStore store_{storage_, "kzcloud_web_crypto_values_2024", loop_};
  WebDayLogs dayLogs_{home_.folders(), loop_};
  NoUploads uploads_;
  SignInSettingsVault vault_{storage_, settings_, loop_};
  MQWUserTool users_{storage_, notifications_, loop_, nullptr, nullptr, [](const std::string&) {}};
  LanguageManager language_{notifications_, home_.root()};
  NoSignInDevices signInDevices_;
  testing::FakeDeviceControl devices_{journal_};
  testing::FakeWindowRegistry windows_{journal_};
};

// Every registered page type, posted as text and as an object, with the marker in every secret place of its
// payload, answered back through the sender: the marker reaches no log line, no printed line and no file.
TEST_F(PageSecretsTest, NoPlantedSecretOfAnyTypeReachesALogLineAFileOrTheOutput) {
  auto view = makeView();
  testing::FakeWebView& page = fakeOf(0);
  ::testing::internal::CaptureStdout();
  for (int index = 0; index < kWeb2NativeMessageTypeCount; ++index) {
    const std::string type(rawValue(static_cast<Web2NativeMessageType>(index)));
    const json message = {
        {"type", type}, {"macrequestid", "r" + std::to_string(index)}, {"data", plantedPayload(type)}};
    page.postMessage("web2native", message.dump());
    page.postMessage("nativeHandler", message);
    // The same message as text that is not a message at all.
    page.postMessage("web2native", "{\"type\":7," + message.dump().substr(1));
  }
  for (const char* type : {"encrypt", "decrypt"}) {  // a payload that is one secret text
    page.postMessage("native2web", json{{"type", type}, {"macrequestid", "t"}, {"data", kMarker}});
  }
  // Settings secret by their name, and a sign-in record; each read back as well.
  const std::pair<const char*, std::string> secretSettings[] = {
      {"refresh-token", kMarker},
      {"userPassword", kMarker},
      {"sessionId", kMarker},
      {"smsCode", kMarker},
      {"otpCode", kMarker},
      {"captcha", kMarker},
      {"kzsdk-login-info", json{{"uid", "u1"}, {"sign", kMarker}}.dump()}};
  for (const auto& [key, value] : secretSettings) {
    page.postMessage("web2native", json{{"type", "set"}, {"data", {{"key", key}, {"value", value}}}}.dump());
    page.postMessage("web2native", json{{"type", "get"}, {"data", {{"key", key}, {"requestid", "g"}}}}.dump());
  }
  store_.waitForFileWork();
  loop_.runUntilIdle();
  const std::string output = ::testing::internal::GetCapturedStdout();

  EXPECT_GT(log_.lines().size(), static_cast<size_t>(kWeb2NativeMessageTypeCount));
  for (const auto& line : log_.linesContaining(kMarker)) ADD_FAILURE() << "log line: " << line;
  EXPECT_EQ(output.find(kMarker), std::string::npos) << output.substr(output.find(kMarker) - 200, 400);
  EXPECT_EQ(filesHoldingTheMarker(), std::vector<std::string>{});
  // What is not secret stays readable.
  EXPECT_FALSE(log_.linesContaining("\"uid\":\"u1\"").empty());
  // The handlers' own lines go through the log too.
  EXPECT_FALSE(log_.linesContaining("设备").empty());
}

// A huge message is shown by its type, its length and a bounded beginning, in the log and the output alike. A
// megabyte is hundreds of times the bound, and small enough that the thread-sanitized build runs this in seconds.
TEST_F(PageSecretsTest, AHugeMessageIsShownByItsLengthAndABoundedPrefix) {
  auto view = makeView();
  const std::string huge(1024 * 1024, 'x');
  ::testing::internal::CaptureStdout();
  fakeOf(0).postMessage("web2native", json{{"type", "showWindFrame"}, {"data", {{"note", huge}}}}.dump());
  fakeOf(0).postMessage("web2native", "{\"type\":\"showWindFrame\"," + huge);
  fakeOf(0).postMessage("web2native", json{{"type", "write-local-log"}, {"data", {{"msg", huge}}}}.dump());
  fakeOf(0).postMessage("web2native", json{{"type", "set"}, {"data", {{"key", "my-key"}, {"value", huge}}}}.dump());
  fakeOf(0).postMessage("web2native", json{{"type", "set"}, {"data", {{"key", huge}, {"value", "v"}}}}.dump());
  fakeOf(0).postMessage("web2native", json{{"type", "batch-control"}, {"data", {{"note", huge}}}}.dump());
  loop_.runUntilIdle();
  const std::string output = ::testing::internal::GetCapturedStdout();
  for (const auto& line : log_.lines()) EXPECT_LT(line.size(), 2 * kLoggedPayloadLimit) << line.substr(0, 200);
  std::istringstream printed(output);
  for (std::string line; std::getline(printed, line);) {
    EXPECT_LT(line.size(), 3 * kLoggedPayloadLimit) << line.substr(0, 200);
  }
  EXPECT_LT(output.size(), 16 * kLoggedPayloadLimit);  // a few lines, each bounded
  EXPECT_FALSE(log_.linesContaining("type:showWindFrame").empty());
  EXPECT_FALSE(log_.linesContaining("bytes)").empty());
}

}  // namespace
}  // namespace kz
