#include "platform/gtk/gtk_window_peer.h"

#include "platform/folders.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/view_canvas.h"
#include "platform/gtk/toolbar_header_bar.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/gtk/user_resize_tracker.h"
#include "platform/ui/controls.h"
#include "platform/ui/key_codes.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <cmath>

namespace kz::platform::gtk {
namespace {

// The GtkWindow's data that points back at its peer.
constexpr const char* kPeerKey = "kz-window-peer";

// The height of the window's header bar (where the toolbar lives), 0 without one.
int titlebarHeight(GtkWindow* window) {
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  if (!titlebar || !gtk_widget_get_visible(titlebar)) {
    return 0;
  }
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(titlebar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
  return natural;
}

double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// The toolkit's private-use characters for keys that type no text, so a key event carries what a user's would.
std::string functionKeyCharacters(std::uint16_t virtualKey) {
  gunichar character = 0;
  switch (virtualKey) {
    case ui::vk::kUpArrow: character = 0xF700; break;
    case ui::vk::kDownArrow: character = 0xF701; break;
    case ui::vk::kLeftArrow: character = 0xF702; break;
    case ui::vk::kRightArrow: character = 0xF703; break;
    case ui::vk::kForwardDelete: character = 0xF728; break;
    case ui::vk::kHome: character = 0xF729; break;
    case ui::vk::kEnd: character = 0xF72B; break;
    case ui::vk::kPageUp: character = 0xF72C; break;
    case ui::vk::kPageDown: character = 0xF72D; break;
    case ui::vk::kDelete: character = 0x7F; break;
    case ui::vk::kReturn: character = '\r'; break;
    case ui::vk::kKeypadEnter: character = 0x03; break;
    case ui::vk::kTab: character = '\t'; break;
    case ui::vk::kEscape: character = 0x1B; break;
    default: return {};
  }
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

std::string keyvalCharacters(unsigned keyval) {
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0) {
    return {};
  }
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

std::uint64_t modifierFlagsOf(unsigned state) {
  std::uint64_t flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= ui::kModifierShift;
  if (state & GDK_CONTROL_MASK) flags |= ui::kModifierControl;
  if (state & GDK_ALT_MASK) flags |= ui::kModifierOption;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) flags |= ui::kModifierCommand;
  if (state & GDK_LOCK_MASK) flags |= ui::kModifierCapsLock;
  return flags;
}

bool isModifierKey(std::uint16_t virtualKey) {
  switch (virtualKey) {
    case ui::vk::kShift:
    case ui::vk::kRightShift:
    case ui::vk::kControl:
    case ui::vk::kRightControl:
    case ui::vk::kOption:
    case ui::vk::kRightOption:
    case ui::vk::kCommand:
    case ui::vk::kRightCommand:
    case ui::vk::kCapsLock:
    case ui::vk::kFunction:
      return true;
    default:
      return false;
  }
}

}  // namespace

// GTK's callbacks, each handing over to the peer. The peer may be gone by the time a callback returns (the model
// can close the window from any event), so none touches it after the hand-over.
struct GtkWindowPeer::Signals {
  static GtkWindowPeer* of(gpointer data) { return static_cast<GtkWindowPeer*>(data); }

