#include "gui_test.h"

#include "keymapping/key_mapping_config_manager.h"
#include "keymapping/plan_export.h"
#include "platform/build_settings.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/http.h"
#include "support/client_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace kz::testing {
namespace {

Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The windows the window manager manages (its client list), oldest first.
std::vector<Window> managedWindows() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  if (XGetWindowProperty(display(), DefaultRootWindow(display()), XInternAtom(display(), "_NET_CLIENT_LIST", False), 0,
                         1024, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* ids = reinterpret_cast<const Window*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  return windows;
}

bool isManaged(Window window) {
  const auto windows = managedWindows();
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

Window activeWindow() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display(), DefaultRootWindow(display()), XInternAtom(display(), "_NET_ACTIVE_WINDOW", False),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    active = *reinterpret_cast<const Window*>(data);
  }
  if (data != nullptr) XFree(data);
  return active;
}

Window transientFor(Window window) {
  Window parent = None;
  const XErrorsIgnored mayBeGone;
  XGetTransientForHint(display(), window, &parent);
  return parent;
}

// How many pop-up surfaces (a menu's, a tooltip's) are shown: windows the window manager does not manage.
int shownPopups() {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  int shown = 0;
  const XErrorsIgnored mayBeGone;
  if (XQueryTree(display(), DefaultRootWindow(display()), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display(), children[i], &attributes) != 0 && attributes.override_redirect &&
          attributes.map_state == IsViewable && attributes.width > 1) {
        ++shown;
      }
    }
  }
  if (children != nullptr) XFree(children);
  return shown;
}

using Pixel = platform::gtk::RenderedImage::Pixel;

// Where a window is on the screen, its frame included; empty when it is gone.
std::optional<platform::ui::Rect> frameOf(Window window) {
  const XErrorsIgnored mayBeGone;
  return platform::gtk::x11WindowFrame(window);
}

std::pair<int, int> middleOf(const platform::ui::Rect& frame) {
  return {static_cast<int>(frame.origin.x + frame.size.width / 2),
          static_cast<int>(frame.origin.y + frame.size.height / 2)};
}

// The × of a title bar the client draws itself (the main window's, which holds the application's menu): the middle
// of the dark glyph in the square at the window's top-right corner, where nothing else of the bar is; none until it
// is drawn.
std::optional<std::pair<int, int>> clientDrawnClose(const platform::gtk::RenderedImage& screen,
                                                    const platform::ui::Rect& frame) {
  constexpr int kCorner = 40;
  const int right = static_cast<int>(frame.origin.x + frame.size.width);
  const int top = static_cast<int>(frame.origin.y);
  long sumX = 0, sumY = 0, count = 0;
  for (int y = top; y < top + kCorner && y < screen.height; ++y) {
    for (int x = right - kCorner; x < right && x < screen.width; ++x) {
      const Pixel pixel = screen.at(x, y);
      if (pixel.red + pixel.green + pixel.blue < 300) sumX += x, sumY += y, ++count;
    }
  }
  if (count < 8) return std::nullopt;
  return std::make_pair(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
}

// The client as a user runs it, in a process of its own, with a home of its own and a service address that reaches
// nothing on this machine.
class RealClientQuitTest : public GuiTest {
 protected:
  // Turns the context until the condition on the X server's windows holds. The client is another process, so
  // nothing of it wakes this one: a short timer turns the context while it waits.
  bool waitForWindows(const std::function<bool()>& condition) {
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool held = iterateUntil([&] {
      XSync(display(), False);
      return condition();
    }, 100000);
    g_source_remove(tick);
    return held;
  }

  // Waits for a window that belongs to the main window (a dialog over it); None when none opens.
  Window waitForADialogOver(Window main) {
    Window dialog = None;
    waitForWindows([&] {
      for (Window window : managedWindows()) {
        if (transientFor(window) == main) dialog = window;
      }
      return dialog != None;
    });
    return dialog;
  }
};

// The user opens 检查更新... from the main window's menu by the keyboard (F10, Return); the check reaches no
// server, and its 检查更新失败 alert opens over the main window. With the alert still open the user closes the main
// window through the window manager: the client quits, and ends with status 0.
TEST_F(RealClientQuitTest, QuitWithADialogOpenEndsWithStatusZero) {
  TempHome home;
  passDisplayTo(home);
  home.variables()["KZ_API_BASE_URL"] = "http://127.0.0.1:9/api";
  home.variables()["KZ_WEB_PACKAGE_DEFAULT_URL"] = "http://127.0.0.1:9/web/pc.zip";
  home.variables()["KZ_KEYMAPPING_PACKAGE_URL"] = "http://127.0.0.1:9/keymapping";
  home.variables()["KZ_ERROR_REPORTING_DSN"] = "";
  std::optional<Window> dialogSeen;
  const ClientRun run = runClientUntilTheUserQuits(home, [&](ClientOutput& output) {
    ASSERT_TRUE(waitForWindows([&] { return output.printed("✅ 页面加载完成"); })) << "the page loads";
    Window main = None;
    ASSERT_TRUE(waitForWindows([&] {
      const auto windows = managedWindows();
      main = windows.empty() ? None : windows.front();
      return main != None && activeWindow() == main;
    })) << "the main window shows and has the keyboard";
    pressAndReleaseKey(XKeysymToKeycode(display(), XK_F10));
    ASSERT_TRUE(waitForWindows([] { return shownPopups() > 0; })) << "F10 opens the application's menu";
    // Its first item, 检查更新..., is under the keyboard.
    pressAndReleaseKey(XKeysymToKeycode(display(), XK_Return));
    const Window dialog = waitForADialogOver(main);
    ASSERT_NE(dialog, None) << "the alert opens over the main window";
    dialogSeen = dialog;
    closeByTheWindowManager(main);
  });
  EXPECT_TRUE(dialogSeen.has_value());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("重新获取客户端更新信息失败"), std::string::npos) << "the alert was the failed check's";
}

