#pragma once

#include "gui_test.h"

#include "bridge/native_web_view.h"
#include "foundation/settings_manager.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/notification_center.h"
#include "platform/ui/headless_host.h"
#include "platform/user_defaults.h"
#include "support/fake_run_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the web view's tests share: a view in a window of its own, on the front end's pages, with a handler that
// answers the page.
namespace kz {

// Answers every page request of its types with its own name, through the asking view's reply sender.
class EchoHandler final : public Web2NativeMessageHandler {
 public:
  explicit EchoHandler(Native2WebMessageSending& replies) : replies_(replies) {}
  void handle(const Web2NativeMessage& message) override {
    received.push_back(message.macrequestid.value_or("-"));
    replies_.send(Native2WebMessage{"response-" + message.type, message.macrequestid, {{"ok", true}}, std::nullopt});
  }
  std::vector<std::string> received;

 private:
  Native2WebMessageSending& replies_;
};

// The page posts once to each handler name (text and object bodies) and keeps what the client answers.
inline constexpr const char* kTestPage = R"(<!doctype html>
<html><body><p>bridge</p><script>
window.answers = [];
window.receiveNativeMessage = function (text) { window.answers.push(JSON.parse(text).macrequestid); };
const handlers = window.webkit.messageHandlers;
handlers.nativeHandler.postMessage(JSON.stringify({type: 'get', macrequestid: 'nativeHandler'}));
handlers.web2native.postMessage(JSON.stringify({type: 'get', macrequestid: 'web2native'}));
handlers.native2web.postMessage({type: 'get', macrequestid: 'native2web'});
</script></body></html>)";

struct LoadCounter final : NativeWebViewDelegate {
  void didFinishLoading(NativeWebView&, const std::optional<std::string>&) override { ++finished; }
  void didFailLoading(NativeWebView&, const platform::Error& error) override { failed.push_back(error); }
  int finished = 0;
  std::vector<platform::Error> failed;
};

class WebKitWebViewTest : public testing::GuiTest {
 protected:
  using json = nlohmann::json;

