#pragma once

#include "platform/glib_main_loop.h"
#include "platform/gtk/widget_rendering.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace kz::testing {

// A GUI test on the real GTK under the virtual X server that ctest starts for it. The main queue is the client's
// own GLib loop on the default context, as in the running client; the test turns the context itself.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Turns the main context until the condition holds. Blocks between events rather than sleeping; a watchdog
  // timer ends the wait when nothing more happens, and the test fails.
  bool iterateUntil(const std::function<bool()>& condition, int maxIterations = 5000);
  // Turns the context until the widget is on screen with a size and has drawn at least one frame.
  bool waitUntilDrawn(GtkWidget* widget);

  // Renders the widget and saves it as <name>.png in the build folder's GUI test output.
  platform::gtk::RenderedImage render(GtkWidget* widget, const std::string& name);

  // Real input through the X server's test extension, so it travels the same path as a user's.
  void pressAndReleaseKey(unsigned hardwareKeycode);
  // A left click at a point of the widget, in its own coordinates (top-left origin, as GTK counts).
  void clickWidgetAt(GtkWidget* widget, double x, double y);
  // Turns the wheel by the lines at a point of the widget: positive away from the user (towards the top of a list).
  void scrollWidgetAt(GtkWidget* widget, double x, double y, int lines);

  platform::GlibMainLoop& loop() { return *loop_; }

 private:
  void pressButtonAt(GtkWidget* widget, double x, double y, unsigned button);

  std::unique_ptr<platform::GlibMainLoop> loop_;
};

// Whether a pixel is the colour, give or take rounding and antialiasing.
bool pixelNear(const platform::gtk::RenderedImage::Pixel& pixel, int red, int green, int blue, int tolerance = 8);

}  // namespace kz::testing
