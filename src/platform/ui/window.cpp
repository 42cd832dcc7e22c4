/*
 * Holds a window's state and mirrors it to a host peer when one is attached; without a peer the
 * setters still store their values. Calls from the program change state and tell the peer, while
 * reports from the host come in through the handle methods, which pass input on to pointer_ and
 * keys_. setFrame and the host's frame reports meet in applyFrame, which resizes the content view
 * and informs the delegate. orderOut and close end held input before they change anything else.
 */
#include "platform/ui/window.h"

#include "platform/ui/application.h"
#include "platform/ui/host.h"
#include "platform/ui/main_thread_check.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kz::platform::ui {

namespace {

int nextWindowNumber = 1;

}  // namespace

std::shared_ptr<Window> Window::make(Rect contentRect, unsigned styleMask) {
  std::shared_ptr<Window> window(new Window(contentRect, styleMask));
  // Told only once a shared pointer owns the window, as weak_from_this gives nothing inside the
  // constructor.
  if (Application* application = Application::shared()) {
    application->windowOpened(window);
  }
  return window;
}

Window::Window(Rect contentRect, unsigned styleMask) : number_(nextWindowNumber++), styleMask_(styleMask) {
  checkMainThread("Window::make");
  frame_ = frameRectForContentRect(contentRect);
  auto content = std::make_shared<View>(Rect{{}, contentRect.size});
  content->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
  contentView_ = std::move(content);
  contentView_->setWindowOfContentView(this);
}

Window::~Window() {
  // Done in the body, while the members still exist: taking the window from the content view
  // reaches back into this one for its first responder and peer.
  if (contentView_) {
    contentView_->setWindowOfContentView(nullptr);
  }
  if (peer_ && !closed_) {
    peer_->close();
  }
}

void Window::attachPeer() {
  Application* application = Application::shared();
  if (application == nullptr || peer_) {
    return;
  }
  peer_ = application->host().makeWindowPeer(*this);
  if (!peer_) {
    return;
  }
  // Values set before the peer existed were only stored, so these are handed over now.
  peer_->setStyleMask(styleMask_);
  peer_->setTitle(title_);
  peer_->setFrame(frame_, false);
  peer_->setMinSize(sizing_.minSize());
  peer_->setLevel(level_);
}

void Window::setStyleMask(unsigned styleMask) {
  checkMainThread("Window::setStyleMask");
  // Taken under the old style; the frame is then rebuilt around the same content rectangle under
  // the new one.
  const Rect content = contentRect();
  styleMask_ = styleMask;
  frame_ = frameRectForContentRect(content);
  if (peer_) {
    peer_->setStyleMask(styleMask);
  }
}

void Window::setTitle(std::string title) {
  checkMainThread("Window::setTitle");
  title_ = std::move(title);
  if (peer_) {
    peer_->setTitle(title_);
  }
}

void Window::setFrame(Rect frame, bool display, bool animate) {
  checkMainThread("Window::setFrame");
  applyFrame(frame, false);
  // The delegate may set another frame from within applyFrame, so the peer gets frame_ as it now
  // stands, not the argument.
  if (peer_) {
    peer_->setFrame(frame_, animate);
  }
  if (display) {
    setViewsNeedDisplay();
  }
}

void Window::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

void Window::setFrameTopLeftPoint(Point topLeft) {
  // The y axis points up, so the origin lies one height below the top: top 900 with height 300
  // gives y 600.
  setFrame(Rect{{topLeft.x, topLeft.y - frame_.size.height}, frame_.size});
}

void Window::setContentSize(Size size) {
  // The toolkit keeps the top-left corner when the content size changes.
  const Rect content = contentRect();
  // Content at y 100 with height 400 has its top at 500; a new height of 300 moves y to 200.
  const Rect resized{{content.origin.x, content.maxY() - size.height}, size};
  setFrame(frameRectForContentRect(resized));
}

double Window::decorationHeight() const { return sizing_.decorationHeight(); }

Rect Window::frameRectForContentRect(Rect contentRect) const {
  return sizing_.frameRectForContentRect(contentRect);
}

Rect Window::contentRectForFrameRect(Rect frameRect) const {
  return sizing_.contentRectForFrameRect(frameRect);
}