  static void pressed(GtkGestureClick* gesture, int clickCount, double x, double y, gpointer data) {
    const unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    gtk_widget_grab_focus(of(data)->canvas_);
    of(data)->pointerButton(true, button, clickCount, x, y);
  }
  static void released(GtkGestureClick* gesture, int clickCount, double x, double y, gpointer data) {
    const unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    of(data)->pointerButton(false, button, clickCount, x, y);
  }
  static void motion(GtkEventControllerMotion*, double x, double y, gpointer data) { of(data)->pointerMotion(x, y); }
  static void enter(GtkEventControllerMotion*, double x, double y, gpointer data) {
    of(data)->pointerCrossing(true, x, y);
  }
  static void leave(GtkEventControllerMotion*, gpointer data) {
    of(data)->pointerCrossing(false, of(data)->lastPointer_.x, of(data)->lastPointer_.y);
  }
  static gboolean scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
    const bool precise = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
    of(data)->scroll(dx, dy, precise);
    return TRUE;
  }
  static gboolean keyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                             gpointer data) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    return of(data)->key(true, keyval, keycode, state, event);
  }
  static void keyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                          gpointer data) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    of(data)->key(false, keyval, keycode, state, event);
  }
  static void focusIn(GtkEventControllerFocus*, gpointer data) { gtk_im_context_focus_in(of(data)->inputMethod_); }
  static void focusOut(GtkEventControllerFocus*, gpointer data) {
    gtk_im_context_focus_out(of(data)->inputMethod_);
    // Keys let go while the window was elsewhere never report their release here.
    of(data)->pressedKeys_.clear();
  }
  static void commit(GtkIMContext*, const char* text, gpointer data) { of(data)->model_.handleInputMethodCommit(text); }
  static void preeditChanged(GtkIMContext* context, gpointer data) {
    char* text = nullptr;
    int cursor = 0;
    gtk_im_context_get_preedit_string(context, &text, nullptr, &cursor);
    std::string preedit = text ? text : "";
    g_free(text);
    // The model counts UTF-16 units; GTK gives the cursor in characters.
    long units = 0;
    const char* p = preedit.c_str();
    for (int i = 0; i < cursor && *p; ++i, p = g_utf8_next_char(p)) {
      units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    }
    of(data)->model_.handleInputMethodPreedit(preedit, ui::TextRange{units, 0});
  }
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
    of(data)->configureWatch_.watch(GTK_WINDOW(window));
    of(data)->moveTo(of(data)->model_.frame());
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
  static void mapped(GtkWidget*, gpointer data) { of(data)->applyX11Extras(); }
};

GtkWindowPeer::GtkWindowPeer(ui::Window& window, GtkHost& host, TextureCache& textures)
    : model_(window),
      host_(host),
      window_(GTK_WINDOW(g_object_ref_sink(gtk_window_new()))),
      canvas_(makeViewCanvas(this)),
      inputMethod_(gtk_im_multicontext_new()),
      painter_(textures),
      natives_(std::make_unique<NativeChildren>(canvas_, textures)),
      textures_(textures),
      configureWatch_([this] { positionMayHaveChanged(); }),
      resizeTracker_([this](std::optional<ui::Point> pointer) { model_.handleLiveResizeStarted(pointer); },
                     [this] { userResizeEnded(); }) {
  gtk_window_set_child(window_, canvas_);
  g_object_set_data(G_OBJECT(window_), kPeerKey, this);
  // The first size is asked like every later one, so the window's first allocation is not taken for a user's resize.
  requestContentSize(window.contentRect().size);
  gtk_window_set_title(window_, window.title().c_str());
  gtk_im_context_set_client_widget(inputMethod_, canvas_);
  connectEvents();
  setStyleMask(window.styleMask());
  host_.peerCreated(this);
}

GtkWindowPeer::~GtkWindowPeer() {
  configureWatch_.stop();
  if (sizeRequestSource_ != 0) {
    g_source_remove(sizeRequestSource_);
  }
  if (positionSource_ != 0) {
    g_source_remove(positionSource_);
  }
  if (settleSource_ != 0) {
    g_source_remove(settleSource_);
  }
  host_.peerDestroyed(this);
  // Nothing GTK still holds may reach this peer once it is gone.
  detachViewCanvas(canvas_);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_set_data(G_OBJECT(window_), kPeerKey, nullptr);
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_))) {
    g_signal_handlers_disconnect_by_data(surface, this);
  }
  g_signal_handlers_disconnect_by_data(inputMethod_, this);
  GListModel* controllers = gtk_widget_observe_controllers(canvas_);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    g_signal_handlers_disconnect_by_data(controller, this);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  gtk_im_context_set_client_widget(inputMethod_, nullptr);
  g_object_unref(inputMethod_);
  natives_.reset();
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void GtkWindowPeer::connectEvents() {
  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(Signals::pressed), this);
  g_signal_connect(click, "released", G_CALLBACK(Signals::released), this);
  gtk_widget_add_controller(canvas_, GTK_EVENT_CONTROLLER(click));

  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(Signals::motion), this);
  g_signal_connect(motion, "enter", G_CALLBACK(Signals::enter), this);
  g_signal_connect(motion, "leave", G_CALLBACK(Signals::leave), this);
  gtk_widget_add_controller(canvas_, motion);

  GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(scroll, "scroll", G_CALLBACK(Signals::scroll), this);
  gtk_widget_add_controller(canvas_, scroll);

  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(Signals::keyPressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(Signals::keyReleased), this);
  gtk_widget_add_controller(canvas_, keys);

  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(Signals::focusIn), this);
  g_signal_connect(focus, "leave", G_CALLBACK(Signals::focusOut), this);
  gtk_widget_add_controller(canvas_, focus);

  g_signal_connect(inputMethod_, "commit", G_CALLBACK(Signals::commit), this);
  g_signal_connect(inputMethod_, "preedit-changed", G_CALLBACK(Signals::preeditChanged), this);

  g_signal_connect(window_, "close-request", G_CALLBACK(Signals::closeRequest), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::activeChanged), this);
  g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(Signals::fullscreenChanged), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Signals::realized), this);
  g_signal_connect(window_, "map", G_CALLBACK(Signals::mapped), this);
}

