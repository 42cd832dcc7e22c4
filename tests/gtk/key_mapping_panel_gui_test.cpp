#include "gui_test.h"
#include "recording_views.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/window_dialogs.h"
#include "platform/ui/application.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"

#include "support/communicator_harness.h"
#include "support/play_test_support.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;

// Answers nothing: the picture needs no plan files. It counts the renames and deletes asked of it.
class SilentPlanStore final : public KeyMappingPlanStore {
 public:
  void loadKeyMappingPlans(std::string, PlansCompletion) override {}
  void selectPlan(std::string, ImportedKeyMappingPlan) override {}
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion) override {}
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion) override { ++renames; }
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DeletionCompletion) override { ++deletes; }

  int renames = 0;
  int deletes = 0;
};

// Where the pointer last moved over a widget, in its coordinates, as GTK told the widget (a motion, or the move that
// entered it).
class PointerWatch {
 public:
  explicit PointerWatch(GtkWidget* widget) : widget_(widget), motion_(gtk_event_controller_motion_new()) {
    g_signal_connect(motion_, "motion", G_CALLBACK(moved), this);
    g_signal_connect(motion_, "enter", G_CALLBACK(moved), this);
    gtk_widget_add_controller(widget_, motion_);
  }
  ~PointerWatch() { gtk_widget_remove_controller(widget_, motion_); }
  PointerWatch(const PointerWatch&) = delete;
  PointerWatch& operator=(const PointerWatch&) = delete;

  // Whether the last motion was at the point, give or take the pixel the screen rounds it to.
  bool reached(double x, double y) const {
    return last_ && std::abs(last_->x - x) <= 1 && std::abs(last_->y - y) <= 1;
  }

 private:
  static void moved(GtkEventControllerMotion*, double x, double y, gpointer self) {
    static_cast<PointerWatch*>(self)->last_ = ui::Point{x, y};
  }

  GtkWidget* widget_;
  GtkEventController* motion_;
  std::optional<ui::Point> last_;
};

// Whether the pointer is at the root point already: moving it there makes no motion.
bool pointerIsAt(Display* display, int rootX, int rootY) {
  Window root = 0, child = 0;
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
  return x == rootX && y == rootY;
}

