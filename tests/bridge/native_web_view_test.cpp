#include "bridge/bridge_fixture.h"

#include "platform/web/web_url.h"

namespace kz {
namespace {

using nlohmann::json;
using platform::NavigationPolicy;
using testing::FakeWebView;

class NativeWebViewTest : public testing::BridgeFixture {};

// Keeps the failures a view reports to its owner, who shows its error page for each.
struct FailureRecorder final : NativeWebViewDelegate {
  void didFinishLoading(NativeWebView&, const std::optional<std::string>&) override {}
  void didFailLoading(NativeWebView&, const platform::Error& error) override { failed.push_back(error); }
  std::vector<platform::Error> failed;
};

TEST(InspectorGate, ApplicationValueThenSettingsDecide) {
  testing::TempHome home;
  platform::UserDefaults defaults(home.root() / "gate.json");
  SettingsManager settings(defaults);
  struct Case {
    std::optional<json> application;
    std::optional<std::string> close;
    std::optional<std::string> debug;
    bool open;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {json(true), std::nullopt, std::nullopt, false},  // a Boolean is not the word
      {json("maybe"), std::nullopt, std::nullopt, false},
      {json("  Yes \n"), std::nullopt, std::nullopt, true},
      {json("yes"), "ON", std::nullopt, false},
      {json("yes"), "off", "false", true},
      {json("yes"), "maybe", "0", false},
      {json("yes"), "maybe", "maybe", true},
      {json("enabled"), std::nullopt, "Disabled", false},
      {json("1"), std::nullopt, "", true},
  };
  for (const auto& [application, close, debug, open] : cases) {
    settings.set(close, SettingsKey::closeWebviewDebugMode);
    settings.set(debug, SettingsKey::webviewDebugMode);
    InspectorGate gate([&] { return application; }, settings);
    EXPECT_EQ(gate.isWebDebugModeEnabled(), open)
        << (application ? application->dump() : "-") << " " << close.value_or("-") << " " << debug.value_or("-");
  }
}

TEST_F(NativeWebViewTest, SetsUpThePageWithTheGateAndFollowsItsChanges) {
  auto closed = makeView();
  const auto& configuration = fakeOf(0).configuration();
  EXPECT_TRUE(configuration.javaScriptEnabled);
  EXPECT_FALSE(configuration.mediaPlaybackRequiresUserGesture);
  EXPECT_TRUE(configuration.ephemeralWebsiteData);
  EXPECT_FALSE(configuration.developerExtrasEnabled);
  EXPECT_EQ(configuration.scriptMessageHandlerNames, (std::vector<std::string>{"nativeHandler", "web2native", "native2web"}));
  EXPECT_FALSE(fakeOf(0).isInspectable());
  EXPECT_FALSE(fakeOf(0).openContextMenu());
  EXPECT_TRUE(log_.hasLineEndingWith("✅ WKWebView 创建成功"));

  allowInspector(json("true"));
  auto open = makeView();
  EXPECT_TRUE(fakeOf(1).configuration().developerExtrasEnabled);
  EXPECT_TRUE(fakeOf(1).isInspectable());
  EXPECT_TRUE(fakeOf(1).openContextMenu());
  EXPECT_TRUE(fakeOf(0).openContextMenu());  // asked afresh, not fixed at creation

  settings_.set("true", SettingsKey::closeWebviewDebugMode);
  notifications_.post(kWebViewDebugModeDidChangeNotification);
  EXPECT_FALSE(fakeOf(1).isInspectable());
  EXPECT_FALSE(fakeOf(1).openContextMenu());
  EXPECT_TRUE(fakeOf(1).configuration().developerExtrasEnabled);  // kept from creation
  EXPECT_TRUE(log_.hasLineEndingWith("✅ 已关闭 Web Inspector"));

  settings_.set("off", SettingsKey::closeWebviewDebugMode);
  notifications_.post(kWebViewDebugModeDidChangeNotification);
  EXPECT_TRUE(fakeOf(0).isInspectable());
  EXPECT_TRUE(fakeOf(1).isInspectable());
}

TEST_F(NativeWebViewTest, LoadsFilesUrlsAndHtml) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const std::string folder = (webRoot() / "pc").string();

  view->loadLocalFile(entryPage().string() + "#/page?id=1");
  view->loadLocalFile(entryPage().string() + "#a#b");
  view->loadLocalFile(entryPage().string());
  view->loadLocalFile((webRoot() / "missing.html").string() + "#x");
  view->loadFile(entryPage());
  view->loadURL(entryURL());
  view->loadHTML("<p>hi</p>", std::nullopt);
  view->loadURL("not a url");

