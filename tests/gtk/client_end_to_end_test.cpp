#include "gui_test.h"

#include "app/client_root.h"
#include "app/command_line.h"
#include "bridge/web_view_popup.h"
#include "foundation/mqw_user_tool.h"
#include "platform/build_settings.h"
#include "platform/folders.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/ui/application.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_manager.h"
#include "support/captured_log.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "update/update_manager.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using nlohmann::json;
using platform::gtk::GtkHost;

// The desktop host's web views, as the running client makes them, keeping each one made for the test to script.
class RecordingWebViews final : public platform::WebViewFactory {
 public:
  std::shared_ptr<platform::WebView> createWebView(const platform::WebViewConfiguration& configuration) override {
    auto view = real_.createWebView(configuration);
    made.push_back(view);
    return view;
  }
  std::vector<std::weak_ptr<platform::WebView>> made;

 private:
  platform::gtk::WebKitWebViewFactory real_{
      platform::Folders().webProcessExtensions(), true};
};

std::vector<pid_t> webProcesses();

// The whole client in this process, built by the same root as main() builds it: the real services and application
// shell on the GTK host with WebKit web views, against a loopback service that names the built-in front end as the
// current one. The test is the user, working the page by script.
class ClientEndToEndTest : public GuiTest {
 protected:
  void SetUp() override {
    service_.setHandler([this](const LoopbackHttpServer::Request& request) {
      if (request.path == "/api/rest/sys/version-json") {
        if (versionFails_) return LoopbackHttpServer::Response::json(500, "{}");
        return LoopbackHttpServer::Response::json(200, versionDocument().dump());
      }
      return LoopbackHttpServer::Response::json(200, R"({"code":0,"msg":"ok"})");
    });
    home_.exportToProcess();
    GuiTest::SetUp();
    webProcessesBefore_ = webProcesses();
    root_ = std::make_unique<ClientRoot>(ClientParts{
        .mainQueue = loop(),
        .addresses = {.apiBaseUrl = service_.url("/api"),
                      .webPackageDefaultUrl = service_.url("/web/pc.zip"),
                      .errorReportingDsn = ""},
        .makeFramework = ClientServices::simulatedFramework(),
        .makeWebViews = [this] { return webViews(); },
        .makeWindowHost =
            [] { return std::make_unique<GtkHost>([] {}, platform::Folders().resources()); },
        .logOutput = log_.output(),
        .logLevel = std::nullopt,
        .printLine = [this](const std::string& line) { printed_.push_back(line); },
        .folders = home_.folders(),
        .machine = platform::Machine(),
        .systemLimits = platform::SystemLimits::real(),
    });
    root_->launch();
  }

  void TearDown() override {
    root_.reset();
    GuiTest::TearDown();
  }

  // What the service answers for the version: this client's version, with the built-in front end as the current one.
  virtual json versionDocument() const {
    return json{{"newPC",
                 {{"forceInfo", json::array({{{"pcClientVersion", platform::BuildSettings::appVersion()},
                                              {"pcClientWebVersion", "0.6.87"}}})}}}};
  }

  // The desktop host's web views as the running client makes them, each one made kept for the test to script.
  ClientShell::WebViews webViews() {
    auto factory = std::make_unique<RecordingWebViews>();
    webViews_ = factory.get();
    return {std::move(factory), [](platform::WebView& webView) -> std::shared_ptr<ui::View> {
              return std::make_shared<platform::gtk::NativeWidgetView>(
                  dynamic_cast<platform::gtk::WebKitWebViewBackend&>(webView).widget());
            }};
  }

  std::shared_ptr<platform::WebView> mainPage() {
    for (const auto& made : webViews_->made) {
      if (auto view = made.lock()) return view;
    }
    return nullptr;
  }

  json evaluate(const std::string& script) { return evaluateIn(mainPage(), script); }
  json evaluateIn(const std::shared_ptr<platform::WebView>& page, const std::string& script) {
    if (!page) return json();
    std::optional<platform::Result<json>> outcome;
    page->evaluateScript(script, [&](platform::Result<json> result) { outcome = std::move(result); });
    iterateUntil([&] { return outcome.has_value(); });
    return outcome && outcome->ok() ? outcome->value() : json();
  }
  bool waitFor(const std::string& condition) {
    return iterateUntil([&] { return evaluate("!!(" + condition + ")") == json(true); });
  }
  void run(const std::string& script) { evaluate("(() => { " + script + " })(); true"); }
  void fill(const std::string& id, const std::string& value) {
    run("document.getElementById(" + json(id).dump() + ").value = " + json(value).dump());
  }
  void click(const std::string& selector) {
    run("document.querySelector(" + json(selector).dump() + ").click()");
  }
  void signIn() {
    fill("signin-uid", "10001");
    fill("signin-token", "demo-token");
    click("#sign-in");
    ASSERT_TRUE(iterateUntil([&] { return signedIn(); }));
  }
  // The device added to the page's list and opened from its card.
  void addAndOpenDevice(const std::string& id, const std::string& name) {
    fill("add-device-id", id);
    fill("add-device-name", name);
    click("#add-device");
    const std::string open = "[data-device-id='" + id + "'] [data-action='open']";
    ASSERT_TRUE(waitFor("document.querySelector(" + json(open).dump() + ")"));
    click(open);
  }
  ClientServices& services() { return root_->services(); }
  bool signedIn() { return services().userTool().loadUser().has_value(); }

