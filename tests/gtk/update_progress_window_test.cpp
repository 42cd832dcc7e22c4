#include "gui_test.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "update/update_info.h"
#include "update/update_progress_window.h"

#include <gtk/gtk.h>

namespace kz::testing {
namespace {

namespace ui = platform::ui;

// A band of the window's picture, from the top, as GTK counts.
struct Band {
  int top = 0;
  int bottom = 0;  // exclusive
};

Band bandOf(const ui::View& view, double windowHeight) {
  const ui::Rect frame = view.frame();
  return Band{static_cast<int>(windowHeight - frame.maxY()), static_cast<int>(windowHeight - frame.minY())};
}

// How many pixels in the rows and columns are drawn and clearly darker than the window's light background.
int inkIn(const platform::gtk::RenderedImage& picture, Band rows, int left, int right) {
  int ink = 0;
  for (int y = std::max(rows.top, 0); y < std::min(rows.bottom, picture.height); ++y) {
    for (int x = left; x < right; ++x) {
      const auto pixel = picture.at(x, y);
      ink += pixel.alpha > 128 && (pixel.red + pixel.green + pixel.blue) < 3 * 170 ? 1 : 0;
    }
  }
  return ink;
}

// The update window on the real GTK host after a run failed part way through the download.
class UpdateProgressWindowGuiTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    host_ = std::make_unique<platform::gtk::GtkHost>([] {}, KZ_SOURCE_RESOURCES_DIR);
    application_ = std::make_unique<ui::Application>(*host_);
    window_ = std::make_unique<UpdateProgressWindow>(*application_);
  }
  void TearDown() override {
    window_.reset();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  std::unique_ptr<platform::gtk::GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::unique_ptr<UpdateProgressWindow> window_;
};

TEST_F(UpdateProgressWindowGuiTest, TheFailedStateShowsStatusDetailAndBarEachOnItsOwnLine) {
  UpdateProgressViewModel model;
  model.apply(UpdateState::downloading(0.4));
  model.apply(UpdateState::failed(update_error::checksumMismatch()));
  ASSERT_EQ(model.status, "更新失败");
  ASSERT_FALSE(model.detail.empty());
  window_->render(model);
  window_->bringForward();
  auto* peer = platform::gtk::GtkHost::peerOf(*window_->window());
  GtkWidget* canvas = peer->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  const auto picture = render(canvas, "update-progress-window-failed");
  ASSERT_EQ(picture.width, UpdateProgressWindow::kWidth);
  ASSERT_EQ(picture.height, UpdateProgressWindow::kHeight);

  const double height = UpdateProgressWindow::kHeight;
  const Band status = bandOf(window_->statusLabel(), height);
  const Band detail = bandOf(window_->detailLabel(), height);
  const Band bar = bandOf(window_->progress(), height);
  // Each line has a height of its own and they follow each other from the top without overlapping.
  EXPECT_GT(status.bottom - status.top, 10);
  EXPECT_GT(detail.bottom - detail.top, 10);
  EXPECT_GT(bar.bottom - bar.top, 2);
  EXPECT_LE(status.bottom, detail.top);
  EXPECT_LE(detail.bottom, bar.top);
  EXPECT_LE(bar.bottom, static_cast<int>(height));
  SCOPED_TRACE(::testing::Message() << "status " << status.top << "-" << status.bottom << ", detail " << detail.top
                                    << "-" << detail.bottom << ", bar " << bar.top << "-" << bar.bottom);

  // Both texts are drawn inside their own lines, and the gap between them is empty.
  const int left = 28;
  const int right = UpdateProgressWindow::kWidth - 28;
  EXPECT_GT(inkIn(picture, status, left, right), 30);
  EXPECT_GT(inkIn(picture, detail, left, right), 30);
  EXPECT_EQ(inkIn(picture, Band{status.bottom + 1, detail.top - 1}, left, right), 0);

  // The native bar sits where the model put it.
  GtkWidget* barWidget = peer->widgetForView(window_->progress());
  ASSERT_NE(barWidget, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(barWidget));
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(barWidget, canvas, &bounds));
  EXPECT_EQ(static_cast<int>(bounds.origin.y), bar.top);
  EXPECT_EQ(static_cast<int>(bounds.size.height), bar.bottom - bar.top);
}

}  // namespace
}  // namespace kz::testing
