/*
 * Assembles the main page's WebViewController by hand from a content manager, an inspector gate,
 * an installed front end, a handler factory and the GTK host, then checks it on screen. The
 * controller asks the content source for the entry file, the loaded page posts an encrypt request,
 * and the web-crypto handler made for that view answers through the view's reply sender. The test
 * follows this by polling the page's address and its window.replies list while the main loop
 * turns. Parts are built in order of need, and the controller is released before the content
 * manager its callbacks point to.
 */
#include "gui_test.h"

#include "bridge/handlers/web_crypto_message_handler.h"
#include "bridge/inspector_gate.h"
#include "bridge/installed_front_end.h"
#include "bridge/web_crypto_store.h"
#include "bridge/web_view_controller.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"
#include "webcontent/web_content_manager.h"
#include "platform/build_settings.h"
#include "platform/files.h"
#include "platform/folders.h"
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

class MainWindowContentTest : public GuiTest {
 protected:
  // Relies on the declaration order of the fields: home_ supplies the folders for defaults_ and
  // storage_, and settings_ is built on defaults_.
  MainWindowContentTest()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "main-web-window-test")),
        settings_(defaults_),
        storage_(home_.folders()) {}

  void SetUp() override {
    GuiTest::SetUp();
    const auto resources = home_.root() / "resources";
    std::filesystem::create_directories(resources / "pc");
    // Written before the content manager exists, so the package is complete whenever the manager
    // first looks for it.
    ASSERT_TRUE(platform::writeFileAtomically(resources / "pc" / "index.html", kFrontEndPage).ok());
    // Documents and sandboxDocuments are the same folder, and it lies under the temporary home, so
    // the installed copy ends up there and not in the user's own documents.
    content_.emplace(loop(), settings_,
                     WebContentLocations{.documents = home_.root() / "Documents",
                                         .sandboxDocuments = home_.root() / "Documents",
                                         .resources = resources,
                                         .temporaryFolder = [this] { return home_.folders().ensureTemporaryFolder(); }},
                     nullptr);
    host_ = std::make_unique<platform::gtk::GtkHost>([] {}, resources);
    application_ = std::make_unique<ui::Application>(*host_);
    window_ = ui::Window::make(ui::Rect::make(0, 0, 800, 600), ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    // The main window's content with the web-crypto handler only, each web view shown through its own widget.
    gate_.emplace(InspectorGate::buildSettingValue(), settings_);
    // The root is looked up through content_ on each call, so this callback must not run once
    // TearDown has reset content_.
    frontEnd_.emplace([this] { return std::vector{content_->webRootDirectory()}; },
                      [] { return std::optional<std::uint16_t>(); });
    webCrypto_.emplace(storage_, platform::BuildSettings::webCryptoPassphrase(), loop());
    // Runs once for each view that asks for a handler. All handlers share the one store, but each
    // answers through the sender of its own view, so a reply goes back to the page that asked. It
    // is assigned before handlers_ goes into the environment below.
    handlers_.webCrypto = [this](NativeWebView& view) {
      return std::make_shared<WebCryptoMessageHandler>(*webCrypto_, view.replySender());
    };
    // Dereferences gate_, frontEnd_ and host_, so all three must hold a value by now. The last
    // callback gives each web view its own wrapper around its GTK widget, and its reference cast
    // throws std::bad_cast if the view is not a WebKit one.
    environment_.emplace(NativeWebViewEnvironment{
        webViews_, loop(), notifications_, host_->alerts(), *gate_, *frontEnd_, handlers_, host_->workspace(), host_->openPanel(),
        [](platform::WebView& webView) -> std::shared_ptr<ui::View> {
          return std::make_shared<platform::gtk::NativeWidgetView>(
              dynamic_cast<platform::gtk::WebKitWebViewBackend&>(webView).widget());
        }});
    // A plain pointer into the optional, captured by the callbacks below. It stays valid until
    // content_ is reset, which TearDown does after the controller is gone.
    auto* content = &*content_;
    // The first callback chains two steps: the active version is resolved, then turned into its
    // entry file. Version 0.6.87 gives 0.6.87/pc/index.html under the web root; with no active
    // version there is no entry either. The callbacks for optional strings supply nothing, and the
    // remaining one returns the web root.
    controller_ = std::make_unique<WebViewController>(
        *environment_,
        MainPageContentSource{[content]() -> std::optional<std::filesystem::path> {
                                const auto version = content->resolveActiveWebVersion();
                                return version ? content->pathManager().entryFileURL(*version) : std::nullopt;
                              },
                              [] { return std::optional<std::string>(); },
                              [content] { return content->webRootDirectory(); },
                              [] { return std::optional<std::string>(); },
                              [] { return std::optional<std::string>(); }},
        &sharedSender_);
    // The fixture makes this call itself, before it takes the controller's view for the window.
    controller_->viewDidLoad();
    window_->setContentView(controller_->view());
    // Set after the controller's view is in place, because the picture checks need a content area
    // of exactly 800 by 600 whatever size that view came with.
    window_->setContentSize(ui::Size{800, 600});
    window_->makeKeyAndOrderFront();
  }

  // The controller goes first because its callbacks hold a pointer to the content manager and its
  // view sits in the window. The gate, front end, store and environment are left to the fixture's
  // destructor, so nothing may call into them after this point.
  void TearDown() override {
    controller_.reset();
    window_->close();
    window_.reset();
    application_.reset();
    host_.reset();
    content_.reset();
    GuiTest::TearDown();
  }

  // Waits for the script's answer by turning the loop. The optional tells "no answer yet" from
  // "answered with an error": the first keeps the loop going, while the second ends the wait and
  // fails the check below it. Either way the caller gets a null json and the test carries on.
  json evaluate(const std::string& script) {
    std::optional<platform::Result<json>> outcome;
    controller_->webView()->webView().evaluateScript(
        script, [&](platform::Result<json> result) { outcome = std::move(result); });
    iterateUntil([&] { return outcome.has_value(); });
    EXPECT_TRUE(outcome && outcome->ok());
    return outcome && outcome->ok() ? outcome->value() : json();
  }

  // The texts the page has received so far, parsed.
  std::vector<json> replies() {
    std::vector<json> parsed;
    const json texts = evaluate("window.replies");
    // The page stored raw strings, so each one is turned into a JSON object here. A null result
    // from a failed evaluate has no elements and gives an empty list.
    for (const auto& text : texts) {
      parsed.push_back(platform::parseJson(text.get<std::string>()));
    }
    return parsed;
  }

  // Every poll evaluates script, which turns the loop itself, so page and native code make
  // progress between two readings. A missing list counts as 0, which covers the time before the
  // page's script has run.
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
  std::optional<WebContentManager> content_;
  // The extension folder comes from a default-constructed Folders and not from home_, so it does
  // not point into the temporary home.
  platform::gtk::WebKitWebViewFactory webViews_{
      platform::Folders().webProcessExtensions(), true};
  platform::NotificationCenter notifications_;
  Native2WebMessageSender sharedSender_;
  std::unique_ptr<platform::gtk::GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::shared_ptr<ui::Window> window_;
  // Declared in order of use: the destructor runs backwards, so environment_ goes before the
  // handlers, store, front end and gate it was built from.
  std::optional<InspectorGate> gate_;
  std::optional<InstalledFrontEnd> frontEnd_;
  std::optional<WebCryptoStore> webCrypto_;
  PageHandlerFactory handlers_;
  std::optional<NativeWebViewEnvironment> environment_;
  std::unique_ptr<WebViewController> controller_;
};