class KeyMappingPanelGuiTest : public GuiTest {
 protected:
  // A stand-in for the main window: a view that takes the keyboard, as the page's device field does, and a button,
  // as its ×.
  struct MainWindow {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<KeyRecordingView> keys;
    std::shared_ptr<ui::Button> button;
    int clicks = 0;
  };
  std::unique_ptr<MainWindow> openMainWindow() {
    auto main = std::make_unique<MainWindow>();
    main->window = ui::Window::make(ui::Rect{{40, 700}, {320, 100}}, ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    main->window->setBackgroundColor(ui::Color::calibratedWhite(1, 1));
    main->window->setContentView(std::make_shared<ui::View>());
    main->keys = std::make_shared<KeyRecordingView>(ui::Rect::make(0, 0, 220, 100));
    main->button = ui::Button::make("×", [m = main.get()](ui::Control&) { ++m->clicks; });
    main->button->setFrame(ui::Rect::make(240, 40, 50, 30));
    main->window->contentView()->addSubview(main->keys);
    main->window->contentView()->addSubview(main->button);
    main->window->makeKeyAndOrderFront();
    EXPECT_TRUE(main->window->makeFirstResponder(main->keys.get()));
    EXPECT_TRUE(waitUntilDrawn(GtkHost::peerOf(*main->window)->contentWidget()));
    return main;
  }
  // The user clicks the main window and types a key, then Return, then clicks its button: each reaches it.
  void expectMainWindowListens(MainWindow& main) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    GtkWidget* canvas = GtkHost::peerOf(*main.window)->contentWidget();
    main.keys->events.clear();
    main.clicks = 0;
    GtkWidget* buttonWidget = GtkHost::peerOf(*main.window)->widgetForView(*main.button);
    ASSERT_TRUE(buttonWidget);
    clickWidgetAt(canvas, 100, 50);
    ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(canvas); })) << "the click makes it the key window";
    pressAndReleaseKey(XKeysymToKeycode(display, XK_a));
    pressAndReleaseKey(XKeysymToKeycode(display, XK_Return));
    EXPECT_TRUE(iterateUntil([&] { return main.keys->events.size() >= 4; })) << "both keys' press and release";
    clickWidgetAt(buttonWidget, gtk_widget_get_width(buttonWidget) / 2.0, gtk_widget_get_height(buttonWidget) / 2.0);
    EXPECT_TRUE(iterateUntil([&] { return main.clicks == 1; }));
  }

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

  // A player window on screen with its video showing and its key-mapping panel open.
  ui::Window& openWindowWithPanel() {
    window_ = AspectRatioWindowController::create(
        {*harness_->communicator, active_, harness_->loop, notifications_,
         [](SettingsKey) { return std::optional<std::string>(); }, [](const std::string&) {}, [](const std::string&) {},
         KZ_SOURCE_RESOURCES_DIR, nullptr, {}, &store_},
        7, "phone");
    auto& w = *window_->window();
    w.makeKeyAndOrderFront();
    window_->partsForTesting().connection.hideConnectionOverlay();
    window_->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
    return w;
  }

  // Draws the canvas again and saves it; a frame may still be on its way, and the snapshot is empty until then.
  platform::gtk::RenderedImage renderAfterDrawing(GtkWidget* canvas, const std::string& name) {
    // The window manager may still be settling the window's size: the picture is taken once the canvas has the
    // content view's size, so model points and pixels agree.
    const ui::Size content = window_->window()->contentView()->frame().size;
    EXPECT_TRUE(iterateUntil([&] {
      return gtk_widget_get_width(canvas) == static_cast<int>(std::lround(content.width)) &&
             gtk_widget_get_height(canvas) == static_cast<int>(std::lround(content.height));
    }));
    gtk_widget_queue_draw(canvas);
    EXPECT_TRUE(waitUntilDrawn(canvas));
    platform::gtk::RenderedImage picture;
    EXPECT_TRUE(iterateUntil([&] {
      picture = render(canvas, name);
      return !picture.empty();
    }));
    return picture;
  }

  // Moves the pointer as a hand does, in small steps from one point of the widget to another. Each step waits until
  // the widget has had its motion (a busy machine delivers it late), so the client sees every step, in order,
  // before the next one or anything else the test does.
  bool movePointerInSteps(GtkWidget* widget, ui::Point from, ui::Point to, int steps) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    PointerWatch watch(widget);
    for (int step = 1; step <= steps; ++step) {
      const double x = from.x + (to.x - from.x) * step / steps;
      const double y = from.y + (to.y - from.y) * step / steps;
      const auto [rootX, rootY] = rootPointOf(widget, x, y);
      if (pointerIsAt(display, rootX, rootY)) {
        continue;  // no motion to wait for
      }
      XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
      XFlush(display);
      if (!iterateUntil([&] { return watch.reached(x, y); })) {
        ADD_FAILURE() << "step " << step << " of " << steps << " did not reach the widget";
        return false;
      }
    }
    return true;
  }
  // The user points at a button of the panel, coming from its left in small steps, and clicks it. The window grows
  // to hold the panel once it opens; until its content has that size the button lies beyond the window's right edge,
  // where a click reaches nothing, so the pointer goes there only once the button is inside the content.
  void clickPanelButton(ui::Button& button) {
    auto* peer = GtkHost::peerOf(*window_->window());
    // The native controls lie over the drawing, not inside it: the window's content holds both.
    GtkWidget* content = gtk_window_get_child(peer->gtkWindow());
    graphene_point_t centre;
    ASSERT_TRUE(iterateUntil([&] {
      harness_->loop.runUntilIdle();  // the panel's own turns
      GtkWidget* widget = peer->widgetForView(button);
      if (widget == nullptr || !gtk_widget_get_mapped(widget) || !gtk_widget_is_sensitive(widget)) {
        return false;
      }
      const graphene_point_t middle =
          GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0F, gtk_widget_get_height(widget) / 2.0F);
      return gtk_widget_compute_point(widget, content, &middle, &centre) &&
             centre.x + 1 < gtk_widget_get_width(content) && centre.y + 1 < gtk_widget_get_height(content);
    })) << "the button is enabled and inside the window";
    ASSERT_TRUE(movePointerInSteps(content, {centre.x - 40, centre.y}, {centre.x, centre.y}, 8));
    clickWidgetAt(content, centre.x, centre.y);
  }

  // A point of a view in the canvas's coordinates (top-left origin, as GTK counts).
  ui::Point canvasPoint(const ui::View& view, ui::Point local) {
    const ui::Point point = view.convertPointToWindow(local);
    return {point.x, window_->window()->contentView()->frame().size.height - point.y};
  }
  // The theme fades its hover background in; without animations the hovered state is drawn at once, as it stands.
  // Animations come back when the returned handle goes.
  static std::shared_ptr<void> withoutAnimations() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    return std::shared_ptr<void>(settings, [animations](void* s) {
      g_object_set(static_cast<GtkSettings*>(s), "gtk-enable-animations", animations, nullptr);
    });
  }
  // How many pixels of the square (canvas coordinates, top-left corner) differ plainly between two pictures.
  static int changedPixels(const platform::gtk::RenderedImage& before, const platform::gtk::RenderedImage& after,
                           ui::Point topLeft, int side) {
    int changed = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const auto a = before.at(static_cast<int>(topLeft.x) + x, static_cast<int>(topLeft.y) + y);
        const auto b = after.at(static_cast<int>(topLeft.x) + x, static_cast<int>(topLeft.y) + y);
        changed += std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) > 30;
      }
    }
    return changed;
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
  auto& w = openWindowWithPanel();
  auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
  panel.addTapKeyMappingClick();
  panel.addMoveKeyMappingClick();
  auto& model = window_->partsForTesting().keyMappingViewModel;
  model.keyMappings[0].normalizedPoint = {0.3, 0.15};
  model.keyMappings[0].keyDisplayName = "Q";
  model.keyMappings[1].normalizedPoint = {0.5, 0.65};
  panel.addTapKeyMappingClick();
  model.keyMappings[2].normalizedPoint = {1.0, 0.4};  // half of it lies beyond the video's right edge
  model.keyMappings[1].directionBindings[KeyMappingDirection::up].displayName = "Shift+W";
  model.keyMappingStatusText = "已应用 com.example.very.long.game_自定义方案.kmp，共 12 个按键，可选 3 个方案";
  panel.refreshKeyMappingPanel();

  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  // The window grows to hold the panel; under a slow (sanitized) build it may still be on its way, cutting the panel.
  const double contentWidth = w.contentView()->frame().size.width;
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_width(canvas) >= contentWidth; }));
  // The markers are placed again once the video has its size; the controller's queue is the test's fake loop.
  harness_->loop.runUntilIdle();
  auto picture = renderAfterDrawing(canvas, "key-mapping-panel");
  ASSERT_FALSE(picture.empty());

  // Model geometry counts y up from the content view's bottom; the picture counts down from its top.
  const double height = w.contentView()->frame().size.height;
  auto pixelAt = [&](const ui::View& view, ui::Point local) {
    const ui::Point point = view.convertPointToWindow(local);
    return picture.at(static_cast<int>(point.x), static_cast<int>(height - point.y));
  };
  // The panel's window-coloured background, right of its controls.
  const auto& panelView = *window_->partsForTesting().state.views.keyMappingPanel;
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

  // A marker whose point is on the video's right edge moves in: all of it, its native key name included, stays on
  // the video, and nothing of its dark cap, blue outline or white name shows beside the video.
  const auto& video = *window_->partsForTesting().state.views.mainView;
  auto edge = panel.markerFor(model.keyMappings[2].id);
  ASSERT_TRUE(edge);
  const ui::Rect edgeInVideo = video.convertRect(edge->bounds(), edge.get());
  EXPECT_LE(edgeInVideo.maxX(), video.frame().size.width);
  EXPECT_GE(edgeInVideo.minX(), 0);
  for (double x = 1; x <= 12; x += 1) {
    const auto beyond = pixelAt(video, {video.frame().size.width + x, edgeInVideo.midY()});
    const bool darkCap = beyond.alpha > 200 && beyond.red + beyond.green + beyond.blue < 100;
    EXPECT_FALSE(darkCap || pixelNear(beyond, 0, 122, 255, 40) || pixelNear(beyond, 255, 255, 255, 30))
        << x << ": " << int(beyond.red) << "," << int(beyond.green) << "," << int(beyond.blue) << ","
        << int(beyond.alpha);
  }

  // A real click on the key cap's name reaches the marker, which starts the capture of its key.
  const ui::Point centre = tap->convertPointToWindow({tap->frame().size.width / 2, tap->frame().size.height / 2});
  clickWidgetAt(canvas, centre.x, height - centre.y);
  ASSERT_TRUE(iterateUntil([&] { return model.pendingKeyCapture.has_value(); }));
  EXPECT_EQ(model.pendingKeyCapture->mappingID, model.keyMappings[0].id);

  // The capture shows the marker's red close disc. Its button takes clicks on the disc and nowhere else.
  const std::string tapID = model.keyMappings[0].id;
  auto capturing = panel.markerFor(tapID);
  ASSERT_TRUE(capturing && !capturing->closeButton()->isHidden());
  const auto& close = *capturing->closeButton();
  picture = renderAfterDrawing(canvas, "key-mapping-close-disc");
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(pixelNear(pixelAt(close, {4, close.frame().size.height / 2}), 255, 59, 48, 40));
  auto buttonAt = [&](ui::Point local) {
    const ui::Point point = close.convertPointToWindow(local);
    GtkWidget* picked = gtk_widget_pick(canvas, point.x, height - point.y, GTK_PICK_DEFAULT);
    return picked != nullptr && gtk_widget_get_ancestor(picked, GTK_TYPE_BUTTON) != nullptr;
  };
  const double side = close.frame().size.width;
  EXPECT_TRUE(buttonAt({side / 2, side / 2}));
  EXPECT_FALSE(buttonAt({side / 2, -6})) << "below the disc is the marker's";
  EXPECT_FALSE(buttonAt({side + 6, side / 2})) << "right of the disc is the video's";

  const ui::Point discCentre = close.convertPointToWindow({side / 2, side / 2});
  clickWidgetAt(canvas, discCentre.x, height - discCentre.y);
  ASSERT_TRUE(iterateUntil([&] {
    return std::none_of(model.keyMappings.begin(), model.keyMappings.end(),
                        [&](const KeyMappingItem& item) { return item.id == tapID; });
  }));
  EXPECT_FALSE(panel.markerFor(tapID));
}