// ---- the model's requests ----

void GtkWindowPeer::setTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

void GtkWindowPeer::setFrame(ui::Rect frame, bool) {
  const ui::Rect content = model_.contentRectForFrameRect(frame);
  requestContentSize(content.size);
  moveTo(frame);
  invalidate();
}

void GtkWindowPeer::askAgainSoon() {
  // GTK drops size requests made while it allocates: ask on the next turn.
  if (sizeRequestSource_ != 0) {
    return;
  }
  sizeRequestSource_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowPeer*>(data);
        self->sizeRequestSource_ = 0;
        self->requestContentSize(self->model_.contentRect().size);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowPeer::armSettleTimer() {
  // Give the window manager its time to answer; once it has been quiet that long, what it answered stands.
  if (settleSource_ != 0) {
    g_source_remove(settleSource_);
  }
  settleSource_ = g_timeout_add(
      kSettleMilliseconds,
      +[](gpointer data) -> gboolean {
        static_cast<GtkWindowPeer*>(data)->settleSize();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowPeer::settleSize() {
  settleSource_ = 0;
  if (!sizeRequestPending_ || closing_) {
    return;
  }
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // A window not yet on the screen has had no answer from the window manager: a slow start is no answer.
    armSettleTimer();
    return;
  }
  // The window manager has answered by now: the window keeps the size it has, and the model takes it (it is no
  // user's resize).
  sizeRequestPending_ = false;
  expectWindowManagerResize_ = false;
  const ui::Rect content = model_.contentRect();
  const int width = gtk_widget_get_width(canvas_);
  const int height = gtk_widget_get_height(canvas_);
  if (width > 0 && height > 0 &&
      (std::lround(content.size.width) != width || std::lround(content.size.height) != height)) {
    model_.handleFrameChanged(model_.frameRectForContentRect(
        ui::Rect{{content.origin.x, content.maxY() - height}, {static_cast<double>(width), static_cast<double>(height)}}));
  }
}

void GtkWindowPeer::requestContentSize(ui::Size content) {
  // GTK's default size is the window's: the header bar and the window's own border come on top of the content.
  const ui::Size inset = chromeInset_.value_or(ui::Size{0, static_cast<double>(titlebarHeight(window_))});
  const std::pair<int, int> wanted{static_cast<int>(std::lround(content.width + inset.width)),
                                   static_cast<int>(std::lround(content.height + inset.height))};
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  const std::pair<int, int> current{surface ? gdk_surface_get_width(surface) : 0,
                                    surface ? gdk_surface_get_height(surface) : 0};
  if (current != wanted) {
    sizeRequestPending_ = true;
    armSettleTimer();
  }
  requestedWindowSize_ = wanted;
  gtk_window_set_default_size(window_, requestedWindowSize_->first, requestedWindowSize_->second);
}

void GtkWindowPeer::moveTo(ui::Rect frame) {
  // The model's screen counts y up from the bottom of the primary screen; X counts down from its top.
  const ui::Screen primary = ui::Screens::main();
  const ui::Point wanted{std::round(frame.origin.x - primary.frame.origin.x), std::round(primary.frame.maxY() - frame.maxY())};
  if (!moveX11Window(window_, static_cast<int>(wanted.x), static_cast<int>(wanted.y))) {
    return;
  }
  if (!requestedPosition_) {
    positionBeforeRequest_ = x11WindowPosition(window_);
  }
  requestedPosition_ = wanted;
}

// ---- where the window manager put the window ----

void GtkWindowPeer::positionMayHaveChanged() {
  // A drag sends many notifications: read the place once per turn of the loop.
  if (positionSource_ != 0) {
    return;
  }
  positionSource_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowPeer*>(data);
        self->positionSource_ = 0;
        self->readPosition();
        // GTK writes the window's size hints afresh as it answers a configure: ours (ratio, base) go back on.
        self->applyX11Extras();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowPeer::readPosition() {
  if (closing_ || model_.isFullScreen() || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    return;
  }
  const auto position = x11WindowPosition(window_);
  if (!position) {
    return;
  }
  if (requestedPosition_) {
    // Until the window manager answers our move, the place from before it is old news, not the user's move.
    if (positionBeforeRequest_ && *position == *positionBeforeRequest_ && *position != *requestedPosition_) {
      return;
    }
    requestedPosition_.reset();
    positionBeforeRequest_.reset();
  }
  const ui::Screen primary = ui::Screens::main();
  const ui::Rect frame = model_.frame();
  const ui::Point origin{position->x + primary.frame.origin.x, primary.frame.maxY() - position->y - frame.size.height};
  if (std::abs(origin.x - frame.origin.x) >= 0.5 || std::abs(origin.y - frame.origin.y) >= 0.5) {
    model_.handleFrameChanged(ui::Rect{origin, frame.size});
  }
}

void GtkWindowPeer::setMinSize(ui::Size minSize) {
  minSize_ = minSize;
  gtk_widget_queue_resize(canvas_);
  applyX11Extras();
}

void GtkWindowPeer::setMaxSize(ui::Size maxSize) {
  maxSize_ = maxSize;
  applyX11Extras();
}

void GtkWindowPeer::setContentAspectRatio(std::optional<ui::Size> ratio) {
  aspectRatio_ = ratio;
  applyX11Extras();
}

void GtkWindowPeer::setLevel(int level) {
  level_ = level;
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
  gtk_window_present(window_);
  if (makeKey) {
    gtk_widget_grab_focus(canvas_);
  }
}

void GtkWindowPeer::orderOut() { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); }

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

void GtkWindowPeer::close() {
  closing_ = true;
  // A closed window draws no more; its video views may live on elsewhere, their textures need not.
  if (const auto& content = model_.contentView()) {
    textures_.forgetViewTree(*content);
  }
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

void GtkWindowPeer::toolbarChanged(ui::Toolbar* toolbar) {
  // The toolbar lives in a header bar, rebuilt on each change: toolbars are small and change rarely.
  showsToolbar_ = toolbar && toolbar->isVisible();
  showsMenuBar_ = false;
  gtk_window_set_titlebar(window_, showsToolbar_ ? makeToolbarHeaderBar(*toolbar, textures_) : nullptr);
  updateMenuBar();
}

void GtkWindowPeer::updateMenuBar() {
  // The application's own windows carry the main menu; a toolbar's header bar (the player's) has no room for it,
  // and borderless and HUD windows show no title bar of ours.
  const bool wanted = host_.mainMenuBar().hasMenu() && !showsToolbar_ && (styleMask_ & ui::kWindowStyleTitled) != 0 &&
                      (styleMask_ & ui::kWindowStyleHUD) == 0;
  if (wanted != showsMenuBar_) {
    showsMenuBar_ = wanted;
    gtk_window_set_titlebar(window_, wanted ? host_.mainMenuBar().makeHeaderBar() : nullptr);
  }
}

void GtkWindowPeer::invalidate() {
  gtk_widget_queue_allocate(canvas_);
  gtk_widget_queue_draw(canvas_);
}

void GtkWindowPeer::setPointerLocked(bool locked) {
  if (!pointerCapture_) {
    pointerCapture_ = std::make_unique<PointerCapture>(canvas_);
  }
  pointerCapture_->setLocked(locked);
  if (locked) {
    lastPointer_ = ui::Point{gtk_widget_get_width(canvas_) / 2.0, gtk_widget_get_height(canvas_) / 2.0};
  }
}

void GtkWindowPeer::applyX11Extras() {
  // The hints are for the whole window; the model's sizes are of the frame, the title bar included.
  const double decoration = model_.decorationHeight();
  const ui::Size minContent{minSize_.width, std::max(0.0, minSize_.height - decoration)};
  const ui::Size maxContent{maxSize_.width, maxSize_.height > 0 ? maxSize_.height - decoration : 0};
  // X counts the whole X window: the header bar and any client-side border come on top of the content.
  hintedMargin_ = x11ContentMargin(window_, canvas_);
  const ui::Size margin = hintedMargin_.value_or(ui::Size{});
  auto plus = [&margin](ui::Size size) {
    return ui::Size{size.width > 0 ? size.width + margin.width : 0, size.height > 0 ? size.height + margin.height : 0};
  };
  const HintedSizes hinted{plus(minContent), plus(maxContent), aspectRatio_,
                           ui::Size{aspectBase_.width + margin.width, aspectBase_.height + margin.height}};
  if (setX11SizeHints(window_, hinted.minSize, hinted.maxSize, hinted.aspectRatio, hinted.aspectBase) &&
      hinted != lastHinted_) {
    // The window manager may hold the window to new hints at once: that resize is its answer to us.
    lastHinted_ = hinted;
    expectWindowManagerResize_ = true;
  }
  setX11KeepAbove(window_, level_ > ui::kWindowLevelNormal);
}

// ---- user resizes ----

void GtkWindowPeer::userResizeStep(ui::Rect proposedFrame) {
  const bool first = !resizeTracker_.isResizing();
  resizeTracker_.sizeChangedByUser(pointerInWindow());
  if (first) {
    // The window's delegate sees the first step against the size before it, as it would during a drag.
    model_.handleResizeRequest(proposedFrame.size);
  }
}

void GtkWindowPeer::userResizeEnded() {
  // The window manager may not have kept the delegate's ratio or minimum (one without size hints): correct the
  // size now that the drag is over.
  const ui::Rect frame = model_.frame();
  const ui::Size wanted = model_.handleResizeRequest(frame.size);
  model_.handleLiveResizeEnded();
  if (std::abs(wanted.width - frame.size.width) > 2 || std::abs(wanted.height - frame.size.height) > 2) {
    model_.setFrame(ui::Rect{{frame.origin.x, frame.maxY() - wanted.height}, wanted});
  }
  applyX11Extras();
}

std::optional<ui::Point> GtkWindowPeer::pointerInWindow() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  double x = 0;
  double y = 0;
  if (!surface || !pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) {
    return std::nullopt;
  }
  double shadowX = 0;
  double shadowY = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_), &shadowX, &shadowY);
  // The model's window coordinates count up from the bottom of the frame.
  return ui::Point{x - shadowX, model_.frame().size.height - (y - shadowY)};
}

// ---- the drawing widget ----

double GtkWindowPeer::contentHeight() const {
  const auto& content = model_.contentView();
  return content ? content->frame().size.height : model_.contentRect().size.height;
}

ui::Point GtkWindowPeer::toModel(double x, double y) const { return ui::Point{x, contentHeight() - y}; }

void GtkWindowPeer::measureCanvas(bool horizontal, int* minimum, int* natural) const {
  const double decoration = model_.decorationHeight();
  const ui::Size content = model_.contentRect().size;
  *minimum = static_cast<int>(std::lround(horizontal ? minSize_.width : std::max(0.0, minSize_.height - decoration)));
  *natural = std::max(*minimum, static_cast<int>(std::lround(horizontal ? content.width : content.height)));
}

void GtkWindowPeer::allocateCanvas(int width, int height) {
  const ui::Rect content = model_.contentRect();
  if (std::lround(content.size.width) != width || std::lround(content.size.height) != height) {
    // The surface is what the default size sets: header bar, border and any resize margin included.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    const std::pair<int, int> windowSize{surface ? gdk_surface_get_width(surface) : 0,
                                         surface ? gdk_surface_get_height(surface) : 0};
    const ui::Size inset{static_cast<double>(windowSize.first - width), static_cast<double>(windowSize.second - height)};
    const SizeChange change = classifySize(windowSize);
    if (change == SizeChange::asked && (inset != chromeInset_ || sizeRequestSource_ != 0)) {
      // The window has the size asked for, but its border took more of it than guessed: ask again, content first.
      chromeInset_ = inset;
      askAgainSoon();
    } else if (change == SizeChange::onTheWay) {
      // A size on the way, or the window manager's answer to a request made with a wrong guess of the border (it
      // holds the window to hints made for that guess): with the border known, ask again. Whatever the window
      // manager (or GTK, for the model's own minimum) still answers after that has the last word (settleSize).
      if (inset != chromeInset_) {
        chromeInset_ = inset;
        applyX11Extras();
        askAgainSoon();
      }
      armSettleTimer();
    } else {
      chromeInset_ = inset;
      sizeRequestPending_ = false;
      expectWindowManagerResize_ = false;
      // The window has the size asked for, or the user resized it: the content keeps its top-left corner. Only a
      // size nobody asked for, with the pointer on the window's border, is the user's.
      const ui::Rect resized{{content.origin.x, content.maxY() - height},
                             {static_cast<double>(width), static_cast<double>(height)}};
      if (change == SizeChange::user && !model_.isFullScreen() && model_.isVisible()) {
        userResizeStep(model_.frameRectForContentRect(resized));
      }
      model_.handleFrameChanged(model_.frameRectForContentRect(resized));
      if (hintedMargin_ != x11ContentMargin(window_, canvas_)) {
        applyX11Extras();
      }
    }
  } else {
    // The window shows the content at the model's size: nothing asked for is still on its way, and the window
    // manager kept the size under the latest hints.
    sizeRequestPending_ = false;
    expectWindowManagerResize_ = false;
  }
  model_.layoutIfNeeded();
  if (const auto& root = model_.contentView()) {
    natives_->sync(*root);
  }
  natives_->allocate();
}

