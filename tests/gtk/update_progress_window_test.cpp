#include "gui_test.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/http.h"
#include "platform/ui/application.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "support/test_certificate.h"
#include "update/update_info.h"
#include "update/update_manager.h"
#include "update/update_note.h"
#include "update/update_package.h"
#include "update/update_progress_window.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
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

// An install the client does not update itself: the window names the new version and says why in a line of its own,
// with no button that would start or put off anything; the window's close button is the way out.
TEST_F(UpdateProgressWindowGuiTest, AnInstallTheClientDoesNotUpdateIsToldWithOnlyTheCloseButton) {
  const UpdateInfo info{"2.0.10", std::nullopt, "https://download.kzcloud.test/a.kzpkg", std::nullopt, true,
                        std::nullopt};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {UpdateNote::kManagedByPackageManager, "update-window-package-managers-install"},
      {"当前用户无法写入安装目录", "update-window-no-write-access"},
      {"安装目录属于其他用户", "update-window-another-users-install"},
  };
  for (const auto& [sentence, picture] : cases) {
    SCOPED_TRACE(sentence);
    UpdateProgressViewModel model;
    model.apply(UpdateState::available(info, std::nullopt, sentence));
    window_->render(model);
    window_->bringForward();
    auto* peer = platform::gtk::GtkHost::peerOf(*window_->window());
    GtkWidget* canvas = peer->contentWidget();
    ASSERT_TRUE(waitUntilDrawn(canvas));
    const auto rendered = render(canvas, picture);
    EXPECT_EQ(window_->statusLabel().stringValue(), "发现新版本 2.0.10");
    EXPECT_EQ(window_->detailLabel().stringValue(), sentence);
    EXPECT_GT(inkIn(rendered, bandOf(window_->detailLabel(), rendered.height), 28, UpdateProgressWindow::kWidth - 28),
              30);
    EXPECT_FALSE(gtk_widget_get_visible(peer->widgetForView(window_->updateButton())));
    EXPECT_FALSE(gtk_widget_get_visible(peer->widgetForView(window_->cancelButton())));
    EXPECT_TRUE(gtk_window_get_deletable(peer->gtkWindow()));
  }
}

// Whether the window manager keeps the window above others (_NET_WM_STATE_ABOVE in its state).
bool keptAbove(GtkWindow* window) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    found = std::find(atoms, atoms + count, above) != atoms + count;
    XFree(data);
  }
  return found;
}

// The whole window with the update manager behind it: the offer from the manager, the download from a loopback
// https server, and the user's clicks on the window's buttons.
class UpdateWindowRunGuiTest : public UpdateProgressWindowGuiTest {
 protected:
  static constexpr const char* kHost = "download.kzcloud.test";

  void SetUp() override {
    UpdateProgressWindowGuiTest::SetUp();
    http_ = std::make_unique<platform::HttpClient>(
        loop(), platform::HttpClient::Options{
                    .connectTo = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_.port())},
                    .caFile = certificate_.certificateFile()});
    const fs::path executable = home_.root() / "app" / "kzcloud-desktop";
    manager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
        .mainQueue = loop(),
        .http = *http_,
        .package = package_,
        .folders = home_.folders(),
        .runningClient = RunningClient{RunningClient::bundleAround(executable), executable, 4242},
        .launchHelper = [](const fs::path&, const std::vector<std::string>&) -> platform::Result<void> { return {}; },
        .terminate = [] {},
        .windowHost = window_.get(),
    });
    manager_->setStateHandler([this](const UpdateState& state) { states_.push_back(state.kind); });
  }
  void TearDown() override {
    manager_.reset();
    http_.reset();
    UpdateProgressWindowGuiTest::TearDown();
  }

  UpdateInfo offer(std::optional<std::string> notes = std::nullopt) const {
    return UpdateInfo{"2.0.10", std::nullopt, std::string("https://") + kHost + "/client/kzcloud.kzpkg",
                      std::string(64, 'a'), false, std::move(notes)};
  }
  platform::gtk::GtkWindowPeer* peer() const { return platform::gtk::GtkHost::peerOf(*window_->window()); }
  GtkWidget* widgetOf(ui::View& view) const { return peer()->widgetForView(view); }
  // The user moves the pointer onto the button and clicks it.
  void click(ui::Button& button) {
    GtkWidget* widget = widgetOf(button);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_visible(widget) && gtk_widget_get_width(widget) > 0; }));
    clickWidgetAt(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  }
  bool statusIs(const std::string& status) {
    return iterateUntil([&] { return window_->statusLabel().stringValue() == status; });
  }

  TempHome home_;
  TestCertificate certificate_{home_.root(), {kHost}};
  LoopbackHttpServer server_{certificate_.tls()};
  ArchiveUpdatePackage package_{home_.folders()};
  std::unique_ptr<platform::HttpClient> http_;
  std::unique_ptr<UpdateManager> manager_;
  std::vector<UpdateState::Kind> states_;
};