  std::vector<std::shared_ptr<ui::Window>> openWindows() const {
    std::vector<std::shared_ptr<ui::Window>> open;
    for (const auto& window : root_->ui().windows()) {
      if (!window->isClosed() && window->isVisible()) open.push_back(window);
    }
    return open;
  }
  bool printedContaining(const std::string& text) const {
    return std::any_of(printed_.begin(), printed_.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  TempHome home_;
  std::atomic<bool> versionFails_ = false;
  LoopbackHttpServer service_;
  CapturedLog log_;
  std::vector<std::string> printed_;
  RecordingWebViews* webViews_ = nullptr;
  // The web processes of this process before the client started.
  std::vector<pid_t> webProcessesBefore_;
  std::unique_ptr<ClientRoot> root_;

  bool killTheClientsWebProcesses();
};

using Pixel = platform::gtk::RenderedImage::Pixel;

// Whether the picture shows the test pattern's yellow and cyan bars, the simulated device's screen.
bool showsTestPattern(const platform::gtk::RenderedImage& picture) {
  bool yellow = false;
  bool cyan = false;
  for (int y = 0; y < picture.height; y += 3) {
    for (int x = 0; x < picture.width; x += 3) {
      yellow = yellow || pixelNear(picture.at(x, y), 235, 235, 16, 24);
      cyan = cyan || pixelNear(picture.at(x, y), 16, 235, 235, 24);
    }
  }
  return yellow && cyan;
}

TEST_F(ClientEndToEndTest, SignsInOpensADevicesPlayerWindowWithVideoClosesItAndSignsOut) {
  ASSERT_TRUE(iterateUntil([&] { return root_->delegate().window() != nullptr; }));
  ASSERT_TRUE(waitFor("window.KzPage !== undefined && window.KzPage.loaded"));
  auto mainWindow = root_->delegate().window();
  GtkWidget* mainContent = GtkHost::peerOf(*mainWindow)->contentWidget();

  ASSERT_NO_FATAL_FAILURE(signIn());
  EXPECT_EQ(services().userTool().loadUser()->uid(), "10001");

  ASSERT_NO_FATAL_FAILURE(addAndOpenDevice("7", "七号机"));

  // The registry's window for device 7 is a real GTK window on screen, next to the main window.
  ASSERT_TRUE(iterateUntil([&] { return services().windowManager().windows().size() == 1; }));
  auto player = std::dynamic_pointer_cast<AspectRatioWindowController>(services().windowManager().windows()[0]);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->deviceID(), 7);
  auto playerWindow = player->window();
  ASSERT_TRUE(iterateUntil([&] { return openWindows().size() == 2; }));
  const auto shown = openWindows();
  EXPECT_NE(std::find(shown.begin(), shown.end(), playerWindow), shown.end());
  GtkWidget* canvas = GtkHost::peerOf(*playerWindow)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));

  // The simulated device connects and its first frame reaches the video area.
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("didReceiveFirstVideoFrame,device:7").empty(); }));
  EXPECT_FALSE(log_.linesContaining("didStreamReady,device:7").empty());
  bool video = false;
  iterateUntil([&] {
    video = showsTestPattern(render(canvas, "client-end-to-end-player"));
    return video;
  }, 200);
  EXPECT_TRUE(video);
  ASSERT_TRUE(waitFor("document.querySelector(\"[data-device-id='7'] .badge\").textContent === '已打开'"));
  ASSERT_TRUE(waitUntilDrawn(mainContent));
  // The front end fills the main window: its page background far from the top-left corner.
  const auto mainPicture = render(mainContent, "client-end-to-end-main");
  ASSERT_GT(mainPicture.height, 700);
  EXPECT_TRUE(pixelNear(mainPicture.at(600, 700), 244, 246, 250));

  click("#close-all");
  ASSERT_TRUE(iterateUntil([&] { return services().windowManager().windows().empty(); }));
  ASSERT_TRUE(iterateUntil([&] { return openWindows().size() == 1; }));
  EXPECT_EQ(openWindows()[0], mainWindow);
  EXPECT_TRUE(playerWindow->isClosed());

  click("#sign-out");
  ASSERT_TRUE(iterateUntil([&] { return !signedIn(); }));
  EXPECT_TRUE(waitFor("!document.getElementById('page-signin').hidden"));
}

