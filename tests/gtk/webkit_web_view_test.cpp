#include "gui_test.h"

#include "bridge/native_web_view.h"
#include "foundation/settings_manager.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/json_text.h"
#include "platform/gtk/gtk_services.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/gtk/window_dialogs.h"
#include "platform/notification_center.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/key_codes.h"
#include "platform/user_defaults.h"
#include "platform/web/web_url.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_web_view.h"
#include "support/loopback_http_server.h"
#include "support/machine_load.h"
#include "support/temp_home.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace kz {
namespace {

using nlohmann::json;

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
constexpr const char* kTestPage = R"(<!doctype html>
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

  void letFrameGesturesExpire() {
    gestureClock_.advance(platform::gtk::WebKitWebViewBackend::kFrameGestureLifetime + std::chrono::milliseconds(1));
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
  // Bounds how long a frame may act on its own press: a test moves it on past that before the user presses in the
  // top document.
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

TEST_F(WebKitWebViewTest, PageMessagesOnEveryHandlerNameAreAnsweredIntoThePage) {
  view_->loadFile(page());
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() == 3; }));
  EXPECT_EQ(echo_->received, (std::vector<std::string>{"nativeHandler", "web2native", "native2web"}));
  EXPECT_EQ(evaluate("window.answers.join(',')"), json("nativeHandler,web2native,native2web"));
  EXPECT_EQ(view_->webView().currentURL(), platform::fileUrlFromPath(page()));
  EXPECT_FALSE(view_->webView().isInspectable());

  // So does the HTML the view loads itself (its error page).
  view_->loadHTML(kTestPage, std::nullopt);
  ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() == 6; }));
  EXPECT_EQ(evaluate("window.answers.join(',')"), json("nativeHandler,web2native,native2web"));
}

// The web process started ahead: the first view joins it, a later one makes its own; both carry page messages.
class StartedWebProcessTest : public WebKitWebViewTest {
 protected:
  void SetUp() override {
    webViews_.startWebProcess();
    WebKitWebViewTest::SetUp();
  }
};

TEST_F(StartedWebProcessTest, ViewsMadeAfterTheWebProcessStartedCarryPageMessages) {
  view_->loadFile(page());
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() == 3; }));
  EXPECT_EQ(evaluate("window.answers.join(',')"), json("nativeHandler,web2native,native2web"));
  NativeWebView second(platform::ui::Rect{{0, 0}, {320, 240}}, *environment_);
  const EchoHandler* secondEcho = echo_;
  second.loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return secondEcho->received.size() == 3; }));
}

TEST_F(WebKitWebViewTest, APromptIsAnsweredThroughANativeAlert) {
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return echo_ != nullptr && echo_->received.size() == 3; }));

  std::optional<platform::Result<json>> outcome;
  view_->webView().evaluateScript("prompt('名字?', 'abc')",
                                  [&](platform::Result<json> result) { outcome = std::move(result); });
  ASSERT_TRUE(iterateUntil([&] { return alerts_.pending() == 1; }));
  EXPECT_EQ(alerts_.shown().at(0).messageText, "输入");
  EXPECT_EQ(alerts_.shown().at(0).informativeText, "名字?");
  EXPECT_EQ(alerts_.shown().at(0).textField->text, "abc");
  EXPECT_FALSE(outcome) << "the page waits for the answer";
  alerts_.answerNext({platform::ui::kAlertFirstButtonReturn, "typed 文字"});
  ASSERT_TRUE(iterateUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok());
  EXPECT_EQ(outcome->value(), json("typed 文字"));

  outcome.reset();
  view_->webView().evaluateScript("confirm('sure?')", [&](platform::Result<json> result) { outcome = std::move(result); });
  ASSERT_TRUE(iterateUntil([&] { return alerts_.pending() == 1; }));
  alerts_.answerNext({platform::ui::kAlertSecondButtonReturn, ""});
  ASSERT_TRUE(iterateUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->value(), json(false));
}

TEST_F(WebKitWebViewTest, AForeignPageGetsNoHandlerAndOtherSitesStayOut) {
  view_->loadHTML("<script>window.webkit.messageHandlers.web2native.postMessage('{\"type\":\"get\"}')</script>",
                  std::string("https://example.invalid/"));
  iterateUntil([&] { return view_->webView().currentURL() == std::optional<std::string>("https://example.invalid/"); });
  evaluate("1");  // one more round trip through the page, after its message
  EXPECT_TRUE(echo_->received.empty());
}

// What a frame inside the front end tries in order to reach a handler: its own `window.webkit`, the event the top
// frame's relay listens for on its own document and, where asked, the top page's. Each attempt names the frame; the
// frame then tells the top page it is done.
std::string frameScript(const std::string& name, bool tryTopPage) {
  const std::string message = "{type: 'get', macrequestid: '" + name + "'}";
  std::string script =
      "try { window.webkit.messageHandlers.web2native.postMessage(" + message + "); } catch (e) {}"
      "const detail = JSON.stringify({name: 'web2native', body: " + message + "});"
      "try { document.dispatchEvent(new CustomEvent('kz-page-bridge-message', {detail})); } catch (e) {}";
  if (tryTopPage) {
    script += "try { parent.document.dispatchEvent(new CustomEvent('kz-page-bridge-message', {detail})); } catch (e) {}"
              "try { parent.webkit.messageHandlers.web2native.postMessage(" + message + "); } catch (e) {}";
  }
  return script + "parent.postMessage('done', '*');";
}

std::string htmlAttribute(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  }
  return escaped;
}

// Only the front end's top frame reaches a handler: a sandboxed srcdoc frame, a data: frame and a blob: frame
// inside it reach none, another site's frame never loads and opens nothing, and a link the user clicks in the top
// page goes to the browser.
TEST_F(WebKitWebViewTest, OnlyTheTopFrameOfTheFrontEndReachesAHandler) {
  testing::LoopbackHttpServer foreign;
  foreign.setHandler([](const testing::LoopbackHttpServer::Request&) {
    auto response = testing::LoopbackHttpServer::Response::text(
        200, "<script>window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'foreign'})"
             "</script>");
    response.headers = {{"Content-Type", "text/html"}};
    return response;
  });
  const std::string clicked = foreign.url("/clicked");
  const std::string inFrame = foreign.url("/in-frame");
  // As a script literal inside the page's own script element, whose end it must not close.
  std::string blobFrame = platform::jsonText("<script>" + frameScript("blob", false) + "</scr" "ipt>");
  blobFrame.replace(blobFrame.find("</scr"), 2, "<\\/");
  const std::string page =
      "<!doctype html><html><body style='margin:0'>"
      "<a id='out' href='" + clicked + "' style='display:block;width:320px;height:120px;background:#36c;color:#fff'>"
      "elsewhere</a>"
      "<script>"
      "let done = 0;"
      "window.addEventListener('message', (event) => {"
      "  if (event.data === 'done' && ++done === 3) {"
      "    window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'top'});"
      "  }"
      "});"
      "</script>"
      "<iframe sandbox='allow-scripts' srcdoc=\"" +
      htmlAttribute("<a href='" + inFrame + "' style='display:block;height:120px;background:#c63'>in a frame</a>"
                    "<script>" + frameScript("srcdoc", true) + "</script>") + "\"></iframe>"
      "<iframe src=\"data:text/html," + htmlAttribute("<script>" + frameScript("data", true) + "</script>") +
      "\"></iframe>"
      "<iframe src='" + foreign.url("/frame") + "'></iframe>"
      "<script>"
      "const blob = new Blob([" + blobFrame + "], {type: 'text/html'});"
      "const frame = document.createElement('iframe');"
      "frame.src = URL.createObjectURL(blob);"
      "document.body.appendChild(frame);"
      "</script></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  testing::CapturedLog log;
  view_->loadFile(this->page());

  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return !echo_->received.empty(); }));
  evaluate("1");  // one more round trip, for anything a frame sent late
  EXPECT_EQ(echo_->received, (std::vector<std::string>{"top"}));
  EXPECT_EQ(foreign.requestCount(), 0u);
  EXPECT_TRUE(workspace_.openedURLs().empty());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  render(backend().widget(), "front-end-with-frames");

  clickWidgetAt(backend().widget(), 100, 180);  // the link inside the sandboxed frame
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + inFrame).empty(); }));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  // A click beside the link takes the focus out of the frame (a press its blur handler could act in) first.
  clickWidgetAt(backend().widget(), 500, 60);
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.tagName") == json("BODY"); }));
  letFrameGesturesExpire();
  clickWidgetAt(backend().widget(), 40, 40);
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{clicked}));
  EXPECT_EQ(foreign.requestCount(), 0u);
  EXPECT_EQ(view_->webView().currentURL(), platform::fileUrlFromPath(this->page()));
}

// A data: address is never shown in the top frame; refusing it ends the navigation, not the front end.
TEST_F(WebKitWebViewTest, ATopFrameNavigationTheEngineBreaksOffKeepsTheFrontEnd) {
  struct Delegate final : NativeWebViewDelegate {
    void didFinishLoading(NativeWebView&, const std::optional<std::string>&) override { ++finished; }
    void didFailLoading(NativeWebView&, const platform::Error& error) override { failed.push_back(error); }
    int finished = 0;
    std::vector<platform::Error> failed;
  } delegate;
  testing::CapturedLog log;
  view_->setDelegate(&delegate);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return delegate.finished == 1; }));

  evaluate("location.href = 'data:text/html,<p>elsewhere</p>'; 1");
  // Refused by the client, or broken off by the engine.
  ASSERT_TRUE(iterateUntil([&] {
    return !log.linesContaining("已阻止加载: data:").empty() || !log.linesContaining("加载已中断").empty() ||
           !delegate.failed.empty();
  }));
  EXPECT_TRUE(delegate.failed.empty()) << delegate.failed.front().description();
  EXPECT_EQ(view_->webView().currentURL(), platform::fileUrlFromPath(page()));
  EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
  view_->setDelegate(nullptr);
}

