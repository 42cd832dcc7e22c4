#include "gui_test.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"

#include "support/communicator_harness.h"

#include <gtk/gtk.h>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

// Answers nothing: the picture needs no plan files.
class SilentPlanStore final : public KeyMappingPlanStore {
 public:
  void loadKeyMappingPlans(std::string, PlansCompletion) override {}
  void selectPlan(std::string, ImportedKeyMappingPlan) override {}
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion) override {}
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion) override {}
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DoneCompletion) override {}
};

class KeyMappingPanelGuiTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
    harness_ = std::make_unique<CommunicatorHarness>();
    harness_->configure();
  }
  void TearDown() override {
    if (window_) {
      window_->window()->close();
      window_.reset();
    }
    harness_.reset();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  platform::NotificationCenter notifications_;
  WindowActiveManager active_{notifications_};
  SilentPlanStore store_;
  std::unique_ptr<CommunicatorHarness> harness_;
  std::shared_ptr<AspectRatioWindowController> window_;
};

TEST_F(KeyMappingPanelGuiTest, ThePanelAndTheMarkersAreDrawnBesideAndOverTheVideo) {
  window_ = AspectRatioWindowController::create(
      {*harness_->communicator, active_, harness_->loop, notifications_,
       [](SettingsKey) { return std::optional<std::string>(); }, [](const std::string&) {},
       [](const std::string&) {}, nullptr, {}, &store_},
      7, "phone");
  auto& w = *window_->window();
  w.makeKeyAndOrderFront();
  window_->hideConnectionOverlay();
  window_->setKeyMappingPanelVisible(true);
  auto& panel = *window_->keyMappingPanelController();
  panel.addTapKeyMappingClick();
  panel.addMoveKeyMappingClick();
  auto& model = window_->keyMappingViewModel();
  model.keyMappings[0].normalizedPoint = {0.3, 0.15};
  model.keyMappings[0].keyDisplayName = "Q";
  model.keyMappings[1].normalizedPoint = {0.5, 0.65};
  panel.refreshKeyMappingPanel();

  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  // The window grows to hold the panel; under a slow (sanitized) build it may still be on its way, cutting the panel.
  const double contentWidth = w.contentView()->frame().size.width;
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_width(canvas) >= contentWidth; }));
  // The markers are placed again once the video has its size; the controller's queue is the test's fake loop.
  harness_->loop.runUntilIdle();
  gtk_widget_queue_draw(canvas);
  ASSERT_TRUE(waitUntilDrawn(canvas));
  // A frame may still be on its way after the markers moved: the snapshot is empty until it is drawn.
  platform::gtk::RenderedImage picture;
  ASSERT_TRUE(iterateUntil([&] {
    picture = render(canvas, "key-mapping-panel");
    return !picture.empty();
  }));

  // Model geometry counts y up from the content view's bottom; the picture counts down from its top.
  const double height = w.contentView()->frame().size.height;
  auto pixelAt = [&](const ui::View& view, ui::Point local) {
    const ui::Point point = view.convertPointToWindow(local);
    return picture.at(static_cast<int>(point.x), static_cast<int>(height - point.y));
  };
  // The panel's window-coloured background, right of its controls.
  const auto& panelView = *window_->keyMappingPanel();
  EXPECT_EQ(panelView.frame().size.width, 280);
  EXPECT_TRUE(pixelNear(pixelAt(panelView, {274, panelView.frame().size.height / 2}), 237, 237, 237));
  // The tap marker's blue outline at its left end, the video's black beside it.
  auto tap = panel.markerFor(model.keyMappings[0].id);
  ASSERT_TRUE(tap);
  EXPECT_TRUE(pixelNear(pixelAt(*tap, {3, tap->frame().size.height / 2}), 0, 122, 255, 40));
  EXPECT_TRUE(pixelNear(pixelAt(*tap, {-10, tap->frame().size.height / 2}), 0, 0, 0, 30));
  // The disc picture: its light rim at the top centre.
  auto disc = panel.markerFor(model.keyMappings[1].id);
  ASSERT_TRUE(disc);
  const auto rim = pixelAt(*disc, {disc->frame().size.width / 2, disc->frame().size.height - 4});
  EXPECT_GT(rim.red, 150) << int(rim.red) << "," << int(rim.green) << "," << int(rim.blue);

  // A real click on the key cap's name reaches the marker, which starts the capture of its key.
  const ui::Point centre = tap->convertPointToWindow({tap->frame().size.width / 2, tap->frame().size.height / 2});
  clickWidgetAt(canvas, centre.x, height - centre.y);
  ASSERT_TRUE(iterateUntil([&] { return model.pendingKeyCapture.has_value(); }));
  EXPECT_EQ(model.pendingKeyCapture->mappingID, model.keyMappings[0].id);
}

}  // namespace
}  // namespace kz::testing
