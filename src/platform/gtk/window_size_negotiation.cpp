#include "platform/gtk/window_size_negotiation.h"

#include "platform/gtk/window_size_hints.h"
#include "platform/gtk/x11_window_extras.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace kz::platform::gtk {
namespace {

// GTK lays a window out again at G_PRIORITY_HIGH - 10; a size request of ours goes before that.
constexpr int kBeforeGtkLayout = G_PRIORITY_HIGH - 20;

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

// What GTK puts around the content before the window shows how much it is: the header bar and, with client-side
// decorations, the window's own margin on every side (room for the resize handles, or a compositor's shadow).
ui::Size guessedChromeInset(GtkWindow* window) {
  double left = 0;
  double top = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &left, &top);
  return ui::Size{2 * left, 2 * top + titlebarHeight(window)};
}

// The window's surface size: header bar, border and any resize margin included; 0 by 0 before it has a surface.
std::pair<int, int> surfaceSizeOf(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return {surface ? gdk_surface_get_width(surface) : 0, surface ? gdk_surface_get_height(surface) : 0};
}

// The window's size as the display server has it now, else as GDK last heard of it. Read after the window's place
// (which the model has by then): a move the window manager makes while a border's drag resizes the window comes with
// the new size, so that place is never paired with a size from before it.
std::pair<int, int> currentWindowSize(GtkWindow* window) {
  if (const auto frame = x11WindowFrame(window)) {
    return {static_cast<int>(std::lround(frame->size.width)), static_cast<int>(std::lround(frame->size.height))};
  }
  return surfaceSizeOf(window);
}

}  // namespace

WindowSizeNegotiation::WindowSizeNegotiation(ui::Window& model, GtkWindow* window, GtkWidget* content,
                                             WindowSizeHints& hints)
    : model_(model),
      window_(window),
      canvas_(content),
      hints_(hints),
      resizeTracker_([this](std::optional<ui::Point> pointer) { model_.handleLiveResizeStarted(pointer); },
                     [this] { userResizeEnded(); }, [this] { return pointerButtonHeld(); }) {}

WindowSizeNegotiation::~WindowSizeNegotiation() {
  for (unsigned source : {sizeRequestSource_, sendSource_}) {
    if (source != 0) {
      g_source_remove(source);
    }
  }
  if (settleSource_ != 0) {
    g_source_remove(settleSource_);
  }
}

void WindowSizeNegotiation::applyHints() {
  if (hints_.apply()) {
    // The window manager may hold the window to new hints at once: that resize is its answer to us.
    expectWindowManagerResize_ = true;
  }
}

