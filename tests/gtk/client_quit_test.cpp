#include "gui_test.h"

#include "platform/build_settings.h"
#include "platform/gtk/x11_window_extras.h"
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

// The page of a front end made for this test: all of it one control in a colour of its own, whose click asks the
// client for the upload file chooser as the front end's 选择文件 does.
constexpr const char* kUploadPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>上传文件</title>
<style>html, body { margin: 0; height: 100%; background: rgb(42, 157, 143); cursor: pointer; }</style></head>
<body><script>
document.body.addEventListener('click', () => window.webkit.messageHandlers.web2native.postMessage(
    JSON.stringify({ type: 'open-upload', data: {} })));
</script></body></html>
)";
constexpr int kPageRed = 42, kPageGreen = 157, kPageBlue = 143;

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

  // Waits until the main window shows the page; returns the main window, or None when it never does.
  Window waitForThePage(ClientOutput& output) {
    Window main = None;
    const bool shown = waitForWindows([&] {
      if (!output.printed("✅ 页面加载完成")) return false;
      const auto windows = managedWindows();
      main = windows.empty() ? None : windows.front();
      const auto frame = main == None ? std::nullopt : frameOf(main);
      if (!frame) return false;
      const auto [x, y] = middleOf(*frame);
      const auto screen = captureScreen("sanitized-client-page");
      return !screen.empty() && pixelNear(screen.at(x, y), kPageRed, kPageGreen, kPageBlue);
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
      return !screen.empty() && !pixelNear(screen.at(x, y), kPageRed, kPageGreen, kPageBlue, 24);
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
};

// The user clicks the page's 选择文件: the client's file chooser opens over the main window. The user closes it by
// its title bar's ×, and then the main window by its own ×: the client quits, and ends with status 0. In the
// address-sanitized build the client checks for leaks at exit, so a block of ours left on this path fails the row,
// while what GTK's chooser keeps for itself does not.
TEST_F(RealClientWithAFrontEndPageTest, TheUploadChooserCancelledAndTheMainWindowsCloseEndWithStatusZero) {
  bool chooserSeen = false;
  const ClientRun run = runClientUntilTheUserQuits(home_, [&](ClientOutput& output) {
    const Window main = waitForThePage(output);
    ASSERT_NE(main, None) << "the main window shows the page";
    const auto frame = frameOf(main);
    ASSERT_TRUE(frame.has_value());
    const auto [x, y] = middleOf(*frame);
    clickOnScreenAt(x, y);
    const Window chooser = waitForADialogOver(main);
    ASSERT_NE(chooser, None) << "the file chooser opens over the main window";
    chooserSeen = true;
    ASSERT_TRUE(waitUntilDrawnOverThePage(chooser, "sanitized-client-upload-chooser")) << "the chooser draws";
    clickTheWindowManagersClose(chooser);
    ASSERT_TRUE(waitForWindows([&] { return output.printed("用户取消了选择"); })) << "the chooser answers cancelled";
    ASSERT_TRUE(waitForWindows([&] {
      const auto windows = managedWindows();
      return std::find(windows.begin(), windows.end(), chooser) == windows.end();
    })) << "the chooser closes";
    ASSERT_NO_FATAL_FAILURE(clickTheMainWindowsClose(main));
    ASSERT_TRUE(waitForWindows([&] { return output.printed("🛑 应用即将退出"); })) << "the × quits the client";
  });
  EXPECT_TRUE(chooserSeen);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
}

}  // namespace
}  // namespace kz::testing