// The engine's web processes this process started, by the name the kernel keeps for them: descendants, since the
// engine may start each one through its sandbox's launcher.
std::vector<pid_t> webProcesses() {
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> nameOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const pid_t pid = std::stoi(name);
    nameOf[pid] = line.substr(open + 1, close - open - 1);
    parentOf[pid] = std::stoi(line.substr(close + 4));
  }
  std::vector<pid_t> found;
  for (const auto& [pid, name] : nameOf) {
    bool descendant = false;
    for (pid_t up = parentOf[pid]; up > 1 && !descendant; up = parentOf.contains(up) ? parentOf[up] : 0) {
      descendant = up == getpid();
    }
    if (descendant && name == "WebKitWebProces") found.push_back(pid);
  }
  return found;
}

// Ends the client's web processes as the kernel's out-of-memory killer does, with nothing said to them first: those
// started since the client was, so that the processes of views an earlier test left to the engine (in the same
// process) live on, as the rest of the system does when the kernel picks one.
bool ClientEndToEndTest::killTheClientsWebProcesses() {
  std::vector<pid_t> found = webProcesses();
  std::erase_if(found,
                [&](pid_t pid) { return std::ranges::find(webProcessesBefore_, pid) != webProcessesBefore_.end(); });
  for (pid_t pid : found) kill(pid, SIGKILL);
  return !found.empty();
}

// The main page's web process killed under it, while a player window plays: the front end loads again and the user
// is still signed in, and the player plays on. Killed again soon after (the player closed meanwhile), the main window
// shows the client's error page, and its button, clicked, brings the front end back.
TEST_F(ClientEndToEndTest, AKilledPageProcessBringsTheFrontEndBackAndAgainSoonShowsTheErrorPageWithTryAgain) {
  ASSERT_TRUE(iterateUntil([&] { return root_->delegate().window() != nullptr; }));
  ASSERT_TRUE(waitFor("window.KzPage !== undefined && window.KzPage.loaded"));
  GtkWidget* mainContent = GtkHost::peerOf(*root_->delegate().window())->contentWidget();
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_NO_FATAL_FAILURE(addAndOpenDevice("7", ""));
  ASSERT_TRUE(iterateUntil([&] { return services().windowManager().windows().size() == 1; }));
  auto player = std::dynamic_pointer_cast<AspectRatioWindowController>(services().windowManager().windows()[0]);
  ASSERT_NE(player, nullptr);
  GtkWidget* canvas = GtkHost::peerOf(*player->window())->contentWidget();
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("didReceiveFirstVideoFrame,device:7").empty(); }));
  const auto signedInPage = "window.KzPage !== undefined && window.KzPage.loaded && "
                            "document.getElementById('account-name').textContent.includes('10001')";
  ASSERT_TRUE(waitFor(signedInPage));

  ASSERT_TRUE(killTheClientsWebProcesses());
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("页面进程已结束（页面进程崩溃）").empty(); }));
  ASSERT_TRUE(waitFor(signedInPage));
  EXPECT_FALSE(player->window()->isClosed());
  bool video = false;
  iterateUntil([&] {
    video = showsTestPattern(render(canvas, "web-process-killed-player"));
    return video;
  }, 200);
  EXPECT_TRUE(video);
  // The player window, which the window manager may have put over the main window's middle, closed by its ×.
  closeAsTheUserDoes(GtkHost::peerOf(*player->window())->gtkWindow());
  ASSERT_TRUE(iterateUntil([&] { return services().windowManager().windows().empty(); }));

  ASSERT_TRUE(killTheClientsWebProcesses());
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("页面进程再次结束（页面进程崩溃）").empty(); }));
  ASSERT_TRUE(waitFor("document.title === '错误' && document.querySelector('button') !== null"));
  EXPECT_EQ(evaluate("document.querySelector('h1').textContent"), json("页面已停止运行"));
  ASSERT_TRUE(waitUntilDrawn(mainContent));
  const json button = evaluate("(() => { const r = document.querySelector('button').getBoundingClientRect();"
                               " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  ASSERT_TRUE(button.is_array() && button.size() == 2) << button.dump();
  // The error page's card in the middle of its gradient, which starts blue-violet at the top left, once the new web
  // process has painted it: until then the view has no picture to show.
  platform::gtk::RenderedImage errorPage;
  ASSERT_TRUE(iterateUntil([&] {
    errorPage = render(mainContent, "web-process-killed-twice-error-page");
    return errorPage.height > 700 && pixelNear(errorPage.at(4, 4), 102, 126, 234, 24);
  }));
  EXPECT_TRUE(pixelNear(errorPage.at(errorPage.width / 2, errorPage.height / 2), 255, 255, 255));

  auto* page = dynamic_cast<platform::gtk::WebKitWebViewBackend*>(mainPage().get());
  ASSERT_NE(page, nullptr);
  clickWidgetAt(page->widget(), button[0].get<double>(), button[1].get<double>());
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("🔄 重新加载页面").empty(); }));
  ASSERT_TRUE(waitFor(signedInPage));
}