// A user points at a marker, waits for its red disc and moves onto it in small steps: the disc stays, and the click
// deletes the mapping rather than starting the capture of its key.
TEST_F(KeyMappingPanelGuiTest, TheCloseDiscStaysUnderAPointerThatMovesOntoItAndItsClickDeletesTheMapping) {
  auto& w = openWindowWithPanel();
  auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
  auto& model = window_->partsForTesting().keyMappingViewModel;
  panel.addTapKeyMappingClick();
  model.keyMappings[0].normalizedPoint = {0.4, 0.4};
  panel.refreshKeyMappingPanel();
  const std::string id = model.keyMappings[0].id;
  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  harness_->loop.runUntilIdle();
  ASSERT_FALSE(renderAfterDrawing(canvas, "key-mapping-before-hover").empty());
  // The picture waited for the window's final size; the markers are placed for it on the controller's queue.
  harness_->loop.runUntilIdle();
  auto marker = panel.markerFor(id);
  ASSERT_TRUE(marker);
  const ui::Size size = marker->frame().size;

  // From the video left of the marker onto the middle of its cap.
  const ui::Point start = canvasPoint(*marker, {-30, size.height / 2});
  const ui::Point onCap = canvasPoint(*marker, {size.width / 3, size.height / 2});
  ASSERT_TRUE(movePointerInSteps(canvas, start, start, 1));
  ASSERT_TRUE(movePointerInSteps(canvas, start, onCap, 8));
  auto discShown = [&] {
    auto shown = panel.markerFor(id);
    return shown && !shown->closeButton()->isHidden();
  };
  ASSERT_TRUE(iterateUntil(discShown)) << "the disc shows under the pointer";
  const auto animationsOff = withoutAnimations();
  const auto shownDisc = renderAfterDrawing(canvas, "key-mapping-close-disc-shown");
  ASSERT_FALSE(shownDisc.empty());
  // The user takes a moment before going for the disc (the window's clock is the test's).
  harness_->loop.advance(platform::seconds(KeyMappingPanel::kCloseButtonHideDelay + 1));
  EXPECT_TRUE(discShown()) << "the disc stays while the pointer is on the marker";

  // Onto the disc, a few pixels at a time, across the marker's edge and the disc's own; every step reaches the
  // window before the next.
  marker = panel.markerFor(id);
  const auto& close = *marker->closeButton();
  const double side = close.frame().size.width;
  const ui::Point onDisc = canvasPoint(close, {side / 2, side / 2});
  ASSERT_TRUE(movePointerInSteps(canvas, onCap, onDisc, 12));
  EXPECT_TRUE(discShown()) << "the disc stays under the pointer that moved onto it";
  // The disc under the pointer is the one of the marker now on the video (a refresh may have made it anew), and
  // its widget is there to take the click.
  ASSERT_TRUE(iterateUntil([&] {
    auto shown = panel.markerFor(id);
    GtkWidget* disc = shown ? GtkHost::peerOf(w)->widgetForView(*shown->closeButton()) : nullptr;
    GtkWidget* picked = gtk_widget_pick(canvas, onDisc.x, onDisc.y, GTK_PICK_DEFAULT);
    return disc != nullptr && gtk_widget_get_mapped(disc) && picked != nullptr &&
           gtk_widget_get_ancestor(picked, GTK_TYPE_BUTTON) == disc;
  })) << "the pointer rests on the disc; shown " << discShown();
  // Under the pointer the disc stays as it was drawn, red with its white cross: no theme background over it.
  const auto hoveredDisc = renderAfterDrawing(canvas, "key-mapping-close-disc-hovered");
  ASSERT_FALSE(hoveredDisc.empty());
  EXPECT_EQ(changedPixels(shownDisc, hoveredDisc, canvasPoint(close, {0, side}), static_cast<int>(side)), 0)
      << "pixels of the disc changed under the pointer";
  EXPECT_TRUE(pixelNear(hoveredDisc.at(static_cast<int>(onDisc.x) - 6, static_cast<int>(onDisc.y)), 255, 59, 48, 40));

  clickWidgetAt(canvas, onDisc.x, onDisc.y);
  ASSERT_TRUE(iterateUntil([&] {
    return std::none_of(model.keyMappings.begin(), model.keyMappings.end(),
                        [&](const KeyMappingItem& item) { return item.id == id; });
  }));
  EXPECT_FALSE(model.pendingKeyCapture.has_value());
  EXPECT_FALSE(panel.markerFor(id));
}

