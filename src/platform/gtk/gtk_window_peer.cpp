#include "platform/gtk/gtk_window_peer.h"

#include "platform/folders.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/open_popovers.h"
#include "platform/gtk/view_canvas.h"
#include "platform/gtk/toolbar_header_bar.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/controls.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace kz::platform::gtk {
namespace {

// The GtkWindow's data that points back at its peer.
constexpr const char* kPeerKey = "kz-window-peer";

}  // namespace

// GTK's callbacks, each handing over to the peer. The peer may be gone by the time a callback returns (the model
// can close the window from any event), so none touches it after the hand-over.
struct GtkWindowPeer::Signals {
  static GtkWindowPeer* of(gpointer data) { return static_cast<GtkWindowPeer*>(data); }

  static gboolean closeRequest(GtkWindow*, gpointer data) {
    if (!of(data)->closing_) {
      of(data)->model_.handleCloseRequest();
    }
    return TRUE;  // the model closes the window itself when it agrees
  }
  static void activeChanged(GObject* window, GParamSpec*, gpointer data) {
    of(data)->model_.handleKeyStateChanged(gtk_window_is_active(GTK_WINDOW(window)));
  }
  static void fullscreenChanged(GObject* window, GParamSpec*, gpointer data) {
    const bool fullScreen = gtk_window_is_fullscreen(GTK_WINDOW(window));
    if (fullScreen != of(data)->model_.isFullScreen()) {
      of(data)->model_.handleFullScreenChanged(fullScreen);
    }
  }
  // The X window exists from realisation on: place it before it is shown, and ask for keep-above once mapped.
  static void realized(GtkWidget* window, gpointer data) {
    g_signal_connect(gtk_native_get_surface(GTK_NATIVE(window)), "notify::state", G_CALLBACK(stateChanged), data);
    of(data)->placement_.watch();
    of(data)->placement_.moveTo(of(data)->model_.frame());
    setX11WindowClass(GTK_WINDOW(window), kBundleIdentifier);
    of(data)->applyX11Extras();
  }
  // The window manager minimised or restored the window.
  static void stateChanged(GObject* surface, GParamSpec*, gpointer data) {
    const bool minimized = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    if (minimized != of(data)->model_.isMiniaturized()) {
      of(data)->model_.handleMiniaturizedChanged(minimized);
    }
  }
  static void mapped(GtkWidget*, gpointer data) {
    of(data)->placement_.windowMapped();
    of(data)->applyX11Extras();
  }
};

GtkWindowPeer::GtkWindowPeer(ui::Window& window, GtkHost& host, TextureCache& textures)
    : model_(window),
      host_(host),
      window_(GTK_WINDOW(g_object_ref_sink(gtk_window_new()))),
      canvas_(makeViewCanvas(this)),
      painter_(textures),
      natives_(std::make_unique<NativeChildren>(canvas_, textures)),
      textures_(textures),
      hints_(window, window_, canvas_),
      sizes_(window, window_, canvas_, hints_),
      // GTK writes the window's size hints afresh as it answers a configure: ours (ratio, base) go back on.
      placement_(window, window_, [this] { sizes_.windowConfigured(); }) {
  gtk_window_set_child(window_, canvas_);
  g_object_set_data(G_OBJECT(window_), kPeerKey, this);
  // The first size is asked like every later one, so the window's first allocation is not taken for a user's resize.
  sizes_.requestContentSize(window.contentRect().size);
  gtk_window_set_title(window_, window.title().c_str());
  input_ = std::make_unique<WindowInput>(model_, host_, canvas_);
  connectEvents();
  setStyleMask(window.styleMask());
  host_.peerCreated(this);
}