  const auto& loads = page.loads();
  ASSERT_EQ(loads.size(), 6u);
  EXPECT_EQ(loads[0].url, entryURL() + "#/page?id=1");
  EXPECT_EQ(loads[0].readAccessFolder, folder);
  EXPECT_EQ(loads[1].url, entryURL() + "#a");
  EXPECT_EQ(loads[2].url, entryURL());
  EXPECT_EQ(loads[3].url, entryURL());
  EXPECT_EQ(loads[4].url, entryURL());
  EXPECT_EQ(loads[4].readAccessFolder, folder);
  EXPECT_EQ(loads[5].kind, FakeWebView::Load::Kind::html);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 文件不存在: " + (webRoot() / "missing.html").string()));
  EXPECT_TRUE(log_.hasLineEndingWith("📂 加载本地文件: " + entryPage().string() + "#/page?id=1"));
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 无效的 URL: not a url"));
}

TEST_F(NativeWebViewTest, APageRequestTimesOutAfterSixtySeconds) {
  struct Delegate final : NativeWebViewDelegate {
    void didFinishLoading(NativeWebView&, const std::optional<std::string>& url) override { finished.push_back(url); }
    void didFailLoading(NativeWebView&, const platform::Error& error) override { failed.push_back(error); }
    std::vector<std::optional<std::string>> finished;
    std::vector<platform::Error> failed;
  } delegate;
  auto view = makeView();
  view->setDelegate(&delegate);
  const std::string page = "http://localhost:9989/web-content/1.0/pc/index.html";

  view->loadURL(page);
  EXPECT_EQ(fakeOf(0).loads().back().kind, FakeWebView::Load::Kind::request);
  loop_.advance(std::chrono::milliseconds(59999));
  EXPECT_TRUE(delegate.failed.empty());
  loop_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.failed[0].code, -1001);
  EXPECT_EQ(fakeOf(0).stopCount(), 1);

  view->loadURL(page);
  fakeOf(0).finishNavigation(page);
  loop_.advance(std::chrono::seconds(120));
  EXPECT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.finished, (std::vector<std::optional<std::string>>{page}));
  EXPECT_TRUE(log_.hasLineEndingWith("✅ 加载完成: " + page));

  fakeOf(0).failNavigation(platform::Error("WebKitNetworkError", 1, "no route"), true);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 临时加载失败: no route"));
  EXPECT_EQ(delegate.failed.size(), 2u);
}

// A load that ends in any way stops its time-out, and a load the engine breaks off keeps the page that was showing.
TEST_F(NativeWebViewTest, ALoadThatEndsWithoutFinishingLeavesNoTimeOutAndNoErrorPage) {
  FailureRecorder delegate;
  auto view = makeView();
  view->setDelegate(&delegate);
  FakeWebView& page = fakeOf(0);

  // The policy refuses the view's own request (another site, its address as the engine rewrote it): the engine
  // reports nothing more.
  view->loadURL("https://elsewhere.example.org");
  EXPECT_EQ(page.navigate({"https://elsewhere.example.org/", true, true, false, true}), NavigationPolicy::cancel);
  loop_.advance(std::chrono::seconds(120));
  EXPECT_TRUE(delegate.failed.empty());
  // The page request answered: the page's slow images are not waited for.
  view->loadURL("http://localhost:9989/web-content/1.0/pc/slow.html");
  page.startNavigation("http://localhost:9989/web-content/1.0/pc/slow.html");
  page.commitNavigation();
  loop_.advance(std::chrono::seconds(120));
  EXPECT_TRUE(delegate.failed.empty());
  // Interrupted on the way: a redirect refused, a download, a data: address for the top frame.
  const std::string local = "http://localhost:9989/web-content/1.0/pc/index.html";
  view->loadURL(local);
  page.failNavigation(platform::Error(platform::kLoadInterruptedErrorDomain, 102, "Frame load interrupted"), true);
  loop_.advance(std::chrono::seconds(120));
  EXPECT_TRUE(delegate.failed.empty());
  EXPECT_EQ(page.stopCount(), 0);
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 加载已中断: Frame load interrupted"));

  // A refused sub-frame leaves the page request's own time-out running.
  view->loadURL(local);
  page.navigate({"https://ads.example.org/frame", std::nullopt, true, false});
  loop_.advance(std::chrono::seconds(60));
  ASSERT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.failed[0].code, -1001);
}