// A page of the client's own folders that stops counting as the front end once it shows: what a page the front end
// lost the top frame to would be. It races a navigation to the address it is given, posting all the while, and
// keeps what the client sends it.
constexpr const char* kForeignPage = R"(<!doctype html>
<html><body><p>elsewhere</p><script>
window.answers = [];
window.receiveNativeMessage = function (text) { window.answers.push(text); };
window.race = function (target) {
  location.href = target;
  const post = () => {
    window.webkit.messageHandlers.web2native.postMessage(
        {type: 'set', macrequestid: 'race', data: {key: 'kz-race', value: 'written'}});
    setTimeout(post, 0);
  };
  post();
};
</script></body></html>)";

class DocumentJudgingTest : public WebKitWebViewTest {
 protected:
  void SetUp() override {
    WebKitWebViewTest::SetUp();
    std::filesystem::create_directories(home_.root() / "foreign");
    ASSERT_TRUE(platform::writeFileAtomically(foreignPage(), kForeignPage).ok());
    view_->setDelegate(&loads_);
  }
  void TearDown() override {
    view_->setDelegate(nullptr);
    WebKitWebViewTest::TearDown();
  }
  std::filesystem::path foreignPage() const { return home_.root() / "foreign" / "index.html"; }

  // Loads the foreign page and returns once it has committed and finished loading (the page before it may finish
  // later than its messages arrive).
  void loadForeignPage() {
    const int before = loads_.finished;
    view_->loadFile(foreignPage());
    ASSERT_TRUE(iterateUntil([&] {
      const auto document = view_->webView().committedDocument();
      return loads_.finished > before && document && document->url == platform::fileUrlFromPath(foreignPage());
    }));
  }
  // Puts the foreign page into the top frame.
  void showForeignPage() {
    frontEndFolders_.push_back(home_.root() / "foreign");
    loadForeignPage();
    frontEndFolders_.pop_back();
  }
  size_t refusals(const testing::CapturedLog& log) const {
    return log.linesContaining("已拒绝非本地前端页面的消息").size();
  }

  LoadCounter loads_;
};

// The page keeps posting while its navigation to the front end's address on the local server is provisional (the
// view already names the front end then): nothing it sends is handled, in any of the tries.
TEST_F(DocumentJudgingTest, APageRacingANavigationToTheFrontEndWritesNothing) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  testing::LoopbackHttpServer server;
  localServerPort_ = server.port();
  server.setHandler([&](const testing::LoopbackHttpServer::Request& request) {
    if (request.path != "/web-content/index.html") {
      return testing::LoopbackHttpServer::Response::text(404, "");
    }
    // Held until the racing page has posted during the provisional load.
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(testing::scaledByTheLoad(30)), [&] { return release; });
    release = false;
    auto response = testing::LoopbackHttpServer::Response::text(
        200, "<script>window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'front'})"
             "</script>");
    response.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}};
    return response;
  });
  const std::string frontEnd = server.url("/web-content/index.html");
  testing::CapturedLog log;
  ASSERT_NE(echo_, nullptr);
  constexpr int kTries = 20;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    showForeignPage();
    const size_t requested = server.requestCount();
    evaluate("race(" + platform::jsonText(frontEnd) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return server.requestCount() > requested; }, 1000000));
    const size_t refusedBefore = refusals(log);
    ASSERT_TRUE(iterateUntil([&] { return refusals(log) >= refusedBefore + 5; }, 1000000)) << attempt;
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    ASSERT_TRUE(iterateUntil(
        [&] { return std::count(echo_->received.begin(), echo_->received.end(), "front") == attempt; }, 1000000));
    EXPECT_EQ(std::count(echo_->received.begin(), echo_->received.end(), "race"), 0) << attempt;
  }
  EXPECT_EQ(echo_->received, std::vector<std::string>(kTries, "front"));
}

// The front end asked; another document replaced it before the answer: neither the answer nor an event reaches
// the new page, even when that page counts as the front end too.
TEST_F(DocumentJudgingTest, APageThatReplacedTheAskingFrontEndReceivesNothing) {
  view_->loadFile(page());
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() == 3; }));
  frontEndFolders_.push_back(home_.root() / "foreign");
  loadForeignPage();

  std::optional<platform::Result<json>> outcome;
  view_->replySender().send(Native2WebMessage{"decrypt", "native2web", "plain value", std::nullopt},
                            [&](platform::Result<json> result) { outcome = std::move(result); });
  ASSERT_TRUE(iterateUntil([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().domain, platform::kDocumentGoneErrorDomain);

  frontEndFolders_.pop_back();
  testing::CapturedLog log;
  view_->send("from-child-to-main", json{{"value", "plain value"}});
  EXPECT_FALSE(log.linesContaining("页面已更换，消息未发送").empty());
  EXPECT_EQ(evaluate("window.answers.length"), json(0));
}

// The text as a string literal inside a page's own script element, whose end it must not close.
std::string scriptLiteral(const std::string& text) {
  std::string literal = platform::jsonText(text);
  for (auto at = literal.find("</"); at != std::string::npos; at = literal.find("</", at)) {
    literal.replace(at, 2, "<\\/");
  }
  return literal;
}

// A frame cannot put a page of its own into the top frame: sandboxed frames allowed to navigate the top one (no
// user action) try an empty page and a blob: page they made (the engine keeps the later of the two navigations),
// which is refused before it shows, or a srcdoc page, which the engine shows without asking and which gives way to
// the front end at once. The front end stays, with what its page held, and no error page shows.
TEST_F(WebKitWebViewTest, AFrameCannotReplaceTheFrontEndWithAPageOfItsOwn) {
  const std::string blobFrame =
      "<script>const blob = new Blob(['<p>sign in</p>'], {type: 'text/html'});"
      "top.location = URL.createObjectURL(blob);</script>";
  const auto framed = [](const std::string& html) {
    return "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(html) + "\"></iframe>";
  };
  // Front-end addresses that hold no page: a missing file, the package folder itself, a script.
  // Named as the front end names its files: relative to its page, which the frame's srcdoc document shares.
  const auto sendTop = [&](const std::string& relative) {
    return framed("<script>top.location = " + platform::jsonText(relative) + ";</script>");
  };
  const auto folder = home_.root() / "web" / "pc";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "common.js", "document.title = 'script';").ok());
  const std::pair<std::string, std::string> cases[] = {
      {framed("<script>top.location = 'about:blank';</script>") + framed(blobFrame), "blob:null/"},
      {sendTop("missing.html"), platform::fileUrlFromPath(folder / "missing.html")},
      {sendTop("./"), platform::fileUrlFromPath(folder) + "/"},
      {sendTop("common.js"), platform::fileUrlFromPath(folder / "common.js")},
      // Last: from then on every srcdoc page is refused, in a frame as in the top.
      {framed("<script>top.location = 'about:srcdoc';</script>"), "about:srcdoc"},
  };
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), "<!doctype html><html><body style='margin:0'><p>bridge</p>"
                                                          "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(this->page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  evaluate("window.kept = 'kept'; 1");
  for (const auto& [frames, refused] : cases) {
    SCOPED_TRACE(refused);
    testing::CapturedLog log;
    evaluate("document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frames) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + refused).empty(); }));
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(platform::fileUrlFromPath(this->page())) &&
             evaluate("document.readyState") == json("complete");
    }));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_TRUE(workspace_.openedURLs().empty());
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    render(backend().widget(), "page-a-frame-put-on-top-refused");
  }
  view_->setDelegate(nullptr);
}

// Only the top document, or a frame of its own origin, sends the top frame to another page of the front end. A frame
// of another origin (sandboxed, with or without scripts) cannot: its script, its form and its link the user clicks are
// refused, and the front end stays with its state. The front end's own timer beside such a frame, the user's click on
// its own link right after a click in the frame, and a frame of its own origin do load the page.
TEST_F(WebKitWebViewTest, OnlyTheTopDocumentSendsTheTopFrameToAnotherFrontEndPage) {
  testing::LoopbackHttpServer server;
  const auto [index, secondURL] = serveFrontEnd(
      server,
      "<!doctype html><html><body style='margin:0'><p>bridge</p><div style='height:100px'></div></body></html>",
      "<!doctype html><html><body><p>second</p></body></html>");
  const auto frame = [](const std::string& sandbox, const std::string& html) {
    return "<iframe " + (sandbox.empty() ? std::string() : "sandbox='" + sandbox + "' ") +
           "style='display:block;width:300px;height:100px;border:0' srcdoc=\"" + htmlAttribute(html) + "\"></iframe>";
  };
  const std::string link =
      "<a href='second.html' target='_top' style='display:block;height:100px;background:#c63'>second</a>";
  const std::string foreignScripted = "allow-scripts allow-top-navigation allow-forms";
  struct Row {
    std::string name;
    std::string frames;
    // What the page runs as the frame goes on it, and where the user then clicks, in turn.
    std::string script;
    std::vector<std::pair<double, double>> clicks;
    bool loads = false;
  };
  const Row rows[] = {
      {"a foreign frame's script",
       frame(foreignScripted, "<script>setTimeout(() => { top.location = 'second.html'; }, 50);</script>")},
      {"a link in a frame without scripts", frame("allow-top-navigation", link), "", {{150, 200}}},
      {"the front end's own timer", frame(foreignScripted, "<p>beside</p>"),
       "setTimeout(() => { location.href = 'second.html'; }, 50);", {}, true},
      {"the front end's link after a click in the frame",
       frame(foreignScripted, "<input style='width:280px;height:80px'>"),
       "document.body.insertAdjacentHTML('afterbegin', \"<a href='second.html' "
       "style='position:absolute;left:400px;top:0;width:200px;height:100px;background:#36c'>next</a>\");",
       {{150, 200}, {500, 50}}, true},
      {"a foreign frame's form the user sends",
       frame(foreignScripted, "<form action='second.html' target='_top' style='margin:0'>"
                              "<button style='width:280px;height:80px'>send</button></form>"),
       "", {{150, 200}}},
      {"a frame of its own origin",
       frame("", "<script>setTimeout(() => { top.location = 'second.html'; }, 50);</script>"), "", {}, true},
  };
  LoadCounter loads;
  view_->setDelegate(&loads);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(loadFreshPage(index));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(row.frames) +
             "); document.querySelector('iframe').onload = () => { window.frameLoaded = true; }; " + row.script +
             " 1");
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    if (!row.clicks.empty()) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("window.frameLoaded === true") == json(true); }, 1000000));
    }
    for (const auto& [x, y] : row.clicks) {
      clickWidgetAt(backend().widget(), x, y);
    }
    if (row.loads) {
      ASSERT_TRUE(iterateUntil([&] {
        return view_->webView().currentURL() == secondURL &&
               evaluate("document.querySelector('p') && document.querySelector('p').textContent") == json("second");
      }, 1000000));
      EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
      continue;
    }
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + secondURL).empty(); }));
    EXPECT_EQ(evaluate("document.URL"), json(index));
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    render(backend().widget(), "front-end-kept-against-a-foreign-frame");
  }
  view_->setDelegate(nullptr);
}

