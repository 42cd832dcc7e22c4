/*
 * Opens one simulated device's window on the real GTK host and checks its toolbar and picture
 * through the widget tree and rendered pixels. The fixture wires the simulated framework, the
 * communicator, the host and the window registry together, and the registry's factory builds each
 * controller from the fixture's own members. Each test opens device 7, reaches the GTK widgets
 * through the host's peer and waits by iterating the loop, because frames, menus and retitling
 * arrive asynchronously. Two tree walkers find labels, images and buttons by what they show.
 */
#include "gui_test.h"

#include "device/cloud_phone_communicator.h"
#include "kzclient/simulated_framework.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "platform/ui/video_view.h"
#include "player/window_manager.h"
#include "support/communicator_harness.h"
#include "support/temp_home.h"

#include <gtk/gtk.h>

namespace kz::testing {
namespace {

namespace ui = platform::ui;

// Drops the log writes and the limit request, and reports fixed figures, 20 open descriptors
// against a limit of 10240, so the tests don't depend on the machine's real usage.
class QuietResources final : public ResourceMonitor {
 public:
  void setResourceLogDirectory(const std::string&) override {}
  void writeResourceLog(const std::string&) override {}
  void raiseOpenFileLimit(std::uint64_t) override {}
  std::int64_t openDescriptorCount() override { return 20; }
  std::optional<std::uint64_t> softOpenFileLimit() override { return 10240; }
};

// The texts of every label inside the widget, in tree order, and how many images it shows.
void collectLabels(GtkWidget* widget, std::vector<std::string>& labels, int& images) {
  if (GTK_IS_LABEL(widget)) {
    labels.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  if (GTK_IS_IMAGE(widget)) {
    ++images;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectLabels(child, labels, images);
  }
}

// The first button inside the widget that shows the text.
GtkWidget* findButton(GtkWidget* widget, const std::string& text) {
  // The button's whole subtree is read, since its label may sit inside a box next to an icon. The
  // match must be exact.
  if (GTK_IS_BUTTON(widget)) {
    std::vector<std::string> labels;
    int images = 0;
    collectLabels(widget, labels, images);
    if (std::find(labels.begin(), labels.end(), text) != labels.end()) {
      return widget;
    }
  }
  // Depth first, parent before children, so with nested matches the outermost button wins.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findButton(child, text)) {
      return found;
    }
  }
  return nullptr;
}

// One device window opened through the registry on the real GTK host, playing the simulated framework's picture.
class PlayerWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    framework_.emplace(loop());
    communicator_ = CloudPhoneCommunicator::create({*framework_, loop(), resources_, breadcrumbs_, [](auto&) {}});
    communicator_->configClient(ClientInitOptions{}, std::make_shared<FakeIdentityProvider>("42", "token"));
    // The same id as the number 7 that the tests pass to openWindow.
    communicator_->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
    host_ = std::make_unique<platform::gtk::GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
    // Every setting reads as absent here and in the controllers, so the windows run on defaults.
    manager_.emplace(WindowManager::Collaborators{
        *communicator_, [](SettingsKey) { return std::nullopt; },
        [this](std::int64_t id, const std::string& name) {
          return AspectRatioWindowController::create({*communicator_, active_, loop(), notifications_,
                                                      [](SettingsKey) { return std::nullopt; }, [](auto&) {},
                                                      [](auto&) {}, KZ_SOURCE_RESOURCES_DIR},
                                                     id, name);
        }});
  }

  // Windows close first, while the communicator, application and host they use still exist. After
  // that each object goes before the one it was built on: application before host, communicator
  // before framework.
  void TearDown() override {
    manager_->closeAll();
    manager_.reset();
    communicator_->destory();
    application_.reset();
    host_.reset();
    communicator_.reset();
    framework_.reset();
    GuiTest::TearDown();
  }

  TempHome home_;
  QuietResources resources_;
  RecordingBreadcrumbs breadcrumbs_;
  std::optional<SimulatedFramework> framework_;
  std::shared_ptr<CloudPhoneCommunicator> communicator_;
  platform::NotificationCenter notifications_;
  // Built from notifications_, so it must stay declared after it.
  WindowActiveManager active_{notifications_};
  std::unique_ptr<platform::gtk::GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::optional<WindowManager> manager_;
};