// The page of a front end made for this test: two controls side by side, each all one colour of its own. The left
// one's click asks the client for the upload file chooser as the front end's 选择文件 does; the right one's opens
// device 7, which the page hands the client when it loads, having signed the user in, as a device card's 打开, the
// device list and the sign-in page do.
constexpr const char* kUploadPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>上传文件</title>
<style>html, body { margin: 0; height: 100%; } body { display: flex; cursor: pointer; }
#upload { flex: 1; background: rgb(42, 157, 143); } #device { flex: 1; background: rgb(233, 196, 106); }</style></head>
<body><div id="upload"></div><div id="device"></div><script>
const send = (type, data) => window.webkit.messageHandlers.web2native.postMessage(JSON.stringify({ type, data }));
document.getElementById('upload').addEventListener('click', () => send('open-upload', {}));
const user = { uid: '10001', token: 'page-token', sign: 'page-token', nickname: '10001', username: '10001' };
send('set', { key: 'kzsdk-login-info', value: JSON.stringify(user) });
send('add-cloundphone', { userInfo: { uid: user.uid, token: user.token }, deviceArr: [{ deviceid: 7 }] });
document.getElementById('device').addEventListener('click',
    () => send('cloudphone-open', { deviceId: 7, devicename: '七号机' }));
</script></body></html>
)";
constexpr int kPageRed = 42, kPageGreen = 157, kPageBlue = 143;
constexpr int kDeviceRed = 233, kDeviceGreen = 196, kDeviceBlue = 106;

