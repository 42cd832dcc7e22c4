/*
 * Drives a WebViewController with fake web views, a loop moved by hand and a captured log, then
 * checks what it loads, shows and logs. The fixture hands the controller callbacks that read the
 * fixture's optional fields, so a test steers the next load by assigning a field. The tests follow
 * the delayed first load, the text of the error page, and the ways back from a failed navigation
 * or an ended page process. The last two cover the relay of pop-up messages and the frame the
 * window gets when the view appears.
 */
#include "bridge/web_view_controller.h"
#include "bridge/message_types.h"
#include "foundation/notification_names.h"

#include "bridge_fixture.h"

namespace kz::testing {
namespace {

using json = nlohmann::json;
using Kind = FakeWebView::Load::Kind;

class WebViewControllerTest : public BridgeFixture {
 protected:
  // The callbacks capture this and read the fields when they are called, so a test may still
  // change entry or the addresses after the controller exists. viewDidLoad runs here, which leaves
  // the caller with a view in place and the first load waiting on the loop.
  std::unique_ptr<WebViewController> makeController() {
    MainPageContentSource content;
    content.entryPage = [this] { return entry; };
    content.downloadError = [this] { return downloadError; };
    content.versionFolder = [this] { return webRoot(); };
    content.downloadURL = [this] { return downloadURL; };
    content.forcedDownloadURL = [this] { return forcedURL; };
    auto controller = std::make_unique<WebViewController>(environment_, std::move(content), nullptr);
    controller->viewDidLoad();
    return controller;
  }
  // Needs at least one load to have happened, since back() on an empty list is undefined.
  const FakeWebView::Load& lastLoad() { return fakeOf(0).loads().back(); }

  // Empty values mean no entry page, no recorded error and no download address.
  std::optional<std::filesystem::path> entry;
  std::optional<std::string> downloadError;
  std::optional<std::string> downloadURL;
  std::optional<std::string> forcedURL;
};

TEST_F(WebViewControllerTest, LoadsTheEntryPageOnlyAfterTheFirstDelay) {
  entry = entryPage();
  auto controller = makeController();
  EXPECT_EQ(controller->view()->frame().size, WebViewController::kContentSize);
  EXPECT_TRUE(controller->loadingIndicator()->isAnimating());
  // No load at 299 ms and one load a millisecond later pin the first delay to exactly 300 ms.
  loop_.advance(std::chrono::milliseconds(299));
  EXPECT_TRUE(fakeOf(0).loads().empty());
  loop_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(fakeOf(0).loads().size(), 1u);
  EXPECT_EQ(lastLoad().kind, Kind::fileURL);
  EXPECT_EQ(lastLoad().url, entryURL());

  // The view does not finish by itself; the test reports the end of the navigation, and after that
  // the indicator must have stopped.
  fakeOf(0).finishNavigation(entryURL());
  EXPECT_FALSE(controller->loadingIndicator()->isAnimating());
  EXPECT_TRUE(log_.hasLineEndingWith("✅ 页面加载完成"));
}

TEST_F(WebViewControllerTest, ErrorPageReasonsAndDownloadTextFallBackInOrder) {
  struct Case {
    std::optional<std::filesystem::path> entry;
    std::optional<std::string> error, url, forced;
    std::string reason, download;
  };
  // Nothing creates the folder "gone", so this entry path is set but has no file behind it.
  const std::string missing = (webRoot() / "gone" / "index.html").string();
  // The rows walk the fallbacks. With no entry page the reason is the download error, or a fixed
  // text when there is none; an entry path without a file is named in the reason. The download
  // text takes the last address first, then the forced one, then the advice to contact staff: row
  // three sets both addresses and shows last.zip, row two has the forced one alone.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "未找到 Web 入口文件 web/index.html",
       "请联系工作人员获取 Web 包"},
      {std::nullopt, "HTTP 404", std::nullopt, "https://cdn/forced.zip", "HTTP 404", "https://cdn/forced.zip"},
      {missing, std::nullopt, "https://cdn/last.zip", "https://cdn/forced.zip", "Web 入口文件不存在：" + missing,
       "https://cdn/last.zip"},
  };
  // One controller serves all rows, because loadWebContent asks the callbacks again. Calling it
  // directly also loads at once, with no delay to advance.
  auto controller = makeController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    entry = c.entry;
    downloadError = c.error;
    downloadURL = c.url;
    forcedURL = c.forced;
    controller->loadWebContent();
    ASSERT_EQ(lastLoad().kind, Kind::html);
    // The closing tag is part of the search, so extra text after the reason would fail the match.
    EXPECT_NE(lastLoad().html.find("失败原因：" + c.reason + "</p>"), std::string::npos);
    EXPECT_NE(lastLoad().html.find("<code>" + c.download + "</code>"), std::string::npos);
    EXPECT_NE(lastLoad().html.find("<code>" + webRoot().string() + "</code>"), std::string::npos);
  }
}

