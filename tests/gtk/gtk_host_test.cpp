#include "gui_test.h"
#include "recording_views.h"

#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/gtk/menu_bar.h"
#include "platform/gtk/texture_cache.h"
#include "platform/gtk/view_painter.h"
#include "kzclient/test_pattern.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/key_codes.h"
#include "platform/ui/menu.h"
#include "platform/ui/video_view.h"
#include "platform/ui/window.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <filesystem>
#include <numbers>
#include <vector>

namespace kz::testing {
namespace {

namespace ui = platform::ui;
using platform::gtk::GtkHost;
using platform::gtk::GtkWindowPeer;

// Passes everything on to another queue, counting the tasks posted.
class CountingQueue final : public platform::MainQueue {
 public:
  explicit CountingQueue(platform::MainQueue& target) : target_(target) {}
  void post(platform::Task task) override {
    ++posts;
    target_.post(std::move(task));
  }
  void postAfter(platform::Duration delay, platform::Task task) override {
    ++posts;
    target_.postAfter(delay, std::move(task));
  }
  bool isMainThread() const override { return target_.isMainThread(); }
  const platform::Clock& clock() const override { return target_.clock(); }

  int posts = 0;

 private:
  platform::MainQueue& target_;
};

// A view that keeps the pointer events it receives.
class PointerRecordingView final : public ui::View {
 public:
  using View::View;
  void mouseDown(const ui::MouseEvent& event) override { events.push_back(event); }
  void mouseUp(const ui::MouseEvent& event) override { events.push_back(event); }
  std::vector<ui::Event> events;
};

std::shared_ptr<ui::View> coloredView(ui::Rect frame, ui::Color color) {
  auto view = std::make_shared<ui::View>(frame);
  view->setWantsLayer(true);
  view->layer()->setBackgroundColor(color);
  return view;
}

// Writes a 40 × 20 PNG, left half green and right half magenta, as a named image of the test's resources.
void writeTwoColourImage(const std::filesystem::path& path) {
  std::vector<guint8> pixels(40 * 20 * 4);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      guint8* p = &pixels[(y * 40 + x) * 4];
      const bool left = x < 20;
      p[0] = left ? 0 : 255;
      p[1] = left ? 200 : 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  }
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkTexture* texture = gdk_memory_texture_new(40, 20, GDK_MEMORY_R8G8B8A8, bytes, 40 * 4);
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(gdk_texture_save_to_png(texture, path.c_str()));
  g_object_unref(texture);
  g_bytes_unref(bytes);
}

class GtkHostTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    resources_ = std::filesystem::path(KZ_GUI_TEST_OUTPUT_DIR) / "resources";
    writeTwoColourImage(resources_ / "images" / "two-colours.png");
    host_ = std::make_unique<GtkHost>([] {}, resources_);
    application_ = std::make_unique<ui::Application>(*host_);
  }
  void TearDown() override {
    for (auto& window : windows_) {
      window->close();
    }
    windows_.clear();
    application_.reset();
    host_.reset();
    GuiTest::TearDown();
  }

  // A window with a white content view of the size, on screen and drawn.
  std::shared_ptr<ui::Window> showWindow(ui::Size size, std::shared_ptr<ui::View> content = nullptr) {
    auto window = ui::Window::make(ui::Rect{{100, 100}, size}, ui::kWindowStyleTitled | ui::kWindowStyleClosable);
    window->setBackgroundColor(ui::Color::calibratedWhite(1, 1));
    window->setContentView(content ? content : std::make_shared<ui::View>());
    window->makeKeyAndOrderFront();
    windows_.push_back(window);
    EXPECT_TRUE(waitUntilDrawn(peer(*window)->contentWidget()));
    return window;
  }
  static GtkWindowPeer* peer(const ui::Window& window) { return GtkHost::peerOf(window); }

  std::filesystem::path resources_;
  std::unique_ptr<GtkHost> host_;
  std::unique_ptr<ui::Application> application_;
  std::vector<std::shared_ptr<ui::Window>> windows_;
};