// The next device's player view comes once that device is ready: the markers stay drawn above it (a cap's blue
// outline on its picture), and a real click on a cap starts the capture of its key instead of touching the device.
TEST_F(KeyMappingPanelGuiTest, AfterASwitchTheCapsAreDrawnOverTheNewPictureAndTakeTheClick) {
  auto& w = openWindowWithPanel();
  auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
  auto& model = window_->partsForTesting().keyMappingViewModel;
  panel.addTapKeyMappingClick();
  model.keyMappings[0].normalizedPoint = {0.4, 0.3};
  panel.refreshKeyMappingPanel();
  harness_->communicator->registerDevice("8", std::nullopt, std::nullopt, std::nullopt);
  window_->switchCloudPhone(8, "eight");
  harness_->loop.runUntilIdle();
  harness_->framework.device("8")->becomeReady();
  harness_->loop.runUntilIdle();
  window_->partsForTesting().events.streamHandler()->didReceiveFirstVideoFrame("8", 0);
  harness_->loop.runUntilIdle();

  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  harness_->loop.runUntilIdle();
  auto picture = renderAfterDrawing(canvas, "key-mapping-after-switch");
  ASSERT_FALSE(picture.empty());
  auto tap = panel.markerFor(model.keyMappings[0].id);
  ASSERT_TRUE(tap);
  const ui::Point outline = canvasPoint(*tap, {3, tap->frame().size.height / 2});
  EXPECT_TRUE(pixelNear(picture.at(static_cast<int>(outline.x), static_cast<int>(outline.y)), 0, 122, 255, 40));

  const ui::Point centre = canvasPoint(*tap, {tap->frame().size.width / 2, tap->frame().size.height / 2});
  clickWidgetAt(canvas, centre.x, centre.y);
  ASSERT_TRUE(iterateUntil([&] { return model.pendingKeyCapture.has_value(); }));
  harness_->loop.runUntilIdle();
  EXPECT_TRUE(callsNamed(harness_->framework, "8", "touchBegin").empty());
}

