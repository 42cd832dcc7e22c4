/*
 * Checks how WebViewPopupManager turns a page location or a config into a pop-up window, and how
 * the pop-up reacts when its page loads, fails or ends. A location is reduced to a route key, and
 * while a window for that key is open the manager returns it again. The fixture supplies an
 * address resolver, an activation counter and a list of printed lines, and the tests compare these
 * with the fake web views, windows and alerts. Much of the work lands on a later turn, so the loop
 * is run before such results are checked.
 */
#include "bridge/web_view_popup.h"
#include "foundation/notification_names.h"

#include "bridge_fixture.h"

namespace kz::testing {
namespace {

using json = nlohmann::json;
using Kind = FakeWebView::Load::Kind;
namespace ui = platform::ui;

TEST(WebViewPopupKey, IsTheRouteOfTheLocation) {
  // The key is the text after the first "#", up to a following "?". The path in front of "#" does
  // not count, so two files with the same route share a key. An empty fragment gives an empty key,
  // and with no "#" at all the key is the path without its query.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/web/pc/index.html#/settings?tab=2", "/settings"},
      {"/web/pc/index.html#/settings", "/settings"},
      {"/other/index.html#/settings", "/settings"},
      {"/web/pc/index.html#/a?x=1#/b", "/a"},
      {"/web/pc/index.html#", ""},
      {"/web/pc/index.html?x=1", "/web/pc/index.html"},
  };
  for (const auto& [location, key] : cases) EXPECT_EQ(WebViewPopupManager::popupKey(location), key) << location;
}

class WebViewPopupTest : public BridgeFixture {
 protected:
  WebViewPopupTest() { alerts_.holdAnswers(false); }