void WindowSizeNegotiation::askAgainSoon() {
  // GTK drops size requests made while it allocates: ask on the next turn (ahead of drawing, which a playing video
  // keeps busy).
  if (sizeRequestSource_ != 0) {
    return;
  }
  sizeRequestSource_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WindowSizeNegotiation*>(data);
        self->sizeRequestSource_ = 0;
        self->requestContentSize(self->model_.contentRect().size);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowSizeNegotiation::armSettleTimer() {
  // Give the window manager its time to answer; once it has been quiet that long, what it answered stands.
  if (settleSource_ != 0) {
    g_source_remove(settleSource_);
  }
  settleSource_ = g_timeout_add(
      kSettleMilliseconds,
      +[](gpointer data) -> gboolean {
        static_cast<WindowSizeNegotiation*>(data)->settleSize();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WindowSizeNegotiation::settleSize() {
  settleSource_ = 0;
  if (!sizeRequestPending_ || closing_) {
    return;
  }
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) || !laidOut_ || sizeRequestSource_ != 0 || sendSource_ != 0 ||
      (!answeredSinceRequest_ && ++unansweredSettles_ < kMostUnansweredSettles)) {
    // A window not yet on the screen or not yet laid out there, a request still to be made, or one the window
    // manager has not answered yet: on a busy machine the main loop (or the window manager's) may take longer than
    // the wait to get that far.
    armSettleTimer();
    return;
  }
  // The window manager has answered by now: the window keeps the size it has, and the model takes it (it is no
  // user's resize).
  sizeRequestPending_ = false;
  unansweredSettles_ = 0;
  expectWindowManagerResize_ = false;
  releaseHold();
  modelTakesShownSize();
}

void WindowSizeNegotiation::modelTakesShownSize() {
  const ui::Rect content = model_.contentRect();
  const int width = gtk_widget_get_width(canvas_);
  const int height = gtk_widget_get_height(canvas_);
  if (width > 0 && height > 0 &&
      (std::lround(content.size.width) != width || std::lround(content.size.height) != height)) {
    model_.handleFrameChanged(model_.frameRectForContentRect(
        ui::Rect{{content.origin.x, content.maxY() - height}, {static_cast<double>(width), static_cast<double>(height)}}));
  }
}

void WindowSizeNegotiation::requestContentSize(ui::Size content) {
  askedContent_ = content;
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // The window first shows at GTK's default size.
    sendSizeRequest();
    return;
  }
  // On the screen, what the model changes in one go (a frame, then its minimum and ratio) becomes one request, made
  // before GTK lays the window out again; the window manager gets no new hints until then.
  if (!hints_.isHolding()) {
    hints_.defer();
  }
  sizeRequestPending_ = true;
  if (sendSource_ == 0) {
    sendSource_ = g_idle_add_full(
        kBeforeGtkLayout,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<WindowSizeNegotiation*>(data);
          self->sendSource_ = 0;
          self->sendSizeRequest();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

std::pair<int, int> WindowSizeNegotiation::windowSizeFor(ui::Size content) const {
  // GTK's default size is the window's: the header bar and the window's own border come on top of the content. GTK
  // never makes the content smaller than its minimum, so no less is asked.
  const ui::Size inset = chromeInset_.value_or(guessedChromeInset(window_));
  const ui::Size least = hints_.minContentSize();
  // No larger than the screen's free area either, as the window manager would fit the window to it when it shows it:
  // a request it must honour past that would leave part of the window off the screen.
  const ui::Size room = model_.screen().visibleFrame.size;
  auto fitted = [](double wanted, double leastWanted, double inset, double room) {
    const double leastWindow = leastWanted + inset;
    const double window = std::max(wanted, leastWanted) + inset;
    return static_cast<int>(std::lround(room > 0 ? std::max(leastWindow, std::min(window, room)) : window));
  };
  return {fitted(content.width, least.width, inset.width, room.width),
          fitted(content.height, least.height, inset.height, room.height)};
}

void WindowSizeNegotiation::sendSizeRequest() {
  const std::pair<int, int> wanted = windowSizeFor(askedContent_);
  const std::pair<int, int> current = surfaceSizeOf(window_);
  requestedWindowSize_ = wanted;
  gtk_window_set_default_size(window_, wanted.first, wanted.second);
  // The size the window has is asked again while an earlier request is on its way: the window manager holds the
  // window to that one.
  if (current != wanted || !answeredSinceRequest_) {
    sizeRequestPending_ = true;
    armSettleTimer();
    askWindowManager(wanted);
  } else if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // The window has the size already (the model may have asked for less than the content's minimum).
    sizeRequestPending_ = false;
    releaseHold();
    if (laidOut_) {
      modelTakesShownSize();
    }
  }
}

void WindowSizeNegotiation::askWindowManager(std::pair<int, int> windowSize) {
  // A window on the screen is resized by the window manager. The hints hold it to exactly the size asked for, set
  // just before the request in the same flush, so the window manager answers once with that size: never with the
  // size before it held to hints meant for the new one. GTK asks for the same size (its default) in its own time.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) || windowManagerOwnsSize()) {
    releaseHold();
    return;
  }
  hints_.hold(windowSize);
  answeredSinceRequest_ = false;
  unansweredSettles_ = 0;
  resizeX11Window(window_, windowSize.first, windowSize.second);
}

void WindowSizeNegotiation::releaseHold() {
  if (hints_.release()) {
    // The window manager applies the model's hints to the size the window has: a change it makes now is its own.
    expectWindowManagerResize_ = true;
  }
}

void WindowSizeNegotiation::windowConfigured() {
  answeredSinceRequest_ = true;
  // A change that keeps the window's size is a move: where it leaves the top edge is where the window rests, even
  // with a button held (the title bar's drag, or a press on the border that came before the move's end was read
  // here). A new size with a button held is a border drag under way, which keeps the top from before it.
  const std::pair<int, int> size = currentWindowSize(window_);
  const bool moved = configuredSize_ == size;
  configuredSize_ = size;
  if (!resizeTracker_.isResizing() && (moved || !pointerButtonHeld())) {
    restingTop_ = model_.frame().maxY();
  }
  applyHints();
}

bool WindowSizeNegotiation::windowManagerOwnsSize() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (!surface) {
    return false;
  }
  constexpr unsigned kWindowManagersSize = GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN |
                                           GDK_TOPLEVEL_STATE_TILED | GDK_TOPLEVEL_STATE_TOP_TILED |
                                           GDK_TOPLEVEL_STATE_RIGHT_TILED | GDK_TOPLEVEL_STATE_BOTTOM_TILED |
                                           GDK_TOPLEVEL_STATE_LEFT_TILED;
  return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & kWindowManagersSize) != 0;
}