// At the window's minimum height with a long status the list is taller than the panel: a real turn of the wheel
// over the panel brings 还原 and 保存 into view.
TEST_F(KeyMappingPanelGuiTest, TheWheelScrollsTheListAtTheMinimumHeight) {
  auto& w = openWindowWithPanel();
  ui::Rect frame = w.frame();
  frame.size.height = w.minSize().height;
  w.setFrame(frame);
  auto& model = window_->partsForTesting().keyMappingViewModel;
  model.keyMappingStatusText = "按键方案加载失败：";
  for (int part = 0; part < 8; ++part) {
    model.keyMappingStatusText += "服务器返回的配置包无法解压，请检查网络后重试。";
  }
  auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
  panel.refreshKeyMappingPanel();
  auto& scroll = *panel.keyMappingScrollView();

  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  harness_->loop.runUntilIdle();
  ASSERT_GT(scroll.maximumScrollOffset(), 0);
  const double height = w.contentView()->frame().size.height;
  const ui::Point middle = scroll.convertPointToWindow({scroll.frame().size.width / 2, scroll.frame().size.height / 2});
  scrollWidgetAt(canvas, middle.x, height - middle.y, -20);
  ASSERT_TRUE(iterateUntil([&] { return scroll.scrollOffset() == scroll.maximumScrollOffset(); }));
  ASSERT_FALSE(renderAfterDrawing(canvas, "key-mapping-panel-scrolled").empty());

  // The save button is inside the panel's visible part and takes a real click there.
  ui::Button* save = nullptr;
  std::function<void(ui::View&)> find = [&](ui::View& view) {
    if (auto* button = dynamic_cast<ui::Button*>(&view); button && button->title() == "保存") {
      save = button;
    }
    for (const auto& subview : view.subviews()) {
      find(*subview);
    }
  };
  find(scroll);
  ASSERT_NE(save, nullptr);
  const ui::Rect inScroll = scroll.convertRect(save->bounds(), save);
  EXPECT_GE(inScroll.minY(), 0);
  scrollWidgetAt(canvas, middle.x, height - middle.y, 20);
  ASSERT_TRUE(iterateUntil([&] { return scroll.scrollOffset() == 0; }));
}

// The image view in a view's tree that shows the named picture.
std::shared_ptr<ui::ImageView> findImage(const std::shared_ptr<ui::View>& root, const std::string& name) {
  if (auto image = std::dynamic_pointer_cast<ui::ImageView>(root); image && image->imageName() == name) {
    return image;
  }
  for (const auto& child : root->subviews()) {
    if (auto found = findImage(child, name)) {
      return found;
    }
  }
  return nullptr;
}