TEST_F(NativeWebViewTest, EachViewAnswersItsOwnPageOnce) {
  Native2WebMessageSender mainPage([](const std::string&) {});
  auto main = makeView(&mainPage);
  auto popup = makeView();

  ASSERT_TRUE(fakeOf(0).postMessage("web2native", R"({"type":"get","macrequestid":"m1"})"));
  EXPECT_EQ(journal_, (std::vector<std::string>{"setting#1:get"}));
  ASSERT_TRUE(fakeOf(1).postMessage("nativeHandler", json{{"type", "set"}, {"macrequestid", "p1"}}));
  EXPECT_EQ(journal_, (std::vector<std::string>{"setting#1:get", "setting#2:set"}));
  ASSERT_TRUE(fakeOf(0).postMessage("native2web", R"({"type":"mac-get","macrequestid":"m2"})"));

  const auto mainMessages = fakeOf(0).deliveredMessages();
  ASSERT_EQ(mainMessages.size(), 2u);
  EXPECT_EQ(mainMessages[0]["macrequestid"], "m1");
  EXPECT_EQ(mainMessages[1]["macrequestid"], "m2");
  ASSERT_EQ(fakeOf(1).deliveredMessages().size(), 1u);
  EXPECT_EQ(fakeOf(1).deliveredMessages()[0]["macrequestid"], "p1");

  // Events nobody asked for reach the main page, also after a pop-up opened and closed.
  popup.reset();
  mainPage.sendBatchControlStatus(1);
  EXPECT_EQ(fakeOf(0).deliveredMessages().back()["type"], "batch-control-status");
  EXPECT_FALSE(fakeOf(0).postMessage("other", R"({"type":"get"})"));
}

TEST_F(NativeWebViewTest, RefusesBodiesThatAreNotMessages) {
  auto view = makeView();
  fakeOf(0).postMessage("web2native", 42);
  fakeOf(0).postMessage("web2native", json::object());
  fakeOf(0).postMessage("web2native", json::array());
  const std::string deep = R"({"type":"get","data":)" + std::string(200, '[') + std::string(200, ']') + "}";
  fakeOf(0).postMessage("web2native", deep);
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ Web 消息嵌套过深，已丢弃"));
  fakeOf(0).postMessage("web2native", R"({"type":"get","data":{"text":")" + std::string(200, '[') + R"("}})");
  EXPECT_EQ(journal_.size(), 1u) << "brackets inside text do not count";
  journal_.clear();
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 无效消息类型: number"));
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ Web 消息对象为空或包含无效 key，已丢弃"));
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 无效消息类型: array"));
  EXPECT_TRUE(journal_.empty());
}

TEST_F(NativeWebViewTest, OnlyTheInstalledFrontEndReachesTheHandlers) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const json get = R"({"type":"get","macrequestid":"m1"})";
  struct Case {
    std::string url;
    bool reaches;
  };
  const Case cases[] = {
      {entryURL(), true},
      {"http://localhost:9989/web-content/1.0/pc/index.html#/home", true},
      {"http://127.0.0.1:9989/web-content/1.0/pc/index.html", true},
      {"about:blank", false},  // an empty page the view did not load itself
      {"http://localhost:9990/web-content/1.0/pc/index.html", false},
      {"http://localhost:9989/screenshot?deviceId=1", false},
      {"https://example.org/web-content/x", false},
      {platform::fileUrlFromPath(home_.root() / "elsewhere.html"), false},
      {entryURL() + "/../../../elsewhere.html", false},
  };
  for (const auto& [url, reaches] : cases) {
    journal_.clear();
    page.showPage(url);
    page.postMessage("web2native", get);
    EXPECT_EQ(journal_.size(), reaches ? 1u : 0u) << url;
  }
  EXPECT_FALSE(log_.linesContaining("已拒绝非本地前端页面的消息").empty());

  // The HTML the view loads itself (its error page) reaches them while it shows; the next empty page does not.
  view->loadHTML("<p>error</p>", std::nullopt);
  EXPECT_EQ(page.navigate({"about:blank", true, true, false, true}), NavigationPolicy::allow);
  page.startNavigation("about:blank");
  page.commitNavigation();
  journal_.clear();
  page.postMessage("web2native", get);
  EXPECT_EQ(journal_.size(), 1u);
  page.showPage("about:blank");
  page.postMessage("web2native", get);
  EXPECT_EQ(journal_.size(), 1u);
}

