#include "gui_test.h"

#include "platform/crypto.h"
#include "platform/folders.h"
#include "support/client_process.h"
#include "support/loopback_http_server.h"
#include "support/stale_socket.h"
#include "support/temp_home.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace kz::testing {
namespace {

namespace fs = std::filesystem;

// Takes pictures of the screen until one shows what the check wants (the client draws in its own time).
bool screenShows(const std::string& name, const std::function<bool(const platform::gtk::RenderedImage&)>& check) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto image = captureScreen(name);
    if (!image.empty() && check(image)) return true;
  }
  return false;
}

using Pixel = platform::gtk::RenderedImage::Pixel;

bool anyPixel(const platform::gtk::RenderedImage& image, const std::function<bool(const Pixel&)>& wanted) {
  for (int y = 0; y < image.height; y += 4) {
    for (int x = 0; x < image.width; x += 4) {
      if (wanted(image.at(x, y))) return true;
    }
  }
  return false;
}

class ClientWindowTest : public GuiTest {
 protected:
  bool seeTheDialogAndCloseIt(const std::string& pictureName);
};

// The windows the window manager manages whose WM_CLASS names the application, as a desktop ties them to its
// launcher. The root's property changes wake the test's main context, so a wait for a new one turns it.
std::vector<Window> managedWindowsOf(const char* applicationId) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  if ((attributes.your_event_mask & PropertyChangeMask) == 0) {
    XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
  }
  std::vector<Window> found;
  const XErrorsIgnored mayBeGone;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display, windows[i], &hint) != 0) {
        if (hint.res_class != nullptr && std::string(hint.res_class) == applicationId) found.push_back(windows[i]);
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return found;
}

// A point of a window on the screen (root pixels).
std::pair<int, int> rootPointOfXWindow(Window window, int x, int y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int rootX = 0, rootY = 0;
  Window child = 0;
  const XErrorsIgnored mayBeGone;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  return {rootX, rootY};
}

// Waits for the client's dialog, takes its picture once its light background shows by its corner (the bare root
// would be dark) and closes it by its title bar's ×, as the user would. Gives whether the dialog was seen.
bool ClientWindowTest::seeTheDialogAndCloseIt(const std::string& pictureName) {
  std::vector<Window> dialogs;
  EXPECT_TRUE(iterateUntil([&] {
    dialogs = managedWindowsOf(platform::kBundleIdentifier);
    return !dialogs.empty();
  }));
  if (dialogs.empty()) return false;
  const auto [x, y] = rootPointOfXWindow(dialogs.front(), 8, 8);
  const bool seen = screenShows(pictureName, [x, y](const platform::gtk::RenderedImage& screen) {
    const auto pixel = screen.at(x, y);
    return pixel.red > 200 && pixel.green > 200 && pixel.blue > 200;
  });
  const Window dialog = dialogs.front();
  clickTheWindowManagersClose(dialog);
  const bool closed = iterateUntil([&] {
    const auto shown = managedWindowsOf(platform::kBundleIdentifier);
    return std::find(shown.begin(), shown.end(), dialog) == shown.end();
  });
  EXPECT_TRUE(closed) << "the title bar's × left the dialog open";
  if (!closed) closeByTheWindowManager(dialog);  // the start waits for it to end
  return seen;
}

// A start from the desktop's launcher (with a display) while a client runs without one: the launcher's user has
// no terminal, so the start says why in a dialog on its display, and ends once the user closes it.
TEST_F(ClientWindowTest, ALauncherStartWhileAClientRunsWithoutADisplaySaysWhyInADialog) {
  TempHome home;
  ClientRun second;
  bool sawDialog = false;
  const auto first = runClientUntil(home, SIGTERM, [&](const std::string& output) {
    if (output.find("started\n") == std::string::npos) return false;
    passDisplayTo(home);
    std::thread launcherStart([&] { second = runClientToExit(home, {}); });
    sawDialog = seeTheDialogAndCloseIt("client-launcher-start-no-display");
    launcherStart.join();
    return true;
  });
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_NE(second.output.find("without a display"), std::string::npos) << second.output;
  EXPECT_EQ(first.exitStatus, 0) << first.output;
}

// A start from the launcher that cannot start (its data folder cannot be made inside a file) says why in a dialog
// as well as on standard error, and ends with the failure's status once the user closes it.
TEST_F(ClientWindowTest, AStartThatFailsFromTheLauncherSaysWhyInADialog) {
  TempHome home;
  fs::create_directories(home.root() / ".local");
  std::ofstream(home.root() / ".local/share") << "not a folder";
  passDisplayTo(home);
  ClientRun run;
  std::thread launcherStart([&] { run = runClientToExit(home, {}); });
  const bool sawDialog = seeTheDialogAndCloseIt("client-start-failed");
  launcherStart.join();
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_NE(run.output.find("start failed"), std::string::npos) << run.output;
}