// A tile's button lies over its picture and caption to take a click anywhere on it: under the pointer it stays
// see-through, so the picture the user is about to click stays in sight.
TEST_F(KeyMappingPanelGuiTest, ATileUnderThePointerKeepsItsPictureInSight) {
  auto& w = openWindowWithPanel();
  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  const double contentWidth = w.contentView()->frame().size.width;
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_width(canvas) >= contentWidth; }));
  const auto panelView = window_->partsForTesting().state.views.keyMappingPanel;
  const auto picture = findImage(panelView, "keymapping_tap");
  ASSERT_TRUE(picture);
  const auto before = renderAfterDrawing(canvas, "key-mapping-tile");
  ASSERT_FALSE(before.empty());

  const auto animationsOff = withoutAnimations();
  const ui::Point centre = canvasPoint(*picture, {17, 17});
  ASSERT_TRUE(movePointerInSteps(canvas, canvasPoint(*panelView, {140, 20}), centre, 10));
  GtkWidget* button = gtk_widget_get_ancestor(gtk_widget_pick(canvas, centre.x, centre.y, GTK_PICK_DEFAULT),
                                              GTK_TYPE_BUTTON);
  ASSERT_TRUE(button);
  ASSERT_TRUE(iterateUntil([&] { return (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
  const auto hovered = renderAfterDrawing(canvas, "key-mapping-tile-hovered");
  ASSERT_FALSE(hovered.empty());

  EXPECT_EQ(changedPixels(before, hovered, canvasPoint(*picture, {0, 34}), 34), 0)
      << "pixels of the picture changed under the pointer";
}

// The user opens a disc's direction popover and clicks the window's ×: that click only closes the popover, as any
// click outside it does. A second × closes the window, and the client goes on to quit. On the way GTK neither warns
// nor fails: nothing of the popover is left on the window's canvas, nor kept by the host once the canvas has gone.
TEST_F(KeyMappingPanelGuiTest, APopoverClosedByAClickOutsideGoesWithItsWindowAndTheClient) {
  const ToolkitWarnings warnings;
  auto& w = openWindowWithPanel();
  auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
  auto& model = window_->partsForTesting().keyMappingViewModel;
  panel.addMoveKeyMappingClick();
  model.keyMappings[0].normalizedPoint = {0.4, 0.5};
  panel.refreshKeyMappingPanel();
  GtkWidget* canvas = GtkHost::peerOf(w)->contentWidget();
  GtkWindow* gtkWindow = GtkHost::peerOf(w)->gtkWindow();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  harness_->loop.runUntilIdle();
  ASSERT_FALSE(renderAfterDrawing(canvas, "key-mapping-before-popover").empty());
  harness_->loop.runUntilIdle();
  auto disc = panel.markerFor(model.keyMappings[0].id);
  ASSERT_TRUE(disc);

  const ui::Size size = disc->frame().size;
  const ui::Point onDisc = canvasPoint(*disc, {size.width / 2, size.height / 2});
  ASSERT_TRUE(movePointerInSteps(canvas, canvasPoint(*disc, {-40, size.height / 2}), onDisc, 8));
  clickWidgetAt(canvas, onDisc.x, onDisc.y);
  ASSERT_TRUE(iterateUntil([&] { return shownPopoverOn(canvas) != nullptr; })) << "the click opens the popover";
  GtkWidget* popover = shownPopoverOn(canvas);
  ASSERT_TRUE(waitUntilDrawn(popover));
  ASSERT_FALSE(render(popover, "key-mapping-direction-popover").empty());

  closeAsTheUserDoes(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] { return shownPopoverOn(canvas) == nullptr; })) << "the click outside closes it";
  // The click that closed the popover went no further: the window stays.
  for (int turn = 0; turn < 20 && g_main_context_iteration(nullptr, FALSE); ++turn) {
  }
  EXPECT_FALSE(w.isClosed());

  closeAsTheUserDoes(gtkWindow);
  ASSERT_TRUE(iterateUntil([&] { return w.isClosed(); }));
  window_.reset();
  harness_.reset();
  application_.reset();
  host_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(warnings.messages(), std::vector<std::string>());
}

// The user opens the plan list and closes the player window through the window manager with the list still open (a
// taskbar's Close, `wmctrl -c`). The list goes with the window, and its hold on the pointer and keyboard with it:
// clicks and keys reach the main window afterwards, and the next player window's list opens to a click and closes to
// Escape.
TEST_F(KeyMappingPanelGuiTest, APlanListOpenWhileTheWindowManagerClosesItsWindowLeavesTheClientListening) {
  auto main = openMainWindow();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ASSERT_NO_FATAL_FAILURE(expectMainWindowListens(*main)) << "before any player window";
  for (const bool closedWithTheListOpen : {true, false}) {
    SCOPED_TRACE(closedWithTheListOpen ? "the window closed with its list open" : "the next window");
    auto& w = openWindowWithPanel();
    auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
    window_->partsForTesting().keyMappingViewModel.matchingPlans = {
        ImportedKeyMappingPlan{.fileName = "kzsample_shooter.kmp"},
        ImportedKeyMappingPlan{.fileName = "kzsample_shooter_classic.kmp"}};
    panel.refreshKeyMappingPresetPopup(std::nullopt);
    auto* peer = GtkHost::peerOf(w);
    ASSERT_FALSE(renderAfterDrawing(peer->contentWidget(), "key-mapping-plan-list-closed").empty());
    GtkWidget* list = nullptr;
    ASSERT_TRUE(iterateUntil([&] {
      list = peer->widgetForView(*panel.keyMappingPresetPopup());
      return list != nullptr && gtk_widget_get_mapped(list) && gtk_widget_is_sensitive(list) &&
             gtk_widget_get_width(list) > 0;
    }));
    clickWidgetAt(list, gtk_widget_get_width(list) / 2.0, gtk_widget_get_height(list) / 2.0);
    ASSERT_TRUE(iterateUntil([&] { return shownPopoverOn(list) != nullptr; })) << "a click opens the list";
    if (closedWithTheListOpen) {
      ASSERT_TRUE(waitUntilDrawn(shownPopoverOn(list)));
      render(GTK_WIDGET(peer->gtkWindow()), "key-mapping-plan-list-open");
      closeByTheWindowManager(peer->gtkWindow());
      ASSERT_TRUE(iterateUntil([&] { return w.isClosed(); }));
      window_.reset();
      ASSERT_NO_FATAL_FAILURE(expectMainWindowListens(*main));
      continue;
    }
    // The list shows the two plans' whole names, which share their start; the button keeps to its frame beside the
    // rename and delete buttons.
    GtkWidget* shown = shownPopoverOn(list);
    ASSERT_TRUE(waitUntilDrawn(shown));
    render(shown, "key-mapping-plan-list");
    std::vector<std::string> titles;
    std::function<void(GtkWidget*)> readTitles = [&](GtkWidget* widget) {
      if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) {
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))));
        titles.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
      }
      for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        readTitles(child);
      }
    };
    readTitles(shown);
    EXPECT_EQ(titles, (std::vector<std::string>{"kzsample_shooter", "kzsample_shooter_classic"}));
    EXPECT_LE(gtk_widget_get_width(list), std::lround(panel.keyMappingPresetPopup()->frame().size.width));

    pressAndReleaseKey(XKeysymToKeycode(display, XK_Escape));
    EXPECT_TRUE(iterateUntil([&] { return shownPopoverOn(list) == nullptr; })) << "Escape closes the list";
  }
  main->window->close();
}