TEST_F(GtkHostTest, DrawsViewsLabelImageAndButtonWhereTheModelPutsThem) {
  auto window = showWindow(ui::Size{300, 200});
  auto& content = *window->contentView();
  // Model geometry counts y up: the red view sits at the bottom left, the blue one at the top right.
  content.addSubview(coloredView(ui::Rect::make(0, 0, 100, 50), ui::Color::calibratedRGB(1, 0, 0, 1)));
  content.addSubview(coloredView(ui::Rect::make(200, 150, 100, 50), ui::Color::calibratedRGB(0, 0, 1, 1)));
  auto label = ui::TextField::makeLabel("Hello 你好");
  label->setFrame(ui::Rect::make(110, 160, 85, 30));
  label->setTextColor(ui::Color::calibratedRGB(0, 0, 0, 1));
  content.addSubview(label);
  auto image = ui::ImageView::make("two-colours");
  image->setFrame(ui::Rect::make(200, 0, 40, 20));
  content.addSubview(image);
  auto button = ui::Button::make("Press");
  button->setFrame(ui::Rect::make(110, 60, 90, 40));
  content.addSubview(button);
  GtkWidget* canvas = peer(*window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));

  auto picture = render(canvas, "views-label-image-button");
  ASSERT_EQ(picture.width, 300);
  ASSERT_EQ(picture.height, 200);
  EXPECT_TRUE(pixelNear(picture.at(10, 190), 255, 0, 0));   // bottom left: red
  EXPECT_TRUE(pixelNear(picture.at(290, 10), 0, 0, 255));   // top right: blue
  EXPECT_TRUE(pixelNear(picture.at(10, 10), 255, 255, 255));  // top left: the window's white
  EXPECT_TRUE(pixelNear(picture.at(205, 190), 0, 200, 0));  // image, left half
  EXPECT_TRUE(pixelNear(picture.at(235, 190), 255, 0, 255));  // image, right half
  // The label's text is dark ink somewhere in its frame (top 40 px of the window, x 110..195).
  int ink = 0;
  for (int y = 10; y < 40; ++y) {
    for (int x = 110; x < 195; ++x) {
      ink += picture.at(x, y).red < 100 ? 1 : 0;
    }
  }
  EXPECT_GT(ink, 20);
  // The native button is drawn at its frame (GTK y 100..140): not the window's white in its middle.
  GtkWidget* buttonWidget = peer(*window)->widgetForView(*button);
  ASSERT_NE(buttonWidget, nullptr);
  EXPECT_FALSE(pixelNear(picture.at(155, 120), 255, 255, 255, 2));
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(buttonWidget, canvas, &bounds));
  EXPECT_EQ(bounds.origin.x, 110);
  EXPECT_EQ(bounds.origin.y, 100);
  EXPECT_EQ(bounds.size.width, 90);
  EXPECT_EQ(bounds.size.height, 40);
}

TEST_F(GtkHostTest, LayersRotateGradeAndOutlineAsTheModelDescribesThem) {
  auto window = showWindow(ui::Size{200, 200});
  auto& content = *window->contentView();
  // A gradient from red at the bottom edge (unit y 0) to blue at the top (unit y 1).
  auto gradientView = std::make_shared<ui::View>(ui::Rect::make(0, 0, 60, 200));
  gradientView->setWantsLayer(true);
  auto gradient = std::make_shared<ui::GradientLayer>();
  gradient->setFrame(ui::Rect::make(0, 0, 60, 200));
  gradient->setColors({ui::Color::calibratedRGB(1, 0, 0, 1), ui::Color::calibratedRGB(0, 0, 1, 1)});
  gradientView->layer()->addSublayer(gradient);
  content.addSubview(gradientView);
  // A bar along x with a green end on its right, turned a quarter counterclockwise about its centre (anchored
  // there, as the player view does): the green end points up.
  auto bar = coloredView(ui::Rect::make(100, 90, 100, 20), ui::Color::calibratedRGB(0.5, 0.5, 0.5, 1));
  bar->addSubview(coloredView(ui::Rect::make(80, 0, 20, 20), ui::Color::calibratedRGB(0, 1, 0, 1)));
  bar->layer()->setAnchorPoint(ui::Point{0.5, 0.5});
  bar->layer()->setPosition(ui::Point{150, 100});
  bar->layer()->setTransform(ui::AffineTransform::rotation(std::numbers::pi / 2));
  content.addSubview(bar);
  // A white square with a thick black border.
  auto outlined = coloredView(ui::Rect::make(70, 160, 30, 30), ui::Color::calibratedWhite(1, 1));
  outlined->layer()->setBorderWidth(5);
  outlined->layer()->setBorderColor(ui::Color::calibratedRGB(0, 0, 0, 1));
  content.addSubview(outlined);
  ASSERT_TRUE(waitUntilDrawn(peer(*window)->contentWidget()));

  auto picture = render(peer(*window)->contentWidget(), "rotated-gradient-outlined");
  EXPECT_GT(picture.at(30, 195).red, 200);  // bottom of the gradient: red
  EXPECT_GT(picture.at(30, 5).blue, 200);   // top: blue
  EXPECT_TRUE(pixelNear(picture.at(150, 60), 0, 255, 0));    // the green end, turned up
  EXPECT_TRUE(pixelNear(picture.at(150, 140), 128, 128, 128, 12));  // the grey start, turned down
  EXPECT_TRUE(pixelNear(picture.at(190, 100), 255, 255, 255));  // where the bar's end was before turning
  EXPECT_TRUE(pixelNear(picture.at(72, 25), 0, 0, 0));      // the border
  EXPECT_TRUE(pixelNear(picture.at(85, 25), 255, 255, 255));  // inside it
}