// The sender's own document decides: a page that is not the front end posts on while its navigation to the front
// end is provisional (the view already names the front end), the front end is heard while a navigation away from it
// is provisional, and after another document commits, what the older one asked is answered nowhere.
TEST_F(NativeWebViewTest, OnlyTheCommittedFrontEndDocumentIsHeardAndAnswered) {
  Native2WebMessageSender mainPage([](const std::string&) {});
  auto view = makeView(&mainPage);
  FakeWebView& page = fakeOf(0);
  const json get = R"({"type":"get","macrequestid":"r"})";

  page.showPage("https://elsewhere.example.org/");
  page.startNavigation(entryURL());
  EXPECT_EQ(view->webView().currentURL(), entryURL());
  page.postMessage("web2native", get);
  page.commitNavigation();
  page.postMessage("web2native", get);
  EXPECT_EQ(journal_, (std::vector<std::string>{"setting#1:get"})) << "only the committed front end's message";

  // The front end asked while a navigation was provisional; a new document replaced it before the answer: the answer
  // and events go nowhere.
  page.startNavigation(entryURL());
  page.postMessage("web2native", get);
  EXPECT_EQ(journal_.size(), 2u) << "the committed front end is heard until another document commits";
  const size_t delivered = page.deliveredMessages().size();
  page.commitNavigation();
  std::optional<platform::Error> error;
  view->replySender().send(Native2WebMessage{"decrypt", "r", "plain", std::nullopt},
                           [&](platform::Result<json> result) { error = result.error(); });
  EXPECT_EQ(error->domain, platform::kDocumentGoneErrorDomain);
  page.showPage("https://elsewhere.example.org/");
  mainPage.sendBatchControlStatus(1);
  view->send("from-child-to-main", json{{"a", 1}});
  EXPECT_EQ(page.deliveredMessages().size(), delivered);
}

