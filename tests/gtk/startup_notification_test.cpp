#include "gui_test.h"

#include "platform/folders.h"
#include "support/client_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kz::testing {
namespace {

// The value of a key in a startup-notification message ("remove: ID=\"a b\" SCREEN=0"): quoted or bare, with
// backslash escapes.
std::optional<std::string> messageValue(const std::string& message, const std::string& key) {
  const auto colon = message.find(':');
  if (colon == std::string::npos) return std::nullopt;
  size_t at = colon + 1;
  while (at < message.size()) {
    while (at < message.size() && message[at] == ' ') ++at;
    const auto equals = message.find('=', at);
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = message.substr(at, equals - at);
    std::string value;
    bool quoted = false;
    for (at = equals + 1; at < message.size(); ++at) {
      const char c = message[at];
      if (c == '\\' && at + 1 < message.size()) {
        value += message[++at];
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ' ' && !quoted) {
        break;
      } else {
        value += c;
      }
    }
    if (name == key) return value;
  }
  return std::nullopt;
}

// What a desktop's launcher and its busy cursor hear on the root window: every startup-notification message (the
// _NET_STARTUP_INFO_BEGIN / _NET_STARTUP_INFO client messages, 20 bytes each, a message ending at its first zero
// byte), the window the window manager says is active, and the stacking it keeps. A connection of its own, so GTK
// in the test process takes none of its events; its socket wakes the test's main context.
class RootWindowListener {
 public:
  RootWindowListener() : display_(XOpenDisplay(nullptr)) {
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, PropertyChangeMask);
    clock_ = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, clock_, PropertyChangeMask);
    XSync(display_, False);
    watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN,
                           [](int, GIOCondition, gpointer self) -> gboolean {
                             static_cast<RootWindowListener*>(self)->read();
                             return G_SOURCE_CONTINUE;
                           },
                           this);
  }
  ~RootWindowListener() {
    g_source_remove(watch_);
    XDestroyWindow(display_, clock_);
    XCloseDisplay(display_);
  }

  // Whether some client said the sequence of the id is over.
  bool sawRemoveOf(const std::string& id) {
    read();
    return std::any_of(messages_.begin(), messages_.end(), [&](const std::string& message) {
      return message.rfind("remove:", 0) == 0 && messageValue(message, "ID") == id;
    });
  }
  const std::vector<std::string>& messages() const { return messages_; }

  // The X server's time now, as a launcher stamps a start with the time of the click that asked for it.
  unsigned long serverTime() {
    XChangeProperty(display_, clock_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    for (;;) {
      XEvent event;
      XWindowEvent(display_, clock_, PropertyChangeMask, &event);
      if (event.type == PropertyNotify) return event.xproperty.time;
    }
  }

  Window activeWindow() {
    const auto value = rootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW);
    return value.empty() ? None : value.front();
  }
  // The managed windows, bottom first.
  std::vector<Window> stacking() {
    const auto windows = rootProperty("_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    return {windows.begin(), windows.end()};
  }
  std::string classOf(Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return "";
    const std::string name = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
  }

 private:
  void read() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ClientMessage || event.xclient.format != 8) continue;
      const Atom type = event.xclient.message_type;
      if (type != XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False) &&
          type != XInternAtom(display_, "_NET_STARTUP_INFO", False)) {
        continue;
      }
      std::string& partial = partial_[event.xclient.window];
      if (type == XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False)) partial.clear();
      for (char byte : event.xclient.data.b) {
        if (byte == '\0') {
          messages_.push_back(partial);
          partial.clear();
          break;
        }
        partial += byte;
      }
    }
  }
  std::vector<unsigned long> rootProperty(const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, root_, XInternAtom(display_, name, False), 0, 1024, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success &&
        data) {
      // Format 32 properties come back as longs, one per value.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
      XFree(data);
    }
    return values;
  }

  Display* display_;
  Window root_ = None;
  Window clock_ = None;
  guint watch_ = 0;
  std::map<Window, std::string> partial_;
  std::vector<std::string> messages_;
};

class StartupNotificationTest : public GuiTest {};

// A launcher started the client with a startup id: its sequence ends once the client shows its window. Later,
// another window in front, the launcher starts it again: the second start hands over and ends, and the running
// client ends the second sequence and brings its main window above the other one.
TEST_F(StartupNotificationTest, EachLaunchEndsItsSequenceAndAHandedOverOneRaisesTheMainWindow) {
  RootWindowListener listener;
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
  const std::string firstLaunch = "kz-launch-first_TIME" + std::to_string(listener.serverTime());
  home.variables()["DESKTOP_STARTUP_ID"] = firstLaunch;

  bool firstEnded = false;
  bool coverInFront = false;
  std::string secondLaunch;
  ClientRun second;
  bool secondEnded = false;
  bool mainWindowRaised = false;
  const auto first = runClientUntil(home, SIGTERM, [&](const std::string& output) {
    // The launch screen has given way to the main window.
    if (output.find("✅ 过渡完成") == std::string::npos) return false;
    firstEnded = iterateUntil([&] { return listener.sawRemoveOf(firstLaunch); });

    GtkWidget* cover = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(cover), "another application");
    gtk_window_set_default_size(GTK_WINDOW(cover), 900, 700);
    gtk_window_present(GTK_WINDOW(cover));
    const Window coverWindow = [&] {
      iterateUntil([&] { return gtk_widget_get_mapped(cover); });
      return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(cover)));
    }();
    coverInFront = iterateUntil([&] { return listener.activeWindow() == coverWindow; });

    secondLaunch = "kz-launch-second_TIME" + std::to_string(listener.serverTime());
    home.variables()["DESKTOP_STARTUP_ID"] = secondLaunch;
    second = runClientToExit(home, {});
    secondEnded = iterateUntil([&] { return listener.sawRemoveOf(secondLaunch); });
    mainWindowRaised = iterateUntil([&] {
      const Window active = listener.activeWindow();
      const auto stacking = listener.stacking();
      return active != coverWindow && listener.classOf(active) == platform::kBundleIdentifier &&
             !stacking.empty() && stacking.back() == active;
    });
    gtk_window_destroy(GTK_WINDOW(cover));
    return true;
  });
  auto heard = [&] {
    std::string all;
    for (const auto& message : listener.messages()) all += message + "\n";
    return all;
  };
  EXPECT_TRUE(firstEnded) << heard() << first.output;
  EXPECT_TRUE(coverInFront);
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_NE(second.output.find("its window was brought to the front"), std::string::npos) << second.output;
  EXPECT_TRUE(secondEnded) << heard() << second.output;
  EXPECT_TRUE(mainWindowRaised);
  EXPECT_EQ(first.exitStatus, 0) << first.output;
}

}  // namespace
}  // namespace kz::testing