GtkWindowPeer::~GtkWindowPeer() {
  popDownPopoversWithin(GTK_WIDGET(window_));
  placement_.stopWatching();
  host_.peerDestroyed(this);
  // Nothing GTK still holds may reach this peer once it is gone.
  detachViewCanvas(canvas_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_set_data(G_OBJECT(window_), kPeerKey, nullptr);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_))) {
    g_signal_handlers_disconnect_by_data(surface, this);
  }
  input_.reset();
  natives_.reset();
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void GtkWindowPeer::connectEvents() {
  g_signal_connect(window_, "close-request", G_CALLBACK(Signals::closeRequest), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::activeChanged), this);
  g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(Signals::fullscreenChanged), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::realized), this);
  g_signal_connect(window_, "map", G_CALLBACK(Signals::mapped), this);
}

// ---- the model's requests ----

void GtkWindowPeer::setTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void GtkWindowPeer::setFrame(ui::Rect frame, bool) {
  // Moved first, then resized: a window that moves to make room for its new size never leaves the screen on the way.
  placement_.moveTo(frame);
  sizes_.requestContentSize(model_.contentRectForFrameRect(frame).size);
  invalidate();
}

void GtkWindowPeer::setMinSize(ui::Size minSize) {
  hints_.setMinSize(minSize);
  gtk_widget_queue_resize(canvas_);
  applyX11Extras();
}

void GtkWindowPeer::setMaxSize(ui::Size maxSize) {
  hints_.setMaxSize(maxSize);
  applyX11Extras();
}

void GtkWindowPeer::setContentAspectRatio(std::optional<ui::Size> ratio) {
  hints_.setAspectRatio(ratio);
  applyX11Extras();
}

void GtkWindowPeer::setLevel(int level) {
  hints_.setLevel(level);
  applyX11Extras();
}

// Without a compositing manager nothing behind a window shows through it: a translucent step of a fade would only
// redraw the whole window (on software rendering, for every frame) to show a darker picture. Such a display shows the
// window at full strength from the first visible step.
void GtkWindowPeer::setAlpha(double alpha) {
  const bool composited = gdk_display_is_composited(gtk_widget_get_display(GTK_WIDGET(window_)));
  gtk_widget_set_opacity(GTK_WIDGET(window_), composited || alpha <= 0 ? alpha : 1);
}

void GtkWindowPeer::setStyleMask(unsigned styleMask) {
  styleMask_ = styleMask;
  gtk_window_set_decorated(window_, (styleMask & ui::kWindowStyleTitled) != 0);
  gtk_window_set_resizable(window_, (styleMask & ui::kWindowStyleResizable) != 0);
  gtk_window_set_deletable(window_, (styleMask & ui::kWindowStyleClosable) != 0);
  updateMenuBar();
}

void GtkWindowPeer::orderFront(bool makeKey) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    placement_.windowShowing();
  }
  gtk_window_present(window_);
  if (makeKey) {
    gtk_widget_grab_focus(canvas_);
  }
}