Rect Window::visibleFrameForFrame(const Screen& screen) const {
  Rect visible = screen.visibleFrame;
  if (peer_) {
    // The outset height is taken off at the bottom, so the top edge stays: y 0 with height 1000
    // and outset 30 becomes y 30 with height 970. The width shrinks at the right. Clamping at zero
    // keeps a large outset from giving a negative size.
    const Size outset = peer_->frameOutset();
    visible.origin.y += outset.height;
    visible.size.height = std::max(0.0, visible.size.height - outset.height);
    visible.size.width = std::max(0.0, visible.size.width - outset.width);
  }
  return visible;
}

Rect Window::constrainFrameRect(Rect frame, const Screen& screen) const {
  Screen room = screen;
  room.visibleFrame = visibleFrameForFrame(screen);
  return constrainFrameToScreen(frame, room);
}

void Window::center() {
  const Rect visible = visibleFrameForFrame(screen());
  const double x = visible.minX() + (visible.size.width - frame_.size.width) / 2;
  // A little above the middle: two thirds of the free height below the window, one third above.
  const double y = visible.minY() + (visible.size.height - frame_.size.height) * 2 / 3;
  // With 900 visible and a window 600 high, 300 is free: 200 goes below and 100 above.
  setFrameOrigin(Point{x, y});
}

Screen Window::screen() const { return currentScreens().containing(frame_); }

void Window::setMinSize(Size size) {
  checkMainThread("Window::setMinSize");
  sizing_.setMinSize(size);
}

void Window::setMaxSize(Size size) {
  checkMainThread("Window::setMaxSize");
  sizing_.setMaxSize(size);
}

Size Window::contentMinSize() const { return sizing_.contentMinSize(); }

void Window::setContentMinSize(Size size) { setMinSize(Size{size.width, size.height + decorationHeight()}); }

void Window::setContentAspectRatio(std::optional<Size> ratio, Size base) {
  checkMainThread("Window::setContentAspectRatio");
  sizing_.setContentAspectRatio(ratio, base);
}

void Window::setLevel(int level) {
  checkMainThread("Window::setLevel");
  level_ = level;
  if (peer_) {
    peer_->setLevel(level);
  }
}

void Window::setAlphaValue(double alpha) {
  checkMainThread("Window::setAlphaValue");
  alpha_ = alpha;
  if (peer_) {
    peer_->setAlpha(alpha);
  }
}

void Window::setBackgroundColor(std::optional<Color> color) {
  backgroundColor_ = color;
  setViewsNeedDisplay();
}

void Window::setContentView(std::shared_ptr<View> view) {
  checkMainThread("Window::setContentView");
  if (contentView_) {
    // The old view lets go first, so a first responder inside it hands the keyboard back before
    // the view is replaced.
    contentView_->setWindowOfContentView(nullptr);
  }
  contentView_ = std::move(view);
  if (contentView_) {
    // The content view must be the root of its tree, because window() asks only the root. It is
    // sized before it joins, so viewDidMoveToWindow already sees the new frame.
    contentView_->removeFromSuperview();
    contentView_->setFrame(Rect{{}, contentRect().size});
    contentView_->setWindowOfContentView(this);
  }
  setViewsNeedDisplay();
}

bool Window::canBecomeKeyWindow() const {
  return (styleMask_ & (kWindowStyleTitled | kWindowStyleResizable)) != 0 && !closed_;
}

bool Window::canBecomeMainWindow() const { return canBecomeKeyWindow() && (styleMask_ & kWindowStyleUtility) == 0; }

void Window::makeKeyAndOrderFront() {
  orderFront();
  makeKeyWindow();
}

void Window::orderFront() {
  checkMainThread("Window::orderFront");
  if (closed_) {
    return;
  }
  visible_ = true;
  if (peer_) {
    peer_->orderFront(false);
  }
  if (Application* application = Application::shared()) {
    application->windowOrderedFront(*this);
  }
}

void Window::orderOut() {
  checkMainThread("Window::orderOut");
  endHeldInput();
  visible_ = false;
  if (peer_) {
    peer_->orderOut();
  }
  focus_.resignKey();
  focus_.resignMain();
}

// The argument tells a request by the program, false here, from a report by the host, true in
// handleKeyStateChanged.
void Window::makeKeyWindow() { focus_.becomeKey(false); }

void Window::makeMainWindow() { focus_.becomeMain(); }

void Window::miniaturize() {
  checkMainThread("Window::miniaturize");
  if (peer_) {
    peer_->setMiniaturized(true);
  }
  // The state changes at once; when the host reports the same state later,
  // handleMiniaturizedChanged sees no change and the delegate isn't told twice.
  handleMiniaturizedChanged(true);
}

void Window::deminiaturize() {
  checkMainThread("Window::deminiaturize");
  if (peer_) {
    peer_->setMiniaturized(false);
  }
  handleMiniaturizedChanged(false);
}

