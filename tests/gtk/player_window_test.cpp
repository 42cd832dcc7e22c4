#include "gui_test.h"

#include "foundation/language_manager.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/shared_instance.h"
#include "platform/ui/application.h"
#include "platform/ui/text_metrics.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "support/communicator_harness.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <cmath>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

class PlayerWindowOnScreen : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
    h_.configure();
  }
  void TearDown() override {
    if (window_) {
      window_->window()->close();
      window_.reset();
    }
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  std::shared_ptr<AspectRatioWindowController> open(std::int64_t deviceID) {
    window_ = AspectRatioWindowController::create(
        {*h_.communicator, active_, h_.loop, notifications_, [](SettingsKey) { return std::nullopt; },
         [](const std::string&) {}, [](const std::string&) {}, KZ_SOURCE_RESOURCES_DIR},
        deviceID, "phone");
    return window_;
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  platform::NotificationCenter notifications_;
  WindowActiveManager active_{notifications_};
  CommunicatorHarness h_;
  std::shared_ptr<AspectRatioWindowController> window_;
};

// Opaque black: the parts of the content without a view of their own are transparent, the window's colour.
bool isBlack(const platform::gtk::RenderedImage::Pixel& pixel) {
  return pixel.alpha > 250 && pixelNear(pixel, 0, 0, 0, 4);
}

TEST_F(PlayerWindowOnScreen, TheVideoAreaKeepsItsSizeBesideTheButtonsAndThePingShowsItsColour) {
  auto controller = open(7);
  controller->partsForTesting().connection.hideConnectionOverlay();
  controller->partsForTesting().state.viewModel.currentRTT = 250;
  controller->partsForTesting().buttons.updatePingButtonAppearance();
  auto& window = *controller->window();
  window.makeKeyAndOrderFront();
  GtkWidget* canvas = GtkHost::peerOf(window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  ASSERT_TRUE(waitUntilDrawn(GtkHost::peerOf(window)->widgetForView(
      *controller->partsForTesting().buttons.controlButton(ControlButtonID::ping))));
  auto picture = render(canvas, "player-window");
  ASSERT_EQ(picture.width, std::lround(window.contentRect().size.width));

  // The black video area runs from the top-left corner to the column and the bar.
  int videoWidth = 0;
  while (videoWidth < picture.width && isBlack(picture.at(videoWidth, 10))) {
    ++videoWidth;
  }
  int videoHeight = 0;
  while (videoHeight < picture.height && isBlack(picture.at(10, videoHeight))) {
    ++videoHeight;
  }
  EXPECT_NEAR(videoWidth, 332.5, 1);
  EXPECT_NEAR(videoHeight, 332.5 / 0.5625, 1);

  // The ping button, at the top of the column, is drawn in the orange of 200 to 399 ms: its caption below and its
  // icon above (the icon's upper half has no text in it).
  auto orangeIn = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      for (int x = picture.width - 40; x < picture.width; ++x) {
        if (pixelNear(picture.at(x, y), 0xFE, 0x98, 0x00, 40)) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(orangeIn(20, 40)) << "the caption";
  EXPECT_TRUE(orangeIn(0, 12)) << "the icon";
}

TEST_F(PlayerWindowOnScreen, AResizeOffTheRatioIsCorrectedWhenTheUserStopsDragging) {
  auto controller = open(7);
  auto& window = *controller->window();
  window.makeKeyAndOrderFront();
  GtkWidget* canvas = GtkHost::peerOf(window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_width(canvas) == 373; }));

  // The user drags the window's right border 100 to the right; the window manager holds it to the hints while
  // the drag lasts, and the delegate's ratio is applied when the user lets go.
  GtkWidget* windowWidget = GTK_WIDGET(GtkHost::peerOf(window)->gtkWindow());
  dragWidget(windowWidget, gtk_widget_get_width(windowWidget) + 2, gtk_widget_get_height(windowWidget) / 2.0, 100, 0);
  ASSERT_TRUE(iterateUntil([&] {
    return controller->partsForTesting().sizing.hasUserResizedWindow() &&
           !controller->partsForTesting().sizing.isWindowLiveResizing();
  }));

  // The width led: the video keeps 9:16 at the new width, about 100 more than before, unless the height that
  // follows it down from the window's top would pass the bottom of the screen: there it stops, and the width with it.
  ASSERT_TRUE(iterateUntil([&] {
    const int width = gtk_widget_get_width(canvas);
    const bool keepsTheRatio = std::abs(gtk_widget_get_height(canvas) - ((width - 40) / 0.5625 + 30)) <= 1.5;
    // The window manager holds the drag to the hints: the width lands near, not exactly on, 100 more.
    const bool widthLed = std::abs(width - 473) <= 20;
    // The window manager keeps the whole window, its border included, on the screen.
    const auto frame = onScreenFrame(GtkHost::peerOf(window)->gtkWindow());
    const bool stoppedAtTheScreensBottom =
        width > 373 + 20 && frame && std::abs(frame->y + frame->height - wholeScreen().height) <= 2;
    return keepsTheRatio && (widthLed || stoppedAtTheScreensBottom);
  })) << gtk_widget_get_width(canvas) << "x" << gtk_widget_get_height(canvas);
  const ui::Size content = window.contentRect().size;
  EXPECT_NEAR(content.height, (content.width - 40) / 0.5625 + 30, 1);  // whole pixels, as the window has them
}

TEST_F(PlayerWindowOnScreen, InEnglishEveryCaptionFitsItsButtonColumn) {
  LanguageManager language(notifications_, KZ_SOURCE_RESOURCES_DIR);
  platform::Installation<LanguageManager> installed{language};
  auto controller = open(7);
  controller->partsForTesting().connection.hideConnectionOverlay();
  language.setLanguage(LanguageManager::Language::english);
  auto& window = *controller->window();
  window.makeKeyAndOrderFront();
  GtkWidget* canvas = GtkHost::peerOf(window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  const long contentWidth = std::lround(window.contentRect().size.width);
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_width(canvas) == contentWidth; }));
  EXPECT_EQ(controller->partsForTesting().buttons.controlButton(ControlButtonID::volumeUp)->title(), "Vol +");
  // Measured in the desktop's font at the captions' size, as the host draws them; the install button is built too.
  for (ControlButtonID id : {ControlButtonID::volumeUp, ControlButtonID::volumeDown, ControlButtonID::rotation,
                             ControlButtonID::snapshot, ControlButtonID::keyboardMapping, ControlButtonID::install,
                             ControlButtonID::previous, ControlButtonID::next}) {
    const std::string caption = controller->partsForTesting().buttons.controlButton(id)->title();
    EXPECT_LE(ui::measureText(caption, ui::Font::system(10)).width, 40) << caption;
  }
  render(canvas, "player-window-english");
}

}  // namespace
}  // namespace kz::testing
