#include "gui_test.h"

#include "support/client_process.h"
#include "support/temp_home.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <csignal>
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
    Window dialog = None;
    ASSERT_TRUE(waitForWindows([&] {
      for (Window window : managedWindows()) {
        if (transientFor(window) == main) dialog = window;
      }
      return dialog != None;
    })) << "the alert opens over the main window";
    dialogSeen = dialog;
    closeByTheWindowManager(main);
  });
  EXPECT_TRUE(dialogSeen.has_value());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_NE(run.output.find("重新获取客户端更新信息失败"), std::string::npos) << "the alert was the failed check's";
}

}  // namespace
}  // namespace kz::testing