GtkWindowPeer::SizeChange GtkWindowPeer::classifySize(std::pair<int, int> windowSize) const {
  if (windowSize == requestedWindowSize_) {
    return SizeChange::asked;
  }
  // A drag on the window's border holds a button: that is the user's resize.
  if (pointerButtonHeld()) {
    return SizeChange::user;
  }
  if (!sizeRequestPending_) {
    // Right after new size hints, the window manager holding the window to them; otherwise nobody asked for
    // the size but the user (a drag whose end came before its sizes did).
    return expectWindowManagerResize_ ? SizeChange::windowManager : SizeChange::user;
  }
  // Until the size asked for arrives, the sizes GTK and the window manager pass through on the way (the one before
  // the request, a first guess without the header bar) are no one's choice: the model keeps the size it asked for.
  return SizeChange::onTheWay;
}

bool GtkWindowPeer::pointerButtonHeld() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType{};
  double x = 0;
  double y = 0;
  if (!surface || !pointer) {
    return false;
  }
  gdk_surface_get_device_position(surface, pointer, &x, &y, &mask);
  return (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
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

// ---- input ----

std::uint64_t GtkWindowPeer::modifierFlags() const {
  GdkDisplay* display = gtk_widget_get_display(canvas_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  return keyboard ? modifierFlagsOf(gdk_device_get_modifier_state(keyboard)) : 0;
}

void GtkWindowPeer::pointerButton(bool pressed, unsigned button, int clickCount, double x, double y) {
  lastPointer_ = ui::Point{x, y};
  ui::EventType type;
  int number;
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      type = pressed ? ui::EventType::leftMouseDown : ui::EventType::leftMouseUp;
      number = ui::kMouseButtonLeft;
      break;
    case GDK_BUTTON_SECONDARY:
      type = pressed ? ui::EventType::rightMouseDown : ui::EventType::rightMouseUp;
      number = ui::kMouseButtonRight;
      break;
    default:
      type = pressed ? ui::EventType::otherMouseDown : ui::EventType::otherMouseUp;
      // GTK numbers the middle button 2 and the side buttons 8 and 9; the toolkit counts 2, 3, 4...
      number = button == GDK_BUTTON_MIDDLE ? ui::kMouseButtonMiddle : static_cast<int>(button) - 5;
      break;
  }
  const unsigned bit = 1u << std::min(button, 31u);
  pressedButtons_ = pressed ? (pressedButtons_ | bit) : (pressedButtons_ & ~bit);
  ui::Event event = ui::Event::mouse(type, toModel(x, y), modifierFlags(), clickCount);
  event.buttonNumber = number;
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

void GtkWindowPeer::pointerMotion(double x, double y) {
  if (pointerCapture_ && !pointerCapture_->acceptMotion(x, y)) {
    return;
  }
  ui::EventType type = ui::EventType::mouseMoved;
  int number = ui::kMouseButtonLeft;
  if (pressedButtons_ & (1u << GDK_BUTTON_PRIMARY)) {
    type = ui::EventType::leftMouseDragged;
  } else if (pressedButtons_ & (1u << GDK_BUTTON_SECONDARY)) {
    type = ui::EventType::rightMouseDragged;
    number = ui::kMouseButtonRight;
  } else if (pressedButtons_ != 0) {
    type = ui::EventType::otherMouseDragged;
    number = ui::kMouseButtonMiddle;
  }
  ui::Event event = ui::Event::mouse(type, toModel(x, y), modifierFlags(), 0);
  event.buttonNumber = number;
  // The toolkit's deltas count y downward, as the screen does.
  event.deltaX = x - lastPointer_.x;
  event.deltaY = y - lastPointer_.y;
  event.timestamp = monotonicSeconds();
  lastPointer_ = ui::Point{x, y};
  if (pointerCapture_) {
    pointerCapture_->recentre(lastPointer_);
  }
  model_.handleMouseEvent(event);
}

void GtkWindowPeer::pointerCrossing(bool entered, double x, double y) {
  // A held pointer measures its moves from the centre; the crossings a window manager's grabs cause are no moves.
  if (!pointerCapture_ || !pointerCapture_->isLocked()) {
    lastPointer_ = ui::Point{x, y};
  }
  ui::Event event = ui::Event::mouse(entered ? ui::EventType::mouseEntered : ui::EventType::mouseExited,
                                     toModel(x, y), modifierFlags(), 0);
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

void GtkWindowPeer::scroll(double dx, double dy, bool precise) {
  // GTK counts a downward scroll as positive; the toolkit counts scrolling the content down (wheel up) as positive.
  ui::Event event = ui::Event::scroll(toModel(lastPointer_.x, lastPointer_.y), -dx, -dy, precise);
  event.modifierFlags = modifierFlags();
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

bool GtkWindowPeer::key(bool pressed, unsigned keyval, unsigned keycode, unsigned state, GdkEvent* gdkEvent) {
  auto virtualKey = ui::virtualKeyForHardwareKeycode(keycode);
  if (!virtualKey) {
    virtualKey = ui::virtualKeyForKeysym(gdk_keyval_to_lower(keyval));
  }
  if (!virtualKey) {
    return false;
  }
  if (isModifierKey(*virtualKey)) {
    if (pressed == pressedKeys_.contains(keycode)) {
      return true;  // a modifier's auto-repeat changes nothing
    }
    if (pressed) {
      pressedKeys_.insert(keycode);
    } else {
      pressedKeys_.erase(keycode);
    }
    model_.handleModifierKey(*virtualKey, pressed, monotonicSeconds());
    return true;
  }
  const bool repeat = pressed && pressedKeys_.contains(keycode);
  if (pressed) {
    pressedKeys_.insert(keycode);
  } else {
    pressedKeys_.erase(keycode);
  }
  std::string characters = functionKeyCharacters(*virtualKey);
  std::string unmodified = characters;
  if (characters.empty()) {
    characters = keyvalCharacters(keyval);
    // Without the modifiers but Shift, as the toolkit reports it.
    guint plainKeyval = keyval;
    gdk_display_translate_key(gtk_widget_get_display(canvas_), keycode,
                              static_cast<GdkModifierType>(state & GDK_SHIFT_MASK), 0, &plainKeyval, nullptr,
                              nullptr, nullptr);
    unmodified = keyvalCharacters(plainKeyval);
  }
  ui::Event event = ui::Event::key(pressed ? ui::EventType::keyDown : ui::EventType::keyUp, *virtualKey,
                                   std::move(characters), std::move(unmodified), modifierFlagsOf(state), repeat);
  event.timestamp = monotonicSeconds();
  host_.dispatchKeyEvent(model_, inputMethod_, gdkEvent, event);
  return true;
}

}  // namespace kz::platform::gtk