TEST_F(UpdateWindowRunGuiTest, CancelDuringADownloadEndsCancelledAndNothingFollows) {
  std::string notes;
  for (int line = 1; line <= 6; ++line) {
    notes += std::to_string(line) + ". 修复了多台云手机同时投屏时画面偶尔卡住的问题，并提升了按键映射的响应速度。\n";
  }
  manager_->presentUpdate(offer(notes));
  ASSERT_TRUE(statusIs("发现新版本 2.0.10"));
  GtkWidget* canvas = peer()->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  ASSERT_TRUE(iterateUntil([&] { return keptAbove(peer()->gtkWindow()); })) << "the window is not kept above";
  render(canvas, "update-window-offer-long-notes");
  // The notes wrap onto lines of their own above the buttons, within the window's width.
  GtkWidget* detail = widgetOf(window_->detailLabel());
  graphene_rect_t detailBounds;
  graphene_rect_t buttonBounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(detail, canvas, &detailBounds));
  ASSERT_TRUE(gtk_widget_compute_bounds(widgetOf(window_->updateButton()), canvas, &buttonBounds));
  EXPECT_GT(detailBounds.size.height, 4 * 14);
  EXPECT_LE(detailBounds.origin.y + detailBounds.size.height, buttonBounds.origin.y);
  EXPECT_LE(detailBounds.origin.x + detailBounds.size.width, UpdateProgressWindow::kWidth - 27);

  server_.enqueue(LoopbackHttpServer::Response::hang());
  click(window_->updateButton());
  ASSERT_TRUE(statusIs("正在下载更新"));
  ASSERT_TRUE(server_.waitForRequests(1));
  ASSERT_TRUE(waitUntilDrawn(widgetOf(window_->cancelButton())));
  render(canvas, "update-window-downloading");
  click(window_->cancelButton());
  ASSERT_TRUE(statusIs("已取消更新"));
  ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(widgetOf(window_->cancelButton())); }));
  EXPECT_FALSE(gtk_widget_get_visible(widgetOf(window_->updateButton())));
  EXPECT_FALSE(window_->progress().isIndeterminate());
  render(canvas, "update-window-cancelled");

  // The next offer, taken up at once, fails on its own: the stopped transfer's end, which reaches the download queue
  // before this one's, shows nowhere.
  server_.enqueue(LoopbackHttpServer::Response{404, {}, "not here"});
  manager_->presentUpdate(offer());
  ASSERT_TRUE(statusIs("发现新版本 2.0.10"));
  click(window_->updateButton());
  ASSERT_TRUE(statusIs("更新失败"));
  EXPECT_EQ(window_->detailLabel().stringValue(), "下载更新失败：HTTP 404");
  const auto cancelled = std::find(states_.begin(), states_.end(), UpdateState::Kind::cancelled);
  ASSERT_NE(cancelled, states_.end());
  std::vector<UpdateState::Kind> after;
  for (auto state = cancelled; state != states_.end(); ++state) {
    if (after.empty() || after.back() != *state) {
      after.push_back(*state);
    }
  }
  EXPECT_EQ(after, (std::vector<UpdateState::Kind>{UpdateState::Kind::cancelled, UpdateState::Kind::available,
                                                   UpdateState::Kind::downloading, UpdateState::Kind::failed}));
  ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(widgetOf(window_->cancelButton())); }));
  ASSERT_TRUE(waitUntilDrawn(canvas));
  render(canvas, "update-window-failed-after-download");
}

// The helper's reason for the restart is read first as the failure, then beside a fresh offer of the same update, also
// after the window was closed by its title bar, until the user puts the offer off; the next offer is the plain one.
TEST_F(UpdateWindowRunGuiTest, TheHelpersReasonStaysBesideTheOfferUntilItIsPutOff) {
  const fs::path updates = manager_->updatesFolder();
  ASSERT_TRUE(platform::createFolders(updates, platform::kPrivateFolderMode).ok());
  const std::string reason = "安装目录旁已有备份或暂存文件夹";
  ASSERT_TRUE((UpdateNote{"2.0.10", reason}.writeTo(updates)));
  ASSERT_EQ(manager_->showHelperNote(), reason);
  ASSERT_TRUE(statusIs("更新失败"));
  GtkWidget* canvas = peer()->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  render(canvas, "update-window-helpers-reason");

  manager_->presentUpdate(offer("修复了画面偶尔卡住的问题。"));
  ASSERT_TRUE(statusIs("发现新版本 2.0.10"));
  EXPECT_EQ(window_->detailLabel().stringValue(), "客户端更新未安装：" + reason + "\n修复了画面偶尔卡住的问题。");
  ASSERT_TRUE(waitUntilDrawn(widgetOf(window_->updateButton())));
  ASSERT_TRUE(waitUntilDrawn(canvas));
  render(canvas, "update-window-offer-beside-the-reason");

  // The title bar's × only hides the window: the next offer, as a check brings it, shows it with the reason kept.
  closeAsTheUserDoes(peer()->gtkWindow());
  ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(peer()->gtkWindow())); }));
  EXPECT_FALSE(window_->window()->isVisible());
  manager_->presentUpdate(offer("修复了画面偶尔卡住的问题。"));
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(peer()->gtkWindow())); }));
  EXPECT_EQ(window_->detailLabel().stringValue(), "客户端更新未安装：" + reason + "\n修复了画面偶尔卡住的问题。");
  ASSERT_TRUE(waitUntilDrawn(canvas));
  render(canvas, "update-window-offer-after-its-close");

  click(window_->cancelButton());
  ASSERT_TRUE(iterateUntil([&] { return !window_->window()->isVisible(); }));
  manager_->presentUpdate(offer());
  ASSERT_TRUE(statusIs("发现新版本 2.0.10"));
  ASSERT_TRUE(iterateUntil([&] { return window_->detailLabel().stringValue() == "准备下载更新"; }));
}

}  // namespace
}  // namespace kz::testing