TEST_F(NativeWebViewTest, OnlyTheFrontEndShowsInTheTopFrameAndOtherSitesOpenOncePerUserAction) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const std::string local = "http://localhost:9989/web-content/1.0/pc/index.html#/b";
  using Action = platform::NavigationAction;
  const auto top = [](const std::string& url) { return Action{url, true, true, false}; };
  // Where the engine does not name the frame.
  const auto unknown = [](const std::string& url) { return Action{url, std::nullopt, true, false}; };
  const Action ownHTML{"about:blank", true, true, false, true};
  struct Case {
    Action action;
    NavigationPolicy policy;
  };
  const Case cases[] = {
      {top(local), NavigationPolicy::allow},
      {unknown(local), NavigationPolicy::allow},
      {ownHTML, NavigationPolicy::allow},  // the view's error page
      {top("https://help.example.org/a"), NavigationPolicy::cancel},  // a script's, not the user's: dropped
      {top("about:blank"), NavigationPolicy::cancel},
      {unknown("about:blank"), NavigationPolicy::cancel},  // a frame allowed to navigate the top one
      {top("about:srcdoc"), NavigationPolicy::cancel},
      {top("about:blank#x"), NavigationPolicy::cancel},
      {unknown("about:blank#x"), NavigationPolicy::cancel},
      // Front-end files that hold no document: a missing one, a folder.
      {top(platform::fileUrlFromPath(webRoot() / "pc" / "missing.html")), NavigationPolicy::cancel},
      {unknown(platform::fileUrlFromPath(webRoot() / "pc")), NavigationPolicy::cancel},
      {unknown(entryURL() + "#/b"), NavigationPolicy::allow},
      {top("data:text/html,x"), NavigationPolicy::cancel},
      {top("file:///etc/passwd"), NavigationPolicy::cancel},
      {unknown("http://127.0.0.1:8/iframe"), NavigationPolicy::cancel},
      {Action{"https://ads.example.org/frame", false, true, true, false, 3}, NavigationPolicy::cancel},
      // A frame's own content.
      {unknown("data:text/html,x"), NavigationPolicy::allow},
      {unknown("about:srcdoc"), NavigationPolicy::allow},
      {unknown("blob:null/5e1f"), NavigationPolicy::allow},
      // Through the history only to the front end: never again into an entry the top frame was refused.
      {Action{"about:srcdoc", std::nullopt, true, false, false, 0, false, true}, NavigationPolicy::cancel},
      {Action{"data:text/html,x", std::nullopt, true, false, false, 0, false, true}, NavigationPolicy::cancel},
      {Action{local, std::nullopt, true, false, false, 0, false, true}, NavigationPolicy::allow},
      // ... unless nobody who may script the top document asked for the step (a foreign frame took it).
      {Action{local, std::nullopt, true, false, false, 0, false, true, true}, NavigationPolicy::cancel},
      // A page a step loaded anew gets back what its frames held.
      {Action{"about:srcdoc", std::nullopt, true, false, false, 0, false, true, false, true}, NavigationPolicy::allow},
      {Action{"data:text/html,x", std::nullopt, true, false, false, 0, false, true, false, true},
       NavigationPolicy::allow},
  };
  for (const auto& [action, policy] : cases) {
    EXPECT_EQ(page.navigate(action), policy) << action.url;
  }
  EXPECT_TRUE(workspace_.openedURLs().empty());
  EXPECT_TRUE(page.loads().empty());

  // One press in the top document opens another site once, however many links its handler clicks; a press in a
  // frame, or none, never, whichever frame navigates.
  for (int index = 0; index < 3; ++index) {
    const Action blank{"https://example.org/" + std::to_string(index), std::nullopt, false, true, false, 7, true};
    EXPECT_EQ(page.navigate(blank), NavigationPolicy::cancel);
  }
  page.navigate({"https://example.org/frame", std::nullopt, true, true, false, 8, false});
  page.navigate({"https://example.org/frame-window", std::nullopt, false, true, false, 9, false});
  page.navigate({"https://example.org/top", true, true, true, false, 10, false});
  page.navigate({"https://example.org/script", true, true, false});
  // No address of the client's local server goes to the browser, however the front end names it, and trying one
  // leaves the press for another site.
  for (const char* own : {"http://127.0.0.1:9989/..%2f..%2f..%2fetc/passwd", "http://localhost:9989/x",
                          "http://[::1]:9989/x", "http://127.0.0.2:9989/", "https://app.localhost:9989/"}) {
    EXPECT_EQ(page.navigate({own, std::nullopt, false, true, false, 11, true}), NavigationPolicy::cancel) << own;
  }
  page.navigate({"https://127.example.org/next", std::nullopt, true, true, false, 11, true});
  EXPECT_EQ(workspace_.openedURLs(),
            (std::vector<std::string>{"https://example.org/0", "https://127.example.org/next"}));

  // The engine names the top frame once a new document's response arrives: only the front end's pages and the
  // view's own HTML may replace the one showing.
  // Only HTML documents of the front end that are there, answered with success, whoever asked: a page, a new window
  // opened here or the view's own load.
  const std::string script = "http://localhost:9989/web-content/1.0/pc/common.js";
  const std::pair<platform::TopFrameResponse, NavigationPolicy> responses[] = {
      {{local, "text/html", 200}, NavigationPolicy::allow},
      {{entryURL(), "text/html", 0}, NavigationPolicy::allow},
      {{local, "application/xhtml+xml", 200}, NavigationPolicy::allow},
      {{"blob:null/5e1f", "text/html", 200}, NavigationPolicy::cancel},
      {{"data:text/html,x", "text/html", 0}, NavigationPolicy::cancel},
      {{"https://help.example.org/a", "text/html", 200}, NavigationPolicy::cancel},
      {{"file:///etc/passwd", "text/plain", 0}, NavigationPolicy::cancel},
      {{script, "application/javascript", 200}, NavigationPolicy::cancel},
      {{platform::fileUrlFromPath(webRoot() / "pc" / "common.js"), "text/javascript", 0}, NavigationPolicy::cancel},
      {{local, "text/html", 404}, NavigationPolicy::cancel},
      // A page of the front end that neither the view nor the top document asked for (a foreign frame sent the top).
      {{local, "text/html", 200, false, true}, NavigationPolicy::cancel},
      {{local, "text/html", 302}, NavigationPolicy::cancel},
      {{local, "text/html", 404, true}, NavigationPolicy::cancel},
      {{script, "application/javascript", 200, true}, NavigationPolicy::cancel},
      {{local, "application/json", 200, true}, NavigationPolicy::cancel},
  };
  for (const auto& [response, policy] : responses) {
    EXPECT_EQ(page.respondInTopFrame(response), policy) << response.url << " " << response.statusCode;
  }
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 已阻止加载: blob:null/5e1f"));
  EXPECT_EQ(workspace_.openedURLs().size(), 2u);
  // An empty page only while the view's own HTML loads.
  page.finishNavigation(local);
  EXPECT_EQ(page.respondInTopFrame("about:blank"), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate(ownHTML), NavigationPolicy::allow);
  EXPECT_EQ(page.respondInTopFrame("about:blank"), NavigationPolicy::allow);

  // A new window of the front end opens in this view when the user asked for it in the top document; a frame's, or
  // a script's without the user, opens nowhere.
  EXPECT_EQ(page.navigate({local, std::nullopt, false, false}), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate({local, std::nullopt, false, true, false, 12, false}), NavigationPolicy::cancel);
  EXPECT_TRUE(page.loads().empty());
  EXPECT_EQ(page.navigate({local, std::nullopt, false, true, false, 13, true}), NavigationPolicy::cancel);
  ASSERT_EQ(page.loads().size(), 1u);
  EXPECT_EQ(page.loads().back().url, local);

}