// The client started against a loopback service whose version document names no web package: the launch screen
// tries the default package (which the service does not have), falls back to the built-in one and cross-fades to
// the main window with the front end; SIGTERM ends it cleanly. Its runtime folder is too long for a socket address
// and holds the sockets a killed client left, at the full name and at the name cut short that earlier clients bound.
// A named pipe no one writes stands where the sign-in store is: the front end's first sign-in read sets it aside at
// once and the page goes on.
TEST_F(ClientWindowTest, ShowsTheLaunchScreenThenTheMainWindowAndExitsOnSigterm) {
  LoopbackHttpServer service;
  service.setHandler([](const LoopbackHttpServer::Request& request) {
    if (request.path == "/api/rest/sys/version-json") {
      return LoopbackHttpServer::Response::json(200, R"({"newPC":{"forceInfo":[]}})");
    }
    return LoopbackHttpServer::Response::text(404, "no such package");
  });
  TempHome home;
  home.variables()["KZ_API_BASE_URL"] = service.url("/api");
  home.variables()["KZ_WEB_PACKAGE_DEFAULT_URL"] = service.url("/pc.zip");
  passDisplayTo(home);
  // The home's socket is named after its lock file, so that two homes of one user keep a socket each.
  const std::string bundle = platform::kBundleIdentifier;
  const fs::path lock = home.folders().applicationSupport() / bundle / (bundle + ".lock");
  const std::string socketInRuntime =
      "/" + bundle + "/" + bundle + "-" + platform::hexLower(platform::sha256(lock.string())).substr(0, 12) +
      ".socket";
  const std::size_t used = home.root().native().size() + 1 + socketInRuntime.size();
  const fs::path runtime = home.root() / ("run-" + std::string(used < 121 ? 121 - used : 0, 'r'));
  fs::create_directories(runtime / platform::kBundleIdentifier);
  fs::permissions(runtime / platform::kBundleIdentifier, fs::perms::owner_all);
  home.variables()["XDG_RUNTIME_DIR"] = runtime.string();
  const fs::path socket = runtime.string() + socketInRuntime;
  ASSERT_GE(socket.native().size(), 125u);
  leaveStaleSocket(socket);
  leaveStaleSocket(socket.native().substr(0, 107));
  const auto store = home.folders().applicationSupport() / platform::kBundleIdentifier / "sign-in-settings.encrypted";
  std::filesystem::create_directories(store.parent_path());
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);

  bool sawLaunchScreen = false;
  bool sawMainWindow = false;
  const auto run = runClientUntil(home, SIGTERM, [&](const std::string& output) {
    if (!sawLaunchScreen && output.find("🎬 开始加载动画") != std::string::npos) {
      // The card's gradient: its cream top left and its orange bottom right are both on screen.
      sawLaunchScreen = screenShows("client-launch-screen", [](const platform::gtk::RenderedImage& screen) {
        return anyPixel(screen, [](const Pixel& p) { return p.red >= 250 && p.green >= 240 && p.blue + 4 < p.green; }) &&
               anyPixel(screen, [](const Pixel& p) {
                 return p.red >= 245 && p.green >= 175 && p.green <= 200 && p.blue <= 100;
               });
      });
    }
    if (output.find("✅ 过渡完成") == std::string::npos || output.find("已另存为") == std::string::npos) return false;
    // The built-in front end's page background fills the main window.
    sawMainWindow = screenShows("client-main-window", [](const platform::gtk::RenderedImage& screen) {
      return pixelNear(screen.at(200, 300), 244, 246, 250) && pixelNear(screen.at(900, 700), 244, 246, 250);
    });
    return true;
  });
  EXPECT_TRUE(sawLaunchScreen) << run.output;
  EXPECT_TRUE(sawMainWindow) << run.output;
  EXPECT_NE(run.output.find("⚠️ 下载失败，已回退到内置 Web 包 0.6.87"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("⚠️ 加密文件无法读取 (open " + store.string() + ": not a regular file), 已另存为 "),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::is_fifo(store)) << "the pipe is still in the store's place";
  EXPECT_NE(run.output.find("🛑 应用即将退出"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("kzcloud-desktop stopped"), std::string::npos) << run.output;
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

}  // namespace
}  // namespace kz::testing