void GtkWindowPeer::orderOut() {
  popDownPopoversWithin(GTK_WIDGET(window_));
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

void GtkWindowPeer::setMiniaturized(bool miniaturized) {
  if (miniaturized) {
    gtk_window_minimize(window_);
  } else {
    gtk_window_unminimize(window_);
  }
}

void GtkWindowPeer::setFullScreen(bool fullScreen) {
  if (fullScreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

GtkWindowPeer* GtkWindowPeer::ofWidget(GtkWidget* widget) {
  GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
  return root ? static_cast<GtkWindowPeer*>(g_object_get_data(G_OBJECT(root), kPeerKey)) : nullptr;
}

void GtkWindowPeer::viewLeftWindow(const ui::View& view) { textures_.forgetView(view); }

ui::Size GtkWindowPeer::frameOutset() const {
  // The model's frame is its content and its decoration; the window on the screen is the content widget and all
  // around it (the header bar at the theme's height, the window manager's frame). Both share the top-left corner.
  // Read while no size is on its way: in the middle of a resize the X window and the widget disagree for a moment.
  if (!sizes_.isWaitingForSize()) {
    if (const auto margin = x11FrameMargin(window_, canvas_)) {
      frameMargin_ = *margin;
    }
  }
  if (!frameMargin_) {
    return {};
  }
  return ui::Size{frameMargin_->width, std::max(0.0, frameMargin_->height - model_.decorationHeight())};
}

void GtkWindowPeer::close() {
  closing_ = true;
  sizes_.windowClosing();
  placement_.windowClosing();
  // A closed window draws no more; its video views may live on elsewhere, their textures need not.
  if (const auto& content = model_.contentView()) {
    textures_.forgetViewTree(*content);
  }
  // Whatever closes the window (its ×, the window manager, the device going away, quit), what is open inside it
  // closes first and lets go of the pointer and keyboard.
  popDownPopoversWithin(GTK_WIDGET(window_));
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

void GtkWindowPeer::toolbarChanged(ui::Toolbar* toolbar) {
  // The toolbar lives in a header bar, rebuilt on each change: toolbars are small and change rarely.
  showsToolbar_ = toolbar && toolbar->isVisible();
  showsMenuBar_ = false;
  setTitlebar(showsToolbar_ ? makeToolbarHeaderBar(*toolbar, textures_) : nullptr);
  updateMenuBar();
}

void GtkWindowPeer::updateMenuBar() {
  // The application's own windows carry the main menu; a toolbar's header bar (the player's) has no room for it,
  // and borderless and HUD windows show no title bar of ours.
  const bool wanted = host_.mainMenuBar().hasMenu() && !showsToolbar_ && (styleMask_ & ui::kWindowStyleTitled) != 0 &&
                      (styleMask_ & ui::kWindowStyleHUD) == 0;
  if (wanted != showsMenuBar_) {
    showsMenuBar_ = wanted;
    setTitlebar(wanted ? host_.mainMenuBar().makeHeaderBar() : nullptr);
  }
}

void GtkWindowPeer::setTitlebar(GtkWidget* titlebar) {
  gtk_window_set_titlebar(window_, titlebar);
  // A header bar of our own brings GTK's border around the window too: a window not yet shown asks for its first
  // size again with both counted.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    sizes_.requestContentSize(model_.contentRect().size);
  }
}

void GtkWindowPeer::invalidate() {
  gtk_widget_queue_allocate(canvas_);
  gtk_widget_queue_draw(canvas_);
}

void GtkWindowPeer::setPointerLocked(bool locked) { input_->setPointerLocked(locked); }

// ---- the drawing widget ----

void GtkWindowPeer::measureCanvas(bool horizontal, int* minimum, int* natural) const {
  const ui::Size content = model_.contentRect().size;
  const ui::Size minSize = hints_.minContentSize();
  *minimum = static_cast<int>(std::lround(horizontal ? minSize.width : minSize.height));
  *natural = std::max(*minimum, static_cast<int>(std::lround(horizontal ? content.width : content.height)));
}

void GtkWindowPeer::allocateCanvas(int width, int height) {
  sizes_.contentAllocated(width, height);
  model_.layoutIfNeeded();
  if (const auto& root = model_.contentView()) {
    natives_->sync(*root);
  }
  natives_->allocate();
}

void GtkWindowPeer::snapshotCanvas(GtkSnapshot* snapshot) {
  const ui::Size size{static_cast<double>(gtk_widget_get_width(canvas_)),
                      static_cast<double>(gtk_widget_get_height(canvas_))};
  if (const auto& background = model_.backgroundColor()) {
    const GdkRGBA color{static_cast<float>(background->red), static_cast<float>(background->green),
                        static_cast<float>(background->blue), static_cast<float>(background->alpha)};
    graphene_rect_t bounds = graphene_rect_t{{0, 0}, {static_cast<float>(size.width), static_cast<float>(size.height)}};
    gtk_snapshot_append_color(snapshot, &color, &bounds);
  }
  if (const auto& root = model_.contentView()) {
    painter_.paint(snapshot, *root);
  }
  natives_->snapshot(snapshot);
  model_.didDisplay();
}

}  // namespace kz::platform::gtk