// GTK's cairo renderer (used wherever GL is missing) draws a general matrix as a pink placeholder: the turned
// picture must be the test pattern, on any renderer.
TEST_F(GtkHostTest, ATurnedVideoShowsThePictureWithTheCairoRenderer) {
  auto window = showWindow(ui::Size{200, 200});
  // A portrait device picture in a portrait view turned a quarter counterclockwise, as the player turns a device
  // that went landscape: 90 × 160 fitted in 100 × 160, then lying across the middle.
  auto video = std::make_shared<ui::VideoView>(ui::Rect::make(50, 20, 100, 160));
  video->setWantsLayer(true);
  video->layer()->setAnchorPoint(ui::Point{0.5, 0.5});
  video->layer()->setPosition(ui::Point{100, 100});
  video->layer()->setTransform(ui::AffineTransform::rotation(std::numbers::pi / 2));
  window->contentView()->addSubview(video);
  video->frameSink()->submit(std::make_shared<const ui::VideoFrame>(makeTestPatternFrame(72, 128)));
  GtkWidget* canvas = peer(*window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  ASSERT_TRUE(iterateUntil([&] { return host_->textures().videoTextureCount() == 1u; }));

  for (auto with : {platform::gtk::Renderer::cairo, platform::gtk::Renderer::window}) {
    const bool cairo = with == platform::gtk::Renderer::cairo;
    auto picture = render(canvas, cairo ? "turned-video-cairo" : "turned-video", with);
    ASSERT_EQ(picture.width, 200);
    int pink = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        pink += pixelNear(picture.at(x, y), 255, 105, 180, 30) ? 1 : 0;
      }
    }
    EXPECT_EQ(pink, 0) << cairo;
    // The picture's top (its colour bars) lies on the left, its left edge (the white bar) at the bottom, its right
    // edge (the black bar) at the top; the grey ramp of its bottom third lies on the right.
    EXPECT_TRUE(pixelNear(picture.at(60, 140), 235, 235, 235)) << cairo;
    EXPECT_TRUE(pixelNear(picture.at(60, 95), 235, 16, 235)) << cairo;
    EXPECT_TRUE(pixelNear(picture.at(60, 60), 16, 16, 16)) << cairo;
    const auto ramp = picture.at(160, 100);
    EXPECT_TRUE(ramp.red == ramp.green && ramp.green == ramp.blue && ramp.red > 40 && ramp.red < 215) << cairo;
    EXPECT_TRUE(pixelNear(picture.at(100, 30), 255, 255, 255)) << "outside the turned view: the window's white";
  }
}

TEST(MenuAcceleratorTest, KeyEquivalentsShowWithCtrlAsTheShortcutModifier) {
  struct Case {
    const char* key;
    std::uint64_t mask;
    const char* expected;
  };
  const Case cases[] = {
      {"n", ui::kModifierShortcut, "<Control>n"},
      {"W", ui::kModifierShortcut, "<Control><Shift>w"},
      {"q", ui::kModifierControl | ui::kModifierOption, "<Control><Alt>q"},
      {"", ui::kModifierShortcut, ""},
  };
  for (const auto& c : cases) {
    ui::MenuItem item("item", {}, c.key);
    if (c.mask != ui::kModifierShortcut) {
      item.setKeyEquivalentModifierMask(c.mask);
    }
    EXPECT_EQ(platform::gtk::acceleratorFor(item), c.expected) << c.key;
  }
  EXPECT_EQ(ui::MenuItem("default").keyEquivalentModifierMask(), ui::kModifierControl);
}