TEST_F(MainWindowContentTest, ShowsTheInstalledPageFillingTheWindowAndAnswersItsMessages) {
  // The page loads after the controller's first-load delay.
  std::optional<std::filesystem::path> entry;
  // The entry is looked up again on each round, and while there is none the address is not
  // compared. Once this passes, entry holds a path and the web view is at that file, so the
  // dereferences below are valid.
  ASSERT_TRUE(iterateUntil([&] {
    entry = content_->pathManager().entryFileURL("0.6.87");
    return entry && controller_->webView()->webView().currentURL() == platform::fileUrlFromPath(*entry);
  }));
  // The built-in package was installed into the web root and its copy is what loads.
  EXPECT_EQ(*entry, content_->webRootDirectory() / "0.6.87" / "pc" / "index.html");

  // The page's "encrypt" reaches the web-crypto handler and its token comes back into the page.
  ASSERT_TRUE(waitForReplies(1));
  const json encrypted = replies().at(0);
  EXPECT_EQ(encrypted.value("type", ""), "encrypt");
  EXPECT_EQ(encrypted.value("macrequestid", ""), "r1");
  // The reply is checked as one string, so the plain value would be found in any field, nested
  // ones included.
  const std::string reply = encrypted.dump();
  EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
  EXPECT_EQ(controller_->webView()->webView().currentURL(), platform::fileUrlFromPath(*entry));

  // The application's shared sender now writes to this page.
  sharedSender_.sendTokenAuthFail("42");
  // Two in total: the encrypt reply already counted, plus this message, which arrives behind it as
  // entry 1.
  ASSERT_TRUE(waitForReplies(2));
  EXPECT_EQ(replies().at(1).value("type", ""), "response-token-auth-fail");

  // The web view fills the window's content: the page's blue shows at its corners and its middle.
  GtkWidget* canvas = platform::gtk::GtkHost::peerOf(*window_)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  platform::gtk::RenderedImage picture;
  // Renders again until the middle pixel, (400, 300) in a full-size picture, is blue. The empty
  // test comes first because an empty picture has no pixel to read.
  ASSERT_TRUE(iterateUntil([&] {
    picture = render(canvas, "main-web-window");
    return !picture.empty() && pixelNear(picture.at(picture.width / 2, picture.height / 2), 0, 128, 255);
  }));
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 600);
  // Two pixels in from each edge, so a web view that left a wider strip of the window uncovered
  // would fail at one of these points; the failing point is printed.
  for (auto [x, y] : {std::pair{2, 2}, std::pair{797, 2}, std::pair{2, 597}, std::pair{797, 597}}) {
    EXPECT_TRUE(pixelNear(picture.at(x, y), 0, 128, 255)) << x << "," << y;
  }
}

}  // namespace
}  // namespace kz::testing
