#include "webkit_web_view_fixture.h"

#include "platform/gtk/gtk_services.h"
#include "platform/gtk/window_dialogs.h"
#include "platform/json_text.h"
#include "platform/web/web_url.h"
#include "support/captured_log.h"
#include "support/machine_load.h"

#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kz {
namespace {

using nlohmann::json;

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

// The view's own load while the page showing still loads (an image that never comes) brings its page, the page
// showing anew as well as another: the engine cuts off the showing page's load only after the client let the new
// one through, and that ends nothing of the new one.
TEST_F(WebKitWebViewTest, TheViewsOwnLoadOverAPageStillLoadingBringsItsPage) {
  testing::LoopbackHttpServer server;
  const std::string stillLoading = "<!doctype html><p>page</p><img src='never.png'>";
  const auto [index, second] = serveFrontEnd(server, stillLoading, stillLoading);
  server.setHandler([stillLoading](const testing::LoopbackHttpServer::Request& request) {
    if (request.path.ends_with("/never.png")) return testing::LoopbackHttpServer::Response::hang();
    return testing::LoopbackHttpServer::Response{200, {{"Content-Type", "text/html"}}, stillLoading};
  });
  testing::CapturedLog log;
  for (const std::string& next : {index, second}) {
    SCOPED_TRACE(next);
    view_->loadURL(index);
    // Parsed whole, still loading its image.
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(index) &&
             evaluate("window.kept === undefined && document.readyState === 'interactive'") == json(true);
    }));
    evaluate("window.kept = 'kept'; 1");
    view_->loadURL(next);
    EXPECT_TRUE(iterateUntil(
        [&] { return evaluate("document.URL") == json(next) && evaluate("window.kept === undefined") == json(true); }));
  }
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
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
    clickWidgetAt(widget, 450, 90);  // a bare spot of the top document: the frame's blur opens the window
    ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("已阻止加载: " + target).size() == 1; }));
    frontEndStays();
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
  // press), then presses the top's print.
  clickWidgetAt(backend().widget(), 500, 400);
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement === document.body") == json(true); }));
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