// A service that names no front end: the client shows its launch screen, finds no package at the default address
// and goes on with the built-in front end in the main window.
class ClientAfterTheLaunchScreenTest : public ClientEndToEndTest {
 protected:
  static void SetUpTestSuite() {
    ClientEndToEndTest::SetUpTestSuite();
    // The name main() gives the process before it shows a window.
    if (g_get_application_name() == nullptr) g_set_application_name(kProductName);
  }
  // No newer client, until the test has the service offer one.
  json versionDocument() const override {
    if (!offersAnUpdate_) return json{{"newPC", {{"forceInfo", json::array()}}}};
    return json{{"newPC",
                 {{"forceInfo", json::array({{{"pcClientVersion", "99.0.0"},
                                              {"pcClientDownload", "https://download.kzcloud.test/client/kz.kzpkg"},
                                              {"pcClientUpdateContent", "修复了画面偶尔卡住的问题。"}}})}}}};
  }
  // 检查更新... in the application's menu, as the user chooses it from the main window's menu bar.
  void chooseCheckForUpdates(GtkWindow* main) {
    auto& host = dynamic_cast<GtkHost&>(root_->ui().host());
    GtkWidget* bar = findDescendant(gtk_window_get_titlebar(main), GTK_TYPE_POPOVER_MENU_BAR);
    ASSERT_NE(bar, nullptr);
    const auto& application = root_->ui().mainMenu()->items().front()->submenu();
    ASSERT_TRUE(application);
    ASSERT_TRUE(gtk_widget_activate_action(
        bar, host.mainMenuBar().actionNameFor(*application->items().front()).c_str(), nullptr));
  }

  // The user brings the main window to the front from the taskbar and clicks one of the page's own controls
  // (kPageControls), which the page gets first, at that height.
  void clickPageControl(GtkWindow* main, double y);

  std::atomic<bool> offersAnUpdate_ = false;
};

// The shown top-level window with the title, or null.
GtkWindow* shownWindowTitled(const char* title) {
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
    const char* its = gtk_window_get_title(window);
    if (its != nullptr && std::string_view(its) == title && gtk_widget_get_mapped(GTK_WIDGET(window))) found = window;
    g_object_unref(window);
  }
  return found;
}

Window xidOf(GtkWindow* window) { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))); }

// The window's title as the window manager reads it (_NET_WM_NAME).
std::string x11Title(GtkWindow* window) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, xidOf(window), XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

Window x11TransientFor(GtkWindow* window) {
  Window parent = 0;
  XGetTransientForHint(gdk_x11_display_get_xdisplay(gdk_display_get_default()), xidOf(window), &parent);
  return parent;
}

// Whether the window manager manages the window (it set WM_STATE when it mapped it).
bool managed(GtkWindow* window) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom state = XInternAtom(display, "WM_STATE", False);
  const bool found = XGetWindowProperty(display, xidOf(window), state, 0, 2, False, state, &type, &format, &count,
                                        &after, &data) == Success &&
                     count > 0;
  if (data != nullptr) XFree(data);
  return found;
}