// A dialog of a player window (the plan's 删除方案 and 重命名方案, a file chooser) holds that window alone. The user
// goes back to the main window: its click, the keys typed there and Return reach it, and the dialog stays open and
// answers nothing; Return in the player window answers nothing either. Closing the player window by its ×, by the
// window manager or by Alt+F4 answers the dialog as cancelled: no plan is renamed or deleted, and the main window
// goes on listening. The main window's own dialog goes the same way with the main window's ×.
TEST_F(KeyMappingPanelGuiTest, AWindowsDialogHoldsThatWindowAloneAndGoesWithIt) {
  auto main = openMainWindow();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  enum class Surface { deletePlan, renamePlan, fileChooser };
  enum class Closed { titleBarButton, windowManager, altF4 };
  const std::vector<std::tuple<std::string, Surface, Closed>> rows = {
      {"plan-delete-closed-by-its-x", Surface::deletePlan, Closed::titleBarButton},
      {"plan-rename-closed-by-the-window-manager", Surface::renamePlan, Closed::windowManager},
      {"plan-delete-closed-by-alt-f4", Surface::deletePlan, Closed::altF4},
      {"file-chooser-closed-by-its-x", Surface::fileChooser, Closed::titleBarButton},
  };
  for (const auto& [name, surface, closed] : rows) {
    SCOPED_TRACE(name);
    auto& w = openWindowWithPanel();
    auto* peer = GtkHost::peerOf(w);
    GtkWindow* playerWindow = peer->gtkWindow();
    auto& panel = *window_->partsForTesting().panelHost.keyMappingPanelController();
    auto& model = window_->partsForTesting().keyMappingViewModel;
    const ImportedKeyMappingPlan plan{.fileName = "kzsample_shooter.kmp", .source = KeyMappingPlanSource::custom};
    model.autoLoadedPackageName = "com.kzsample.shooter";
    model.matchingPlans = {plan};
    panel.refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(plan.source, plan.fileName));
    std::optional<std::optional<std::vector<std::filesystem::path>>> chosen;
    if (surface == Surface::fileChooser) {
      host_->openPanel().begin({}, &w,
                               [&](std::optional<std::vector<std::filesystem::path>> files) { chosen.emplace(std::move(files)); });
    }
    const GType dialogType = surface == Surface::fileChooser ? GTK_TYPE_FILE_CHOOSER_DIALOG : GTK_TYPE_MESSAGE_DIALOG;
    GtkWindow* dialog = nullptr;
    const auto opened = [&] {
      return iterateUntil([&] {
        harness_->loop.runUntilIdle();  // the panel's own turns
        dialog = findShownToplevel(dialogType);
        return dialog != nullptr && gtk_widget_get_mapped(GTK_WIDGET(dialog));
      });
    };
    ui::Button& planButton =
        surface == Surface::deletePlan ? *panel.keyMappingDeletePlanButton() : *panel.keyMappingRenamePlanButton();
    if (surface == Surface::deletePlan && closed == Closed::titleBarButton) {
      // With a key's capture waiting, 🗑 opens the question, and Return typed at once (meant for the capture)
      // answers 取消: no stray key deletes the plan.
      panel.addTapKeyMappingClick();
      model.beginKeyCapture(model.keyMappings.back().id, std::nullopt);
      ASSERT_NO_FATAL_FAILURE(clickPanelButton(planButton));
      ASSERT_TRUE(opened()) << "🗑 opens the question";
      ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(dialog); }));
      pressAndReleaseKey(XKeysymToKeycode(display, XK_Return));
      ASSERT_TRUE(iterateUntil([&] { return findShownToplevel(dialogType) == nullptr; })) << "Return answers it";
      harness_->loop.runUntilIdle();
      EXPECT_EQ(store_.deletes, 0) << "as 取消";
    }
    if (surface != Surface::fileChooser) {
      ASSERT_NO_FATAL_FAILURE(clickPanelButton(planButton));
    }
    ASSERT_TRUE(opened()) << "the dialog opens";
    ASSERT_TRUE(waitUntilDrawn(GTK_WIDGET(dialog)));
    render(GTK_WIDGET(dialog), name);
    EXPECT_EQ(platform::gtk::WindowDialogs::count(playerWindow), 1);

    ASSERT_NO_FATAL_FAILURE(expectMainWindowListens(*main)) << "with the dialog open";
    // The player window's content is held: a click there and Return typed into it do nothing.
    GtkWidget* canvas = peer->contentWidget();
    clickWidgetAt(canvas, 8, gtk_widget_get_height(canvas) - 8);  // a corner: the dialog is centred over the window
    ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(playerWindow); })) << "the click makes it active";
    pressAndReleaseKey(XKeysymToKeycode(display, XK_Return));
    for (int turn = 0; turn < 20 && g_main_context_iteration(nullptr, FALSE); ++turn) {
    }
    harness_->loop.runUntilIdle();
    EXPECT_EQ(findShownToplevel(dialogType), dialog) << "no Return answered the dialog";
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(store_.deletes + store_.renames, 0);

    switch (closed) {
      case Closed::titleBarButton: closeAsTheUserDoes(playerWindow); break;
      case Closed::windowManager: closeByTheWindowManager(playerWindow); break;
      case Closed::altF4:
        pressKeyWithModifier(XKeysymToKeycode(display, XK_Alt_L), XKeysymToKeycode(display, XK_F4));
        break;
    }
    ASSERT_TRUE(iterateUntil([&] { return w.isClosed(); })) << "the window closes with its dialog open";
    EXPECT_TRUE(iterateUntil([&] { return findShownToplevel(dialogType) == nullptr; })) << "the dialog goes with it";
    harness_->loop.runUntilIdle();
    EXPECT_EQ(store_.deletes + store_.renames, 0);
    if (surface == Surface::fileChooser) {
      ASSERT_TRUE(chosen.has_value()) << "the chooser is answered";
      EXPECT_FALSE(chosen->has_value()) << "as cancelled";
    }
    window_.reset();
    ASSERT_NO_FATAL_FAILURE(expectMainWindowListens(*main)) << "after the window went";
  }

  // The page's prompt on the main window: the main window's × closes it and answers it as 取消.
  std::optional<ui::AlertResponse> answer;
  ui::Alert prompt{ui::Alert::Style::warning, "输入", "名称", {"确定", "取消"}, ui::Alert::TextField{"a", ""}};
  application_->alerts().present(prompt, main->window.get(), [&](ui::AlertResponse response) { answer = response; });
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    dialog = findShownToplevel(GTK_TYPE_MESSAGE_DIALOG);
    return dialog != nullptr && gtk_widget_get_mapped(GTK_WIDGET(dialog));
  }));
  closeAsTheUserDoes(GtkHost::peerOf(*main->window)->gtkWindow());
  ASSERT_TRUE(iterateUntil([&] { return main->window->isClosed(); }));
  ASSERT_TRUE(iterateUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->buttonReturn, ui::kAlertSecondButtonReturn);
  EXPECT_EQ(findShownToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
}

}  // namespace
}  // namespace kz::testing