  // Members are destroyed in reverse order, so the manager goes before the host and before the
  // counter and list that its callbacks write to.
  ui::HeadlessWindowHost host;
  std::vector<std::string> printed;
  int activations = 0;
  WebViewPopupEnvironment popupEnvironment{
      environment_,
      [this](const std::string& path) -> std::optional<std::string> {
        // The added slash keeps a sibling folder whose name merely starts like the web root from
        // matching. The cut below keeps the leading slash of the rest, so <root>/pc/index.html
        // becomes /web/pc/index.html on the server.
        if (path.rfind(webRoot().string() + "/", 0) != 0) return std::nullopt;
        return "http://127.0.0.1:9989/web" + path.substr(webRoot().string().size());
      },
      [this] { ++activations; },
      [this](const std::string& line) { printed.push_back(line); }};
  WebViewPopupManager manager{popupEnvironment};
};

TEST_F(WebViewPopupTest, OneWindowPerRouteUntilItCloses) {
  const std::string location = entryPage().string() + "#/settings?tab=2";
  auto first = manager.openLocalPage(location, "设置", 640, 480);
  loop_.runUntilIdle();
  EXPECT_TRUE(first->window()->isVisible());
  EXPECT_EQ(first->window()->contentRect().size, (ui::Size{640, 480}));
  EXPECT_EQ(activations, 1);

  // Query, title and size differ, but the key is /settings again. The open pop-up comes back, no
  // second web view is made, and the application is still activated once more.
  auto second = manager.openLocalPage(entryPage().string() + "#/settings", "other", 100, 100);
  loop_.runUntilIdle();
  EXPECT_EQ(second, first);
  EXPECT_EQ(webViews_.createdCount(), 1u);
  EXPECT_EQ(manager.count(), 1u);
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(std::find(printed.begin(), printed.end(), "⚠️ 弹窗已存在，不重复打开") != printed.end(), true);

  first->close();
  loop_.runUntilIdle();
  EXPECT_EQ(manager.count(), 0u);
  EXPECT_EQ(printed.back(), "   标识符: /settings");
  // The key is free after the close, so the same location makes a new window. The test still holds
  // first, so the new object cannot reuse its address and the comparison is reliable.
  auto third = manager.openLocalPage(location, "设置", 640, 480);
  EXPECT_NE(third, first);
  EXPECT_EQ(webViews_.createdCount(), 2u);
}

TEST_F(WebViewPopupTest, LocalPagesInsideTheWebRootGoThroughTheLocalServer) {
  manager.openLocalPage(entryPage().string() + "#/a", "", 800, 600);
  ASSERT_EQ(fakeOf(0).loads().size(), 1u);
  EXPECT_EQ(fakeOf(0).loads()[0].kind, Kind::request);
  EXPECT_EQ(fakeOf(0).loads()[0].url, "http://127.0.0.1:9989/web/pc/index.html#/a");

  // This file lies beside the web root, so the resolver returns nothing and the page must be
  // loaded by some means other than a request to the local server.
  const auto outside = home_.root() / "elsewhere.html";
  ASSERT_TRUE(platform::writeFileAtomically(outside, "<html></html>", 0600).ok());
  manager.openLocalPage(outside.string() + "#/b", "", 800, 600);
  ASSERT_FALSE(fakeOf(1).loads().empty());
  EXPECT_NE(fakeOf(1).loads()[0].kind, Kind::request);
}

TEST_F(WebViewPopupTest, WindowStyleFollowsTheConfig) {
  WebViewPopupConfig config;
  config.title = "t";
  config.resizable = false;
  config.showTitleBar = false;
  config.htmlString = "<p>x</p>";
  auto popup = manager.open("k", "k", config);
  EXPECT_EQ(popup->window()->styleMask() & ui::kWindowStyleResizable, 0u);
  EXPECT_NE(popup->window()->styleMask() & ui::kWindowStyleFullSizeContentView, 0u);
  // The config has a title, yet a window without a title bar must not show it.
  EXPECT_EQ(popup->window()->title(), "");
  EXPECT_EQ(fakeOf(0).loads().at(0).kind, Kind::html);
}

TEST_F(WebViewPopupTest, FailedLoadPrintsThenAlertsOnceAndMainMessagesArrive) {
  auto popup = manager.openLocalPage(entryPage().string() + "#/a", "", 800, 600);
  fakeOf(0).showPage(platform::fileUrlFromPath(entryPage()) + "#/a");  // the page shows; a later load fails
  fakeOf(0).failNavigation(platform::Error("WebKitNetworkError", 1, "no route"), true);
  EXPECT_EQ(printed.back(), "❌ 弹窗 WebView 加载失败: no route");
  // The line is printed during the failure itself, while the alert waits for a later turn of the
  // loop.
  EXPECT_TRUE(alerts_.shown().empty());
  loop_.runUntilIdle();
  ASSERT_EQ(alerts_.shown().size(), 1u);
  EXPECT_EQ(alerts_.shown()[0].messageText, "加载失败");
  EXPECT_EQ(alerts_.shown()[0].informativeText, "no route");
  EXPECT_EQ(alerts_.shown()[0].buttons, (std::vector<std::string>{"确定"}));

  // The pop-up passes the message to its page unchanged, type included.
  notifications_.post(kMainToChildMessageNotification, json{{"type", "from-main-to-child"}, {"data", {{"x", 2}}}});
  const auto delivered = fakeOf(0).deliveredMessages();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], (json{{"type", "from-main-to-child"}, {"data", {{"x", 2}}}}));
}

TEST_F(WebViewPopupTest, AnEndedPageProcessLoadsThePopUpsPageAgainAndAnEndSoonAfterShowsTheErrorPage) {
  auto popup = manager.openLocalPage(entryPage().string() + "#/a", "", 800, 600);
  FakeWebView& page = fakeOf(0);
  const std::string shown = platform::fileUrlFromPath(entryPage()) + "#/a";
  page.finishNavigation(shown);
  page.terminateWebProcess(platform::WebProcessTermination::crashed);
  ASSERT_EQ(page.loads().size(), 2u);
  EXPECT_EQ(page.loads()[1].kind, Kind::request);
  // The reload repeats the first request's server address, not the file address reported as the
  // page shown.
  EXPECT_EQ(page.loads()[1].url, page.loads()[0].url);
  page.finishNavigation(shown);

  // The loop has not moved since the first crash, so this one counts as a repeated end.
  page.terminateWebProcess(platform::WebProcessTermination::crashed);
  ASSERT_EQ(page.loads().size(), 3u);
  EXPECT_EQ(page.loads()[2].kind, Kind::html);
  EXPECT_NE(page.loads()[2].html.find("失败原因：页面进程崩溃</p>"), std::string::npos);
  // Running the loop gives a delayed alert its chance to appear. Unlike a failed load, an ended
  // process is reported on the error page alone.
  loop_.runUntilIdle();
  EXPECT_TRUE(alerts_.shown().empty());
}

}  // namespace
}  // namespace kz::testing