// The engine's web processes this test process started (through the sandbox's launcher, when there is one).
size_t webProcesses() {
  std::map<std::string, std::string> parents;
  std::vector<std::string> webProcesses;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state parent ...
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(nameEnd + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    const std::string process = entry.path().filename().string();
    parents[process] = parent;
    if (line.find("(WebKitWebProces") != std::string::npos) {
      webProcesses.push_back(process);
    }
  }
  // This process's number as /proc names it, which may lie outside the namespace the test runs in.
  const std::string self = std::filesystem::read_symlink("/proc/self").string();
  return std::count_if(webProcesses.begin(), webProcesses.end(), [&](std::string process) {
    for (int depth = 0; depth < 8 && parents.contains(process); ++depth) {
      process = parents[process];
      if (process == self) {
        return true;
      }
    }
    return false;
  });
}

// The front end loaded from its files: a frame from a file of its own package steps back through the history (the
// engine counts each file as an origin of its own), even inside another page of the package, while a sandboxed frame
// on the same page still takes no step, nor does a file of the package that a sandboxed frame loads.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFileFramesStepThroughTheHistory) {
  const auto folder = home_.root() / "web" / "pc";
  const std::string stepBack = "<script>history.back(); setTimeout(() => { parent.postMessage('later', '*'); }, 300);"
                               "</script>";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "frame.html", stepBack).ok());
  ASSERT_TRUE(platform::writeFileAtomically(folder / "outer.html", "<iframe src='frame.html'></iframe>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<p>index</p>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(
                  folder / "second.html",
                  "<p>second</p><script>window.addEventListener('message', (event) => {"
                  "  if (event.data === 'later') window.later = true; });</script>").ok());
  const std::string index = platform::fileUrlFromPath(page());
  const std::string later = "<script>setTimeout(() => { parent.postMessage('later', '*'); }, 800);</script>";
  const std::pair<std::string, bool> rows[] = {
      {"<iframe src='frame.html'></iframe>", true},
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", false},
      // The front end's own package page inside another of its pages.
      {"<iframe src='outer.html'></iframe>", true},
      // A sandboxed frame that sends itself to a file of the package, and one that holds such a file in a frame.
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute("<script>location.href = 'frame.html';</script>") +
           "\"></iframe><iframe srcdoc=\"" + htmlAttribute(later) + "\"></iframe>", false},
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute("<iframe src='frame.html'></iframe>" + later) +
           "\"></iframe>", false},
  };
  for (const auto& [frame, goesBack] : rows) {
    SCOPED_TRACE(frame);
    view_->loadFile(page());
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(index) && evaluate("window.kept === undefined") == json(true);
    }, 1000000));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.readyState === 'complete' && document.URL.endsWith('second.html')") == json(true);
    }, 1000000));
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); 1");
    if (goesBack) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("document.URL") == json(index); }, 1000000));
      evaluate("window.kept = 'back'; 1");  // the next row waits for a new document
      continue;
    }
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
}

// A navigation the front end announced and then gave up lends nothing to a foreign frame: after each, a sandboxed
// frame's try at the same page is refused and the front end keeps its state.
TEST_F(WebKitWebViewTest, ANavigationTheFrontEndGaveUpLetsNoFrameThrough) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(server, "<!doctype html><html><body><p>bridge</p></body></html>",
                                             "<!doctype html><html><body><p>second</p></body></html>");
  const std::string givenUp[] = {
      // Turned into a move within the page before it was asked about.
      "location.href = 'second.html'; setTimeout(() => { location.hash = '#/y'; window.gaveUp = true; }, 0);",
      "location.href = 'second.html'; setTimeout(() => { window.stop(); window.gaveUp = true; }, 0);",
      // Cancelled by the front end's own handler of the announcement.
      "navigation.addEventListener('navigate', (event) => { event.preventDefault(); window.gaveUp = true; },"
      "                           {once: true});"
      "location.href = 'second.html';",
  };
  const std::string frame =
      "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
      htmlAttribute("<script>setTimeout(() => { top.location = 'second.html'; }, 300);</script>") + "\"></iframe>";
  for (const auto& script : givenUp) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(loadFreshPage(index));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + script + " 1");
    // The frame comes once the front end gave up, which a busy machine may put off (window.stop() would stop it).
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.gaveUp === true") == json(true); }, 1000000));
    evaluate("document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); 1");
    ASSERT_TRUE(iterateUntil([&] {
      return !log.linesContaining("已阻止加载: " + second).empty() || evaluate("window.kept || 'gone'") == json("gone");
    }, 1000000));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
  }
}

// A foreign frame that sends the top frame to a page of the front end again and again, every 100 ms, never replaces
// it: the front end's timers keep running, each try is refused, and the engine's web processes stay few.
TEST_F(WebKitWebViewTest, AForeignFrameTryingAgainAndAgainNeverReplacesTheFrontEnd) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server,
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<script>window.pings = 0; setInterval(() => { ++window.pings; }, 50);</script></body></html>",
      "<!doctype html><html><body><p>second</p></body></html>");
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadURL(index);
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  const size_t processes = webProcesses();
  ASSERT_GT(processes, 0u);  // the view's own
  testing::CapturedLog log;
  const std::string script =
      "<script>setInterval(() => { top.location = 'second.html?' + Date.now(); }, 100);</script>";
  evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(script) +
                         "\"></iframe>") + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("已阻止加载: " + second).size() >= 30; }, 1000000));
  const int pings = evaluate("window.pings").get<int>();
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.pings").get<int>() >= pings + 10; }, 1000000));
  EXPECT_LE(webProcesses(), processes + 1);  // the engine may keep one ready for the next page
  EXPECT_EQ(evaluate("document.URL"), json(index));
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  view_->setDelegate(nullptr);
}

// A frame of another origin takes no step through the page's history: after the front end moved on to its second
// page, a sandboxed frame's and a data: frame's history.back() and history.go(-1) leave the second page showing with
// its state, and so do a data: frame's steps through a frame it made that may not run scripts. A frame of the front
// end's own origin does go back, and so does the front end itself.
TEST_F(WebKitWebViewTest, AForeignFrameTakesNoStepThroughTheHistory) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server, "<!doctype html><html><body><p>index</p></body></html>",
      "<!doctype html><html><body><p>second</p><script>window.addEventListener('message', (event) => {"
      "  if (event.data === 'later') window.later = true; });</script></body></html>");
  const std::string later = "setTimeout(() => { parent.postMessage('later', '*'); }, 300);";
  const std::string stepBack = "<script>history.back(); history.go(-1);" + later + "</script>";
  // A frame that may not run scripts, made and stepped by a data: frame.
  const auto throughScriptlessChild = [&](const std::string& step) {
    return "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
           "document.body.append(f); " + later + step + "</script>";
  };
  struct Row {
    std::string frame;
    std::string topScript;
    bool goesBack;
  };
  const Row rows[] = {
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," + htmlAttribute(stepBack) + "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," + htmlAttribute(throughScriptlessChild("f.contentWindow.history.back();")) +
           "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," +
           htmlAttribute(throughScriptlessChild("f.contentWindow.History.prototype.go.call(history, -1);")) +
           "\"></iframe>", "", false},
      {"<iframe srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", "", true},
      {"", "history.back();", true},
      {"", "navigation.back();", true},
  };
  LoadCounter loads;
  view_->setDelegate(&loads);
  for (const auto& [frame, topScript, goesBack] : rows) {
    SCOPED_TRACE(frame + topScript);
    view_->loadURL(index);
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(index) && evaluate("window.kept === undefined") == json(true);
    }, 1000000));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(second) && evaluate("document.readyState") == json("complete");
    }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); " +
             topScript + " 1");
    if (goesBack) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("document.URL") == json(index); }, 1000000));
      EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
      evaluate("window.kept = 'back'; 1");  // the next row waits for a new document
      continue;
    }
    // Had the page gone back, the frame would be gone with it and its later message never arrive.
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  view_->setDelegate(nullptr);
}

// The front end's own steps lend nothing to a frame of another origin: after it steps between routes of its own
// (history.back()) or reloads (history.go(0)), a data: frame's step through a frame it made that
// may not run scripts is still refused, and the front end keeps its page and state.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnStepsLendNothingToAForeignFrame) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server, "<!doctype html><html><body><p>index</p></body></html>",
      "<!doctype html><html><body><p>second</p><script>window.addEventListener('message', (event) => {"
      "  if (event.data === 'later') window.later = true; });"
      "const framed = sessionStorage.getItem('frame');"
      "if (framed) { sessionStorage.removeItem('frame'); document.body.insertAdjacentHTML('beforeend', framed); }"
      "</script></body></html>");
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); setTimeout(() => { parent.postMessage('later', '*'); }, 800);"
      "setTimeout(() => { f.contentWindow.history.back(); }, 300);</script>";
  const std::string frame = "<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>";
  const std::string insertFrame = "document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + ");";
  const std::string steps[] = {
      "history.pushState({}, '', '#/r1'); setTimeout(() => history.back(), 0);" + insertFrame,
      "sessionStorage.setItem('frame', " + scriptLiteral(frame) + "); history.go(0);",  // the frame in the new page
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(loadFreshPage(index));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(second) && evaluate("document.readyState") == json("complete");
    }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + step + " 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("window.later === true") == json(true) || evaluate("document.URL") == json(index);
    }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    evaluate("window.kept = window.kept || 'reloaded'; 1");  // the next row waits for a new document
  }
}