// The service names a front end version that the home holds already installed, with the page as its entry: the
// client shows it in the main window at once.
class RealClientWithAFrontEndPageTest : public RealClientQuitTest {
 protected:
  void SetUp() override {
    RealClientQuitTest::SetUp();
    service_.setHandler([](const LoopbackHttpServer::Request& request) {
      if (request.path != "/api/rest/sys/version-json") return LoopbackHttpServer::Response::text(404, "");
      const std::string entry = R"({"pcClientVersion":")" + platform::BuildSettings::appVersion() +
                                R"(","pcClientWebVersion":"9.0.0-page"})";
      return LoopbackHttpServer::Response::json(200, R"({"newPC":{"forceInfo":[)" + entry + "]}}");
    });
    passDisplayTo(home_);
    home_.variables()["KZ_API_BASE_URL"] = service_.url("/api");
    home_.variables()["KZ_WEB_PACKAGE_DEFAULT_URL"] = service_.url("/web/pc.zip");
    home_.variables()["KZ_KEYMAPPING_PACKAGE_URL"] = "http://127.0.0.1:9/keymapping";
    home_.variables()["KZ_ERROR_REPORTING_DSN"] = "";
    const auto entry = home_.folders().documents() / "KZYWebContent" / "9.0.0-page" / "pc" / "index.html";
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << kUploadPage;
  }

  // The user's own plan for the game the simulated device has in front, stored as the client's panel stores one
  // (and chosen for that game): the panel opens with it selected, so its 删除方案 asks.
  void storeAUserPlanForTheGameInFront() {
    platform::HttpClient http(loop());
    KeyMappingConfigManager store(
        loop(), http,
        {home_.folders().applicationSupport(), home_.root() / "none.rcc", "http://127.0.0.1:9/keymapping"},
        [](const std::string&) {});
    auto bytes = exportWindowsPlanJSON({KeyMappingItem::make(KeyMappingType::move, {0.3, 0.7})}, {});
    ASSERT_TRUE(bytes.ok());
    std::optional<platform::Result<ImportedKeyMappingPlan>> stored;
    store.saveCustomPlan("com.kzsample.shooter", "测试方案", std::move(bytes).value(),
                         [&](platform::Result<ImportedKeyMappingPlan> saved) { stored.emplace(std::move(saved)); });
    ASSERT_TRUE(iterateUntil([&] { return stored.has_value(); }));
    ASSERT_TRUE(stored->ok()) << stored->error().description();
    userPlan_ = home_.folders().applicationSupport() / "KZCloud" / KeyMappingConfigManager::kKeyMappingFolderName /
                KeyMappingConfigManager::kCustomFolderName / stored->value().fileName;
    ASSERT_TRUE(std::filesystem::exists(userPlan_));
  }

  // Where the page's two controls are: the left and the right quarter of the window, halfway down.
  static std::pair<int, int> uploadControlOf(const platform::ui::Rect& frame) {
    return {static_cast<int>(frame.origin.x + frame.size.width / 4), middleOf(frame).second};
  }
  static std::pair<int, int> deviceControlOf(const platform::ui::Rect& frame) {
    return {static_cast<int>(frame.origin.x + frame.size.width * 3 / 4), middleOf(frame).second};
  }

  // Waits until the main window shows the page; returns the main window, or None when it never does.
  Window waitForThePage(ClientOutput& output) {
    Window main = None;
    const bool shown = waitForWindows([&] {
      if (!output.printed("✅ 页面加载完成")) return false;
      const auto windows = managedWindows();
      main = windows.empty() ? None : windows.front();
      const auto frame = main == None ? std::nullopt : frameOf(main);
      if (!frame) return false;
      const auto screen = captureScreen("sanitized-client-page");
      if (screen.empty()) return false;
      const auto [uploadX, uploadY] = uploadControlOf(*frame);
      const auto [deviceX, deviceY] = deviceControlOf(*frame);
      return pixelNear(screen.at(uploadX, uploadY), kPageRed, kPageGreen, kPageBlue) &&
             pixelNear(screen.at(deviceX, deviceY), kDeviceRed, kDeviceGreen, kDeviceBlue);
    });
    return shown ? main : None;
  }

  // Waits until the window has drawn its middle over the page; false when it never does.
  bool waitUntilDrawnOverThePage(Window window, const std::string& pictureName) {
    return waitForWindows([&] {
      const auto frame = frameOf(window);
      if (!frame) return false;
      const auto [x, y] = middleOf(*frame);
      const auto screen = captureScreen(pictureName);
      return !screen.empty() && !pixelNear(screen.at(x, y), kPageRed, kPageGreen, kPageBlue, 24) &&
             !pixelNear(screen.at(x, y), kDeviceRed, kDeviceGreen, kDeviceBlue, 24);
    });
  }

  // The user clicks the main window's own × (its title bar is the client's).
  void clickTheMainWindowsClose(Window main) {
    std::optional<std::pair<int, int>> close;
    ASSERT_TRUE(waitForWindows([&] {
      const auto frame = frameOf(main);
      close = frame ? clientDrawnClose(captureScreen("sanitized-client-main-window"), *frame) : std::nullopt;
      return close.has_value();
    })) << "the main window's × shows";
    clickOnScreenAt(close->first, close->second);
  }

  TempHome home_;
  LoopbackHttpServer service_;
  // The user's plan as stored, when the row stores one.
  std::filesystem::path userPlan_;
};