TEST(TransformStepsTest, A2DMatrixBecomesTranslateRotateShearAndScale) {
  struct Case {
    const char* name;
    double xx, yx, xy, yy, x0, y0;
    platform::gtk::TransformSteps expected;
  };
  const double half = std::numbers::sqrt2 / 2;
  const Case cases[] = {
      {"identity", 1, 0, 0, 1, 0, 0, {0, 0, 0, 0, 1, 1}},
      {"quarter turn and move", 0, 1, -1, 0, 5, -7, {5, -7, 90, 0, 1, 1}},
      {"half scale", 0.5, 0, 0, 0.5, 0, 0, {0, 0, 0, 0, 0.5, 0.5}},
      {"mirrored in y", 1, 0, 0, -1, 0, 0, {0, 0, 0, 0, 1, -1}},
      {"eighth turn, doubled in x", 2 * half, 2 * half, -half, half, 0, 0, {0, 0, 45, 0, 2, 1}},
      {"shear", 1, 0, 0.5, 1, 0, 0, {0, 0, 0, 0.5, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto steps = platform::gtk::transformSteps(c.xx, c.yx, c.xy, c.yy, c.x0, c.y0);
    EXPECT_NEAR(steps.translateX, c.expected.translateX, 1e-9) << c.name;
    EXPECT_NEAR(steps.translateY, c.expected.translateY, 1e-9) << c.name;
    EXPECT_NEAR(steps.rotationDegrees, c.expected.rotationDegrees, 1e-9) << c.name;
    EXPECT_NEAR(steps.shear, c.expected.shear, 1e-9) << c.name;
    EXPECT_NEAR(steps.scaleX, c.expected.scaleX, 1e-9) << c.name;
    EXPECT_NEAR(steps.scaleY, c.expected.scaleY, 1e-9) << c.name;
  }
}

TEST_F(GtkHostTest, WindowsArePlacedAndHintedThroughX11) {
  auto window = showWindow(ui::Size{320, 180});
  window->setFrameOrigin(ui::Point{150, 200});
  window->setMinSize(ui::Size{200, 100 + window->decorationHeight()});
  window->setContentAspectRatio(ui::Size{16, 9});
  GtkWindow* gtkWindow = peer(*window)->gtkWindow();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSizeHints hints{};
  auto readHints = [&] {
    long supplied = 0;
    return XGetWMNormalHints(display, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(gtkWindow))),
                             &hints, &supplied) != 0;
  };
  // GTK writes its own hints at each configure and ours follow on a later turn: wait for both the place and ours.
  ASSERT_TRUE(iterateUntil([&] {
    auto position = platform::gtk::x11WindowPosition(gtkWindow);
    return position && position->x == 150 && readHints() && (hints.flags & PAspect);
  }));
  // The model's y counts up from the bottom of the 1024-pixel screen to the frame's lower edge.
  EXPECT_EQ(platform::gtk::x11WindowPosition(gtkWindow)->y, 1024 - window->frame().maxY());
  EXPECT_NEAR(static_cast<double>(hints.min_aspect.x) / hints.min_aspect.y, 16.0 / 9, 0.001);
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 200);
  EXPECT_EQ(hints.min_height, 100);
}

TEST_F(GtkHostTest, AClickOnTheNativeButtonReachesItsAction) {
  auto window = showWindow(ui::Size{240, 120});
  int clicks = 0;
  auto button = ui::Button::make("Go", [&clicks](ui::Control&) { ++clicks; });
  button->setFrame(ui::Rect::make(70, 40, 100, 40));
  window->contentView()->addSubview(button);
  ASSERT_TRUE(waitUntilDrawn(peer(*window)->contentWidget()));
  GtkWidget* buttonWidget = peer(*window)->widgetForView(*button);
  ASSERT_NE(buttonWidget, nullptr);

  clickWidgetAt(buttonWidget, 50, 20);
  EXPECT_TRUE(iterateUntil([&] { return clicks == 1; }));
}