void Window::toggleFullScreen() {
  checkMainThread("Window::toggleFullScreen");
  // Read before the peer is called, because a host that reports the change straight away could
  // flip it.
  const bool entering = !isFullScreen();
  if (peer_) {
    peer_->setFullScreen(entering);
  }
  handleFullScreenChanged(entering);
}

void Window::performClose() {
  checkMainThread("Window::performClose");
  if (closed_ || (styleMask_ & kWindowStyleClosable) == 0) {
    return;
  }
  // The user asked to close: what they hold ends before the delegate tears down what it went to, whatever it answers.
  endHeldInput();
  if (WindowDelegate* delegate = this->delegate(); delegate != nullptr && !delegate->windowShouldClose(*this)) {
    return;
  }
  close();
}

void Window::close() {
  checkMainThread("Window::close");
  if (closed_) {
    return;
  }
  // The delegate or the application may drop the last reference while the window closes.
  const auto self = weak_from_this().lock();
  endHeldInput();
  // Listeners and the delegate hear of the close while closed_ is still false and the peer still
  // open.
  postWindowNotification(kWindowWillCloseNotification, *this);
  if (WindowDelegate* delegate = this->delegate()) {
    delegate->windowWillClose(*this);
  }
  // Set before the peer closes, because handlePointerGrabLost checks it, and the destructor uses
  // it to avoid closing the peer twice.
  closed_ = true;
  visible_ = false;
  pointer_.reset();
  focus_.resignKey();
  focus_.resignMain();
  if (peer_) {
    peer_->close();
  }
  if (Application* application = Application::shared()) {
    application->windowClosed(*this);
  }
}

void Window::endHeldInput() {
  checkMainThread("Window::endHeldInput");
  // The delegate or a view may drop the last reference while their input ends.
  const auto self = weak_from_this().lock();
  // The drag is cancelled before the delegate hears. A close through performClose comes here
  // twice, so windowDidLoseInput must cope with nothing being held.
  pointer_.cancelDrag();
  if (WindowDelegate* delegate = this->delegate()) {
    delegate->windowDidLoseInput(*this);
  }
}

Responder* Window::firstResponder() const { return firstResponder_.current(); }

bool Window::makeFirstResponder(Responder* responder) {
  checkMainThread("Window::makeFirstResponder");
  return firstResponder_.make(responder);
}

void Window::setToolbar(std::shared_ptr<Toolbar> toolbar) {
  checkMainThread("Window::setToolbar");
  const Rect content = contentRect();
  if (toolbar_) {
    // The old toolbar is shared and may live on, so its handler, which captured this window, is
    // taken off.
    toolbar_->setChangeHandler({});
  }
  toolbar_ = std::move(toolbar);
  if (toolbar_) {
    // The new toolbar may likewise outlive this window, so the handler checks the weak pointer
    // before it touches any member.
    std::weak_ptr<Window> weakSelf = weak_from_this();
    toolbar_->setChangeHandler([this, weakSelf] {
      if (weakSelf.expired() || !peer_) {
        return;
      }
      peer_->toolbarChanged(toolbar_.get());
    });
    toolbar_->items();
  }
  // The content keeps its size and top edge; the frame grows or shrinks by the toolbar.
  const Rect frame = frameRectForContentRect(content);
  // A frame at y 200 with height 600 has its top at 800; growing to 640 moves y to 160.
  applyFrame(Rect{{frame_.origin.x, frame_.maxY() - frame.size.height}, frame.size}, false);
  if (peer_) {
    peer_->toolbarChanged(toolbar_.get());
    peer_->setFrame(frame_, false);
  }
}

void Window::setToolbarStyle(ToolbarStyle style) {
  checkMainThread("Window::setToolbarStyle");
  const Rect content = contentRect();
  toolbarStyle_ = style;
  const Rect frame = frameRectForContentRect(content);
  applyFrame(Rect{{frame_.origin.x, frame_.maxY() - frame.size.height}, frame.size}, false);
  if (peer_) {
    peer_->toolbarChanged(toolbar_.get());
    peer_->setFrame(frame_, false);
  }
}

void Window::setPointerLocked(bool locked) {
  checkMainThread("Window::setPointerLocked");
  pointerLocked_ = locked;
  if (peer_) {
    peer_->setPointerLocked(locked);
  }
}