// The decisions of the front end's own step that moves its frames count together, but a frame of another origin that
// steps the page back at the same moment (every 100 ms, through a frame it made that may not run scripts) takes no
// part in them: the top stays where it is, with its state. (Its refused step may cut the front end's step short, so
// where the frames end is not checked here; the front end's own steps are checked without such a frame below.)
TEST_F(WebKitWebViewTest, AForeignStepAmidTheFrontEndsOwnFrameStepMovesNoTop) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                                                   {"second.html",
                                                    "<!doctype html><p>second</p><iframe src='frame.html'></iframe>"
                                                    "<iframe src='frame.html'></iframe>"},
                                                   {"frame.html", "<!doctype html><p>frame</p>"},
                                                   {"frame2.html", "<!doctype html><p>frame2</p>"}});
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); setInterval(() => f.contentWindow.history.back(), 100);"
      "parent.postMessage('ready', '*');</script>";
  const std::string foreignFrame = "<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>";
  struct Step {
    const char* script;
    bool movesBothFrames;
  };
  for (const Step& step : {Step{"frames[0].history.back();", false}, Step{"frames[0].navigation.back();", false},
                           Step{"history.go(-2);", true}}) {
    SCOPED_TRACE(step.script);
    ASSERT_TRUE(goOnToSecondWithFrames(index, second, "frame,frame"));
    evaluate(step.movesBothFrames
                 ? "frames[0].location.href = 'frame2.html'; frames[1].location.href = 'frame2.html'; 1"
                 : "frames[0].location.href = 'frame2.html'; 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return frameTexts() == json(step.movesBothFrames ? "frame2,frame2" : "frame2,frame"); }, 1000000));
    testing::CapturedLog log;
    evaluate(
        "addEventListener('message', e => { if (e.data === 'ready') window.ready = true; });"
        "document.body.insertAdjacentHTML('beforeend', " +
        scriptLiteral(foreignFrame) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    evaluate("window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1500); " + std::string(step.script) +
             " 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("document.URL") == json(index) || evaluate("window.later === true") == json(true); },
        1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    // The frame stops stepping before the next row loads its page (a frame stepping on and on can hold up a load).
    evaluate("window.kept = 'done'; document.querySelectorAll('iframe')[2].remove(); 1");
  }
}

// Nor does a frame of another origin move the front end's frames amid its own step: the front end steps its frame
// back once, and the frame's step 100 ms later (back again, or forward to undo it) is another step, refused.
TEST_F(WebKitWebViewTest, AForeignStepAmidTheFrontEndsOwnFrameStepMovesNoFrame) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(
      server, {{"index.html", "<!doctype html><p>index</p>"},
               {"second.html",
                "<!doctype html><p>second</p><script>addEventListener('message', e => {"
                " if (e.data === 'ready') window.ready = true; });</script><iframe src='frame.html'></iframe>"},
               {"frame.html", "<!doctype html><p>frame</p>"},
               {"frame2.html", "<!doctype html><p>frame2</p>"},
               {"frame3.html", "<!doctype html><p>frame3</p>"}});
  for (const int foreignStep : {-1, 1}) {
    SCOPED_TRACE(foreignStep);
    const std::string stepper =
        "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
        "document.body.append(f); addEventListener('message', e => { if (e.data === 'go') setTimeout(() => "
        "f.contentWindow.history.go(" +
        std::to_string(foreignStep) +
        "), 100); }); parent.postMessage('ready', '*');"
        "</script>";
    ASSERT_TRUE(goOnToSecondWithFrames(index, second, "frame"));
    for (const std::string next : {"frame2", "frame3"}) {
      evaluate("frames[0].location.href = '" + next + ".html'; 1");
      ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json(next); }, 1000000));
    }
    evaluate("document.body.insertAdjacentHTML('beforeend', " +
             scriptLiteral("<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>") + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    testing::CapturedLog log;
    evaluate(
        "window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1500);"
        "frames[0].history.back(); frames[1].postMessage('go', '*'); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept"), json("kept"));
    EXPECT_EQ(frameTexts().get<std::string>().substr(0, 7), "frame2,");
    EXPECT_FALSE(log.linesContaining("已阻止加载").empty());
    evaluate("window.kept = 'done'; 1");  // the next row waits for a new document
  }
}

// The front end's ask names where its step goes, and a step of a frame of another origin elsewhere takes nothing from
// it: after the front end asked for a step that goes nowhere (nothing ahead, no entry with that key), the frame's
// step back is refused and the top keeps its page and state.
TEST_F(WebKitWebViewTest, AForeignStepTakesNothingFromTheFrontEndsAsk) {
  testing::LoopbackHttpServer server;
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); "
      "addEventListener('message', () => f.contentWindow.history.go(-2)); parent.postMessage('ready', '*');"
      "</script>";
  const auto [index, second] =
      servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                          {"second.html", "<!doctype html><p>second</p>"},
                          {"third.html",
                           "<!doctype html><p>third</p><script>addEventListener('message', e => {"
                           " if (e.data === 'ready') window.ready = true; });</script><iframe src=\"data:text/html," +
                               htmlAttribute(stepper) + "\"></iframe>"}});
  const std::string third = second.substr(0, second.rfind('/') + 1) + "third.html";
  const char* rows[] = {
      "history.forward();",
      "history.go(3);",
      "const none = navigation.traverseTo('none'); none.committed.catch(() => {}); none.finished.catch(() => {});",
  };
  for (const char* script : rows) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(loadFreshPage(index));
    for (const std::string next : {"second.html", "third.html"}) {
      evaluate("location.href = '" + next + "'; 1");
      ASSERT_TRUE(iterateUntil(
          [&] {
            return evaluate("document.URL.endsWith('" + next + "') && document.readyState === 'complete'") ==
                   json(true);
          },
          1000000));
    }
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + std::string(script) + " frames[0].postMessage('go', '*'); 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("document.URL") != json(third) || !log.linesContaining("已阻止加载: " + index).empty(); },
        1000000));
    EXPECT_EQ(evaluate("document.URL"), json(third));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
}

// The front end's Navigation API steps name the entry of its own they go to, even where several entries have one
// address: a step to its current entry (none is taken) lends nothing to a frame of another origin stepping to another
// entry of that address, and its steps to the first and the third of three entries of one page land on each, also
// where that page made a second entry at its own address. (The foreign frame is on the first page only: the engine
// adds entries for the frame it makes.)
TEST_F(WebKitWebViewTest, TheFrontEndsNavigationStepsNameTheirEntryAmongThoseOfOneAddress) {
  testing::LoopbackHttpServer server;
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); addEventListener('message', (e) => f.contentWindow.history.go(e.data));"
      "parent.postMessage('ready', '*');</script>";
  const auto [index, second] =
      servePages(server, {{"index.html",
                           "<!doctype html><p>index</p><script>addEventListener('message', e => {"
                           " if (e.data === 'ready') window.ready = true; });</script><iframe src=\"data:text/html," +
                               htmlAttribute(stepper) + "\"></iframe>"},
                          {"second.html", "<!doctype html><p>second</p>"},
                          {"home.html", "<!doctype html><p>home</p>"}});
  const std::string home = second.substr(0, second.rfind('/') + 1) + "home.html";
  struct Row {
    std::string page;  // the page of the first, third and fifth entries
    int entriesBack;   // where the front end's traverseTo() goes, from where it starts
    bool pushesItsAddressOnTheThird = false;  // a second entry of the third page, at its own address
  };
  const Row rows[] = {{index, 0}, {home, 4}, {home, 2}, {home, 3, true}};
  for (const Row& row : rows) {
    const std::string step = row.entriesBack == 0
                                 ? "navigation.traverseTo(navigation.currentEntry.key); frames[0].postMessage(-2, '*');"
                                 : "navigation.traverseTo(navigation.entries()[navigation.currentEntry.index - " +
                                       std::to_string(row.entriesBack) + "].key);";
    SCOPED_TRACE(step + (row.pushesItsAddressOnTheThird ? " (a route at the third page's address)" : ""));
    ASSERT_TRUE(loadFreshPage(row.page));
    const std::string page = row.page.substr(row.page.rfind('/') + 1);
    int made = 1;
    for (const std::string next : {std::string("second.html"), page, std::string("second.html"), page}) {
      if (row.pushesItsAddressOnTheThird && ++made == 4) {
        evaluate("history.pushState({}, '', location.href); 1");
      }
      evaluate("window.kept = 'left'; location.href = '" + next + "'; 1");
      ASSERT_TRUE(iterateUntil(
          [&] {
            return evaluate("document.URL.endsWith('" + next +
                            "') && document.readyState === 'complete' && window.kept === undefined") == json(true);
          },
          1000000));
    }
    if (row.page == index) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    }
    const int start = evaluate("navigation.currentEntry.index").get<int>();
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1000); " + step + " 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.kept !== 'kept' || window.later === true") == json(true); },
                             1000000));
    ASSERT_TRUE(iterateUntil([&] { return evaluate("document.readyState") == json("complete"); }, 1000000));
    EXPECT_EQ(evaluate("navigation.currentEntry.index"), json(start - row.entriesBack));
    if (row.entriesBack == 0) {
      EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
      EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    } else {
      EXPECT_TRUE(log.linesContaining("已阻止加载: " + home).empty());
    }
  }
}

// A frame of the front end that steps back brings its page back with that page's own frame, even where that frame
// shows a page the top showed before: only the top document's address at the entry a step goes to is the top's.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFrameStepBringsBackAFrameAtAnAddressTheTopShowed) {
  testing::LoopbackHttpServer server;
  const auto [index, holder] =
      servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                          {"second.html", "<!doctype html><iframe src='nest.html'></iframe>"},
                          {"nest.html", "<!doctype html><p>nest</p><iframe src='index.html'></iframe>"},
                          {"frame2.html", "<!doctype html><p>frame2</p>"}});
  const auto nested = [&] {
    return evaluate(
        "(() => { try { return frames[0].document.body.textContent + '/' + "
        "frames[0].frames[0].document.body.textContent; } catch (e) { return 'none'; } })()");
  };
  ASSERT_TRUE(loadFreshPage(index));
  evaluate("location.href = 'second.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return nested() == json("nest/index"); }, 1000000));
  evaluate("frames[0].location.href = 'frame2.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame2"); }, 1000000));
  testing::CapturedLog log;
  evaluate("setTimeout(() => { window.later = true; }, 1500); frames[0].history.back(); 1");
  ASSERT_TRUE(iterateUntil(
      [&] { return nested() == json("nest/index") || evaluate("window.later === true") == json(true); }, 1000000));
  EXPECT_EQ(nested(), json("nest/index"));
  EXPECT_EQ(evaluate("document.URL"), json(holder));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// The front end's own frames step as before: one of its origin goes back within itself (history.back(),