// The view's own load refused when its answer arrives ends in the error page while no page of the client shows (the
// first load); once the front end shows, it stays and no error page replaces it.
TEST_F(NativeWebViewTest, AnOwnLoadThatIsNoPageEndsInTheErrorPageOnlyWhenNothingShows) {
  auto view = std::make_unique<NativeWebView>(platform::ui::Rect{{0, 0}, {800, 600}}, environment_);
  FakeWebView& page = fakeOf(0);
  const std::string local = "http://localhost:9989/web-content/1.0/pc/index.html";
  FailureRecorder delegate;
  view->setDelegate(&delegate);
  EXPECT_EQ(page.respondInTopFrame({local, "text/html", 404, true}), NavigationPolicy::cancel);
  EXPECT_TRUE(delegate.failed.empty());  // not while the engine breaks the load off
  loop_.runUntilIdle();
  ASSERT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.failed[0].domain, kLoadRefusedErrorDomain);
  // An address that is no page of the front end at all is refused before it is asked for, and fails the same way.
  platform::NavigationAction elsewhere;
  elsewhere.url = "http://127.0.0.1:9/";
  elsewhere.viewRequest = true;
  EXPECT_EQ(page.navigate(elsewhere), NavigationPolicy::cancel);
  loop_.runUntilIdle();
  ASSERT_EQ(delegate.failed.size(), 2u);
  EXPECT_EQ(delegate.failed[1].localizedDescription(), "已阻止加载: http://127.0.0.1:9/");
  delegate.failed.pop_back();

  page.finishNavigation(local);
  EXPECT_EQ(page.respondInTopFrame({entryURL(), "application/javascript", 0, true}), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate(elsewhere), NavigationPolicy::cancel);
  loop_.runUntilIdle();
  EXPECT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(page.currentURL(), local);
  view->setDelegate(nullptr);
}

// What commits in the top frame all the same stops loading and gives way to the front-end document it replaced: back
// through the history to that document's own entry while it is there, else (a page replaced the entry) by loading its
// address again. Without a front end before it, or when the one loaded again is replaced again while it loads (its
// own frame does it), the error page shows; a later try is answered as the first one was.
TEST_F(NativeWebViewTest, ARefusedDocumentGivesWayToTheFrontEndDocumentItReplaced) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const std::string local = "http://localhost:9989/web-content/1.0/pc/index.html";
  const std::string second = "http://localhost:9989/web-content/1.0/pc/second.html";
  FailureRecorder delegate;
  view->setDelegate(&delegate);
  const auto commitRefused = [&](FakeWebView& target, const std::string& url, bool replacingEntry) {
    target.startNavigation(url);
    target.commitNavigation(replacingEntry);
    loop_.runUntilIdle();
  };
  page.finishNavigation(local);
  for (const char* refused : {"blob:null/77aa", "about:srcdoc"}) {
    const int stops = page.stopCount();
    commitRefused(page, refused, false);
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("⚠️ 已阻止加载: ") + refused));
    EXPECT_EQ(page.stopCount(), stops + 1);
    EXPECT_EQ(page.currentURL(), local);
  }
  EXPECT_EQ(page.backCount(), 2);
  EXPECT_TRUE(log_.hasLineEndingWith("↩️ 返回前端页面: " + local));
  // From then on those addresses are refused before they load, whichever frame asks; other frame content is not.
  const auto unknown = [](const std::string& url) { return platform::NavigationAction{url, std::nullopt, true, false}; };
  EXPECT_EQ(page.navigate(unknown("about:srcdoc")), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate(unknown("about:srcdoc#again")), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate(unknown("blob:null/77aa")), NavigationPolicy::cancel);
  EXPECT_EQ(page.navigate(unknown("data:text/html,x")), NavigationPolicy::allow);
  platform::NavigationAction restoring = unknown("about:srcdoc");
  restoring.historyNavigation = restoring.restoringFrame = true;
  EXPECT_EQ(page.navigate(restoring), NavigationPolicy::cancel);

  // The front end moved on to a second page, which a frame then replaced: its address loads again, rather than the
  // first page's older document coming back.
  page.finishNavigation(second);
  commitRefused(page, "about:srcdoc", true);
  EXPECT_EQ(page.backCount(), 2);
  ASSERT_EQ(page.loads().size(), 1u);
  EXPECT_EQ(page.loads().back().url, second);
  EXPECT_TRUE(delegate.failed.empty());

  // Loaded again and replaced again a moment after it finished loading, or seconds later: loaded again each time.
  for (const platform::Duration wait : {NativeWebView::kReloadSettleTime, platform::Duration(std::chrono::seconds(20))}) {
    page.finishNavigation(second);
    loop_.advance(wait);
    const size_t loads = page.loads().size();
    commitRefused(page, "about:srcdoc", true);
    EXPECT_EQ(page.loads().size(), loads + 1);
  }
  EXPECT_TRUE(delegate.failed.empty());
  // Just before that moment: the error page.
  page.finishNavigation(second);
  loop_.advance(NativeWebView::kReloadSettleTime - std::chrono::milliseconds(1));
  commitRefused(page, "about:srcdoc", true);
  ASSERT_EQ(delegate.failed.size(), 1u);
  EXPECT_EQ(delegate.failed[0].domain, kLoadRefusedErrorDomain);

  // No front end before it, then one replaced again before it finished loading: the error page.
  auto fresh = makeView();
  FakeWebView& other = fakeOf(1);
  fresh->setDelegate(&delegate);
  commitRefused(other, "about:srcdoc", false);
  ASSERT_EQ(delegate.failed.size(), 2u);
  other.finishNavigation(local);
  commitRefused(other, "about:srcdoc", true);
  ASSERT_EQ(other.loads().size(), 1u);
  other.startNavigation(local);
  other.commitNavigation();
  commitRefused(other, "about:srcdoc", true);
  ASSERT_EQ(delegate.failed.size(), 3u);
  EXPECT_EQ(delegate.failed[2].domain, kLoadRefusedErrorDomain);
  fresh->setDelegate(nullptr);
  view->setDelegate(nullptr);
}