// Where a player window shows the device's picture on the screen: the top of the test pattern's colour bars (the
// top of the video and of the button column beside it) and the column's left edge (the right end of the bars' last,
// black one); none until the picture is drawn.
struct PlayerLayout {
  int videoTop = 0;
  int columnLeft = 0;
};
std::optional<PlayerLayout> playerLayoutOn(const platform::gtk::RenderedImage& screen,
                                           const platform::ui::Rect& frame) {
  const int left = std::max(0, static_cast<int>(frame.origin.x));
  const int right = std::min(screen.width, static_cast<int>(frame.origin.x + frame.size.width));
  const int bottom = std::min(screen.height, static_cast<int>(frame.origin.y + frame.size.height));
  for (int y = std::max(0, static_cast<int>(frame.origin.y)); y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (!pixelNear(screen.at(x, y), 235, 235, 16, 24)) continue;
      // The yellow bar's top row: the bars run on to the right, the black one last.
      const int row = y + 4;
      int blackEnd = -1;
      for (int along = x; along < right; ++along) {
        if (pixelNear(screen.at(along, row), 16, 16, 16, 24)) blackEnd = along + 1;
      }
      if (blackEnd < 0) return std::nullopt;
      return PlayerLayout{y, blackEnd};
    }
  }
  return std::nullopt;
}

// The column's buttons are squares of 40 pixels, 6 apart, from the column's top: the ping, 音量+, 音量-, 旋转, 截图,
// then 按键.
std::pair<int, int> keyMappingButtonOf(const PlayerLayout& layout) {
  constexpr int kSide = 40, kGap = 6, kKeysIndex = 5;
  return {layout.columnLeft + kSide / 2, layout.videoTop + kKeysIndex * (kSide + kGap) + kSide / 2};
}

// The middle of the panel's red 🗑 (删除方案) at its top, right of the button column; none until it is drawn
// there in the red of an enabled button.
std::optional<std::pair<int, int>> deletePlanButtonOn(const platform::gtk::RenderedImage& screen,
                                                      const PlayerLayout& layout, const platform::ui::Rect& frame) {
  constexpr int kColumnWidth = 40, kPanelTopRows = 120;
  const int right = std::min(screen.width, static_cast<int>(frame.origin.x + frame.size.width));
  long sumX = 0, sumY = 0, count = 0;
  for (int y = layout.videoTop; y < layout.videoTop + kPanelTopRows && y < screen.height; ++y) {
    for (int x = layout.columnLeft + kColumnWidth; x < right; ++x) {
      const Pixel pixel = screen.at(x, y);
      if (pixel.red > 200 && pixel.green < 110 && pixel.blue < 110) sumX += x, sumY += y, ++count;
    }
  }
  if (count < 8) return std::nullopt;
  return std::make_pair(static_cast<int>(sumX / count), static_cast<int>(sumY / count));
}

// Whether a window newly over the area has drawn itself: most of nine points spread over it have changed since.
bool mostlyRedrawn(const platform::gtk::RenderedImage& before, const platform::gtk::RenderedImage& now,
                   const platform::ui::Rect& area) {
  int changed = 0;
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 3; ++column) {
      const int x = static_cast<int>(area.origin.x + area.size.width * column / 4);
      const int y = static_cast<int>(area.origin.y + area.size.height * row / 4);
      if (x < 0 || y < 0 || x >= now.width || y >= now.height || x >= before.width || y >= before.height) continue;
      const Pixel was = before.at(x, y);
      if (!pixelNear(now.at(x, y), was.red, was.green, was.blue, 24)) ++changed;
    }
  }
  return changed >= 6;
}