TEST_F(GtkHostTest, NativeControlsShowTheModelsStateAndReportTheUsersChanges) {
  auto window = showWindow(ui::Size{300, 150});
  auto popUp = ui::PopUpButton::make();
  popUp->addItemsWithTitles({"480p", "720p", "1080p"});
  popUp->selectItemAt(0);
  int choices = 0;
  popUp->setAction([&choices](ui::Control&) { ++choices; });
  popUp->setFrame(ui::Rect::make(10, 100, 150, 34));
  auto field = ui::TextField::makeEditable("first", "name");
  field->setFrame(ui::Rect::make(10, 50, 200, 34));
  auto bar = ui::ProgressIndicator::makeBar(0, 200);
  bar->setIndeterminate(false);
  bar->setDoubleValue(50);
  bar->setFrame(ui::Rect::make(10, 10, 200, 20));
  for (const auto& view : std::vector<std::shared_ptr<ui::View>>{popUp, field, bar}) {
    window->contentView()->addSubview(view);
  }
  GtkWindowPeer& windowPeer = *peer(*window);
  ASSERT_TRUE(waitUntilDrawn(windowPeer.contentWidget()));
  render(windowPeer.contentWidget(), "native-controls");

  GtkWidget* dropDown = windowPeer.widgetForView(*popUp);
  GtkWidget* entry = windowPeer.widgetForView(*field);
  GtkWidget* progress = windowPeer.widgetForView(*bar);
  ASSERT_TRUE(GTK_IS_DROP_DOWN(dropDown));
  ASSERT_TRUE(GTK_IS_ENTRY(entry));
  ASSERT_TRUE(GTK_IS_PROGRESS_BAR(progress));
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)), 0u);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "first");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)), 0.25);

  // The user's changes reach the model...
  gtk_drop_down_set_selected(GTK_DROP_DOWN(dropDown), 2);
  gtk_editable_set_text(GTK_EDITABLE(entry), "typed");
  EXPECT_EQ(popUp->indexOfSelectedItem(), 2);
  EXPECT_EQ(choices, 1);
  EXPECT_EQ(field->stringValue(), "typed");
  // ...and the program's changes reach the widgets, without being taken for the user's.
  field->setStringValue("from the model");
  popUp->selectItemAt(1);
  bar->setDoubleValue(200);
  ASSERT_TRUE(waitUntilDrawn(windowPeer.contentWidget()));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "from the model");
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(dropDown)), 1u);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)), 1.0);
  EXPECT_EQ(choices, 1);

  // A control that leaves the tree takes its widget with it.
  field->removeFromSuperview();
  ASSERT_TRUE(waitUntilDrawn(windowPeer.contentWidget()));
  EXPECT_EQ(windowPeer.widgetForView(*field), nullptr);
}

TEST_F(GtkHostTest, PointerEventsReachTheViewUnderThePointerInModelCoordinates) {
  auto window = showWindow(ui::Size{200, 100});
  auto view = std::make_shared<PointerRecordingView>(ui::Rect::make(0, 0, 50, 40));
  window->contentView()->addSubview(view);
  // GTK's (20, 90) is 10 points above the content's bottom edge, inside the view at the lower left.
  clickWidgetAt(peer(*window)->contentWidget(), 20, 90);
  ASSERT_TRUE(iterateUntil([&] { return view->events.size() >= 2; }));
  EXPECT_EQ(view->events[0].type, ui::EventType::leftMouseDown);
  EXPECT_EQ(view->events[0].locationInWindow, (ui::Point{20, 10}));
  EXPECT_EQ(view->events[0].clickCount, 1);
  EXPECT_EQ(view->events[1].type, ui::EventType::leftMouseUp);
}

// The virtual display has no compositing manager: a fade's translucent steps are drawn at full strength, and only a
// window at nothing is left undrawn. Under a compositor each step keeps its own strength.
TEST_F(GtkHostTest, AWindowsStrengthFollowsTheDisplaysCompositing) {
  auto window = showWindow(ui::Size{200, 100});
  GtkWidget* widget = GTK_WIDGET(peer(*window)->gtkWindow());
  const bool composited = gdk_display_is_composited(gtk_widget_get_display(widget));
  for (const double alpha : {0.0, 0.4, 1.0}) {
    window->setAlphaValue(alpha);
    const double expected = composited || alpha == 0 ? alpha : 1;
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(widget), expected) << alpha;
  }
}