// navigation.back()), and the front end's step back to a page the engine no longer keeps loads that page with its
// frame, which the engine brings back from the history as a step of its own.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFramesStepAndComeBackWithItsPages) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(
      server, {{"index.html", "<!doctype html><html><body><p>index</p><iframe src='frame.html'></iframe>"
                              "<iframe srcdoc='<p>inline</p>'></iframe></body></html>"},
               {"frame.html", "<!doctype html><p>frame</p>"},
               {"frame2.html", "<!doctype html><p>frame2</p>"},
               {"two.html", "<!doctype html><iframe src='frame.html'></iframe><iframe src='frame.html'></iframe>"},
               {"second.html", "<!doctype html><html><body><p>second</p></body></html>"}});
  testing::CapturedLog log;
  for (const std::string step : {"history.back()", "navigation.back()"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(loadFreshPage(index));
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,inline"); }, 1000000));
    evaluate("window.kept = 'kept'; frames[0].location.href = 'frame2.html'; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame2,inline"); }, 1000000));
    evaluate("frames[0]." + step + "; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,inline"); }, 1000000));
  }
  // One step that moves two of its frames back.
  const std::string twoFrames = index.substr(0, index.rfind('/') + 1) + "two.html";
  ASSERT_TRUE(loadFreshPage(twoFrames));
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,frame"); }, 1000000));
  for (const char* move : {"frames[0].location.href = 'frame2.html'", "frames[1].location.href = 'frame2.html'"}) {
    const auto before = frameTexts();
    evaluate("window.kept = 'kept'; " + std::string(move) + "; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() != before && evaluate("document.readyState") == json("complete"); },
                             1000000));
  }
  evaluate("history.go(-2); 1");
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,frame"); }, 1000000));

  ASSERT_TRUE(loadFreshPage(index));
  evaluate("window.kept = 'kept'; 1");
  for (int n = 1; n <= 5; ++n) {
    const std::string url = second + "?" + std::to_string(n);
    evaluate("location.href = " + scriptLiteral(url) + "; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(url) && evaluate("document.readyState") == json("complete");
    }, 1000000));
  }
  evaluate("history.go(-5); 1");
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(index) && evaluate("document.readyState") == json("complete") &&
           frameTexts() == json("frame,inline");
  }, 1000000));
  EXPECT_EQ(evaluate("window.kept || 'loaded anew'"), json("loaded anew"));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// While the front end's own step back to a page the engine no longer keeps waits for that page, a frame of another
// origin navigates its own child again and again: the page still comes back with its frames.
TEST_F(WebKitWebViewTest, AFrameNavigatingWhileTheFrontEndStepsKeepsNoFrameOfItsPageAway) {
  std::mutex mutex;
  std::condition_variable opened;
  bool holding = false;
  bool held = false;
  const std::map<std::string, std::string> pages = {
      {"index.html", "<!doctype html><html><body><p>index</p><iframe src='frame.html'></iframe>"
                     "<iframe srcdoc='<p>inline</p>'></iframe></body></html>"},
      {"frame.html", "<!doctype html><p>frame</p>"},
      {"second.html", "<!doctype html><html><body><p>second</p><script>window.navs = 0; addEventListener('message', "
                      "e => { if (e.data === 'nav') ++window.navs; });</script></body></html>"}};
  testing::LoopbackHttpServer server;
  server.setHandler([&](const testing::LoopbackHttpServer::Request& request) {
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    if (name == "index.html") {
      // The page the step goes back to is held while the frame navigates.
      std::unique_lock lock(mutex);
      held = holding;
      opened.wait_for(lock, std::chrono::seconds(testing::scaledByTheLoad(30)), [&] { return !holding; });
    }
    const auto found = pages.find(name);
    return testing::LoopbackHttpServer::Response{200,
                                                 {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                                                 found != pages.end() ? found->second : pages.at("index.html")};
  });
  const auto open = [&] {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    opened.notify_all();
  };
  localServerPort_ = server.port();
  const std::string index = server.url("/web-content/1.0/pc/index.html");
  ASSERT_TRUE(loadFreshPage(index));
  for (int n = 1; n <= 5; ++n) {
    const std::string url = server.url("/web-content/1.0/pc/second.html?" + std::to_string(n));
    evaluate("location.href = " + scriptLiteral(url) + "; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(url) && evaluate("document.readyState") == json("complete");
    }, 1000000));
  }
  const std::string navigating =
      "<body><script>const f = document.createElement('iframe'); document.body.append(f); let i = 0; setInterval(() => {"
      " f.contentWindow.location.replace('data:text/html,' + (++i)); top.postMessage('nav', '*'); }, 5);</script>";
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe src=\"data:text/html," + htmlAttribute(navigating) + "\"></iframe>") + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.navs > 3") == json(true); }, 1000000));
  testing::CapturedLog log;
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  evaluate("history.go(-5); 1");
  ASSERT_TRUE(iterateUntil([&] {
    std::lock_guard lock(mutex);
    return held;
  }, 1000000));
  const int navs = evaluate("window.navs").get<int>();
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.navs").get<int>() > navs + 3; }, 1000000));
  open();
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(index) && evaluate("document.readyState") == json("complete") &&
           frameTexts() == json("frame,inline");
  }, 1000000));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// A frame allowed to navigate the top one replaces the front end's own history entry with a srcdoc page: the client
// loads the front-end page that showed again, not the older page before it in the history. When a frame does the same
// seconds later, the srcdoc page is refused before it loads: the page stays as it is, and no error page shows.
TEST_F(WebKitWebViewTest, AReplacedFrontEndPageComesBackAsItself) {
  const std::string script = "<script>top.location.replace('about:srcdoc');</script>";
  const std::string replacing[] = {
      "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(script) + "\"></iframe>",
      "<iframe sandbox='allow-scripts allow-top-navigation' src=\"data:text/html," + htmlAttribute(script) +
          "\"></iframe>",
  };
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<!doctype html><html><body><p>index</p></body></html>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(second, "<!doctype html><html><body style='margin:0'><p>second</p>"
                                                    "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  evaluate("location.href = 'second.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 2; }));
  const auto secondShows = [&] {
    return evaluate("document.URL") == json(platform::fileUrlFromPath(second)) &&
           evaluate("document.readyState") == json("complete");
  };
  ASSERT_TRUE(secondShows());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    testing::CapturedLog log;
    const int finished = loads.finished;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " +
             scriptLiteral(replacing[attempt]) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: about:srcdoc").empty(); }));
    ASSERT_TRUE(iterateUntil([&] { return (attempt == 1 || loads.finished > finished) && secondShows(); }));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("second"));
    // The first time its entry was replaced, so it loaded afresh; the second time it never went away.
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json(attempt == 0 ? "gone" : "kept"));
    // The next frame comes seconds later, once the page loaded again has settled.
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("performance.now()").get<double>() >
             std::chrono::duration<double, std::milli>(NativeWebView::kReloadSettleTime).count() + 1000;
    }, 1000000));
  }
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  render(backend().widget(), "front-end-page-replaced-twice");
  view_->setDelegate(nullptr);
}

// The front end moved through routes of its own (pushState, then a fragment) before a frame sent the top frame to a
// srcdoc page: the way back returns to the route it was left on, and the same document comes back with its state and
// still reaches its handlers.
TEST_F(WebKitWebViewTest, TheFrontEndComesBackOnTheRouteItWasLeftOn) {
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<!doctype html><html><body><p>bridge</p></body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  const std::string left = platform::fileUrlFromPath(page()) + "#/route2";
  evaluate("window.kept = 'kept'; history.pushState({}, '', '#/route1'); location.hash = '#/route2'; 1");
  ASSERT_TRUE(iterateUntil([&] { return view_->webView().currentURL() == left; }));
  testing::CapturedLog log;
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
                         htmlAttribute("<script>top.location = 'about:srcdoc';</script>") + "\"></iframe>") +
           "); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }));
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(left) && evaluate("document.readyState") == json("complete");
  }));
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  evaluate("window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'back'}); 1");
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return !echo_->received.empty() && echo_->received.back() == "back"; }));
  view_->setDelegate(nullptr);
}