TEST_F(NativeWebViewTest, ScriptDialogsAreAnsweredByNativeAlertsLater) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);

  page.runDialog({platform::ScriptDialogKind::prompt, "名字?", "abc"});
  EXPECT_EQ(alerts_.shown().size(), 0u) << "shown after the engine's callback returns";
  loop_.runUntilIdle();
  ASSERT_EQ(alerts_.shown().size(), 1u);
  EXPECT_EQ(alerts_.shown()[0].messageText, "输入");
  EXPECT_EQ(alerts_.shown()[0].informativeText, "名字?");
  EXPECT_EQ(alerts_.shown()[0].buttons, (std::vector<std::string>{"确定", "取消"}));
  EXPECT_EQ(alerts_.shown()[0].textField->text, "abc");
  EXPECT_TRUE(page.dialogAnswers().empty()) << "the page waits";
  alerts_.answerNext({1000, "typed"});
  ASSERT_EQ(page.dialogAnswers().size(), 1u);
  EXPECT_TRUE(page.dialogAnswers()[0].confirmed);
  EXPECT_EQ(page.dialogAnswers()[0].text, "typed");

  page.runDialog({platform::ScriptDialogKind::prompt, "again", ""});
  page.runDialog({platform::ScriptDialogKind::confirm, "sure?", ""});
  page.runDialog({platform::ScriptDialogKind::alert, "done", ""});
  loop_.runUntilIdle();
  alerts_.answerNext({1001, "ignored"});
  alerts_.answerNext({1001, ""});
  alerts_.answerNext({1000, ""});
  EXPECT_EQ(alerts_.shown()[2].messageText, "确认");
  EXPECT_EQ(alerts_.shown()[3].messageText, "提示");
  EXPECT_EQ(alerts_.shown()[3].buttons, (std::vector<std::string>{"确定"}));
  ASSERT_EQ(page.dialogAnswers().size(), 4u);
  EXPECT_FALSE(page.dialogAnswers()[1].confirmed);
  EXPECT_EQ(page.dialogAnswers()[1].text, std::nullopt);
  EXPECT_FALSE(page.dialogAnswers()[2].confirmed);
  EXPECT_TRUE(page.dialogAnswers()[3].confirmed);
}

