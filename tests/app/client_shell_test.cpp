#include "app/client_root.h"
#include "foundation/file_logger.h"
#include "platform/build_settings.h"
#include "platform/files.h"
#include "platform/user_defaults.h"
#include "platform/ui/headless_host.h"
#include "platform/web/web_url.h"
#include "player/window_manager.h"
#include "support/fake_run_loop.h"
#include "support/fake_web_view.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using nlohmann::json;

// The running client's wiring over the fake run loop, the headless host and fake web views, with the service's
// version document served on the loopback interface.
class ClientShellTest : public ::testing::Test {
 protected:
  ClientShellTest() {
    api_.setHandler([](const LoopbackHttpServer::Request&) {
      return LoopbackHttpServer::Response::json(
          200, json{{"newPC",
                     {{"forceInfo",
                       json::array({{{"pcClientVersion", platform::BuildSettings::appVersion()},
                                     {"pcClientWebVersion", "0.6.87"}}})}}}}
                   .dump());
    });
    home_.exportToProcess();
  }

  // The client as main() builds it, on the fake loop, the headless host and fake web views.
  void launch() {
    root_ = std::make_unique<ClientRoot>(ClientParts{
        .mainQueue = loop_,
        .addresses = {.apiBaseUrl = api_.url("/api"), .webPackageDefaultUrl = api_.url("/web/pc.zip"),
                      .errorReportingDsn = ""},
        .makeFramework = ClientServices::simulatedFramework(),
        .makeWebViews =
            [this] {
              auto factory = std::make_unique<FakeWebViewFactory>();
              webViews_ = factory.get();
              return ClientShell::WebViews{std::move(factory), {}};
            },
        .makeWindowHost = [] { return std::make_unique<ui::HeadlessWindowHost>(); },
        .logOutput = writeLineToStandardOutput,
        .logLevel = std::nullopt,
        .printLine = [this](const std::string& line) { printed_.push_back(line); },
        .folders = home_.folders(),
        .machine = platform::Machine(),
        .systemLimits = platform::SystemLimits::real(),
    });
    root_->launch();
  }

  void start() {
    launch();
    ASSERT_TRUE(loop_.runUntil([&] { return root_->delegate().window() != nullptr; }));
    // The page loads after the main window content's first-load delay.
    loop_.advance(std::chrono::milliseconds(300));
  }

  // The main window's page, showing its installed entry page.
  FakeWebView& mainPage() {
    auto page = webViews_->view(0);
    const auto entry = root_->services().webContent().pathManager().entryFileURL("0.6.87");
    EXPECT_TRUE(entry);
    page->showPage(platform::fileUrlFromPath(*entry));
    return *page;
  }

  TempHome home_;
  LoopbackHttpServer api_;
  FakeRunLoop loop_;
  FakeWebViewFactory* webViews_ = nullptr;
  std::vector<std::string> printed_;
  std::unique_ptr<ClientRoot> root_;
};

// Quitting after a signal and then leaving main runs the shutdown once, and what the root installed is withdrawn.
TEST_F(ClientShellTest, TheRootShutsDownOnceAndWithdrawsWhatItInstalled) {
  start();
  ASSERT_NE(platform::ui::Application::shared(), nullptr);
  ASSERT_EQ(platform::MainQueue::shared(), &loop_);
  root_->shutdown();
  root_->shutdown();
  EXPECT_EQ(std::count(printed_.begin(), printed_.end(), "kzcloud-desktop stopped"), 1);
  root_.reset();
  EXPECT_EQ(std::count(printed_.begin(), printed_.end(), "kzcloud-desktop stopped"), 1);
  EXPECT_EQ(platform::ui::Application::shared(), nullptr);
  EXPECT_EQ(platform::MainQueue::shared(), nullptr);
  EXPECT_EQ(platform::SharedInstance<FileLogger>::installed(), nullptr);
}

TEST_F(ClientShellTest, TheInstalledVersionOfTheDocumentOpensTheMainWindowWithItsPage) {
  start();
  EXPECT_EQ(api_.requests().at(0).path, "/api/rest/sys/version-json");
  EXPECT_FALSE(root_->delegate().launchWindow());
  EXPECT_EQ(root_->services().settings().string(SettingsKey::webVersion), "0.6.87");
  EXPECT_EQ(root_->services().settings().string(SettingsKey::pcId), "8888");
  ASSERT_EQ(webViews_->createdCount(), 1u);
  ASSERT_FALSE(webViews_->view(0)->loads().empty());
  EXPECT_NE(webViews_->view(0)->loads().back().url.find("0.6.87"), std::string::npos);
  ASSERT_NE(root_->shell().updateManager(), nullptr);
  EXPECT_NE(root_->shell().updateManager()->updatesFolder().string().find("Updates"), std::string::npos);
}