void Window::setViewsNeedDisplay() {
  // Requests are merged: only the first after a drawing reaches the peer. The flag is cleared in
  // didDisplay, so a host that draws without calling it gets no further invalidation.
  if (viewsNeedDisplay_) {
    return;
  }
  viewsNeedDisplay_ = true;
  if (peer_) {
    peer_->invalidate();
  }
}

void Window::didDisplay() {
  viewsNeedDisplay_ = false;
  if (contentView_) {
    contentView_->clearNeedsDisplayInSubtree();
  }
}

void Window::layoutIfNeeded() {
  if (contentView_) {
    contentView_->layoutSubtreeIfNeeded();
  }
}

TextInputContext* Window::currentInputContext() const { return firstResponder()->inputContext(); }

Responder* Window::nextResponder() const {
  if (controller_ != nullptr) {
    return controller_;
  }
  return Responder::nextResponder();
}

void Window::applyFrame(Rect frame, bool) {
  const Rect old = frame_;
  frame_ = frame;
  if (contentView_) {
    contentView_->setFrame(Rect{{}, contentRect().size});
  }
  WindowDelegate* delegate = this->delegate();
  if (old.size != frame.size && delegate != nullptr) {
    delegate->windowDidResize(*this);
  }
  // The delegate is fetched again below, since windowDidResize may have replaced it. The
  // comparison uses the argument, so a frame set by the delegate meanwhile doesn't alter it.
  if (old.origin != frame.origin) {
    if (WindowDelegate* current = this->delegate()) {
      current->windowDidMove(*this);
    }
  }
}

// ---- Events from the host ----

void Window::handleMouseEvent(const Event& event) {
  checkMainThread("Window::handleMouseEvent");
  pointer_.handle(event);
}

void Window::handleKeyEvent(const Event& event) {
  checkMainThread("Window::handleKeyEvent");
  keys_.handle(event);
}

void Window::handleModifierKey(std::uint16_t keyCode, bool pressed, double timestamp) {
  checkMainThread("Window::handleModifierKey");
  keys_.modifierKeyChanged(keyCode, pressed, timestamp);
}

void Window::handleInputMethodCommit(const std::string& text) {
  checkMainThread("Window::handleInputMethodCommit");
  keys_.commitText(text);
}

void Window::handleInputMethodPreedit(const std::string& text, TextRange selectedRange) {
  checkMainThread("Window::handleInputMethodPreedit");
  keys_.setPreedit(text, selectedRange);
}

Size Window::handleResizeRequest(Size proposed) {
  checkMainThread("Window::handleResizeRequest");
  // Only answers the host with an allowed size; the frame itself changes when handleFrameChanged
  // arrives.
  return sizing_.constrainUserResize(proposed);
}

void Window::handleFrameChanged(Rect frame) {
  checkMainThread("Window::handleFrameChanged");
  // The host already has this frame, so it isn't sent back to the peer.
  applyFrame(frame, true);
  setViewsNeedDisplay();
}

void Window::handleLiveResizeStarted(std::optional<Point> mouseLocation) {
  sizing_.liveResizeStarted(mouseLocation);
}

void Window::handleLiveResizeEnded() { sizing_.liveResizeEnded(); }

void Window::handleCloseRequest() { performClose(); }

void Window::handleKeyStateChanged(bool key) {
  checkMainThread("Window::handleKeyStateChanged");
  if (key) {
    focus_.becomeKey(true);
  } else {
    focus_.resignKey();
  }
}

void Window::handleFullScreenChanged(bool fullScreen) {
  checkMainThread("Window::handleFullScreenChanged");
  // A host report that repeats what toggleFullScreen already did ends here.
  if (fullScreen == isFullScreen()) {
    return;
  }
  const auto self = weak_from_this().lock();
  if (fullScreen) {
    fullScreen_.enter();
  } else {
    fullScreen_.exit();
  }
}

void Window::handleMiniaturizedChanged(bool miniaturized) {
  if (miniaturized == miniaturized_) {
    return;
  }
  // Stored before any callback, so a repeated report from inside one returns early.
  miniaturized_ = miniaturized;
  if (miniaturized) {
    endHeldInput();
  }
  if (WindowDelegate* delegate = this->delegate()) {
    if (miniaturized) {
      delegate->windowDidMiniaturize(*this);
    } else {
      delegate->windowDidDeminiaturize(*this);
    }
  }
}

void Window::handlePointerGrabLost() {
  checkMainThread("Window::handlePointerGrabLost");
  if (closed_) {
    return;  // the close ended what was held; a host hiding the window reports its grab gone on the way
  }
  endHeldInput();
}

}  // namespace kz::platform::ui