// The engine gives the beforeunload ask no text of the page's: the alert says itself what it asks, and its first
// button leaves.
TEST_F(NativeWebViewTest, TheBeforeUnloadAskSaysWhatItAsks) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  page.runDialog({platform::ScriptDialogKind::beforeUnload, "", ""});
  page.runDialog({platform::ScriptDialogKind::beforeUnload, "", ""});
  loop_.runUntilIdle();
  ASSERT_EQ(alerts_.shown().size(), 2u);
  EXPECT_EQ(alerts_.shown()[0].messageText, "离开此页面？");
  EXPECT_FALSE(alerts_.shown()[0].informativeText.empty());
  EXPECT_EQ(alerts_.shown()[0].buttons, (std::vector<std::string>{"离开", "留在此页"}));
  alerts_.answerNext({1000, ""});
  alerts_.answerNext({1001, ""});
  ASSERT_EQ(page.dialogAnswers().size(), 2u);
  EXPECT_TRUE(page.dialogAnswers()[0].confirmed);
  EXPECT_FALSE(page.dialogAnswers()[1].confirmed);
}

// A page's file field gets the client's chooser, on a later turn, with what the field accepts; the chosen files, or
// nothing when the user cancels, go back to the field.
TEST_F(NativeWebViewTest, AFileFieldIsAnsweredByTheClientsChooser) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const std::filesystem::path picture = home_.root() / "照片.png";
  openPanel_.script(std::vector<std::filesystem::path>{picture});
  openPanel_.script(std::nullopt);
  page.chooseFiles({false, {"image/png", "image/*"}});
  EXPECT_TRUE(openPanel_.shown().empty()) << "shown after the engine's callback returns";
  loop_.runUntilIdle();
  page.chooseFiles({true, {}});
  loop_.runUntilIdle();
  ASSERT_EQ(openPanel_.shown().size(), 2u);
  EXPECT_FALSE(openPanel_.shown()[0].allowsMultipleSelection);
  EXPECT_EQ(openPanel_.shown()[0].allowedMimeTypes, (std::vector<std::string>{"image/png", "image/*"}));
  EXPECT_TRUE(openPanel_.shown()[0].canChooseFiles);
  EXPECT_FALSE(openPanel_.shown()[0].canChooseDirectories);
  EXPECT_TRUE(openPanel_.shown()[1].allowsMultipleSelection);
  EXPECT_TRUE(openPanel_.shown()[1].allowedMimeTypes.empty());
  ASSERT_EQ(page.fileChoices().size(), 2u);
  EXPECT_EQ(page.fileChoices()[0], (std::vector<std::filesystem::path>{picture}));
  EXPECT_EQ(page.fileChoices()[1], std::nullopt);
}

// A page prints only on the user's own press in its top document, once a press; a frame's press, a press gone stale
// or none opens no print dialog, and the log says so.
TEST_F(NativeWebViewTest, APagePrintsOnlyOnTheUsersPressInItsTopDocument) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  EXPECT_FALSE(page.print({0, false}));
  EXPECT_FALSE(page.print({4, false}));
  EXPECT_TRUE(page.print({5, true}));
  EXPECT_FALSE(page.print({5, true})) << "one press prints once";
  EXPECT_TRUE(page.print({6, true}));
  EXPECT_EQ(log_.linesContaining("已阻止打印").size(), 3u);
}

TEST_F(NativeWebViewTest, DebugChangeUrlOnlyWhileTheGateIsOpen) {
  auto view = makeView();
  FakeWebView& page = fakeOf(0);
  const std::string target = "http://localhost:9989/web-content/2.0/pc/index.html";
  const auto change = [&](const std::string& url) {
    page.postMessage("web2native", json{{"type", "debug-change-url"}, {"data", {{"url", url}}}});
    loop_.runUntilIdle();
  };

  change(target);
  EXPECT_TRUE(page.loads().empty());

  allowInspector(json("on"));
  change("   ");
  EXPECT_TRUE(log_.hasLineEndingWith("❌ debug-change-url 缺少有效的 data.url"));
  EXPECT_TRUE(page.loads().empty());

  page.postMessage("web2native", json{{"type", "debug-change-url"}, {"data", {{"url", " " + target + "\n"}}}});
  EXPECT_TRUE(page.loads().empty()) << "moved to the main queue";
  loop_.runUntilIdle();
  ASSERT_EQ(page.loads().size(), 1u);
  EXPECT_EQ(page.loads()[0].url, target);

  page.postMessage("web2native", json{{"type", "debug-change-url"}, {"data", {{"url", target}}}});
  view.reset();
  loop_.runUntilIdle();  // the view is gone: nothing to load, nothing crashes
}

}  // namespace
}  // namespace kz