  WebKitWebViewTest()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "webkit-test")),
        settings_(defaults_),
        gate_([] { return std::nullopt; }, settings_),
        frontEnd_([this] { return frontEndFolders_; }, [this] { return localServerPort_; }),
        webViews_(platform::Folders().webProcessExtensions(), true, gestureClock_) {
    std::filesystem::create_directories(home_.root() / "web" / "pc");
    EXPECT_TRUE(platform::writeFileAtomically(page(), kTestPage).ok());
    handlers_.setting = [this](NativeWebView& view) {
      auto handler = std::make_shared<EchoHandler>(view.replySender());
      echo_ = handler.get();
      return handler;
    };
  }

  void SetUp() override {
    GuiTest::SetUp();
    alerts_.holdAnswers(true);
    environment_.emplace(
        NativeWebViewEnvironment{webViews_, loop(), notifications_, alerts_, gate_, frontEnd_, handlers_, workspace_, openPanel_});
    view_ = std::make_unique<NativeWebView>(platform::ui::Rect{{0, 0}, {640, 480}}, *environment_);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    gtk_window_set_child(GTK_WINDOW(window_), backend().widget());
    gtk_window_present(GTK_WINDOW(window_));
  }

  void TearDown() override {
    view_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    GuiTest::TearDown();
  }

  platform::gtk::WebKitWebViewBackend& backend() {
    return dynamic_cast<platform::gtk::WebKitWebViewBackend&>(view_->webView());
  }
  std::filesystem::path page() const { return home_.root() / "web" / "pc" / "index.html"; }

  // Shows the page, whose frame sets the top document's frameReady once it listens.
  void showPageWithReadyFrame(LoadCounter& loads) {
    view_->setDelegate(&loads);
    view_->loadFile(page());
    ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.frameReady === true") == json(true); }));
  }

  // The local server serves the front end's index.html and second.html (any other path gets the index) as HTML:
  // the front end as it is served when a frame of another site could be on it. Returns both addresses.
  std::pair<std::string, std::string> serveFrontEnd(testing::LoopbackHttpServer& server, std::string index,
                                                     std::string second) {
    return servePages(server, {{"index.html", std::move(index)}, {"second.html", std::move(second)}});
  }

  // The same with more pages of the front end, by file name; index.html must be one of them.
  std::pair<std::string, std::string> servePages(testing::LoopbackHttpServer& server,
                                                 std::map<std::string, std::string> pages) {
    server.setHandler([pages = std::move(pages)](const testing::LoopbackHttpServer::Request& request) {
      const auto found = pages.find(request.path.substr(request.path.rfind('/') + 1));
      return testing::LoopbackHttpServer::Response{
          200, {{"Content-Type", "text/html"}}, found != pages.end() ? found->second : pages.at("index.html")};
    });
    localServerPort_ = server.port();
    return {server.url("/web-content/1.0/pc/index.html"), server.url("/web-content/1.0/pc/second.html")};
  }

  // Loads the address and waits for its new document: the one before (a row before) kept its mark, window.kept.
  bool loadFreshPage(const std::string& url) {
    view_->loadURL(url);
    return iterateUntil([&] {
      return evaluate("document.URL") == json(url) &&
             evaluate("document.readyState === 'complete' && window.kept === undefined") == json(true);
    }, 1000000);
  }

  // The text of each frame of the page, joined by commas: "empty" while one has no body yet, "error" for one of
  // another origin.
  // A fresh index page goes on to second.html, whose frames then read as given.
  bool goOnToSecondWithFrames(const std::string& index, const std::string& second, const std::string& frames) {
    if (!loadFreshPage(index)) return false;
    evaluate("location.href = 'second.html'; 1");
    return iterateUntil(
        [&] {
          return evaluate("document.URL") == json(second) && evaluate("document.readyState") == json("complete") &&
                 frameTexts() == json(frames);
        },
        1000000);
  }

  json frameTexts() {
    return evaluate("Array.from(frames).map(f => { try { const b = f.document.body; return b ? b.textContent : "
                    "'empty'; } catch (e) { return 'error'; } }).join()");
  }

  // Evaluates the script in the page and turns the loop until it has answered.
  json evaluate(const std::string& script) {
    std::optional<platform::Result<json>> outcome;
    view_->webView().evaluateScript(script, [&](platform::Result<json> result) { outcome = std::move(result); });
    iterateUntil([&] { return outcome.has_value(); });
    EXPECT_TRUE(outcome && outcome->ok()) << (outcome && !outcome->ok() ? outcome->error().description() : "");
    return outcome && outcome->ok() ? outcome->value() : json();
  }

  testing::TempHome home_;
  std::vector<std::filesystem::path> frontEndFolders_{home_.root() / "web"};
  std::optional<std::uint16_t> localServerPort_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  InspectorGate gate_;
  InstalledFrontEnd frontEnd_;
  // Bounds how long what the top document announced counts.
  testing::FakeRunLoop gestureClock_;
  platform::gtk::WebKitWebViewFactory webViews_;
  platform::NotificationCenter notifications_;
  platform::ui::ScriptedAlerts alerts_;
  platform::ui::RecordingWorkspace workspace_;
  platform::ui::ScriptedOpenPanel openPanel_;
  PageHandlerFactory handlers_;
  EchoHandler* echo_ = nullptr;
  std::optional<NativeWebViewEnvironment> environment_;
  std::unique_ptr<NativeWebView> view_;
  GtkWidget* window_ = nullptr;
};

// The text as an HTML attribute value between double quotes.
std::string htmlAttribute(const std::string& text);

// The text as a string literal inside a page's own script element, whose end it must not close.
std::string scriptLiteral(const std::string& text);

}  // namespace kz
