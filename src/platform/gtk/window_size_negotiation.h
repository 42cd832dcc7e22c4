#pragma once

#include "platform/gtk/user_resize_tracker.h"
#include "platform/ui/geometry.h"

#include <optional>
#include <utility>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

class WindowSizeHints;

// The window's size as GTK and the window manager negotiate it. The model asks for a content size; the sizes the
// content widget is then given are each classified as the one asked for, one on the way to it, the window manager's
// own (held to new hints) or the user's (a drag on the border, a live resize), and the model hears of the size that
// stands. The window manager gets a while to answer before the size the window has stands.
class WindowSizeNegotiation {
 public:
  // `content` is the widget that shows the content; the window's header bar and border come on top of it.
  WindowSizeNegotiation(ui::Window& model, GtkWindow* window, GtkWidget* content, WindowSizeHints& hints);
  ~WindowSizeNegotiation();
  WindowSizeNegotiation(const WindowSizeNegotiation&) = delete;
  WindowSizeNegotiation& operator=(const WindowSizeNegotiation&) = delete;

  // Asks GTK for the window size that shows the content at this size.
  void requestContentSize(ui::Size content);
  // The content widget was given a size: the model takes it, or the window is asked again, as who chose it says.
  void contentAllocated(int width, int height);
  // Gives the window manager the size hints; new ones may have it resize the window by itself.
  void applyHints();
  // Whether the window has yet to reach the size the model last asked for.
  bool isWaitingForSize() const { return sizeRequestPending_; }
  // The window is closing: no size it still takes is news for the model.
  void windowClosing() { closing_ = true; }
  // The window was configured (moved or resized, by the window manager, the user or our request): an answer.
  void windowConfigured();

 private:
  // Whether a size the canvas was given is the one asked for, the user's resize, the window manager's own change,
  // or a size on the way to the one asked for (still on screen until the window manager answers).
  enum class SizeChange { asked, user, windowManager, onTheWay };
  SizeChange classifySize(std::pair<int, int> windowSize) const;
  bool pointerButtonHeld() const;
  // Maximised, tiled or full screen: the window manager decides the size.
  bool windowManagerOwnsSize() const;
  std::pair<int, int> windowSizeFor(ui::Size content) const;
  void sendSizeRequest();
  void askWindowManager(std::pair<int, int> windowSize);
  void releaseHold();
  void askAgainSoon();
  void armSettleTimer();
  void settleSize();
  // The model takes the content size the window shows, keeping the content's top-left corner.
  void modelTakesShownSize();
  // ---- User resizes ----
  void userResizeStep(ui::Rect proposedFrame);
  void userResizeEnded();
  std::optional<ui::Point> pointerInWindow() const;

  ui::Window& model_;
  GtkWindow* window_;
  GtkWidget* canvas_;
  WindowSizeHints& hints_;
  bool closing_ = false;
  // The window size last asked of GTK; pending until the window has it.
  std::optional<std::pair<int, int>> requestedWindowSize_;
  bool sizeRequestPending_ = false;
  bool expectWindowManagerResize_ = false;
  // How long the window manager has to answer a size request before the size the window has stands; a request it
  // has not answered at all gets that long again, a few times over.
  static constexpr unsigned kSettleMilliseconds = 1000;
  static constexpr int kMostUnansweredSettles = 10;
  unsigned settleSource_ = 0;
  bool answeredSinceRequest_ = true;
  int unansweredSettles_ = 0;
  // Whether the content has been given a size yet: no answer can have come before.
  bool laidOut_ = false;
  // How much the window is larger than the content: header bar and border, as last measured.
  std::optional<ui::Size> chromeInset_;
  unsigned sizeRequestSource_ = 0;
  // The content size the model last asked for, and the turn's request on its way to the window manager: made at a
  // higher priority than GTK's own layout, so the window manager has it first.
  ui::Size askedContent_;
  unsigned sendSource_ = 0;
  UserResizeTracker resizeTracker_;
  // Where the window's top edge (the model's frame's maxY) was last seen at rest or after a move, and where a user's
  // drag that leaves it alone keeps it.
  std::optional<double> restingTop_;
  std::optional<double> dragKeepsTop_;
  // The window's surface size when it was last configured: one that did not change it was moved.
  std::optional<std::pair<int, int>> configuredSize_;
};

}  // namespace kz::platform::gtk