// The user clicks the page's 选择文件: the client's file chooser opens over the main window, and the user closes it
// by its title bar's ×. The user opens device 7 from the page, opens the key-mapping panel of its player window, and
// clicks 删除方案 on the plan of their own that the panel shows: its question opens over the player window, and the
// user closes it by its title bar's × too. Then, the player window still open, the user closes the main window by
// its own ×: the client quits, and ends with status 0. In the address-sanitized build the client checks for leaks
// at exit, so a block of ours left on this path fails the row, while what GTK's dialogs keep for themselves does not.
TEST_F(RealClientWithAFrontEndPageTest, TheUploadChooserAndAPlanQuestionClosedAndTheMainWindowsCloseEndWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(storeAUserPlanForTheGameInFront());
  bool chooserSeen = false;
  bool planQuestionSeen = false;
  const ClientRun run = runClientUntilTheUserQuits(home_, [&](ClientOutput& output) {
    const Window main = waitForThePage(output);
    ASSERT_NE(main, None) << "the main window shows the page";
    const auto frame = frameOf(main);
    ASSERT_TRUE(frame.has_value());
    const auto [uploadX, uploadY] = uploadControlOf(*frame);
    clickOnScreenAt(uploadX, uploadY);
    const Window chooser = waitForADialogOver(main);
    ASSERT_NE(chooser, None) << "the file chooser opens over the main window";
    chooserSeen = true;
    ASSERT_TRUE(waitUntilDrawnOverThePage(chooser, "sanitized-client-upload-chooser")) << "the chooser draws";
    clickTheWindowManagersClose(chooser);
    ASSERT_TRUE(waitForWindows([&] { return output.printed("用户取消了选择"); })) << "the chooser answers cancelled";
    ASSERT_TRUE(waitForWindows([&] { return !isManaged(chooser); })) << "the chooser closes";

    const auto [deviceX, deviceY] = deviceControlOf(*frame);
    clickOnScreenAt(deviceX, deviceY);
    Window player = None;
    ASSERT_TRUE(waitForWindows([&] {
      for (Window window : managedWindows()) {
        if (window != main && transientFor(window) == None) player = window;
      }
      return player != None;
    })) << "the device's player window opens";
    std::optional<PlayerLayout> layout;
    std::optional<platform::ui::Rect> playerFrame;
    ASSERT_TRUE(waitForWindows([&] {
      playerFrame = frameOf(player);
      layout = playerFrame ? playerLayoutOn(captureScreen("sanitized-client-player"), *playerFrame) : std::nullopt;
      return layout.has_value();
    })) << "the player window shows the device's picture";
    const auto [keysX, keysY] = keyMappingButtonOf(*layout);
    clickOnScreenAt(keysX, keysY);
    std::optional<std::pair<int, int>> deletePlan;
    platform::gtk::RenderedImage panelShown;
    ASSERT_TRUE(waitForWindows([&] {
      playerFrame = frameOf(player);
      panelShown = captureScreen("sanitized-client-key-mapping-panel");
      layout = playerFrame ? playerLayoutOn(panelShown, *playerFrame) : std::nullopt;
      deletePlan = layout ? deletePlanButtonOn(panelShown, *layout, *playerFrame) : std::nullopt;
      return deletePlan.has_value();
    })) << "按键 opens the panel with the user's plan, which 删除方案 may delete";
    clickOnScreenAt(deletePlan->first, deletePlan->second);
    const Window question = waitForADialogOver(player);
    ASSERT_NE(question, None) << "删除方案 asks over the player window";
    planQuestionSeen = true;
    ASSERT_TRUE(waitForWindows([&] {
      const auto questionFrame = frameOf(question);
      const auto screen = captureScreen("sanitized-client-plan-question");
      return questionFrame && !screen.empty() && mostlyRedrawn(panelShown, screen, *questionFrame);
    })) << "the question draws";
    clickTheWindowManagersClose(question);
    ASSERT_TRUE(waitForWindows([&] { return !isManaged(question); })) << "the question closes";

    ASSERT_NO_FATAL_FAILURE(clickTheMainWindowsClose(main));
    ASSERT_TRUE(waitForWindows([&] { return output.printed("🛑 应用即将退出"); })) << "the × quits the client";
  });
  EXPECT_TRUE(chooserSeen);
  EXPECT_TRUE(planQuestionSeen);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(userPlan_)) << "closed, the question deleted nothing";
}

}  // namespace
}  // namespace kz::testing
