/*
 * Puts a MainWebWindow into a GTK window with a one-page front end written under a temporary home,
 * and checks the route from page to native code and back. The page posts an encrypt request as its
 * script runs and collects what it is sent in window.replies; the test reads that list by
 * evaluating script while it turns the main loop. Messages, address and rendered pixels are
 * checked on the same loaded page. The window object is built from the fixture's other objects, so
 * it is created last and released first.
 */
#include "gui_test.h"

#include "app/main_web_window.h"
#include "platform/files.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/json_text.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "platform/web/web_url.h"
#include "support/temp_home.h"

#include <gtk/gtk.h>

#include <optional>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using nlohmann::json;

// The built-in package of this test: a blue page that asks for one value's token through "web2native" and keeps
// every text the client writes to it.
constexpr const char* kFrontEndPage = R"html(<!doctype html>
<html><body style="margin:0;background:rgb(0,128,255)"><script>
window.replies = [];
window.receiveNativeMessage = function (text) { window.replies.push(text); };
window.webkit.messageHandlers.web2native.postMessage(
    JSON.stringify({type: 'encrypt', macrequestid: 'r1', data: {data: 'secret'}}));
</script></body></html>)html";

class MainWebWindowTest : public GuiTest {
 protected:
  // Members are initialised in the order they are declared, not the order of this list: home_
  // comes before defaults_, and defaults_ before settings_, so each argument is already built when
  // it is used.
  MainWebWindowTest()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "main-web-window-test")),
        settings_(defaults_),
        storage_(home_.folders()) {}

  void SetUp() override {
    GuiTest::SetUp();
    // The page has to be on disk under resources/pc before the content manager is asked for its
    // front end, because that file is the package it installs.
    const auto resources = home_.root() / "resources";
    std::filesystem::create_directories(resources / "pc");
    ASSERT_TRUE(platform::writeFileAtomically(resources / "pc" / "index.html", kFrontEndPage).ok());
    // Every location given here lies under the temporary home or is asked of it, and both document
    // locations name the same folder. The temporary folder is a callback, so it is fetched when
    // needed rather than during set-up.
    content_.emplace(loop(), settings_,
                     WebContentLocations{.documents = home_.root() / "Documents",
                                         .sandboxDocuments = home_.root() / "Documents",
                                         .resources = resources,
                                         .temporaryFolder = [this] { return home_.folders().ensureTemporaryFolder(); }},
                     nullptr);
    host_ = std::make_unique<platform::gtk::GtkHost>([] {}, resources);
    application_ = std::make_unique<ui::Application>(*host_);
    // The 800 by 600 size is what the rendered picture is compared with at the end of the test.
    window_ = ui::Window::make(ui::Rect::make(0, 0, 800, 600), ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    window_->setContentView(std::make_shared<ui::View>());
    window_->makeKeyAndOrderFront();
    // The view callback wraps the GTK widget of a web view so that it can sit in a ui::View tree.
    // Its cast to a reference throws std::bad_cast for any other backend, so webViews_ has to be a
    // WebKit factory.
    mainWebWindow_ = std::make_unique<MainWebWindow>(
        MainWebWindow::Collaborators{webViews_,
                                     [](platform::WebView& webView) -> std::shared_ptr<ui::View> {
                                       return std::make_shared<platform::gtk::NativeWidgetView>(
                                           dynamic_cast<platform::gtk::WebKitWebViewBackend&>(webView).widget());
                                     },
                                     loop(),
                                     notifications_,
                                     host_->alerts(),
                                     host_->workspace(),
                                     settings_,
                                     storage_,
                                     *content_,
                                     [] { return std::optional<std::uint16_t>(); },
                                     sharedSender_},
        *window_);
  }

  // Releases users before what they were built from: the web window first, then the window it was
  // given, then the application and the host beneath it, and the content manager after them.
  void TearDown() override {
    mainWebWindow_.reset();
    window_->close();
    window_.reset();
    application_.reset();
    host_.reset();
    content_.reset();
    GuiTest::TearDown();
  }

  // Turns an asynchronous script call into a blocking one: the callback fills outcome while
  // iterateUntil keeps the loop turning. With no answer, or a failed one, it records a test
  // failure and returns a null json, which replies() treats as an empty list and waitForReplies()
  // as not yet a number.
  json evaluate(const std::string& script) {
    std::optional<platform::Result<json>> outcome;
    mainWebWindow_->view().webView().evaluateScript(
        script, [&](platform::Result<json> result) { outcome = std::move(result); });
    iterateUntil([&] { return outcome.has_value(); });
    EXPECT_TRUE(outcome && outcome->ok());
    return outcome && outcome->ok() ? outcome->value() : json();
  }

  // The texts the page has received so far, parsed.
  std::vector<json> replies() {
    std::vector<json> parsed;
    const json texts = evaluate("window.replies");
    // Each entry is a string that itself holds JSON, so it is parsed a second time here; an entry
    // of another type would make get throw.
    for (const auto& text : texts) {
      parsed.push_back(platform::parseJson(text.get<std::string>()));
    }
    return parsed;
  }

  // Can be called before the page has loaded: the script yields 0 while window.replies is
  // undefined. Replies accumulate, so count is the total since the page loaded, not the number of
  // new ones.
  bool waitForReplies(std::size_t count) {
    return iterateUntil([&] {
      const json length = evaluate("window.replies ? window.replies.length : 0");
      return length.is_number() && length.get<std::size_t>() >= count;
    });
  }

  TempHome home_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  SecureStorageManager storage_;
  // Optional because it can be built only once SetUp has written the resources folder.
  std::optional<WebContentManager> content_;
  platform::gtk::WebKitWebViewFactory webViews_{true};
  platform::NotificationCenter notifications_;
  // Handed to the web window in SetUp and also used directly by the test, which is how a message
  // sent outside the window's own code is seen to reach the page.
  Native2WebMessageSender sharedSender_;
  std::unique_ptr<platform::gtk::GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::shared_ptr<ui::Window> window_;
  std::unique_ptr<MainWebWindow> mainWebWindow_;
};