TEST_F(GtkHostTest, TheWindowManagersCloseGoesThroughTheModel) {
  auto window = showWindow(ui::Size{200, 100});
  GtkWindow* gtkWindow = peer(*window)->gtkWindow();
  gtk_window_close(gtkWindow);
  EXPECT_TRUE(window->isClosed());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow)));
}

TEST_F(GtkHostTest, TheClipboardKeepsTheClientsText) {
  ui::Pasteboard& pasteboard = host_->pasteboard();
  const int before = pasteboard.changeCount();
  ASSERT_TRUE(pasteboard.setString("复制的文字"));
  EXPECT_EQ(pasteboard.string(), "复制的文字");
  EXPECT_GT(pasteboard.changeCount(), before);
  std::optional<std::string> read;
  bool answered = false;
  pasteboard.readString([&](std::optional<std::string> text) {
    read = std::move(text);
    answered = true;
  });
  EXPECT_FALSE(answered);  // answers come later, never from inside the call
  ASSERT_TRUE(iterateUntil([&] { return answered; }));
  EXPECT_EQ(read, "复制的文字");
}

// Text copied elsewhere in this process (a text field or the main window's page) is the clipboard's content too,
// not "empty" because the pasteboard did not put it there itself.
TEST_F(GtkHostTest, TextCopiedInTheClientsOwnWidgetsIsRead) {
  ui::Pasteboard& pasteboard = host_->pasteboard();
  ASSERT_TRUE(pasteboard.setString("older"));
  GtkWidget* field = gtk_window_new();
  GtkWidget* entry = gtk_entry_new();
  gtk_window_set_child(GTK_WINDOW(field), entry);
  gtk_editable_set_text(GTK_EDITABLE(entry), "主窗口复制的");
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  g_signal_emit_by_name(gtk_editable_get_delegate(GTK_EDITABLE(entry)), "copy-clipboard");
  ASSERT_TRUE(gdk_clipboard_is_local(gdk_display_get_clipboard(gdk_display_get_default())));

  std::optional<std::string> read;
  bool answered = false;
  pasteboard.readString([&](std::optional<std::string> text) {
    read = std::move(text);
    answered = true;
  });
  ASSERT_TRUE(iterateUntil([&] { return answered; }));
  EXPECT_EQ(read, "主窗口复制的");
  EXPECT_NE(pasteboard.string(), std::optional<std::string>("older"));
  gtk_window_destroy(GTK_WINDOW(field));
}

// A control's tool tip would cover the menu the control opened: it is held back until the menu closes.
TEST_F(GtkHostTest, AControlsToolTipStaysAwayWhileItsMenuIsOpen) {
  auto window = showWindow(ui::Size{200, 100});
  auto button = ui::Button::make("画质");
  button->setFrame(ui::Rect::make(10, 10, 80, 30));
  button->setToolTip("选择画质");
  window->contentView()->addSubview(button);
  GtkWidget* canvas = peer(*window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  GtkWidget* widget = peer(*window)->widgetForView(*button);
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(gtk_widget_get_has_tooltip(widget));

  auto menu = std::make_shared<ui::Menu>();
  menu->addItem("720P");
  host_->popUpMenu(menu, *button, ui::Point{0, 0}, nullptr);
  EXPECT_FALSE(gtk_widget_get_has_tooltip(widget));
  // The controls are brought up to date while the menu is open: the tip stays away.
  button->setToolTip("选择画质");
  peer(*window)->invalidate();
  ASSERT_TRUE(waitUntilDrawn(canvas));
  EXPECT_FALSE(gtk_widget_get_has_tooltip(widget));

  GtkWidget* popover = nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(canvas); child; child = gtk_widget_get_next_sibling(child)) {
    popover = GTK_IS_POPOVER(child) ? child : popover;
  }
  ASSERT_NE(popover, nullptr);
  gtk_popover_popdown(GTK_POPOVER(popover));
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_has_tooltip(widget); }));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(widget), "选择画质");
}