TEST_F(ClientAfterTheLaunchScreenTest, TheMainWindowOpensCentredAndItsDialogsOverIt) {
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("✅ 过渡完成").empty(); }));
  auto mainWindow = root_->delegate().window();
  ASSERT_NE(mainWindow, nullptr);
  GtkWindow* main = GtkHost::peerOf(*mainWindow)->gtkWindow();
  // Shown, moved where the model put it and as large as the model has it: the window manager's own placement is
  // over.
  auto* peer = GtkHost::peerOf(*mainWindow);
  ASSERT_TRUE(iterateUntil([&] {
    const auto frame = onScreenFrame(main);
    const ui::Rect model = mainWindow->frame();
    const ui::Screen primary = ui::currentScreens().main();
    return managed(main) && frame && !peer->isWaitingForSize() &&
           std::abs(frame->x - (model.origin.x - primary.frame.origin.x)) <= 1 &&
           std::abs(frame->y - (primary.frame.maxY() - model.maxY())) <= 1;
  }));
  const auto placed = onScreenFrame(main);
  ASSERT_TRUE(placed);
  EXPECT_TRUE(centredOnScreen(*placed)) << placed->x << "," << placed->y << " " << placed->width << "x"
                                        << placed->height;
  ASSERT_TRUE(waitUntilDrawn(GtkHost::peerOf(*mainWindow)->contentWidget()));
  render(GTK_WIDGET(main), "client-main-window-centred");

  // 检查更新... finds no newer client: the alert is named after the application and belongs to the main window.
  chooseCheckForUpdates(main);
  GtkWindow* alert = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    alert = findShownToplevel(GTK_TYPE_MESSAGE_DIALOG);
    return alert != nullptr && managed(alert);
  }));
  EXPECT_EQ(x11Title(alert), kProductName);
  EXPECT_EQ(x11TransientFor(alert), xidOf(main));
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(alert)));
  EXPECT_TRUE(insideScreen(*onScreenFrame(alert)));
  render(GTK_WIDGET(alert), "client-update-alert");
  pressAndReleaseKey(XKeysymToKeycode(gdk_x11_display_get_xdisplay(gdk_display_get_default()), XK_Escape));
  ASSERT_TRUE(iterateUntil([&] { return findShownToplevel(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }));

  // A newer client is offered; the user closes the offer with its title bar's ×, and 检查更新... shows it again.
  offersAnUpdate_ = true;
  const auto offerShown = [&]() -> GtkWindow* {
    GtkWindow* offer = nullptr;
    iterateUntil([&] {
      offer = shownWindowTitled("应用更新");
      return offer != nullptr && managed(offer);
    });
    return offer;
  };
  chooseCheckForUpdates(main);
  GtkWindow* offer = offerShown();
  ASSERT_NE(offer, nullptr);
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(offer)));
  closeAsTheUserDoes(offer);
  ASSERT_TRUE(iterateUntil([&] { return shownWindowTitled("应用更新") == nullptr; }));
  chooseCheckForUpdates(main);
  offer = offerShown();
  ASSERT_NE(offer, nullptr) << "检查更新... after the × shows no window";
  const auto& shown = root_->shell().updateManager()->progressWindow()->model();
  EXPECT_EQ(shown.status, "发现新版本 99.0.0");
  EXPECT_NE(shown.detail.find("修复了画面偶尔卡住的问题。"), std::string::npos) << shown.detail;
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(offer)));
  render(GTK_WIDGET(offer), "client-update-offer-after-its-close");
  closeAsTheUserDoes(offer);
  ASSERT_TRUE(iterateUntil([&] { return shownWindowTitled("应用更新") == nullptr; }));

  // The file chooser the page asks for (uploads, the web package's repair) belongs to no window of its own: it opens
  // over the main window, wholly on the screen.
  std::optional<std::optional<std::vector<std::filesystem::path>>> chosen;
  ui::OpenPanelOptions options;
  options.canChooseFiles = true;
  options.allowsMultipleSelection = true;
  options.message = "请选择要上传的文件（可多选）";
  root_->ui().openPanel().begin(options, nullptr, [&](std::optional<std::vector<std::filesystem::path>> paths) {
    chosen = std::move(paths);
  });
  GtkWindow* chooser = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    chooser = findShownToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return chooser != nullptr && managed(chooser);
  }));
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(chooser)));
  for (int turn = 0; turn < 50; ++turn) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(x11TransientFor(chooser), xidOf(main));
  const auto chooserFrame = onScreenFrame(chooser);
  ASSERT_TRUE(chooserFrame);
  EXPECT_TRUE(insideScreen(*chooserFrame)) << chooserFrame->x << "," << chooserFrame->y << " " << chooserFrame->width
                                           << "x" << chooserFrame->height;
  render(GTK_WIDGET(chooser), "client-file-chooser");
  pressAndReleaseKey(XKeysymToKeycode(gdk_x11_display_get_xdisplay(gdk_display_get_default()), XK_Escape));
  ASSERT_TRUE(iterateUntil([&] { return chosen.has_value(); }));
  EXPECT_FALSE(*chosen);
}

// Brings the window to the front as a taskbar does when the user clicks its entry: _NET_ACTIVE_WINDOW from a user's
// tool, to the window manager.
void activateByTheWindowManager(GtkWindow* window) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xidOf(window);
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a user's tool
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

// Where the user types in a page: a text field put at the page's top-left corner, above everything of the page.
constexpr const char* kTypingField =
    "<input id='kz-typing' style='position:fixed;left:8px;top:8px;width:160px;height:24px;z-index:99999'>";
// Below it, what the user clicks in the main window's page: a file field for pictures, a button that prints the page.
constexpr const char* kPageControls =
    "<input id='kz-file' type='file' accept='image/png'"
    " style='position:fixed;left:8px;top:48px;width:240px;height:32px;z-index:99999'>"
    "<button id='kz-print' onclick='print()'"
    " style='position:fixed;left:8px;top:96px;width:120px;height:32px;z-index:99999'>打印</button>";

void ClientAfterTheLaunchScreenTest::clickPageControl(GtkWindow* main, double y) {
  evaluate("if (!document.getElementById('kz-file')) document.body.insertAdjacentHTML('beforeend', " +
           json(kPageControls).dump() + "); true");
  activateByTheWindowManager(main);
  ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(main); })) << "the taskbar brings it to the front";
  clickWidgetAt(dynamic_cast<platform::gtk::WebKitWebViewBackend&>(*mainPage()).widget(), 60, y);
}

