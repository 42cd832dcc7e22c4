#pragma once

#include "platform/gtk/native_views.h"
#include "platform/gtk/user_resize_tracker.h"
#include "platform/gtk/pointer_capture.h"
#include "platform/gtk/view_canvas.h"
#include "platform/gtk/view_painter.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/host.h"

#include <cstdint>
#include <memory>
#include <set>
#include <utility>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkSnapshot GtkSnapshot;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GdkEvent GdkEvent;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

class GtkHost;
class TextureCache;

// One model window on screen: a GtkWindow whose child is a drawing widget showing the content view. Layout runs in
// the widget's allocation (before each frame), drawing in its snapshot; native widgets of the controls sit on top.
// Pointer, key, input-method and window events become the model window's handle* calls, in the model's geometry
// (y counted up from the bottom of the content).
class GtkWindowPeer final : public ui::WindowPeer, private CanvasDelegate {
 public:
  GtkWindowPeer(ui::Window& window, GtkHost& host, TextureCache& textures);
  ~GtkWindowPeer() override;

  void setTitle(const std::string& title) override;
  void setFrame(ui::Rect frame, bool animate) override;
  void setMinSize(ui::Size minSize) override;
  void setMaxSize(ui::Size maxSize) override;
  void setContentAspectRatio(std::optional<ui::Size> ratio) override;
  void setContentAspectBase(ui::Size base) override { aspectBase_ = base; }
  void setLevel(int level) override;
  void setAlpha(double alpha) override;
  void setStyleMask(unsigned styleMask) override;
  void orderFront(bool makeKey) override;
  void orderOut() override;
  void setMiniaturized(bool miniaturized) override;
  void setFullScreen(bool fullScreen) override;
  void close() override;
  void toolbarChanged(ui::Toolbar* toolbar) override;
  void invalidate() override;
  void setPointerLocked(bool locked) override;
  void viewLeftWindow(const ui::View& view) override;

  GtkWindow* gtkWindow() const { return window_; }
  // The peer whose window holds the widget, or null.
  static GtkWindowPeer* ofWidget(GtkWidget* widget);
  // Whether the window has yet to reach the size the model last asked for.
  bool isWaitingForSize() const { return sizeRequestPending_; }
  // The widget that draws the content view; its top-left corner is the content's top-left.
  GtkWidget* contentWidget() const { return canvas_; }
  // The native widget showing a control or embedded view of this window, or null.
  GtkWidget* widgetForView(const ui::View& view) const { return natives_->widgetFor(view); }
  GtkIMContext* inputMethodContext() const { return inputMethod_; }
  // Shows or takes away the main menu bar as the host's main menu and this window's style and toolbar ask.
  void updateMenuBar();

 private:
  void measureCanvas(bool horizontal, int* minimum, int* natural) const override;
  void allocateCanvas(int width, int height) override;
  void snapshotCanvas(GtkSnapshot* snapshot) override;

  struct Signals;
  friend struct Signals;

  void connectEvents();
  void applyX11Extras();
  void moveTo(ui::Rect frame);
  double contentHeight() const;
  ui::Point toModel(double x, double y) const;
  std::uint64_t modifierFlags() const;

  void pointerButton(bool pressed, unsigned button, int clickCount, double x, double y);
  void pointerMotion(double x, double y);
  void pointerCrossing(bool entered, double x, double y);
  void scroll(double dx, double dy, bool precise);
  bool key(bool pressed, unsigned keyval, unsigned keycode, unsigned state, GdkEvent* gdkEvent);

  ui::Window& model_;
  GtkHost& host_;
  GtkWindow* window_;
  GtkWidget* canvas_;
  GtkIMContext* inputMethod_;
  ViewPainter painter_;
  std::unique_ptr<NativeChildren> natives_;
  ui::Size minSize_;
  ui::Size maxSize_;
  std::optional<ui::Size> aspectRatio_;
  int level_ = 0;
  unsigned styleMask_ = 0;
  // What the title bar shows: the toolbar's header bar, the main menu's, or neither (the window manager's title).
  bool showsToolbar_ = false;
  bool showsMenuBar_ = false;
  bool closing_ = false;
  ui::Point lastPointer_;
  std::set<unsigned> pressedKeys_;
  unsigned pressedButtons_ = 0;
  // Toolbar items' images for the header bar.
  TextureCache& textures_;
  // ---- User resizes ----
  void userResizeStep(ui::Rect proposedFrame);
  void userResizeEnded();
  std::optional<ui::Point> pointerInWindow() const;
  ui::Size aspectBase_;
  void requestContentSize(ui::Size content);
  bool pointerButtonHeld() const;
  // Whether a size the canvas was given is the one asked for, the user's resize, the window manager's own change,
  // or a size on the way to the one asked for (still on screen until the window manager answers).
  enum class SizeChange { asked, user, windowManager, onTheWay };
  SizeChange classifySize(std::pair<int, int> windowSize) const;
  // The window size last asked of GTK; pending until the window has it.
  std::optional<std::pair<int, int>> requestedWindowSize_;
  bool sizeRequestPending_ = false;
  // The size hints last given to the window manager; a change may make it resize the window by itself.
  struct HintedSizes {
    ui::Size minSize;
    ui::Size maxSize;
    std::optional<ui::Size> aspectRatio;
    ui::Size aspectBase;
    bool operator==(const HintedSizes&) const = default;
  };
  std::optional<HintedSizes> lastHinted_;
  bool expectWindowManagerResize_ = false;
  void askAgainSoon();
  void armSettleTimer();
  void settleSize();
  // How long the window manager has to answer a size request before the size the window has stands.
  static constexpr unsigned kSettleMilliseconds = 400;
  unsigned settleSource_ = 0;
  // ---- Where the window manager put the window ----
  void positionMayHaveChanged();
  void readPosition();
  X11ConfigureWatch configureWatch_;
  unsigned positionSource_ = 0;
  std::optional<ui::Point> requestedPosition_;
  std::optional<ui::Point> positionBeforeRequest_;
  // How much the window is larger than the content: header bar and border, as last measured.
  std::optional<ui::Size> chromeInset_;
  unsigned sizeRequestSource_ = 0;
  std::optional<ui::Size> hintedMargin_;
  UserResizeTracker resizeTracker_;
  // Mouse look: made with the drawing widget.
  std::unique_ptr<PointerCapture> pointerCapture_;
};

}  // namespace kz::platform::gtk