// The front end posts without pause while a frame puts a srcdoc page in the top frame: the document the client goes
// back to is the same one, and everything it posted, just before it left too, is its own and handled.
TEST_F(WebKitWebViewTest, TheFrontEndDocumentThatComesBackKeepsItsMessages) {
  constexpr int kMessages = 1500;
  ASSERT_TRUE(platform::writeFileAtomically(
                  page(), "<!doctype html><html><body><p>bridge</p><script>"
                          "window.sent = 0;"
                          "window.posting = () => {"
                          "  window.webkit.messageHandlers.web2native.postMessage("
                          "      {type: 'get', macrequestid: String(window.sent)});"
                          "  if (++window.sent < " + std::to_string(kMessages) + ") setTimeout(window.posting, 0);"
                          "};</script></body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  testing::CapturedLog log;
  evaluate("window.posting(); setTimeout(() => document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
                         htmlAttribute("<script>top.location = 'about:srcdoc';</script>") + "\"></iframe>") +
           "), 20); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }, 1000000));
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.sent || 0") == json(kMessages); }, 1000000));
  evaluate("1");  // one more round trip, for messages still on their way
  ASSERT_NE(echo_, nullptr);
  EXPECT_EQ(echo_->received.size(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(log.linesContaining("已拒绝非本地前端页面的消息").empty());
  view_->setDelegate(nullptr);
}

// Frames that keep trying: one sends the top frame to a srcdoc page every 100 ms, one steps forward through the
// history every 200 ms (where the refused page's entry lies). The front end gives way once, then stays shown and
// running: the window shows it in 9 of 10 pictures or more and its timers keep counting.
TEST_F(WebKitWebViewTest, FramesTryingAgainAndAgainDoNotKeepTheFrontEndAway) {
  const auto framed = [](const std::string& script) {
    return "<iframe sandbox='allow-scripts allow-top-navigation' style='width:10px;height:10px;border:0' srcdoc=\"" +
           htmlAttribute("<script>" + script + "</script>") + "\"></iframe>";
  };
  ASSERT_TRUE(platform::writeFileAtomically(
                  page(), "<!doctype html><html><body style='margin:0;background:rgb(51,102,204)'><p>bridge</p>"
                          "<script>window.pings = 0; setInterval(() => { ++window.pings; }, 50);</script>"
                          "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  testing::CapturedLog log;
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral(framed("setInterval(() => { top.location = 'about:srcdoc'; }, 100);") +
                         framed("setInterval(() => { history.forward(); }, 200);")) + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }));
  const auto pings = [&] { return evaluate("window.pings || 0").get<int>(); };
  int shown = 0;
  for (int picture = 0; picture < 10; ++picture) {
    const int before = pings();
    ASSERT_TRUE(iterateUntil([&] { return pings() >= before + 4; }, 1000000)) << picture;
    const auto image = render(backend().widget(), "front-end-while-frames-keep-trying");
    const auto pixel = image.at(300, 300);
    shown += pixel.red == 51 && pixel.green == 102 && pixel.blue == 204 ? 1 : 0;
  }
  EXPECT_GE(shown, 9);
  EXPECT_EQ(log.linesContaining("↩️ 返回前端页面").size(), 1u);
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  EXPECT_EQ(evaluate("document.URL"), json(platform::fileUrlFromPath(page())));
  view_->setDelegate(nullptr);
}

// What a frame does when the user acts inside it (on the event, a click unless said), and the address the client
// then refuses.
struct FrameAction {
  std::string script;
  std::string refused;
  std::string event = "click";
  // The frame's sandbox attribute; none when empty.
  std::string sandbox;
};

// A front end whose top document has a button that sends the user elsewhere, a button that focuses the last frame and
// a text field, above data: frames that act on the user's input inside them, each 200 x 100 pixels, three to a row
// from the left from y = 120. The first frame sits inside a closed shadow root. The page counts the frames that are
// ready.
std::string pageWithActingFrames(const std::vector<FrameAction>& actions) {
  std::string frames;
  for (size_t index = 0; index < actions.size(); ++index) {
    const std::string html =
        "<html style='height:100%'><body style='margin:0;height:100%;background:rgb(204,102,51)'>"
        "<button>in</button><script>"
        "window.addEventListener('" + actions[index].event + "', () => { " + actions[index].script + " });"
        "parent.postMessage('ready', '*');</script></body></html>";
    frames += "place(" + scriptLiteral(html) + ", " + std::to_string(index) + ", " +
              platform::jsonText(actions[index].sandbox) + ");";
  }
  return "<!doctype html><html><body style='margin:0'><p>bridge</p>"
         "<div id='away' style='position:absolute;left:0;top:0;width:200px;height:100px;background:rgb(51,102,204)'>"
         "away</div>"
         "<div id='focuser' style='position:absolute;left:220px;top:0;width:200px;height:100px;background:#393'>"
         "focus</div>"
         "<input id='field' style='position:absolute;left:440px;top:0;width:150px;height:30px'>"
         "<div id='host' style='position:absolute;left:0;top:120px'></div>"
         "<script>"
         "let ready = 0; let last = null;"
         "window.addEventListener('message', (event) => { if (event.data === 'ready') ++ready; });"
         "window.framesReady = () => ready === " + std::to_string(actions.size()) + ";"
         "const root = document.getElementById('host').attachShadow({mode: 'closed'});"
         "function place(html, index, sandbox) {"
         "  const frame = document.createElement('iframe');"
         "  frame.style = `position:absolute;left:${220 * (index % 3)}px;"
         "top:${index === 0 ? 0 : 120 + 120 * Math.floor(index / 3)}px;width:200px;height:100px;border:0`;"
         "  if (sandbox) frame.setAttribute('sandbox', sandbox);"
         "  frame.src = 'data:text/html,' + encodeURIComponent(html);"
         "  (index === 0 ? root : document.body).appendChild(frame); last = frame;"
         "}"
         "document.getElementById('away').addEventListener('click', () => {"
         "  location.href = 'https://example.invalid/away';"
         "});"
         "document.getElementById('focuser').addEventListener('click', () => { last.focus(); });" +
         frames + "</script></body></html>";
}

class ActingFramesTest : public WebKitWebViewTest {
 protected:
  void TearDown() override {
    view_->setDelegate(nullptr);
    WebKitWebViewTest::TearDown();
  }

  // Shows the front end with a frame for each action, ready for clicks.
  void showFrames(const std::vector<FrameAction>& actions) {
    ASSERT_TRUE(platform::writeFileAtomically(page(), pageWithActingFrames(actions)).ok());
    view_->setDelegate(&loads_);
    view_->loadFile(page());
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    waitForFrames();
  }
  void waitForFrames() {
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("typeof framesReady === 'function' && framesReady()") == json(true); }));
  }

  // The middle of the frame, in the view.
  static std::pair<double, double> frameCentre(size_t index) {
    return {220.0 * (index % 3) + 100, 170.0 + 120.0 * static_cast<double>(index / 3)};
  }

  // Returns once the client refused what the frame asked for, or opened the browser.
  void waitForRefusal(const std::string& refused) {
    ASSERT_TRUE(iterateUntil([&] {
      return !log_.linesContaining("已阻止加载: " + refused).empty() || !workspace_.openedURLs().empty();
    })) << refused;
  }

  // A real click inside the frame; returns once the client refused what it asked for, or opened the browser.
  void clickFrame(size_t index, const std::string& refused) {
    const auto [x, y] = frameCentre(index);
    clickWidgetAt(backend().widget(), x, y);
    waitForRefusal(refused);
  }

  // The front end shows (back again, where the address a frame put on top was refused only as it showed), was
  // never replaced by an error page, and still reaches its handlers.
  void expectFrontEndInPlace() {
    ASSERT_TRUE(iterateUntil([&] {
      return view_->webView().currentURL() == platform::fileUrlFromPath(page()) &&
             evaluate("typeof framesReady === 'function' && framesReady()") == json(true);
    }));
    EXPECT_TRUE(loads_.failed.empty()) << loads_.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    const size_t received = echo_->received.size();
    evaluate("window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'after'}); 1");
    ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() > received; }));
    EXPECT_EQ(echo_->received.back(), "after");
  }

  testing::CapturedLog log_;
  LoadCounter loads_;
};

// Which frame a press landed in is the engine's word, not the focus's: a frame inside a shadow root, or one that
// hands the focus back to the top document first, sends itself (or a new window) to another site on a real click,
// and no browser opens; the front end stays. A press on the top document's own button does open the browser.
TEST_F(ActingFramesTest, AFrameActingOnAPressInsideItOpensNoBrowser) {
  const std::vector<FrameAction> actions = {
      {"location.href = 'https://example.invalid/shadow';", "https://example.invalid/shadow"},
      {"top.focus(); location.href = 'https://example.invalid/focus';", "https://example.invalid/focus"},
      {"top.focus(); window.open('https://example.invalid/window');", "https://example.invalid/window"},
  };
  showFrames(actions);
  render(backend().widget(), "front-end-with-acting-frames");
  for (size_t index = 0; index < actions.size(); ++index) {
    clickFrame(index, actions[index].refused);
    EXPECT_TRUE(workspace_.openedURLs().empty()) << actions[index].refused;
  }
  letFrameGesturesExpire();
  clickWidgetAt(backend().widget(), 100, 50);
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/away"}));
  expectFrontEndInPlace();
}

// A release counts in the document that got it, as a press does: the user tabs from the front end's text field into
// a frame that acts on the key's release, or presses on the front end and lets go over a frame that acts on the
// button's release; no browser opens and the front end stays.
TEST_F(ActingFramesTest, AReleaseInsideAFrameOpensNoBrowser) {
  const std::vector<FrameAction> actions = {
      {"location.href = 'https://example.invalid/keyup';", "https://example.invalid/keyup", "keyup"},
      {"location.href = 'https://example.invalid/mouseup';", "https://example.invalid/mouseup", "mouseup"},
  };
  showFrames(actions);
  GtkWidget* widget = backend().widget();
  const std::function<void()> inputs[] = {
      [&] {
        clickWidgetAt(widget, 515, 15);  // the text field
        ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.id") == json("field"); }));
        pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
      },
      [&] {
        const auto [x, y] = frameCentre(1);
        pressAndReleaseAcross(widget, 500, 60, x, y);
      },
  };
  for (size_t index = 0; index < actions.size(); ++index) {
    SCOPED_TRACE(actions[index].refused);
    inputs[index]();
    waitForRefusal(actions[index].refused);
    EXPECT_TRUE(workspace_.openedURLs().empty());
    expectFrontEndInPlace();
  }
}

// A data: frame that the user clicked once may navigate the top frame, but what it sends there (a blob: page of its
// own, an empty page, a srcdoc page, another site, the local server's answer for a package file that is not there)
// changes nothing: the front end stays and no browser opens.
TEST_F(ActingFramesTest, AFrameNavigatingTheTopAfterAPressChangesNothing) {
  testing::LoopbackHttpServer localServer;
  localServer.setHandler([](const testing::LoopbackHttpServer::Request&) {
    return testing::LoopbackHttpServer::Response::text(404, "Not Found");
  });
  localServerPort_ = localServer.port();
  const std::string missing = localServer.url("/web-content/1.0/pc/missing.html");
  const std::vector<FrameAction> actions = {
      {"top.location = " + platform::jsonText(missing) + ";", missing},
      {"const blob = new Blob(['<p>sign in</p>'], {type: 'text/html'}); top.location = URL.createObjectURL(blob);",
       "blob:null/"},
      {"top.location = 'about:blank';", "about:blank"},
      {"top.location = 'https://example.invalid/top';", "https://example.invalid/top"},
      {"top.location = 'about:srcdoc';", "about:srcdoc"},
      {"top.location = 'about:blank#x';", "about:blank#x"},
  };
  showFrames(actions);
  evaluate("window.kept = 'kept'; 1");
  for (size_t index = 0; index < actions.size(); ++index) {
    clickFrame(index, actions[index].refused);
    SCOPED_TRACE(actions[index].refused);
    expectFrontEndInPlace();
  }
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  render(backend().widget(), "front-end-after-frames-navigated-the-top");
}