// A popover or a menu still open when the model closes its window (a device's kick-out does) goes with the window:
// GTK neither warns nor fails as the window goes, nor when the host goes after it.
TEST_F(GtkHostTest, PopoversStillOpenWhenTheirWindowGoesLeaveNothingBehind) {
  for (const bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "menu" : "popover");
    const ToolkitWarnings warnings;
    auto window = showWindow(ui::Size{300, 200});
    auto button = ui::Button::make("移动");
    button->setFrame(ui::Rect::make(10, 10, 80, 30));
    window->contentView()->addSubview(button);
    auto popover = std::make_shared<ui::Popover>();
    popover->setContentView(coloredView(ui::Rect::make(0, 0, 120, 80), ui::Color::calibratedRGB(0, 0, 1, 1)));
    popover->setContentSize(ui::Size{120, 80});
    popover->setBehavior(ui::Popover::Behavior::transient);
    auto items = std::make_shared<ui::Menu>();
    items->addItem("720P");
    button->setAction([&](ui::Control&) {
      if (menu) {
        host_->popUpMenu(items, *button, ui::Point{0, 0}, nullptr);
      } else {
        popover->show(button->bounds(), *button, ui::Popover::Edge::maxX);
      }
    });
    GtkWidget* canvas = peer(*window)->contentWidget();
    ASSERT_TRUE(waitUntilDrawn(canvas));
    GtkWidget* widget = peer(*window)->widgetForView(*button);
    ASSERT_NE(widget, nullptr);
    clickWidgetAt(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
    ASSERT_TRUE(iterateUntil([&] { return shownPopoverOn(canvas) != nullptr; }));

    window->close();
    windows_.clear();
    window.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(warnings.messages(), std::vector<std::string>());
  }
  // Nothing of them holds the keyboard: the next window gets its keys.
  auto next = showWindow(ui::Size{200, 100});
  auto keys = std::make_shared<KeyRecordingView>(ui::Rect::make(0, 0, 200, 100));
  next->contentView()->addSubview(keys);
  ASSERT_TRUE(next->makeFirstResponder(keys.get()));
  GtkWidget* nextCanvas = peer(*next)->contentWidget();
  clickWidgetAt(nextCanvas, 100, 50);
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(nextCanvas); }));
  pressAndReleaseKey(*ui::hardwareKeycodeForVirtualKey(ui::vk::kA));
  EXPECT_TRUE(iterateUntil([&] { return keys->events.size() >= 2; }));
  next->close();
  windows_.clear();
  next.reset();

  const ToolkitWarnings warnings;
  application_.reset();
  host_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(warnings.messages(), std::vector<std::string>());
}

TEST_F(GtkHostTest, KeysReachTheFirstResponderAsVirtualKeyCodes) {
  auto window = showWindow(ui::Size{200, 100});
  auto view = std::make_shared<KeyRecordingView>(ui::Rect::make(0, 0, 200, 100));
  window->contentView()->addSubview(view);
  ASSERT_TRUE(window->makeFirstResponder(view.get()));
  GtkWidget* canvas = peer(*window)->contentWidget();
  clickWidgetAt(canvas, 100, 50);  // the pointer in the window gives it the keyboard under a bare X server
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(canvas); }));

  pressAndReleaseKey(*ui::hardwareKeycodeForVirtualKey(ui::vk::kA));
  ASSERT_TRUE(iterateUntil([&] { return view->events.size() >= 2; }));
  EXPECT_EQ(view->events[0].type, ui::EventType::keyDown);
  EXPECT_EQ(view->events[0].keyCode, 0);
  EXPECT_EQ(view->events[0].characters, "a");
  EXPECT_EQ(view->events[1].type, ui::EventType::keyUp);

  view->events.clear();
  pressAndReleaseKey(*ui::hardwareKeycodeForVirtualKey(ui::vk::kRightShift));
  ASSERT_TRUE(iterateUntil([&] { return view->events.size() >= 2; }));
  EXPECT_EQ(view->events[0].type, ui::EventType::flagsChanged);
  EXPECT_EQ(view->events[0].keyCode, 60);
  EXPECT_EQ(view->events[0].deviceIndependentFlags(), ui::kModifierShift);
  EXPECT_EQ(view->events[1].deviceIndependentFlags(), 0u);
}

