#pragma once

#include "platform/glib_main_loop.h"
#include "platform/gtk/widget_rendering.h"
#include "platform/shared_instance.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace kz::testing {

// A GUI test on the real GTK under the virtual X server that ctest starts for it. The main queue is the client's
// own GLib loop on the default context, as in the running client; the test turns the context itself.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Turns the main context until the condition holds. Blocks between events rather than sleeping; a watchdog ends
  // a wait that only a hang makes so long (its bound grows with a sanitized build and the machine's load, and the
  // wait reports every ten seconds), and the test fails.
  bool iterateUntil(const std::function<bool()>& condition, int maxIterations = 5000);
  // Turns the context until the widget is on screen with a size and has drawn at least one frame.
  bool waitUntilDrawn(GtkWidget* widget);

  // Renders the widget and saves it as <name>.png in the build folder's GUI test output.
  platform::gtk::RenderedImage render(GtkWidget* widget, const std::string& name,
                                      platform::gtk::Renderer with = platform::gtk::Renderer::window);

  // Real input through the X server's test extension, so it travels the same path as a user's.
  void pressAndReleaseKey(unsigned hardwareKeycode);
  // A key pressed while a modifier key is held (Ctrl+V: the Control_L keycode, then V's).
  void pressKeyWithModifier(unsigned modifierKeycode, unsigned hardwareKeycode);
  // A left click at a point of the widget, in its own coordinates (top-left origin, as GTK counts).
  void clickWidgetAt(GtkWidget* widget, double x, double y);
  // A left click at a point of the screen (root pixels), as on another program's window.
  void clickOnScreenAt(int rootX, int rootY);
  // The left button pressed at one point of the widget and released at another, the pointer moving there in steps
  // with the button held.
  void pressAndReleaseAcross(GtkWidget* widget, double fromX, double fromY, double toX, double toY);
  // Turns the wheel by the lines at a point of the widget: positive away from the user (towards the top of a list).
  void scrollWidgetAt(GtkWidget* widget, double x, double y, int lines);
  // The user drags from a point of the widget by the offset (root pixels), with the left button held: on a
  // window's border or title bar the window manager takes the drag over, and each step waits until it has.
  void dragWidget(GtkWidget* widget, double x, double y, int dx, int dy);
  // The same drag with the button still held at its end, and its release, done once the window manager has let go of
  // the pointer: a hand that lets go and at once presses elsewhere gives the client no turn in between.
  void dragWidgetHoldingTheButton(GtkWidget* widget, double x, double y, int dx, int dy);
  void releaseTheButton();
  // The title bar's close button, as a user closes a window: a click on the window's own × where its title bar
  // is drawn by the client, else on the window manager's when the window is in front (behind another window or
  // without a title bar, the delete message a taskbar's Close sends).
  void closeAsTheUserDoes(GtkWindow* window);
  // A click on the × of the title bar the window manager draws on an X window, another program's included: the last
  // button of the bar at its right end, a square as high as the bar.
  void clickTheWindowManagersClose(unsigned long xWindow);
  // The title bar's maximise button, as a user maximises a window and restores it: a click on the window's own
  // button where its title bar is drawn by the client, else the window manager's maximise request (what its button
  // sends).
  void toggleMaximizedAsTheUserDoes(GtkWindow* window);
  // Where a point of the widget is on the screen (root pixels).
  std::pair<int, int> rootPointOf(GtkWidget* widget, double x, double y);

  platform::GlibMainLoop& loop() { return *loop_; }

 private:
  void pressButtonAt(GtkWidget* widget, double x, double y, unsigned button);
  void pressButtonOnScreenAt(int rootX, int rootY, unsigned button);

  std::unique_ptr<platform::GlibMainLoop> loop_;
  std::optional<platform::Installation<platform::MainQueue>> loopInstalled_;
};

// Keeps the warnings and criticals GTK and GLib log while it lives (they still reach standard error as before), so
// a test can fail on what the toolkit says went wrong: a widget finalised with children left, an unparent of a
// widget with no parent. One at a time.
class ToolkitWarnings {
 public:
  ToolkitWarnings();
  ~ToolkitWarnings();
  ToolkitWarnings(const ToolkitWarnings&) = delete;
  ToolkitWarnings& operator=(const ToolkitWarnings&) = delete;

  // "<domain>-<level>: <message>" for each one logged so far.
  std::vector<std::string> messages() const;
};

// Lets the X requests made while it lives fail quietly. Another program's window can go between two requests about
// it, and an X error GDK is not told to expect ends the test process.
class XErrorsIgnored {
 public:
  XErrorsIgnored();
  ~XErrorsIgnored();
  XErrorsIgnored(const XErrorsIgnored&) = delete;
  XErrorsIgnored& operator=(const XErrorsIgnored&) = delete;
};

// The widget itself or its first descendant of the type, depth first; null when there is none.
GtkWidget* findDescendant(GtkWidget* widget, unsigned long type);
// A popover GTK shows on the widget (a popover's parent), or null when none is open.
GtkWidget* shownPopoverOn(GtkWidget* parent);
// Asks the window manager to close an X window (_NET_CLOSE_WINDOW from a user's tool, as a taskbar's Close or
// `wmctrl -c` does): it sends the window its delete message, whatever the window has open inside it.
void closeByTheWindowManager(unsigned long xWindow);
void closeByTheWindowManager(GtkWindow* window);
// A shown top-level window of the type (a dialog GTK made), the newest first; null when there is none.
GtkWindow* findShownToplevel(unsigned long type);

// A rectangle on the X screen in root pixels, y down.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The whole X screen.
ScreenArea wholeScreen();
// Where a window is on the screen and how large, the window manager's frame included; empty without an X window.
std::optional<ScreenArea> onScreenFrame(GtkWindow* window);
// Whether the area lies where the toolkit centres a window: in the middle of the screen across, with twice as much
// room below it as above. The model's frame leaves out GTK's own border and counts a lower title bar than GTK's
// header bar, so a window the model centres sits up to about ten pixels off that place; a window placed by the
// window manager's own rule sits hundreds of pixels off.
bool centredOnScreen(const ScreenArea& area);
// Whether the area lies wholly on the screen.
bool insideScreen(const ScreenArea& area);

// The whole virtual screen as it is now, another program's windows included, saved as <name>.png in the build
// folder's GUI test output; empty when it could not be taken.
platform::gtk::RenderedImage captureScreen(const std::string& name);

// Whether a pixel is the colour, give or take rounding and antialiasing.
bool pixelNear(const platform::gtk::RenderedImage::Pixel& pixel, int red, int green, int blue, int tolerance = 8);

}  // namespace kz::testing