TEST_F(MainWebWindowTest, ShowsTheInstalledPageFillingTheWindowAndAnswersItsMessages) {
  const auto entry = mainWebWindow_->loadFrontEnd();
  ASSERT_TRUE(entry.has_value());
  // The built-in package was installed into the web root and its copy is what loads.
  EXPECT_EQ(*entry, content_->webRootDirectory() / "0.6.87" / "pc" / "index.html");

  // The page's "encrypt" reaches the web-crypto handler and its token comes back into the page.
  ASSERT_TRUE(waitForReplies(1));
  // The encrypt reply is entry 0 because nothing has yet been sent through the shared sender; that
  // message becomes entry 1.
  const json encrypted = replies().at(0);
  EXPECT_EQ(encrypted.value("type", ""), "encrypt");
  EXPECT_EQ(encrypted.value("macrequestid", ""), "r1");
  // Searching the whole serialised reply catches the plain text in whichever field it might
  // appear.
  const std::string reply = encrypted.dump();
  EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
  EXPECT_EQ(mainWebWindow_->view().webView().currentURL(), platform::fileUrlFromPath(*entry));

  // The application's shared sender now writes to this page.
  sharedSender_.sendTokenAuthFail("42");
  ASSERT_TRUE(waitForReplies(2));
  EXPECT_EQ(replies().at(1).value("type", ""), "response-token-auth-fail");

  // The web view fills the window's content: the page's blue shows at its corners and its middle.
  GtkWidget* canvas = platform::gtk::GtkHost::peerOf(*window_)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  // Declared outside the polling lambda so that the checks below look at the very frame that
  // passed. A drawn canvas may not yet carry the page's own painting, hence the wait for a blue
  // middle pixel.
  platform::gtk::RenderedImage picture;
  ASSERT_TRUE(iterateUntil([&] {
    picture = render(canvas, "main-web-window");
    return !picture.empty() && pixelNear(picture.at(picture.width / 2, picture.height / 2), 0, 128, 255);
  }));
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 600);
  // Each point is two pixels in from its edges: the last column is 799 and the last row 599, which
  // gives 797 and 597.
  for (auto [x, y] : {std::pair{2, 2}, std::pair{797, 2}, std::pair{2, 597}, std::pair{797, 597}}) {
    EXPECT_TRUE(pixelNear(picture.at(x, y), 0, 128, 255)) << x << "," << y;
  }
}

}  // namespace
}  // namespace kz::testing