// A dialog of the main window (暂无更新, 检查更新失败, the page's alert, confirm, leaving ask, file chooser and print
// dialog) holds the main window alone, and
// a pop-up page's alert holds its pop-up alone. The user brings the other window to the front, clicks its text field
// and types: the text arrives there, and Return there answers nothing. Each dialog then goes its row's way: its own
// ×, Escape, the window manager, or the window it belongs to closing. Last, the main window's × with the page's
// confirm open quits the client.
TEST_F(ClientAfterTheLaunchScreenTest, EachDialogHoldsItsOwnWindowAloneAndGoesItsEveryWay) {
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("✅ 过渡完成").empty(); }));
  auto mainWindow = root_->delegate().window();
  ASSERT_NE(mainWindow, nullptr);
  GtkWindow* main = GtkHost::peerOf(*mainWindow)->gtkWindow();
  ASSERT_TRUE(waitUntilDrawn(GtkHost::peerOf(*mainWindow)->contentWidget()));
  ASSERT_TRUE(waitFor("window.KzPage !== undefined && window.KzPage.loaded"));
  auto page = mainPage();
  ASSERT_TRUE(page);

  // The other window: a pop-up of the client with a text field of its own.
  WebViewPopupConfig typingConfig;
  typingConfig.title = "输入";
  typingConfig.width = 360;
  typingConfig.height = 200;
  typingConfig.htmlString = std::string("<html><body>") + kTypingField + "</body></html>";
  auto popup = root_->shell().popups().open("typing", "typing", typingConfig);
  ASSERT_TRUE(popup);
  GtkWindow* popupWindow = GtkHost::peerOf(*popup->window())->gtkWindow();
  ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(popupWindow)));
  std::shared_ptr<platform::WebView> popupPage = webViews_->made.back().lock();
  ASSERT_TRUE(popupPage);
  ASSERT_TRUE(
      iterateUntil([&] { return evaluateIn(popupPage, "!!document.getElementById('kz-typing')") == json(true); }));

  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const auto widgetOf = [](const std::shared_ptr<platform::WebView>& view) {
    return dynamic_cast<platform::gtk::WebKitWebViewBackend&>(*view).widget();
  };
  // The user brings the other window to the front from the taskbar, clicks its page's field, types `a` and Return:
  // the field has the text, and the dialog is still open.
  const auto typeInto = [&](const std::shared_ptr<platform::WebView>& view, GtkWindow* dialog) {
    evaluateIn(view, "if (!document.getElementById('kz-typing')) document.body.insertAdjacentHTML('beforeend', " +
                         json(kTypingField).dump() + "); document.getElementById('kz-typing').value = ''; true");
    GtkWidget* widget = widgetOf(view);
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_root(widget));
    activateByTheWindowManager(window);
    ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(window); })) << "the taskbar brings it to the front";
    clickWidgetAt(widget, 60, 20);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(widget); })) << "the click reaches the page";
    ASSERT_TRUE(iterateUntil([&] {
      return evaluateIn(view, "document.activeElement && document.activeElement.id") == json("kz-typing");
    }));
    pressAndReleaseKey(XKeysymToKeycode(display, XK_a));
    pressAndReleaseKey(XKeysymToKeycode(display, XK_Return));
    EXPECT_TRUE(
        iterateUntil([&] { return evaluateIn(view, "document.getElementById('kz-typing').value") == json("a"); }));
    for (int turn = 0; turn < 20 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
    EXPECT_EQ(findShownToplevel(G_OBJECT_TYPE(dialog)), dialog) << "Return in the other window answered nothing";
  };

  enum class Surface {
    noUpdate,
    updateCheckFailed,
    pageAlert,
    pageLeaving,
    pageFileField,
    pagePrint,
    popupPageAlert,
    popupLoadFailed,
    pageConfirm
  };
  enum class Way { itsCloseButton, escape, windowManager, itsWindowClosed };
  struct Row {
    const char* name;
    Surface surface;
    Way way;
    const char* message;  // its heading; a window's title where it has none
    GType type = GTK_TYPE_MESSAGE_DIALOG;
  };
  const std::vector<Row> rows = {
      {"no-update-alert-closed-by-its-x", Surface::noUpdate, Way::itsCloseButton, "暂无更新"},
      {"update-check-failed-closed-by-escape", Surface::updateCheckFailed, Way::escape, "检查更新失败"},
      {"page-alert-closed-by-the-window-manager", Surface::pageAlert, Way::windowManager, "提示"},
      {"page-leaving-ask-closed-by-escape", Surface::pageLeaving, Way::escape, "离开此页面？"},
      {"page-file-chooser-closed-by-escape", Surface::pageFileField, Way::escape, "选择文件",
       GTK_TYPE_FILE_CHOOSER_DIALOG},
      {"page-print-closed-by-its-x", Surface::pagePrint, Way::itsCloseButton, nullptr, GTK_TYPE_PRINT_UNIX_DIALOG},
      {"popup-page-alert-gone-with-its-popup", Surface::popupPageAlert, Way::itsWindowClosed, "提示"},
      {"popup-load-failure-closed-by-its-x", Surface::popupLoadFailed, Way::itsCloseButton, "加载失败"},
      {"page-confirm-gone-with-the-main-window", Surface::pageConfirm, Way::itsWindowClosed, "确认"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool ofThePopup = row.surface == Surface::popupPageAlert;
    std::shared_ptr<WebViewPopupController> failedPopup;
    // 检查更新... from the main window's menu, as a user reaches it: a click into the main window's page, F10 to open
    // the menu, whose first item it is, and Return.
    const auto chooseCheckForUpdatesByKeyboard = [&] {
      clickWidgetAt(widgetOf(page), 600, 700);
      ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(main); }));
      pressAndReleaseKey(XKeysymToKeycode(display, XK_F10));
      // Return goes to the item the keyboard is on, once the menu has taken the keyboard.
      ASSERT_TRUE(iterateUntil([&] {
        GtkWidget* menu = findDescendant(gtk_window_get_titlebar(main), GTK_TYPE_POPOVER_MENU);
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(main));
        return menu != nullptr && gtk_widget_get_mapped(menu) && focus != nullptr &&
               gtk_widget_is_ancestor(focus, menu);
      })) << "F10 opens the menu";
      pressAndReleaseKey(XKeysymToKeycode(display, XK_Return));
    };
    switch (row.surface) {
      case Surface::noUpdate: ASSERT_NO_FATAL_FAILURE(chooseCheckForUpdatesByKeyboard()); break;
      case Surface::updateCheckFailed:
        versionFails_ = true;
        ASSERT_NO_FATAL_FAILURE(chooseCheckForUpdatesByKeyboard());
        break;
      case Surface::pageAlert: run("setTimeout(() => { alert('主窗口的提示'); window.kzAnswer = 'alerted'; })"); break;
      case Surface::pageConfirm: run("setTimeout(() => { window.kzAnswer = confirm('主窗口的确认'); })"); break;
      case Surface::pageLeaving:
        // The user worked the page (the rows before clicked into it), so leaving it asks.
        run("window.kzLeaving = (event) => { event.preventDefault(); event.returnValue = ''; };"
            "addEventListener('beforeunload', window.kzLeaving); setTimeout(() => location.reload())");
        break;
      case Surface::pageFileField:
      case Surface::pagePrint:
        ASSERT_NO_FATAL_FAILURE(clickPageControl(main, row.surface == Surface::pageFileField ? 64 : 112));
        break;
      case Surface::popupPageAlert: evaluateIn(popupPage, "setTimeout(() => alert('弹窗的提示')); true"); break;
      case Surface::popupLoadFailed: {
        // A pop-up sent to an address that is no page of the front end (and where nothing answers either).
        WebViewPopupConfig unreachable;
        unreachable.title = "无法访问";
        unreachable.url = "http://127.0.0.1:9/";
        failedPopup = root_->shell().popups().open("unreachable", "unreachable", unreachable);
        ASSERT_TRUE(failedPopup);
        break;
      }
    }
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(iterateUntil([&] {
      dialog = findShownToplevel(row.type);
      return dialog != nullptr && managed(dialog);
    })) << "the dialog opens";
    GtkWindow* owner = failedPopup ? GtkHost::peerOf(*failedPopup->window())->gtkWindow()
                       : ofThePopup  ? popupWindow
                                     : main;
    EXPECT_EQ(x11TransientFor(dialog), xidOf(owner)) << "it belongs to its window";
    if (row.type == GTK_TYPE_MESSAGE_DIALOG) {
      char* heading = nullptr;
      g_object_get(dialog, "text", &heading, nullptr);
      EXPECT_STREQ(heading, row.message);
      g_free(heading);
    } else if (row.message != nullptr) {
      EXPECT_STREQ(gtk_window_get_title(dialog), row.message);
    }
    EXPECT_FALSE(gtk_window_get_modal(dialog));
    ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(dialog)));
    render(GTK_WIDGET(dialog), std::string("client-dialog-") + row.name);

    ASSERT_NO_FATAL_FAILURE(typeInto(owner == main ? popupPage : page, dialog));

    switch (row.way) {
      case Way::itsCloseButton: closeAsTheUserDoes(dialog); break;
      case Way::windowManager: closeByTheWindowManager(dialog); break;
      case Way::escape:
        // Back to the dialog (from the taskbar, as Alt+Tab does), then Escape.
        activateByTheWindowManager(dialog);
        ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(dialog); }));
        pressAndReleaseKey(XKeysymToKeycode(display, XK_Escape));
        break;
      case Way::itsWindowClosed:
        // The window is behind the one the user typed into: to the front from the taskbar, then its ×.
        activateByTheWindowManager(owner);
        ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(owner); }));
        closeAsTheUserDoes(owner);
        break;
    }
    if (owner == main && row.way == Way::itsWindowClosed) {
      // The client quits: here, in the test's process, its loop is the test's and goes on, so the windows stay
      // until the test ends; the client run as a user runs it ends with status 0 (RealClientQuitTest).
      EXPECT_TRUE(iterateUntil([&] { return !log_.linesContaining("🛑 应用即将退出").empty(); }));
      break;
    }
    ASSERT_TRUE(iterateUntil([&] { return findShownToplevel(row.type) == nullptr; })) << "the dialog goes";
    if (row.surface == Surface::pageLeaving) {
      EXPECT_EQ(evaluate("removeEventListener('beforeunload', window.kzLeaving); window.KzPage.loaded"), json(true))
          << "the page stays";
    }
    if (row.surface == Surface::pageAlert) {
      EXPECT_TRUE(iterateUntil([&] { return evaluate("window.kzAnswer") == json("alerted"); })) << "the page goes on";
    }
    if (row.surface == Surface::popupPageAlert) {
      ASSERT_TRUE(iterateUntil([&] { return popup->window()->isClosed(); }));
      EXPECT_FALSE(mainWindow->isClosed());
      // The next rows type into a pop-up again.
      popup = root_->shell().popups().open("typing2", "typing2", typingConfig);
      popupWindow = GtkHost::peerOf(*popup->window())->gtkWindow();
      ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(popupWindow)));
      popupPage = webViews_->made.back().lock();
      ASSERT_TRUE(iterateUntil(
          [&] { return evaluateIn(popupPage, "!!document.getElementById('kz-typing')") == json(true); }));
    }
  }
}