TEST_F(GtkHostTest, AVideoFrameIsDrawnAspectFitOnBlack) {
  CountingQueue queue(loop());
  auto window = showWindow(ui::Size{200, 200});
  auto video = std::make_shared<ui::VideoView>(ui::Rect::make(0, 0, 200, 200));
  // Made before the host asks for it, so its wake-ups are counted.
  const auto sink = video->frameSink(queue);
  window->contentView()->addSubview(video);
  ASSERT_TRUE(waitUntilDrawn(peer(*window)->contentWidget()));

  // A 2:1 frame, green: fitted into the square it fills the middle band, with black above and below.
  auto frame = std::make_shared<ui::VideoFrame>();
  frame->width = 64;
  frame->height = 32;
  frame->stride = 64 * 4;
  frame->rgba.resize(64 * 32 * 4);
  for (size_t i = 0; i < frame->rgba.size(); i += 4) {
    frame->rgba[i + 1] = 255;
    frame->rgba[i + 3] = 255;
  }
  sink->submit(frame);
  const int wakeUps = queue.posts;
  GtkWidget* canvas = peer(*window)->contentWidget();
  ASSERT_TRUE(waitUntilDrawn(canvas));

  auto picture = render(canvas, "video-frame");
  EXPECT_TRUE(pixelNear(picture.at(100, 100), 0, 255, 0));
  EXPECT_TRUE(pixelNear(picture.at(5, 60), 0, 255, 0));
  EXPECT_TRUE(pixelNear(picture.at(100, 10), 0, 0, 0));
  EXPECT_TRUE(pixelNear(picture.at(100, 190), 0, 0, 0));
  EXPECT_EQ(wakeUps, 1);

  // The texture goes with the view: removed from its window, or its window closed, nothing is kept for it.
  EXPECT_EQ(host_->textures().videoTextureCount(), 1u);
  video->removeFromSuperview();
  EXPECT_EQ(host_->textures().videoTextureCount(), 0u);
  window->contentView()->addSubview(video);
  ASSERT_TRUE(waitUntilDrawn(canvas));
  video->frameSink()->submit(frame);
  ASSERT_TRUE(iterateUntil([&] { return host_->textures().videoTextureCount() == 1u; }));
  window->close();
  EXPECT_EQ(host_->textures().videoTextureCount(), 0u);
}

}  // namespace
}  // namespace kz::testing

namespace kz::testing {
namespace {

// Mouse look holds the pointer: each movement arrives as a delta from the centre, the pointer goes back there after
// it, and the warp itself is no movement.
TEST_F(GtkHostTest, ALockedPointerReportsDeltasFromTheCentreAndIsPutBackThere) {
  auto window = showWindow(ui::Size{200, 100});
  GtkWidget* canvas = peer(*window)->contentWidget();
  std::vector<ui::Event> moves;
  const auto token = application_->addLocalMonitor(ui::eventMaskFor(ui::EventType::mouseMoved),
                                                   [&](const ui::Event& event) -> std::optional<ui::Event> {
                                                     moves.push_back(event);
                                                     return event;
                                                   });
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto pointerInCanvas = [&] {
    GtkNative* native = gtk_widget_get_native(canvas);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, gdk_x11_surface_get_xid(gtk_native_get_surface(native)), &root, &child, &rootX, &rootY, &x,
                  &y, &mask);
    double surfaceX = 0, surfaceY = 0, canvasX = 0, canvasY = 0;
    gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
    gtk_widget_translate_coordinates(GTK_WIDGET(native), canvas, x - surfaceX, y - surfaceY, &canvasX, &canvasY);
    return ui::Point{canvasX, canvasY};
  };

  // Everything the server has sent so far, handled.
  auto drain = [&] {
    XSync(display, False);
    for (int turn = 0; turn < 20; ++turn) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  };

  window->setPointerLocked(true);
  ASSERT_TRUE(iterateUntil([&] { return pointerInCanvas() == ui::Point{100, 50}; }));
  drain();
  moves.clear();

  for (int step = 0; step < 2; ++step) {
    XTestFakeRelativeMotionEvent(display, 15, 5, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(iterateUntil([&] { return moves.size() > static_cast<size_t>(step); }));
    ASSERT_TRUE(iterateUntil([&] { return pointerInCanvas() == ui::Point{100, 50}; }));
  }
  drain();
  ASSERT_EQ(moves.size(), 2u);
  for (const auto& move : moves) {
    EXPECT_EQ(move.deltaX, 15);
    EXPECT_EQ(move.deltaY, 5);
  }
  application_->removeMonitor(token);
  window->setPointerLocked(false);
}

}  // namespace
}  // namespace kz::testing