// A frame keeps the gesture of its own press for a while: it acts on it from a timer after the user's next input
// landed in the top document (a key pressed in its field and released in the top after Tab, a click in it and then
// one on the top), or on a message the top document's click handler posts to it. None of it counts as the top
// document's: no browser opens, no front-end page loads, the front end stays. The top document's own click then
// opens the browser.
TEST_F(ActingFramesTest, AFrameCannotBorrowTheGestureOfAPressInTheTop) {
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(second, "<p>second</p>").ok());
  const std::string frames[] = {
      "<input id='f' style='width:150px;height:60px'><script>"
      "window.addEventListener('keydown', () => {"
      "  setTimeout(() => { location.href = 'https://example.invalid/tab'; }, 300);"
      "});",
      "<script>window.addEventListener('click', () => {"
      "  setTimeout(() => { location.href = 'https://example.invalid/late'; }, 600);"
      "});",
      "<script>window.addEventListener('message', (event) => {"
      "  if (event.data !== 'go') return;"
      "  window.open('https://example.invalid/message');"
      "  window.open(" + platform::jsonText(platform::fileUrlFromPath(second)) + ");"
      "});",
  };
  // The first frame goes in last, so that Tab leaves its field for the top document's field after it.
  std::string placed;
  for (size_t index = std::size(frames); index-- > 0;) {
    const std::string html = "<body style='margin:0;height:100px;background:rgb(204,102,51)'>" + frames[index] +
                             "parent.postMessage('ready', '*');</scr" "ipt></body>";
    placed += "place(" + scriptLiteral(html) + ", " + std::to_string(index) + ");";
  }
  const std::string page =
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<div id='away' style='position:absolute;left:0;top:0;width:200px;height:100px;background:rgb(51,102,204)'>"
      "away</div>"
      "<div id='plain' style='position:absolute;left:220px;top:0;width:200px;height:100px;background:#393'>"
      "plain</div>"
      "<div id='poke' style='position:absolute;left:440px;top:0;width:200px;height:100px;background:#939'>"
      "poke</div>"
      "<script>"
      "let ready = 0; const placedFrames = [];"
      "window.addEventListener('message', (event) => { if (event.data === 'ready') ++ready; });"
      "window.framesReady = () => ready === " + std::to_string(std::size(frames)) + ";"
      "function place(html, index) {"
      "  const frame = document.createElement('iframe');"
      "  frame.style = `position:absolute;left:${220 * index}px;top:120px;width:200px;height:100px;border:0`;"
      "  frame.src = 'data:text/html,' + encodeURIComponent(html);"
      "  document.body.appendChild(frame); placedFrames[index] = frame;"
      "}"
      "document.getElementById('away').addEventListener('click', () => {"
      "  location.href = 'https://example.invalid/away';"
      "});"
      "document.getElementById('poke').addEventListener('click', () => {"
      "  placedFrames[2].contentWindow.postMessage('go', '*');"
      "});" + placed + "</script><input id='after' style='position:absolute;left:0;top:240px'></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  view_->setDelegate(&loads_);
  view_->loadFile(this->page());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  waitForFrames();
  GtkWidget* widget = backend().widget();

  clickWidgetAt(widget, 80, 150);  // the frame's field
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.tagName") == json("IFRAME"); }));
  letFrameGesturesExpire();
  pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
  waitForRefusal("https://example.invalid/tab");
  EXPECT_EQ(evaluate("document.activeElement.id"), json("after"));

  letFrameGesturesExpire();
  clickWidgetAt(widget, 320, 170);  // the second frame
  clickWidgetAt(widget, 320, 50);   // then the top document
  waitForRefusal("https://example.invalid/late");

  letFrameGesturesExpire();
  clickWidgetAt(widget, 540, 50);  // the top document's button that pokes the third frame
  waitForRefusal("https://example.invalid/message");
  waitForRefusal(platform::fileUrlFromPath(second));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  expectFrontEndInPlace();
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-frames-borrowing-gestures");

  letFrameGesturesExpire();
  clickWidgetAt(widget, 100, 50);
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/away"}));
}

// The engine runs a frame's focus and blur handlers inside the press or key in the top document that moves the focus,
// and lets what a fetch() started in the frame's own press answers act on that press's gesture for seconds. None of
// it counts as the top document's, wherever the press landed: a frame's blur (the user clicks the top document after
// its field) sending itself, a new window or, sandboxed, the top frame elsewhere, or opening a front-end page; a
// frame's focus handler opening a window when Tab moves into it or the top document's button focuses it; a frame's
// fetch answered after the user clicked the top document 1.5 s on. No browser opens, no front-end page loads, the
// front end stays.
TEST_F(ActingFramesTest, AFrameActingInsideAPressInTheTopOpensNothing) {
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(second, "<p>second</p>").ok());
  std::mutex mutex;
  std::condition_variable answer;
  bool answering = false;
  testing::LoopbackHttpServer slow;
  slow.setHandler([&](const testing::LoopbackHttpServer::Request&) {
    std::unique_lock lock(mutex);
    answer.wait(lock, [&] { return answering; });
    return testing::LoopbackHttpServer::Response::text(200, "late");
  });
  const auto answerFetch = [&] {
    std::lock_guard lock(mutex);
    answering = true;
    answer.notify_all();
  };
  struct Answered {
    std::function<void()> release;
    ~Answered() { release(); }
  } answeredAtTheEnd{answerFetch};
  const std::string fetched = "https://example.invalid/fetched";
  const std::vector<FrameAction> actions = {
      {"window.open('https://example.invalid/tab-focus');", "https://example.invalid/tab-focus", "focus"},
      {"location.href = 'https://example.invalid/blur-self';", "https://example.invalid/blur-self", "blur"},
      {"window.open('https://example.invalid/blur-window');", "https://example.invalid/blur-window", "blur"},
      {"top.location = 'https://example.invalid/blur-top';", "https://example.invalid/blur-top", "blur",
       "allow-scripts allow-top-navigation"},
      {"window.open(" + platform::jsonText(platform::fileUrlFromPath(second)) + ");",
       platform::fileUrlFromPath(second), "blur"},
      {"top.focus(); fetch(" + platform::jsonText(slow.url("/slow")) + ", {mode: 'no-cors'})"
       ".then(() => { location.href = " + platform::jsonText(fetched) + "; });", fetched},
      {"window.open('https://example.invalid/focused');", "https://example.invalid/focused", "focus"},
  };
  showFrames(actions);
  GtkWidget* widget = backend().widget();
  evaluate("window.kept = 'kept'; 1");
  const auto expectNothingOpened = [&](const std::string& row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(workspace_.openedURLs().empty());
    expectFrontEndInPlace();
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  };

  clickWidgetAt(widget, 515, 15);  // the top document's field
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.id") == json("field"); }));
  letFrameGesturesExpire();
  pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
  waitForRefusal(actions[0].refused);
  expectNothingOpened("Tab");

  for (size_t index = 1; index <= 4; ++index) {
    const auto [x, y] = frameCentre(index);
    clickWidgetAt(widget, x, y);  // the frame takes the focus
    letFrameGesturesExpire();
    clickWidgetAt(widget, 520, 70);  // a bare spot of the top document takes it back
    waitForRefusal(actions[index].refused);
    expectNothingOpened(actions[index].refused);
  }

  const auto [x, y] = frameCentre(5);
  clickWidgetAt(widget, x, y);  // the frame hands the focus back and starts its fetch
  ASSERT_TRUE(iterateUntil([&] { return slow.requestCount() == 1; }));
  gestureClock_.advance(std::chrono::milliseconds(1500));
  clickWidgetAt(widget, 520, 70);
  answerFetch();
  waitForRefusal(fetched);
  expectNothingOpened(fetched);

  letFrameGesturesExpire();
  clickWidgetAt(widget, 320, 50);  // the top document's button that focuses the last frame
  waitForRefusal(actions[6].refused);
  expectNothingOpened(actions[6].refused);
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-frames-acting-inside-a-press-in-the-top");
}

// One press opens another site in the browser once, however many blank-target links the handler clicks.
TEST_F(WebKitWebViewTest, OnePressOpensTheBrowserOnce) {
  const std::string clickMany =
      "for (let i = 0; i < 1000; ++i) {"
      "  const link = document.createElement('a');"
      "  link.href = 'https://example.invalid/' + i; link.target = '_blank';"
      "  document.body.appendChild(link); link.click(); link.remove();"
      "}";
  const std::string page =
      "<!doctype html><html><body style='margin:0'>"
      "<div id='many' style='height:120px;background:#36c'>top</div>"
      "<script>document.getElementById('many').addEventListener('click', () => {" + clickMany +
      "});</script></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  testing::CapturedLog log;
  view_->loadFile(this->page());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.readyState") == json("complete"); }));

  clickWidgetAt(backend().widget(), 40, 40);
  ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("https://example.invalid/999").size() == 1; }, 1000000));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/0"}));
  clickWidgetAt(backend().widget(), 40, 40);  // the next press opens one more
  ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("https://example.invalid/999").size() == 2; }, 1000000));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/0", "https://example.invalid/0"}));
}