// The client quits with the page's file chooser or print dialog open: neither holds the main window's × or the main
// loop. (Here the client's loop is the test's and goes on; the client run as a user runs it then ends.)
class ClientQuittingWithAPageDialogTest : public ClientAfterTheLaunchScreenTest {
 protected:
  // Opens the dialog of the page's control at that height over the main window; null when none opened.
  GtkWindow* openPageDialog(double controlHeight, GType type, const std::string& pictureName) {
    if (!iterateUntil([&] { return !log_.linesContaining("✅ 过渡完成").empty(); }) ||
        !waitFor("window.KzPage !== undefined && window.KzPage.loaded")) {
      return nullptr;
    }
    main_ = GtkHost::peerOf(*root_->delegate().window())->gtkWindow();
    clickPageControl(main_, controlHeight);
    GtkWindow* dialog = nullptr;
    if (!iterateUntil([&] {
          dialog = findShownToplevel(type);
          return dialog != nullptr && managed(dialog);
        }) ||
        !waitUntilDrawn(GTK_WIDGET(dialog))) {
      return nullptr;
    }
    EXPECT_EQ(x11TransientFor(dialog), xidOf(main_));
    EXPECT_FALSE(gtk_window_get_modal(dialog));
    render(GTK_WIDGET(dialog), pictureName);
    return dialog;
  }
  bool quits() { return iterateUntil([&] { return !log_.linesContaining("🛑 应用即将退出").empty(); }); }