TEST_F(PlayerWindowTest, ShowsTheDevicePictureUnderAHeaderBarWithQualityAndPin) {
  auto controller = manager_->openWindow(7, "Phone 7");
  ASSERT_TRUE(controller);
  auto* peer = platform::gtk::GtkHost::peerOf(*controller->window());
  ASSERT_NE(peer, nullptr);
  // The first frame hides the connection overlay.
  ASSERT_TRUE(iterateUntil([&] { return controller->partsForTesting().state.views.overlay->isHidden(); }));

  GtkWidget* header = gtk_window_get_titlebar(peer->gtkWindow());
  ASSERT_TRUE(header && GTK_IS_HEADER_BAR(header));
  std::vector<std::string> labels;
  int images = 0;
  collectLabels(header, labels, images);
  // The quality button by its title, the pin by its artwork.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "高清"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "固定"), labels.end());
  EXPECT_GE(images, 1);

  GtkWidget* canvas = peer->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  // The 720 × 1280 picture is fitted into the video area; colour bars fill its upper two thirds, yellow second and
  // cyan third.
  const auto video = controller->partsForTesting().state.views.mainView->frame();
  const auto fitted = ui::aspectFitRect({720, 1280}, ui::Rect{{}, video.size});
  // The model's y grows upwards and the image's downwards, hence the flip. With a 360 × 700 video
  // area and a 360 × 640 fit whose maxY is 670, the top gap is 30 and barY is 30 + 213 = 243,
  // halfway down the bars.
  const int barY = static_cast<int>(video.size.height - fitted.maxY() + fitted.size.height / 3);
  // The middle of the second of eight equal bars: 67 for a fit 360 wide starting at 0. Cyan's
  // middle is then 112.
  const int yellowX = static_cast<int>(fitted.minX() + fitted.size.width * 1.5 / 8);
  const int cyanX = static_cast<int>(fitted.minX() + fitted.size.width * 2.5 / 8);
  platform::gtk::RenderedImage picture;
  // Renders again until yellow shows, as the overlay may hide before the picture is drawn. The
  // emptiness test comes before any pixel is read, and the last render is kept for the cyan check.
  ASSERT_TRUE(iterateUntil([&] {
    picture = render(canvas, "player-window-content");
    return !picture.empty() && pixelNear(picture.at(yellowX, barY), 235, 235, 16, 24);
  }));
  EXPECT_TRUE(pixelNear(picture.at(cyanX, barY), 16, 235, 235, 24));
  // The whole window includes the header bar, so it must be taller than the content alone.
  const auto whole = render(GTK_WIDGET(peer->gtkWindow()), "player-window-whole");
  EXPECT_GT(whole.height, picture.height);
}

TEST_F(PlayerWindowTest, TheQualityMenuOpensBelowItsHeaderBarButtonAndTheChoiceRetitlesIt) {
  auto controller = manager_->openWindow(7, "Phone 7");
  ASSERT_TRUE(controller);
  auto* peer = platform::gtk::GtkHost::peerOf(*controller->window());
  ASSERT_TRUE(waitUntilDrawn(peer->contentWidget()));
  GtkWidget* quality = findButton(gtk_window_get_titlebar(peer->gtkWindow()), "高清");
  ASSERT_NE(quality, nullptr);
  // The click point comes from the button's allocated size, so the button has to be laid out
  // first.
  ASSERT_TRUE(waitUntilDrawn(quality));
  clickWidgetAt(quality, gtk_widget_get_width(quality) / 2.0, gtk_widget_get_height(quality) / 2.0);

  // The menu hangs in the window's content, pointing at the button.
  GtkWidget* choice = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    choice = findButton(peer->contentWidget(), "超清");
    // The button can be in the tree before its popover is on screen, so being found is not enough;
    // it must also be mapped.
    return choice != nullptr && gtk_widget_get_mapped(choice);
  }));
  ASSERT_TRUE(waitUntilDrawn(choice));
  render(gtk_widget_get_ancestor(choice, GTK_TYPE_POPOVER), "player-window-quality-menu");
  clickWidgetAt(choice, gtk_widget_get_width(choice) / 2.0, gtk_widget_get_height(choice) / 2.0);
  // Only the header bar is searched: the menu's own entry carries the same text in the content,
  // and would match without any retitling.
  ASSERT_TRUE(iterateUntil([&] { return findButton(gtk_window_get_titlebar(peer->gtkWindow()), "超清") != nullptr; }));
  EXPECT_EQ(controller->partsForTesting().state.shownDevice.selectedVideoQuality, VideoQuality::p1080);
}

}  // namespace
}  // namespace kz::testing