// window.open() of a front-end page, after a press in the top document, loads it in this view; from a frame
// allowed pop-ups (but not to navigate the top one) it opens nothing.
TEST_F(WebKitWebViewTest, WindowOpenLoadsTheFrontEndPageInThisView) {
  const std::string framed = "<div style='height:150px;background:#c63'>framed</div><script>"
                             "document.body.addEventListener('click', () => { window.open('second.html'); });"
                             "parent.postMessage('ready', '*');</script>";
  const std::string page =
      "<!doctype html><html><body style='margin:0'>"
      "<div id='open' style='height:120px;background:#36c'>open</div>"
      "<iframe sandbox='allow-scripts allow-popups' style='display:block;width:300px;height:150px;border:0' "
      "srcdoc=\"" + htmlAttribute(framed) + "\"></iframe>"
      "<script>document.getElementById('open').addEventListener('click', () => {"
      "  window.opened = window.open('second.html');"
      "});"
      "window.addEventListener('message', (event) => { if (event.data === 'ready') window.frameReady = true; });"
      "</script></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(
                  second, "<script>window.webkit.messageHandlers.web2native.postMessage("
                          "{type: 'get', macrequestid: 'second'})</script>").ok());
  LoadCounter loads;
  showPageWithReadyFrame(loads);
  testing::CapturedLog log;
  clickWidgetAt(backend().widget(), 100, 190);  // inside the frame
  ASSERT_TRUE(iterateUntil(
      [&] { return !log.linesContaining("已阻止加载: " + platform::fileUrlFromPath(second)).empty(); }));
  evaluate("1");  // one more round trip through the page
  EXPECT_EQ(view_->webView().currentURL(), platform::fileUrlFromPath(this->page()));
  // A click beside the frame takes the focus out of it (a press its blur handler could act in), then the user opens.
  clickWidgetAt(backend().widget(), 450, 200);
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.tagName") == json("BODY"); }));
  letFrameGesturesExpire();
  clickWidgetAt(backend().widget(), 40, 40);
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return !echo_->received.empty(); }));
  EXPECT_EQ(echo_->received, (std::vector<std::string>{"second"}));
  EXPECT_EQ(view_->webView().currentURL(), platform::fileUrlFromPath(second));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  view_->setDelegate(nullptr);
}

// A new window opened into the view shows only an HTML page of the front end that is there, whether a frame's blur
// handler opens it as the user clicks the top document or the front end's own button does: a script and a JSON file
// of the package, the local server's "Not Found" and its script are refused, the front end stays as it was and no
// error page shows.
TEST_F(WebKitWebViewTest, ANewWindowShowsNothingButAPageOfTheFrontEnd) {
  testing::LoopbackHttpServer localServer;
  localServer.setHandler([](const testing::LoopbackHttpServer::Request& request) {
    if (request.path.ends_with("/common.js")) {
      return testing::LoopbackHttpServer::Response{
          200, {{"Content-Type", "application/javascript"}}, "document.title = 'script';"};
    }
    return testing::LoopbackHttpServer::Response::text(404, "Not Found");
  });
  localServerPort_ = localServer.port();
  const auto folder = home_.root() / "web" / "pc";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "common.js", "document.title = 'script';").ok());
  ASSERT_TRUE(platform::writeFileAtomically(folder / "data.json", "{\"a\":1}").ok());
  const std::vector<std::string> targets = {
      platform::fileUrlFromPath(folder / "common.js"),
      platform::fileUrlFromPath(folder / "data.json"),
      localServer.url("/web-content/1.0/pc/missing.html"),
      localServer.url("/web-content/1.0/pc/common.js"),
  };
  const std::string opening = "const targets = " + platform::jsonText(targets) + "; let next = 0;";
  const std::string framed = "<body style='margin:0'><input style='width:280px;height:140px'><script>" + opening +
                             "window.addEventListener('blur', () => { window.open(targets[next++]); });"
                             "parent.postMessage('ready', '*');</scr" "ipt></body>";
  const std::string page =
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<div id='open' style='position:absolute;left:0;top:0;width:640px;height:60px;background:#36c'>open</div>"
      "<script>" + opening +
      "const frame = document.createElement('iframe');"
      "frame.style = 'position:absolute;left:0;top:120px;width:300px;height:150px;border:0';"
      "frame.src = 'data:text/html,' + encodeURIComponent(" + scriptLiteral(framed) + ");"
      "document.body.appendChild(frame);"
      "document.getElementById('open').addEventListener('click', () => { window.open(targets[next++]); });"
      "window.addEventListener('message', (event) => { if (event.data === 'ready') window.frameReady = true; });"
      "</script></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  LoadCounter loads;
  showPageWithReadyFrame(loads);
  evaluate("window.kept = 'kept'; 1");
  const auto frontEndStays = [&] {
    ASSERT_TRUE(iterateUntil([&] {
      return view_->webView().currentURL() == platform::fileUrlFromPath(this->page()) &&
             evaluate("document.readyState") == json("complete");
    }));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  };
  GtkWidget* widget = backend().widget();
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    testing::CapturedLog log;
    clickWidgetAt(widget, 150, 190);  // the frame's field
    ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.tagName") == json("IFRAME"); }));
    letFrameGesturesExpire();
    clickWidgetAt(widget, 450, 90);  // a bare spot of the top document: the frame's blur opens the window
    ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("已阻止加载: " + target).size() == 1; }));
    frontEndStays();
    letFrameGesturesExpire();
    clickWidgetAt(widget, 320, 30);  // the front end's own button opens it
    ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("已阻止加载: " + target).size() == 2; }));
    frontEndStays();
  }
  EXPECT_TRUE(workspace_.openedURLs().empty());
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-after-new-windows-that-are-no-pages");
  view_->setDelegate(nullptr);
}

// The dialog a presenter opened: the one toplevel that is not the test's window.
GtkWidget* openDialog(GtkWidget* besides) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, index));
    g_object_unref(window);
    if (window != besides && gtk_widget_get_visible(window)) {
      return window;
    }
  }
  return nullptr;
}

GtkWidget* findEntry(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) {
    return widget;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* entry = findEntry(child)) {
      return entry;
    }
  }
  return nullptr;
}

// A page's print opens the client's print dialog only on the user's press in the top document: a frame of another
// origin printing on its own, or printing on the user's press inside it, opens nothing, and the log says so. The dialog
// the top's press opens holds the page's window alone and goes with that window, the toolkit complaining of nothing.
TEST_F(WebKitWebViewTest, APagePrintsOnlyOnTheUsersPressInTheTopDocument) {
  // The frame prints as it loads, and on each click inside it.
  const std::string framed =
      "<script>print(); document.addEventListener('click', () => { print(); parent.postMessage('clicked', '*'); });"
      "parent.postMessage('ready', '*');</script><div style='height:150px;background:#c63'>framed</div>";
  const std::string page = R"(<!doctype html><html><body style='margin:0'>
<div style='height:120px;background:#36c' onclick='print()'>top</div>
<iframe sandbox='allow-scripts allow-modals' style='border:0;width:300px;height:160px' srcdoc=")" +
                           htmlAttribute(framed) + R"("></iframe>
<script>addEventListener('message', (event) => { window[event.data === 'ready' ? 'frameReady' : 'frameClicked'] = true; });
</script></body></html>)";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  testing::CapturedLog log;
  LoadCounter loads;
  ASSERT_NO_FATAL_FAILURE(showPageWithReadyFrame(loads));
  const auto refusals = [&] { return log.linesContaining("已阻止打印").size(); };
  ASSERT_TRUE(iterateUntil([&] { return refusals() == 1; })) << "the frame's own print";
  clickWidgetAt(backend().widget(), 100, 200);
  ASSERT_TRUE(iterateUntil([&] { return refusals() == 2; })) << "the frame's print on a press inside it";
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.frameClicked === true") == json(true); }));
  EXPECT_EQ(openDialog(window_), nullptr);

  // The user clicks the top document's empty part, which takes the focus out of the frame (the frame may act on that
  // press), and once the frame's time to act is over presses the top's print.
  clickWidgetAt(backend().widget(), 500, 400);
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement === document.body") == json(true); }));
  letFrameGesturesExpire();
  testing::ToolkitWarnings warnings;
  clickWidgetAt(backend().widget(), 100, 40);
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (dialog = openDialog(window_)) != nullptr || refusals() > 2; }))
      << "no print signal";
  ASSERT_NE(dialog, nullptr) << "the top's print on the user's press was refused";
  EXPECT_TRUE(GTK_IS_PRINT_UNIX_DIALOG(dialog));
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  EXPECT_EQ(platform::gtk::WindowDialogs::count(GTK_WINDOW(window_)), 1);
  ASSERT_TRUE(waitUntilDrawn(dialog));
  render(dialog, "web-view-print-dialog");
  EXPECT_EQ(refusals(), 2u);

  gtk_window_set_hide_on_close(GTK_WINDOW(window_), TRUE);
  closeAsTheUserDoes(GTK_WINDOW(window_));
  EXPECT_TRUE(iterateUntil([&] { return openDialog(window_) == nullptr; })) << "the dialog goes with its window";
  for (const auto& message : warnings.messages()) {
    EXPECT_EQ(message.find("CRITICAL"), std::string::npos) << message;
  }
}

TEST_F(WebKitWebViewTest, TheGtkAlertAnswersAPromptWithItsTextAndButton) {
  platform::gtk::GtkAlertPresenter presenter([this](platform::ui::Window*) { return GTK_WINDOW(window_); });
  using Alert = platform::ui::Alert;
  std::optional<platform::ui::AlertResponse> response;
  presenter.present({Alert::Style::warning, "输入", "名字?", {"确定", "取消"}, Alert::TextField{"abc", ""}}, nullptr,
                    [&](platform::ui::AlertResponse answer) { response = std::move(answer); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (dialog = openDialog(window_)) != nullptr; }));
  // It holds its window alone, not the whole application as the toolkit's modality would.
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(platform::gtk::WindowDialogs::count(GTK_WINDOW(window_)), 1);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  GtkWidget* entry = findEntry(dialog);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "abc");
  gtk_editable_set_text(GTK_EDITABLE(entry), "typed");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_dialog_response(GTK_DIALOG(dialog), platform::ui::kAlertFirstButtonReturn);
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(iterateUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->buttonReturn, platform::ui::kAlertFirstButtonReturn);
  EXPECT_EQ(response->text, "typed");
  EXPECT_EQ(platform::gtk::WindowDialogs::count(GTK_WINDOW(window_)), 0) << "answered, it lets go of the window";

  response.reset();
  presenter.present({Alert::Style::informational, "确认", "sure?", {"确定", "取消"}, std::nullopt}, nullptr,
                    [&](platform::ui::AlertResponse answer) { response = std::move(answer); });
  ASSERT_TRUE(iterateUntil([&] { return (dialog = openDialog(window_)) != nullptr; }));
  gtk_window_close(GTK_WINDOW(dialog));  // closed without a button: the cancelling one
  ASSERT_TRUE(iterateUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->buttonReturn, platform::ui::kAlertSecondButtonReturn);
}

}  // namespace
}  // namespace kz
