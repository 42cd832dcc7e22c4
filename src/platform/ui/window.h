#pragma once

#include "platform/ui/color.h"
#include "platform/ui/event.h"
#include "platform/ui/geometry.h"
#include "platform/ui/responder.h"
#include "platform/ui/screen.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/first_responder_slot.h"
#include "platform/ui/full_screen_transition.h"
#include "platform/ui/key_router.h"
#include "platform/ui/pointer_router.h"
#include "platform/ui/view.h"
#include "platform/ui/window_controller.h"
#include "platform/ui/window_delegate.h"
#include "platform/ui/window_focus.h"
#include "platform/ui/window_size_constraints.h"
#include "platform/ui/window_style.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kz::platform::ui {

class View;
class WindowPeer;

// A top-level window of the model: frame in screen coordinates (lower-left origin), content view, first responder,
// toolbar and state. Windows are made with Window::make and live on the main thread. While an Application is set
// up, each window gets a peer from the application's host, which makes it real (or records it, headless); every
// change the model makes is passed to the peer, and the host feeds what the user does back through the handle*
// calls at the end.
class Window : public Responder, public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> make(Rect contentRect, unsigned styleMask);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A number unique in the process, starting at 1.
  int windowNumber() const { return number_; }
  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned styleMask);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  WindowDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<WindowDelegate> delegate) { delegate_ = std::move(delegate); }
  WindowController* windowController() const { return controller_; }

  // The frame includes the title bar and toolbar; the content rectangle is the part below them.
  Rect frame() const { return frame_; }
  // Sets the frame as a program does: the delegate's willResize is not asked; didResize and didMove follow.
  void setFrame(Rect frame, bool display = true, bool animate = false);
  void setFrameOrigin(Point origin);
  void setFrameTopLeftPoint(Point topLeft);
  Rect contentRect() const { return contentRectForFrameRect(frame_); }
  void setContentSize(Size size);
  Rect frameRectForContentRect(Rect contentRect) const;
  Rect contentRectForFrameRect(Rect frameRect) const;
  // Height of the title bar and the toolbar above the content (what the host reports, else the toolkit's usual).
  double decorationHeight() const;
  // Centres the window on its screen's visible frame: horizontally in the middle, vertically a little above it.
  void center();
  Screen screen() const;
  // The part of the screen's visible frame the model's frame may take so that the whole window, as the window system
  // frames it, is on the screen: less what that frame has beyond the model's on the right and below (a taller title
  // bar, borders; WindowPeer::frameOutset).
  Rect visibleFrameForFrame(const Screen& screen) const;
  // The frame moved as little as it takes to keep the whole window on the screen's visible frame; for a window too
  // large for it, the top-left corner wins.
  Rect constrainFrameRect(Rect frame, const Screen& screen) const;

  // Frame sizes the user cannot resize below or above; a zero maximum means none.
  Size minSize() const { return sizing_.minSize(); }
  void setMinSize(Size size);
  Size maxSize() const { return sizing_.maxSize(); }
  void setMaxSize(Size size);
  Size contentMinSize() const;
  void setContentMinSize(Size size);
  // A width-to-height ratio the user's resizes keep, or none. It holds for the content less the base: the part of
  // the content outside the ratio (fixed bars beside and below a video).
  std::optional<Size> contentAspectRatio() const { return sizing_.contentAspectRatio(); }
  Size contentAspectBase() const { return sizing_.contentAspectBase(); }
  void setContentAspectRatio(std::optional<Size> ratio, Size base = {});

  int level() const { return level_; }
  void setLevel(int level);
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);
  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMovedEvents_; }
  void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMovedEvents_ = accepts; }
  // The background colour behind the content view.
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  // The content view fills the content rectangle; its window is this one.
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);

  // Ordering, key and main state.
  bool isVisible() const { return visible_; }
  bool isKeyWindow() const { return focus_.isKey(); }
  bool isMainWindow() const { return focus_.isMain(); }
  bool isMiniaturized() const { return miniaturized_; }
  bool isFullScreen() const { return (styleMask_ & kWindowStyleFullScreen) != 0; }
  bool isClosed() const { return closed_; }
  virtual bool canBecomeKeyWindow() const;
  virtual bool canBecomeMainWindow() const;
  void makeKeyAndOrderFront();
  void orderFront();
  void orderOut();
  void makeKeyWindow();
  void makeMainWindow();
  void miniaturize();
  void deminiaturize();
  void toggleFullScreen();

  // The user's close: asks the delegate's windowShouldClose first; nothing when it declines or the window has no
  // close button.
  void performClose();
  // Closes without asking: what the user holds ends, will-close, then the window leaves the screen and gives up key
  // and main.
  void close();
  // Ends every input the user holds in the window: the view that took a mouse down has its drag cancelled, and the
  // delegate lets go of what it holds pressed (windowDidLoseInput). Runs on every way the window stops taking input
  // (close, orderOut, minimise, losing key, the host's pointer grab lost); an owner that tears down what the input
  // goes to before closing the window calls it first.
  void endHeldInput();

  // The responder that gets key events; the window itself when no view has taken it.
  Responder* firstResponder() const;
  // Asks the current first responder to resign and the new one to accept and become it; false when either
  // declines. Null makes the window its own first responder.
  bool makeFirstResponder(Responder* responder);

  const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
  void setToolbar(std::shared_ptr<Toolbar> toolbar);
  ToolbarStyle toolbarStyle() const { return toolbarStyle_; }
  void setToolbarStyle(ToolbarStyle style);

  // Pointer lock for mouse look: the host hides and holds the pointer and reports only relative motion.
  bool isPointerLocked() const { return pointerLocked_; }
  void setPointerLocked(bool locked);

  // A redraw was asked for somewhere in the content view's tree.
  void setViewsNeedDisplay();
  bool viewsNeedDisplay() const { return viewsNeedDisplay_; }
  // Called by the host after it drew the tree: the next change asks the peer for a frame again.
  void didDisplay();
  // Runs the layout pass of the view tree, as a host does before drawing.
  void layoutIfNeeded();

  // The text-input context of the first responder, or null.
  TextInputContext* currentInputContext() const;

  Responder* nextResponder() const override;
  WindowPeer* peer() const { return peer_.get(); }

  // ---- From the host: what the user and the window system did. ----
  // Pointer events (location in the window's coordinates, lower-left origin): local monitors first, then the view
  // under the pointer (a mouse down's view keeps the drag and the up), tracking areas' enter, exit and moved.
  void handleMouseEvent(const Event& event);
  // Key down and up: local monitors, key equivalents over the view tree, then the first responder.
  void handleKeyEvent(const Event& event);
  // A modifier key (by virtual key code) went down or up: the flags-changed event carries the flags after it.
  void handleModifierKey(std::uint16_t keyCode, bool pressed, double timestamp = 0);
  // The modifier flags the window's keyboard holds now.
  std::uint64_t modifierFlags() const { return keys_.modifierFlags(); }
  // Text from the desktop's input method, for the first responder's text-input context.
  void handleInputMethodCommit(const std::string& text);
  void handleInputMethodPreedit(const std::string& text, TextRange selectedRange);
  // The user drags an edge: the size the window should take (delegate, then minimum and maximum size).
  Size handleResizeRequest(Size proposedFrameSize);
  // The window system gave the window a new frame.
  void handleFrameChanged(Rect frame);
  // Where the pointer was (window coordinates, lower-left origin) when the user started to drag, when the host knows.
  void handleLiveResizeStarted(std::optional<Point> mouseLocation = std::nullopt);
  // The pointer's place at the start of the running live resize, or none.
  std::optional<Point> liveResizeMouseLocation() const { return sizing_.liveResizeMouseLocation(); }
  void handleLiveResizeEnded();
  // The close button or the window system asked to close.
  void handleCloseRequest();
  // The window system made the window key (focused) or took that away.
  void handleKeyStateChanged(bool key);
  void handleFullScreenChanged(bool fullScreen);
  void handleMiniaturizedChanged(bool miniaturized);
  // The window system took the pointer from the window in the middle of a press (another grab, the window unmapped):
  // no release will come.
  void handlePointerGrabLost();

 protected:
  Window(Rect contentRect, unsigned styleMask);

 private:
  friend class WindowController;
  friend class Application;
  friend class FullScreenTransition;

  void attachPeer();
  void setKey(bool key) { focus_.setKey(key); }
  void setMain(bool main) { focus_.setMain(main); }
  void applyFrame(Rect frame, bool fromHost);

  int number_;
  unsigned styleMask_;
  std::string title_;
  std::weak_ptr<WindowDelegate> delegate_;
  WindowController* controller_ = nullptr;
  Rect frame_;
  int level_ = kWindowLevelNormal;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  bool releasedWhenClosed_ = false;
  bool acceptsMouseMovedEvents_ = false;
  std::shared_ptr<View> contentView_;
  FirstResponderSlot firstResponder_{*this};
  bool visible_ = false;
  bool miniaturized_ = false;
  bool closed_ = false;
  FullScreenTransition fullScreen_{*this};
  std::shared_ptr<Toolbar> toolbar_;
  ToolbarStyle toolbarStyle_ = ToolbarStyle::automatic;
  bool pointerLocked_ = false;
  bool viewsNeedDisplay_ = true;
  WindowSizeConstraints sizing_{*this};
  WindowFocus focus_{*this};
  PointerRouter pointer_{*this};
  KeyRouter keys_{*this};
  std::unique_ptr<WindowPeer> peer_;
};

}  // namespace kz::platform::ui
