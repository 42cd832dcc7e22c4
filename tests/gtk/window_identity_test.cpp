/*
 * Shows real GTK windows under X11 and reads back from the X server what each one tells the
 * desktop: its class hint and its icons. The fixture runs a GtkHost with an Application on top.
 * The test shows a window, waits until it is drawn, turns it into a display and window id, and
 * hands these to the property readers. The largest icon found is judged by its shape and two
 * sample pixels, then saved as a picture.
 */
#include "gui_test.h"

#include "platform/folders.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <vector>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

struct WindowClass {
  std::string name;
  std::string className;
};

struct X11Window {
  Display* display;
  Window window;
};

// The window must have been shown first: GTK has no surface, and so no X window id, before the
// window is realized. The result borrows both handles and owns neither.
X11Window x11WindowOf(const ui::Window& window) {
  GtkWindow* gtkWindow = GtkHost::peerOf(window)->gtkWindow();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gtkWindow));
  return {gdk_x11_display_get_xdisplay(gdk_display_get_default()), gdk_x11_surface_get_xid(surface)};
}

std::optional<WindowClass> windowClassOf(const X11Window& x11) {
  XClassHint hint{};
  if (!XGetClassHint(x11.display, x11.window, &hint)) {
    return std::nullopt;
  }
  // Copies the strings before Xlib's buffers are freed; a null must become "" because std::string
  // cannot be built from a null pointer.
  WindowClass result{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  XFree(hint.res_name);
  XFree(hint.res_class);
  return result;
}

// The icons the window offers the desktop (_NET_WM_ICON): per size its width, height and ARGB pixels.
struct WindowIcon {
  long width = 0;
  long height = 0;
  std::vector<unsigned long> pixels;
};

std::vector<WindowIcon> windowIconsOf(const X11Window& x11) {
  Atom property = XInternAtom(x11.display, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<WindowIcon> icons;
  // The length limit counts 32-bit units, not bytes. A missing property still returns Success,
  // with null data, hence the second check.
  if (XGetWindowProperty(x11.display, x11.window, property, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success ||
      !data) {
    return icons;
  }
  // Format 32 properties come back as longs, one per value.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // Each icon is width, height, then width * height pixels. A single 48x48 icon has count 2306: at
  // goes from 0 to 2, then by 2304 to 2306, and the loop ends.
  for (unsigned long at = 0; at + 2 <= count;) {
    WindowIcon icon{static_cast<long>(values[at]), static_cast<long>(values[at + 1]), {}};
    const unsigned long size = static_cast<unsigned long>(icon.width * icon.height);
    at += 2;
    // An entry whose pixels would run past the data is dropped; the icons read before it are kept.
    if (at + size > count) break;
    icon.pixels.assign(values + at, values + at + size);
    at += size;
    icons.push_back(std::move(icon));
  }
  XFree(data);
  return icons;
}

// Saves the icon as a PNG beside the other GUI test pictures, for a person to look at.
void saveIcon(const WindowIcon& icon, const std::string& name) {
  std::vector<guint8> bytes;
  for (unsigned long argb : icon.pixels) {
    // Reorders each ARGB value into R, G, B, A bytes, as the texture format below expects:
    // 0xFFE06010 becomes E0 60 10 FF.
    bytes.insert(bytes.end(), {static_cast<guint8>(argb >> 16), static_cast<guint8>(argb >> 8),
                               static_cast<guint8>(argb), static_cast<guint8>(argb >> 24)});
  }
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               GDK_MEMORY_R8G8B8A8, data, static_cast<gsize>(icon.width * 4));
  std::filesystem::create_directories(KZ_GUI_TEST_OUTPUT_DIR);
  gdk_texture_save_to_png(texture, (std::filesystem::path(KZ_GUI_TEST_OUTPUT_DIR) / (name + ".png")).c_str());
  g_object_unref(texture);
  g_bytes_unref(data);
}

// Whether the pixel is the product icon's orange (red high, blue low), not a generic theme icon's grey.
bool isIconOrange(unsigned long argb) {
  const unsigned alpha = (argb >> 24) & 0xff, red = (argb >> 16) & 0xff, blue = argb & 0xff;
  return alpha > 200 && red > 200 && blue < 80;
}

class WindowIdentityTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
  }
  // Takes things down in reverse order of SetUp: the application was built on the host, so the
  // host goes after it.
  void TearDown() override {
    for (auto& window : windows_) window->close();
    windows_.clear();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }
  std::shared_ptr<ui::Window> showWindow(unsigned styleMask) {
    auto window = ui::Window::make(ui::Rect{{100, 100}, {320, 200}}, styleMask);
    window->setTitle("identity");
    window->setContentView(std::make_shared<ui::View>());
    window->makeKeyAndOrderFront();
    // Kept before the wait, so that TearDown closes the window even if it never gets drawn.
    windows_.push_back(window);
    EXPECT_TRUE(waitUntilDrawn(GtkHost::peerOf(*window)->contentWidget()));
    return window;
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::vector<std::shared_ptr<ui::Window>> windows_;
};

TEST_F(WindowIdentityTest, EveryWindowCarriesTheApplicationClassAndItsIcon) {
  const unsigned titled = ui::kWindowStyleTitled | ui::kWindowStyleClosable;
  const unsigned borderless = ui::kWindowStyleBorderless;
  for (unsigned styleMask : {titled, borderless}) {
    auto window = showWindow(styleMask);
    const X11Window x11 = x11WindowOf(*window);
    const auto windowClass = windowClassOf(x11);
    ASSERT_TRUE(windowClass.has_value());
    EXPECT_EQ(windowClass->name, platform::kBundleIdentifier);
    EXPECT_EQ(windowClass->className, platform::kBundleIdentifier);

    const auto icons = windowIconsOf(x11);
    ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON";
    // The icons may come in any order, so the widest is searched for.
    const auto largest = std::max_element(icons.begin(), icons.end(),
                                          [](const auto& a, const auto& b) { return a.width < b.width; });
    EXPECT_GE(largest->width, 48);
    EXPECT_EQ(largest->width, largest->height);
    // The tile's corner is transparent (rounded), its middle left edge orange.
    EXPECT_LT((largest->pixels.front() >> 24) & 0xff, 40u);
    // Pixels are stored row by row. For 48x48 this is 24 * 48 + 4 = 1156: row 24, column 4, a
    // tenth of the width in from the edge.
    const long middleLeft = (largest->height / 2) * largest->width + largest->width / 10;
    EXPECT_TRUE(isIconOrange(largest->pixels[static_cast<size_t>(middleLeft)]))
        << std::hex << largest->pixels[static_cast<size_t>(middleLeft)];
    // A name per style keeps the second pass from overwriting the first picture.
    saveIcon(*largest, styleMask == titled ? "window-icon-titled" : "window-icon-borderless");
  }
}

}  // namespace
}  // namespace kz::testing