  GtkWindow* main_ = nullptr;
};

TEST_F(ClientQuittingWithAPageDialogTest, TheMainWindowsCloseQuitsWithThePagesFileChooserOpen) {
  ASSERT_NE(openPageDialog(64, GTK_TYPE_FILE_CHOOSER_DIALOG, "client-page-file-chooser"), nullptr);
  closeAsTheUserDoes(main_);
  EXPECT_TRUE(quits());
}

// The termination signal, handled as main() handles it.
TEST_F(ClientQuittingWithAPageDialogTest, TheTerminationSignalQuitsWithThePagesPrintDialogOpen) {
  ASSERT_NE(openPageDialog(112, GTK_TYPE_PRINT_UNIX_DIALOG, "client-page-print-dialog"), nullptr);
  loop().onSignal(SIGTERM, [this] { root_->ui().terminate(); });
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(quits());
}

TEST_F(ClientQuittingWithAPageDialogTest, TheMainWindowsCloseQuitsWithThePagesPrintDialogOpen) {
  ASSERT_NE(openPageDialog(112, GTK_TYPE_PRINT_UNIX_DIALOG, "client-page-print-dialog"), nullptr);
  closeAsTheUserDoes(main_);
  EXPECT_TRUE(quits());
}

}  // namespace
}  // namespace kz::testing
