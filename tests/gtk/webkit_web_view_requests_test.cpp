#include "webkit_web_view_fixture.h"

#include "platform/diagnostics.h"

#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <initializer_list>

namespace kz {
namespace {

using nlohmann::json;

// What the user's press on "ask" lets the page request, each outcome kept by name in window.results.
constexpr const char* kAskingPage = R"(<!doctype html><html><body style='margin:0'>
<button id='ask' style='position:absolute;left:0;top:0;width:200px;height:80px'>ask</button>
<input id='colour' type='color' style='position:absolute;left:0;top:100px;width:200px;height:60px'>
<a id='save' href='saved.bin' download='saved.bin' style='position:absolute;left:0;top:180px'>save</a>
<select id='choice' style='position:absolute;left:0;top:220px;width:200px'><option>one</option><option>two</option>
</select>
<textarea id='text' style='position:absolute;left:0;top:260px;width:200px;height:60px'></textarea>
<script>
window.results = {};
const keep = (name) => (value) => { window.results[name] = String(value); };
const failed = (name) => (error) => keep(name)('refused ' + (error.name || error.code));
document.addEventListener('pointerlockerror', () => keep('pointerLock')('refused'));
document.addEventListener('pointerlockchange', () => keep('pointerLock')(String(document.pointerLockElement)));
document.getElementById('ask').addEventListener('click', () => {
  Notification.requestPermission().then(keep('notification'), failed('notification'));
  navigator.geolocation.getCurrentPosition(() => keep('geolocation')('granted'), failed('geolocation'));
  document.body.requestPointerLock();
  try {
    document.documentElement.requestFullscreen().then(() => keep('fullscreen')('granted'), failed('fullscreen'));
  } catch (error) {
    failed('fullscreen')(error);
  }
});
</script></body></html>)";

// A popover shown inside the widget; null when there is none.
GtkWidget* shownPopoverIn(GtkWidget* widget) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child)) {
      return child;
    }
    if (GtkWidget* found = shownPopoverIn(child)) {
      return found;
    }
  }
  return nullptr;
}

// A shown top-level window other than the ones given; null when there is none.
GtkWidget* shownWindowBeside(std::initializer_list<GtkWidget*> known) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, index));
    g_object_unref(window);
    if (std::find(known.begin(), known.end(), window) == known.end() && gtk_widget_get_visible(window)) {
      return window;
    }
  }
  return nullptr;
}

class WebKitWebViewRequestsTest : public WebKitWebViewTest {
 protected:
  void SetUp() override {
    WebKitWebViewTest::SetUp();
    ASSERT_TRUE(loadFreshPage(servePages(server_, {{"index.html", kAskingPage}}).first));
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  }

  // A window of the client beside the page's (a player window's place): a field the user types into.
  GtkWidget* showOtherWindowWithField() {
    other_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(other_), 300, 100);
    GtkWidget* field = gtk_text_new();
    gtk_window_set_child(GTK_WINDOW(other_), field);
    gtk_window_present(GTK_WINDOW(other_));
    EXPECT_TRUE(waitUntilDrawn(field));
    return field;
  }

  // The user clicks the other window's field and types `a`: it has the text.
  void typeIntoOtherWindow(GtkWidget* field) {
    clickWidgetAt(field, 40, 20);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(field) != FALSE; })) << "the click reaches the field";
    pressAndReleaseKey(XKeysymToKeycode(gdk_x11_display_get_xdisplay(gdk_display_get_default()), XK_a));
    EXPECT_TRUE(iterateUntil([&] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(field)), "a") == 0; }))
        << "the key reaches the other window";
  }

  std::size_t refusals(const std::string& what) const {
    return static_cast<std::size_t>(std::count_if(diagnostics_.begin(), diagnostics_.end(), [&](const auto& line) {
      return line.find("refused a page's " + what) != std::string::npos;
    }));
  }

  void TearDown() override {
    if (other_ != nullptr) {
      gtk_window_destroy(GTK_WINDOW(other_));
    }
    WebKitWebViewTest::TearDown();
  }

  testing::LoopbackHttpServer server_;
  std::vector<std::string> diagnostics_;
  platform::ScopedDiagnosticSink sink_{[this](std::string_view line) { diagnostics_.emplace_back(line); }};
  GtkWidget* other_ = nullptr;
};