TEST_F(WebViewControllerTest, ErrorPageEscapesMarkupAndPostsTheRepairRequest) {
  // A second pass over the ampersands would show here, as "<" must become "&lt;" and not
  // "&amp;lt;".
  EXPECT_EQ(escapeHTML(R"(<b>&"')"), "&lt;b&gt;&amp;&quot;&#39;");
  const std::string html = WebViewController::errorPageHTML("<b>x</b> & y", "d", "f");
  EXPECT_NE(html.find("失败原因：&lt;b&gt;x&lt;/b&gt; &amp; y</p>"), std::string::npos);
  EXPECT_EQ(html.find("<b>x"), std::string::npos);
  EXPECT_NE(html.find("<title>错误</title>"), std::string::npos);
  EXPECT_NE(html.find("修复 Web 包"), std::string::npos);
  // The page's script must post this exact type with an empty data object, as it is the message
  // type the native side handles as a repair request.
  EXPECT_NE(html.find("messageHandlers.web2native.postMessage(JSON.stringify({type:'repair-web-content',data:{}}))"),
            std::string::npos);
}

TEST_F(WebViewControllerTest, NavigationFailureShowsTheErrorPageAndRepairReloads) {
  entry = entryPage();
  auto controller = makeController();
  // One second is well past the 300 ms delay, so the entry page has been requested before the
  // navigation fails.
  loop_.advance(std::chrono::seconds(1));
  fakeOf(0).failNavigation(platform::Error("WebKitNetworkError", 1, "no route"), true);
  EXPECT_EQ(lastLoad().kind, Kind::html);
  EXPECT_NE(lastLoad().html.find("失败原因：no route</p>"), std::string::npos);
  EXPECT_FALSE(controller->loadingIndicator()->isAnimating());

  notifications_.post(kWebContentDidRepairNotification);
  loop_.runUntilIdle();
  EXPECT_EQ(lastLoad().kind, Kind::fileURL);
  EXPECT_EQ(lastLoad().url, entryURL());

  // Once the controller is gone the same notification must reach nobody; an observer left behind
  // would call into a destroyed object. The log line proves the reset really released it and
  // nothing else kept it alive.
  controller.reset();
  notifications_.post(kWebContentDidRepairNotification);
  loop_.runUntilIdle();
  EXPECT_TRUE(log_.hasLineEndingWith("🗑️ WebViewController 已释放"));
}

// The page's process ending takes the front end with it, and it loads again; ending again soon after shows the error
// page, whose button loads it again. Once that time has passed, an end is a first one again. An end the client
// caused itself is no crash.
TEST_F(WebViewControllerTest, AnEndedPageProcessLoadsTheFrontEndAgainAndAnEndSoonAfterShowsTheErrorPage) {
  using platform::WebProcessTermination;
  entry = entryPage();
  auto controller = makeController();
  loop_.advance(std::chrono::seconds(1));
  FakeWebView& page = fakeOf(0);
  page.finishNavigation(entryURL());

  // The count stays at the one load from the start, and no line about the page process is logged.
  page.terminateWebProcess(WebProcessTermination::endedByClient);
  EXPECT_EQ(page.loads().size(), 1u);
  EXPECT_TRUE(log_.linesContaining("页面进程").empty());

  page.terminateWebProcess(WebProcessTermination::crashed);
  ASSERT_EQ(page.loads().size(), 2u);
  EXPECT_EQ(lastLoad().kind, Kind::fileURL);
  EXPECT_EQ(lastLoad().url, entryURL());
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 页面进程已结束（页面进程崩溃），重新加载页面"));
  page.finishNavigation(entryURL());

  // One millisecond short of the limit still counts as a repeated end. The finished load just
  // before does not clear the earlier crash; time does.
  loop_.advance(NativeWebView::kRepeatedEndTime - std::chrono::milliseconds(1));
  page.terminateWebProcess(WebProcessTermination::exceededMemoryLimit);
  ASSERT_EQ(page.loads().size(), 3u);
  ASSERT_EQ(lastLoad().kind, Kind::html);
  EXPECT_NE(lastLoad().html.find("失败原因：页面进程内存超限</p>"), std::string::npos);
  EXPECT_NE(lastLoad().html.find("重新加载</button>"), std::string::npos);
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 页面进程再次结束（页面进程内存超限），显示错误页面"));

  // The error page's button loads the front end; the same message from the front end itself does nothing.
  const std::string tryAgain = json{{"type", NativeWebView::kTryAgainMessageType}, {"data", json::object()}}.dump();
  // The error page's HTML shows up as a navigation to about:blank requested by the view itself. It
  // has to be allowed and finished before its button can post.
  platform::NavigationAction ownHTML;
  ownHTML.url = "about:blank";
  ownHTML.viewRequest = true;
  EXPECT_EQ(page.navigate(ownHTML), platform::NavigationPolicy::allow);
  page.finishNavigation("about:blank");
  // postMessage returns true both here and for the ignored message below, so the load count is
  // what tells the two apart: it goes from 3 to 4 here and then stays at 4.
  ASSERT_TRUE(page.postMessage("web2native", tryAgain));
  ASSERT_EQ(page.loads().size(), 4u);
  EXPECT_EQ(lastLoad().url, entryURL());
  page.finishNavigation(entryURL());
  ASSERT_TRUE(page.postMessage("web2native", tryAgain));
  EXPECT_EQ(page.loads().size(), 4u);

  // The loop has not moved since the last end, so exactly kRepeatedEndTime has now passed. That is
  // enough to count as a first end again, and load five is the entry page instead of the error
  // page.
  loop_.advance(NativeWebView::kRepeatedEndTime);
  page.terminateWebProcess(WebProcessTermination::crashed);
  ASSERT_EQ(page.loads().size(), 5u);
  EXPECT_EQ(lastLoad().kind, Kind::fileURL);
}

TEST_F(WebViewControllerTest, RelaysPopUpMessagesToTheMainPage) {
  auto controller = makeController();
  // entry is left empty; the page is put in place directly so that messages have somewhere to go.
  fakeOf(0).showPage(entryURL());
  notifications_.post(kChildToMainMessageNotification,
                      json{{"type", "from-child-to-main"}, {"macrequestid", "r1"}, {"data", {{"a", 1}}}});
  // Without a type the notification cannot be turned into a message. It adds a log line and no
  // delivery, which is why the count below is 1 for two posts. The relayed message keeps type and
  // data but loses macrequestid.
  notifications_.post(kChildToMainMessageNotification, json{{"data", 1}});
  const auto delivered = fakeOf(0).deliveredMessages();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["type"], "from-child-to-main");
  EXPECT_EQ(delivered[0]["data"], (json{{"a", 1}}));
  EXPECT_FALSE(delivered[0].contains("macrequestid"));
  EXPECT_TRUE(log_.hasLineEndingWith("❌ 无法解析通知数据"));
}

TEST_F(WebViewControllerTest, EveryAppearanceResetsTheWindowFrame) {
  // Declared before the window so that it is destroyed after it.
  platform::ui::HeadlessWindowHost host;
  auto window = platform::ui::Window::make({{10, 10}, {300, 200}}, 0);
  auto controller = makeController();
  controller->viewWillAppear(*window);
  EXPECT_EQ(window->frame().size, WebViewController::kWindowSize);
  const auto centred = window->frame();
  // Moves and resizes the window as a user might. The second appearance must bring back position
  // as well as size, hence the comparison of whole frames.
  window->setFrame({{5, 5}, {400, 300}});
  controller->viewWillAppear(*window);
  EXPECT_EQ(window->frame(), centred);
}

}  // namespace
}  // namespace kz::testing