void WindowSizeNegotiation::contentAllocated(int width, int height) {
  laidOut_ = true;
  // A size the window was given after the request is the window manager's answer, or comes after it.
  answeredSinceRequest_ = answeredSinceRequest_ || sendSource_ == 0;
  const ui::Rect content = model_.contentRect();
  if (std::lround(content.size.width) != width || std::lround(content.size.height) != height) {
    // The surface is what the default size sets: header bar, border and any resize margin included.
    const std::pair<int, int> windowSize = surfaceSizeOf(window_);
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
        applyHints();
        askAgainSoon();
      }
      armSettleTimer();
    } else {
      chromeInset_ = inset;
      sizeRequestPending_ = false;
      expectWindowManagerResize_ = false;
      // The window manager gave the size asked for, or the user's: the model's own hints go back.
      releaseHold();
      // The window has the size asked for, or the user resized it: the content keeps its top-left corner. Only a
      // size nobody asked for, with the pointer on the window's border, is the user's.
      const ui::Rect resized{{content.origin.x, content.maxY() - height},
                             {static_cast<double>(width), static_cast<double>(height)}};
      if (change == SizeChange::user && !model_.isFullScreen() && model_.isVisible()) {
        userResizeStep(model_.frameRectForContentRect(resized));
      }
      model_.handleFrameChanged(model_.frameRectForContentRect(resized));
      if (hints_.marginChanged()) {
        applyHints();
      }
    }
  } else {
    // The window shows the content at the model's size: nothing asked for is still on its way, and the window
    // manager kept the size under the latest hints.
    sizeRequestPending_ = false;
    expectWindowManagerResize_ = false;
    releaseHold();
    if (hints_.marginChanged()) {
      applyHints();
    }
  }
}

WindowSizeNegotiation::SizeChange WindowSizeNegotiation::classifySize(std::pair<int, int> windowSize) const {
  if (windowSize == requestedWindowSize_) {
    return SizeChange::asked;
  }
  // Maximised, tiled or full screen, the window has the size the window manager gives it.
  if (windowManagerOwnsSize()) {
    return SizeChange::windowManager;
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

bool WindowSizeNegotiation::pointerButtonHeld() const {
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

// ---- user resizes ----

void WindowSizeNegotiation::userResizeStep(ui::Rect proposedFrame) {
  const bool first = !resizeTracker_.isResizing();
  const auto pointer = pointerInWindow();
  if (first) {
    // Only a drag on the top border moves the window's top edge; any other keeps it where it was before the button
    // went down (the window manager may have moved the window already by the time its first size arrives).
    const ui::Rect frame = model_.frame();
    constexpr double kTopBorderBand = 24;
    dragKeepsTop_ = pointer && pointer->y < frame.size.height - kTopBorderBand
                        ? std::optional(restingTop_.value_or(frame.maxY()))
                        : std::nullopt;
  }
  resizeTracker_.sizeChangedByUser(pointer);
  if (first) {
    // The window's delegate sees the first step against the size before it, as it would during a drag.
    model_.handleResizeRequest(proposedFrame.size);
  }
}

void WindowSizeNegotiation::userResizeEnded() {
  // The window manager may not have kept the delegate's ratio or minimum (one without size hints): correct the
  // size now that the drag is over.
  ui::Rect frame = model_.frame();
  // While a drag makes the window taller than the room below it, the window manager may move the window up to keep
  // it on the screen, and the model hears of each move: the top edge goes back where it was before the drag, and
  // the delegate limits the height from there.
  const bool topMoved = dragKeepsTop_ && std::abs(frame.maxY() - *dragKeepsTop_) >= 0.5;
  if (topMoved) {
    frame.origin.y = *dragKeepsTop_ - frame.size.height;
    model_.handleFrameChanged(frame);
  }
  dragKeepsTop_.reset();
  const ui::Size wanted = model_.handleResizeRequest(frame.size);
  model_.handleLiveResizeEnded();
  if (topMoved || std::abs(wanted.width - frame.size.width) > 2 || std::abs(wanted.height - frame.size.height) > 2) {
    model_.setFrame(ui::Rect{{frame.origin.x, frame.maxY() - wanted.height}, wanted});
  }
  applyHints();
}

std::optional<ui::Point> WindowSizeNegotiation::pointerInWindow() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  double x = 0;
  double y = 0;
  if (!surface || !pointer) {
    return std::nullopt;
  }
  // On the window manager's border the pointer is outside the surface, and GDK says so; its place still tells
  // which side the user drags.
  gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr);
  double shadowX = 0;
  double shadowY = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_), &shadowX, &shadowY);
  // The model's window coordinates count up from the bottom of the frame.
  return ui::Point{x - shadowX, model_.frame().size.height - (y - shadowY)};
}

}  // namespace kz::platform::gtk
