#pragma once

#include "platform/gtk/native_views.h"
#include "platform/gtk/view_canvas.h"
#include "platform/gtk/view_painter.h"
#include "platform/gtk/window_input.h"
#include "platform/gtk/window_placement.h"
#include "platform/gtk/window_size_hints.h"
#include "platform/gtk/window_size_negotiation.h"
#include "platform/ui/host.h"

#include <memory>
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkSnapshot GtkSnapshot;
typedef struct _GtkIMContext GtkIMContext;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

class GtkHost;
class TextureCache;

// One model window on screen: a GtkWindow whose child is a drawing widget showing the content view. Layout runs in
// the widget's allocation (before each frame), drawing in its snapshot; native widgets of the controls sit on top.
// Window events become the model window's handle* calls; its parts take the rest: the content's input (WindowInput),
// the size negotiation with the window manager (WindowSizeNegotiation, held to WindowSizeHints) and the window's
// place on the screen (WindowPlacement).
class GtkWindowPeer final : public ui::WindowPeer, private CanvasDelegate {
 public:
  GtkWindowPeer(ui::Window& window, GtkHost& host, TextureCache& textures);
  ~GtkWindowPeer() override;

  void setTitle(const std::string& title) override;
  void setFrame(ui::Rect frame, bool animate) override;
  void setMinSize(ui::Size minSize) override;
  void setMaxSize(ui::Size maxSize) override;
  void setContentAspectRatio(std::optional<ui::Size> ratio) override;
  void setContentAspectBase(ui::Size base) override { hints_.setAspectBase(base); }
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
  ui::Size frameOutset() const override;

  GtkWindow* gtkWindow() const { return window_; }
  // The peer whose window holds the widget, or null.
  static GtkWindowPeer* ofWidget(GtkWidget* widget);
  // Whether the window has yet to reach the size the model last asked for.
  bool isWaitingForSize() const { return sizes_.isWaitingForSize(); }
  // The widget that draws the content view; its top-left corner is the content's top-left.
  GtkWidget* contentWidget() const { return canvas_; }
  // The native widget showing a control or embedded view of this window, or null.
  GtkWidget* widgetForView(const ui::View& view) const { return natives_->widgetFor(view); }
  GtkIMContext* inputMethodContext() const { return input_->inputMethodContext(); }
  // Shows or takes away the main menu bar as the host's main menu and this window's style and toolbar ask.
  void updateMenuBar();

 private:
  void measureCanvas(bool horizontal, int* minimum, int* natural) const override;
  void allocateCanvas(int width, int height) override;
  void snapshotCanvas(GtkSnapshot* snapshot) override;

  struct Signals;
  friend struct Signals;

  void connectEvents();
  void applyX11Extras() { sizes_.applyHints(); }
  void setTitlebar(GtkWidget* titlebar);

  ui::Window& model_;
  GtkHost& host_;
  GtkWindow* window_;
  GtkWidget* canvas_;
  ViewPainter painter_;
  std::unique_ptr<NativeChildren> natives_;
  // Made with the drawing widget, and let go while the widget still lives.
  std::unique_ptr<WindowInput> input_;
  unsigned styleMask_ = 0;
  // What the title bar shows: the toolbar's header bar, the main menu's, or neither (the window manager's title).
  bool showsToolbar_ = false;
  bool showsMenuBar_ = false;
  bool closing_ = false;
  // Toolbar items' images for the header bar.
  TextureCache& textures_;
  WindowSizeHints hints_;
  WindowSizeNegotiation sizes_;
  // The last whole-window margin around the content read while the window was settled (frameOutset).
  mutable std::optional<ui::Size> frameMargin_;
  WindowPlacement placement_;
};

}  // namespace kz::platform::gtk