// On the user's own press the page asks for notifications, the location, the pointer, the whole screen, a colour and a
// download: it gets none of them, nothing opens or takes the window over, each refusal is logged once, and another
// window of the client still takes the user's keys.
TEST_F(WebKitWebViewRequestsTest, APageOnTheUsersPressGetsNoPermissionScreenColourOrDownload) {
  // A download that goes on past its start is stopped here, before the engine picks a folder for it, and shows.
  bool downloadWentOn = false;
  WebKitNetworkSession* session = webkit_web_view_get_network_session(WEBKIT_WEB_VIEW(backend().widget()));
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer wentOn) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* going, gchar*, gpointer wentOn) {
                                        *static_cast<bool*>(wentOn) = true;
                                        webkit_download_cancel(going);
                                        return TRUE;
                                      }),
                                      wentOn);
                   }),
                   &downloadWentOn);

  clickWidgetAt(backend().widget(), 100, 40);
  const json refused = {{"notification", "denied"},
                        {"geolocation", "refused 1"},
                        {"pointerLock", "refused"},
                        {"fullscreen", "refused TypeError"}};
  EXPECT_TRUE(iterateUntil([&] { return evaluate("window.results") == refused; }, 1000000))
      << evaluate("window.results").dump();
  EXPECT_FALSE(gtk_window_is_fullscreen(GTK_WINDOW(window_)));

  clickWidgetAt(backend().widget(), 100, 130);
  EXPECT_TRUE(iterateUntil([&] { return refusals("colour chooser") == 1; }));
  clickWidgetAt(backend().widget(), 20, 188);
  EXPECT_TRUE(iterateUntil([&] { return refusals("download") == 1; }));
  // The engine answers the notification itself without asking.
  for (const char* asked : {"WebKitGeolocationPermissionRequest", "WebKitPointerLockPermissionRequest"}) {
    EXPECT_EQ(refusals(asked), 1u) << asked;
  }
  EXPECT_FALSE(downloadWentOn);

  // Asked again, the page gets the same, and the log says nothing more.
  evaluate("window.results = {}; true");
  clickWidgetAt(backend().widget(), 100, 130);
  clickWidgetAt(backend().widget(), 100, 40);
  EXPECT_TRUE(iterateUntil([&] { return evaluate("window.results") == refused; }, 1000000));
  EXPECT_EQ(refusals(""), 4u);

  GtkWidget* field = showOtherWindowWithField();
  EXPECT_EQ(shownWindowBeside({window_, other_}), nullptr) << "a surface of the engine opened";
  typeIntoOtherWindow(field);
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_context_get_default()));
}

// The engine's own list of a select element is a popover inside the page's window: it holds no other window. The
// user's first click elsewhere closes it, as any open menu's does, and the other window then takes keys.
TEST_F(WebKitWebViewRequestsTest, ASelectsListHoldsNoOtherWindow) {
  GtkWidget* field = showOtherWindowWithField();
  clickWidgetAt(backend().widget(), 100, 230);
  ASSERT_TRUE(iterateUntil([&] { return testing::shownPopoverOn(backend().widget()) != nullptr; })) << "the list opens";
  clickWidgetAt(field, 40, 20);
  EXPECT_TRUE(iterateUntil([&] { return testing::shownPopoverOn(backend().widget()) == nullptr; }))
      << "the list closed";
  typeIntoOtherWindow(field);
  EXPECT_EQ(evaluate("document.getElementById('choice').value"), json("one"));
}

// A server that asks for an HTTP sign-in gets no dialog for the user's credentials: the page loads on without them and
// shows what the server sends a refused sign-in.
TEST_F(WebKitWebViewRequestsTest, AServerAskingForASignInGetsNoDialog) {
  using Response = testing::LoopbackHttpServer::Response;
  server_.setHandler([](const testing::LoopbackHttpServer::Request& request) {
    if (request.path.ends_with("/secret.html")) {
      return Response{401, {{"WWW-Authenticate", "Basic realm=\"kz\""}, {"Content-Type", "text/html"}}, "signed out"};
    }
    return Response{200, {{"Content-Type", "text/html"}}, "<iframe src='secret.html'></iframe>"};
  });
  ASSERT_TRUE(loadFreshPage(server_.url("/web-content/1.0/pc/framed.html")));
  EXPECT_TRUE(iterateUntil([&] { return frameTexts() == json("signed out"); }, 1000000)) << frameTexts().dump();
  EXPECT_EQ(refusals("HTTP authentication"), 1u);
  EXPECT_EQ(shownWindowBeside({window_}), nullptr);
}

// The keys that open a field's menu open none while the client shows no context menu (the toolkit's menu of the text
// the engine keeps for the field would take the keys typed in another window): the field keeps taking what is typed.
TEST_F(WebKitWebViewRequestsTest, TheKeysThatOpenAFieldsMenuOpenNone) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  clickWidgetAt(backend().widget(), 60, 290);
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.id") == json("text"); }));
  pressAndReleaseKey(XKeysymToKeycode(display, XK_Menu));
  pressAndReleaseKey(XKeysymToKeycode(display, XK_x));
  pressKeyWithModifier(XKeysymToKeycode(display, XK_Shift_L), XKeysymToKeycode(display, XK_F10));
  pressAndReleaseKey(XKeysymToKeycode(display, XK_y));
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.getElementById('text').value") == json("xy"); }))
      << "the keys after each menu key reach the field";
  EXPECT_EQ(shownPopoverIn(window_), nullptr);
}

}  // namespace
}  // namespace kz