// The main window's content is made while the services start. When the version is decided only after its first
// load and names another installed version, the window loads that one in the same view.
TEST_F(ClientShellTest, AnotherVersionDecidedAfterTheFirstLoadIsLoadedInTheSameView) {
  const auto older = home_.folders().documents() / "KZYWebContent" / "0.6.80" / "pc";
  std::filesystem::create_directories(older);
  std::ofstream(older / "index.html") << "<html></html>";
  std::promise<void> answerNow;
  std::shared_future<void> answerAllowed = answerNow.get_future().share();
  api_.setHandler([answerAllowed](const LoopbackHttpServer::Request&) {
    answerAllowed.wait();
    return LoopbackHttpServer::Response::json(
        200, json{{"newPC",
                   {{"forceInfo", json::array({{{"pcClientVersion", platform::BuildSettings::appVersion()},
                                                {"pcClientWebVersion", "0.6.80"}}})}}}}
                 .dump());
  });
  launch();
  ASSERT_EQ(webViews_->createdCount(), 1u) << "made before the local server answered";
  loop_.advance(std::chrono::milliseconds(300));
  ASSERT_FALSE(webViews_->view(0)->loads().empty());
  EXPECT_EQ(webViews_->view(0)->loads().back().url.find("0.6.80"), std::string::npos);
  EXPECT_FALSE(root_->delegate().window());

  answerNow.set_value();
  ASSERT_TRUE(loop_.runUntil([&] { return root_->delegate().window() != nullptr; }));
  EXPECT_EQ(webViews_->createdCount(), 1u);
  EXPECT_NE(webViews_->view(0)->loads().back().url.find("0.6.80"), std::string::npos);
}

TEST_F(ClientShellTest, APageMessageOpensAPlayerWindowForTheDeviceAndReadsASettingBack) {
  start();
  auto& page = mainPage();
  ASSERT_TRUE(page.postMessage(
      "web2native", json{{"type", "cloudphone-open"}, {"data", {{"deviceId", 7}, {"devicename", "phone"}}}}.dump()));
  loop_.runUntilIdle();
  const auto& windows = root_->services().windowManager().windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->deviceID(), 7);
  auto* player = dynamic_cast<AspectRatioWindowController*>(windows[0].get());
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->window()->isVisible());

  // Opening it again brings the same window forward.
  ASSERT_TRUE(page.postMessage(
      "web2native", json{{"type", "cloudphone-open"}, {"data", {{"deviceId", 7}, {"devicename", "phone"}}}}.dump()));
  loop_.runUntilIdle();
  EXPECT_EQ(root_->services().windowManager().windows().size(), 1u);

  ASSERT_TRUE(page.postMessage("web2native", json{{"type", "get"}, {"macrequestid", "m1"},
                                                  {"data", {{"key", "pc-id"}, {"requestid", "r1"}}}}.dump()));
  loop_.runUntilIdle();
  bool answered = false;
  for (const auto& message : page.deliveredMessages()) {
    if (message.value("type", "") == "response-mac-get") answered = message.dump().find("8888") != std::string::npos;
  }
  EXPECT_TRUE(answered);
}

// A sign-in record an older client kept in the plain settings file leaves it when the client starts, before the
// page reads it, and the page still reads it back.
TEST_F(ClientShellTest, ASignInValueLeftInClearMovesIntoTheEncryptedFileAtStart) {
  const std::string login = R"({"uid":"7","sign":"clear-sign-secret"})";
  const auto settingsFile = platform::UserDefaults::suiteFile(home_.folders(), platform::kBundleIdentifier);
  ASSERT_TRUE(platform::UserDefaults(settingsFile).set("kzsdk-login-info", login).ok());
  start();
  EXPECT_EQ(platform::readWholeFile(settingsFile).valueOr("").find("clear-sign-secret"), std::string::npos);

  auto& page = mainPage();
  ASSERT_TRUE(page.postMessage("web2native", json{{"type", "get"}, {"macrequestid", "m1"},
                                                  {"data", {{"key", "kzsdk-login-info"}, {"requestid", "r1"}}}}.dump()));
  loop_.runUntilIdle();
  std::optional<std::string> answer;
  for (const auto& message : page.deliveredMessages()) {
    if (message.value("type", "") == "response-mac-get") answer = message["data"].value("value", "");
  }
  EXPECT_EQ(answer, login);
}

}  // namespace
}  // namespace kz::testing
