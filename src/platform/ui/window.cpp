#include "platform/ui/window.h"

#include "platform/notification_center.h"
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

// The toolkit's usual decoration heights: a title bar, and a title bar joined with a toolbar by toolbar style.
constexpr double kTitleBarHeight = 28;

double titleAndToolbarHeight(ToolbarStyle style) {
  switch (style) {
    case ToolbarStyle::unifiedCompact:
      return 38;
    case ToolbarStyle::unified:
      return 52;
    case ToolbarStyle::automatic:
    case ToolbarStyle::expanded:
    case ToolbarStyle::preference:
      return 67;
  }
  return 52;
}

void postWindowNotification(const char* name, const Window& window) {
  const Application* application = Application::shared();
  if (NotificationCenter* center = application ? application->notifications() : nullptr) {
    center->post(name, nlohmann::json{{"windowNumber", window.windowNumber()}});
  }
}

// The modifier keys by virtual key code: the device-independent flag and the toolkit's device-dependent bit that
// tells left from right.
struct ModifierKey {
  std::uint16_t keyCode;
  std::uint64_t flag;
  std::uint64_t sideBit;
};
constexpr ModifierKey kModifierKeys[] = {
    {56, kModifierShift, 0x2},        {60, kModifierShift, 0x4},        {59, kModifierControl, 0x1},
    {62, kModifierControl, 0x2000},   {58, kModifierOption, 0x20},      {61, kModifierOption, 0x40},
    {55, kModifierCommand, 0x8},      {54, kModifierCommand, 0x10},     {63, kModifierFunction, 0},
};
constexpr std::uint16_t kCapsLockKeyCode = 57;

const ModifierKey* modifierKey(std::uint16_t keyCode) {
  for (const auto& key : kModifierKeys) {
    if (key.keyCode == keyCode) {
      return &key;
    }
  }
  return nullptr;
}

bool isTrackingAreaActive(const TrackingArea& area, const Window& window, const Responder* firstResponder) {
  if ((area.options & kTrackingActiveAlways) != 0) {
    return true;
  }
  if ((area.options & kTrackingActiveInKeyWindow) != 0 && window.isKeyWindow()) {
    return true;
  }
  if ((area.options & kTrackingActiveInActiveApp) != 0) {
    const Application* application = Application::shared();
    return application == nullptr || application->isActive();
  }
  if ((area.options & kTrackingActiveWhenFirstResponder) != 0) {
    return firstResponder == area.owner;
  }
  return false;
}

// The part of a view's bounds that its ancestors leave visible, in its own coordinates.
Rect visibleRect(const View& view) {
  Rect visible = view.bounds();
  for (const View* ancestor = view.superview(); ancestor != nullptr; ancestor = ancestor->superview()) {
    const Rect clip = view.convertRect(ancestor->bounds(), ancestor);
    const double minX = std::max(visible.minX(), clip.minX());
    const double minY = std::max(visible.minY(), clip.minY());
    const double maxX = std::min(visible.maxX(), clip.maxX());
    const double maxY = std::min(visible.maxY(), clip.maxY());
    visible = Rect::make(minX, minY, std::max(0.0, maxX - minX), std::max(0.0, maxY - minY));
  }
  return visible;
}

bool isShown(const View& view) {
  for (const View* step = &view; step != nullptr; step = step->superview()) {
    if (step->isHidden()) {
      return false;
    }
  }
  return true;
}

void collectTrackingAreas(View& view, std::vector<std::pair<View*, TrackingArea>>& areas) {
  if (view.isHidden()) {
    return;
  }
  for (const auto& area : view.trackingAreas()) {
    areas.emplace_back(&view, area);
  }
  for (const auto& subview : view.subviews()) {
    collectTrackingAreas(*subview, areas);
  }
}

bool offerKeyEquivalent(View& view, const Event& event) {
  if (view.isHidden()) {
    return false;
  }
  const auto subviews = view.subviews();
  for (const auto& subview : subviews) {
    if (offerKeyEquivalent(*subview, event)) {
      return true;
    }
  }
  return view.performKeyEquivalent(event);
}

}  // namespace

std::shared_ptr<Window> Window::make(Rect contentRect, unsigned styleMask) {
  std::shared_ptr<Window> window(new Window(contentRect, styleMask));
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
  peer_->setStyleMask(styleMask_);
  peer_->setTitle(title_);
  peer_->setFrame(frame_, false);
  peer_->setMinSize(minSize_);
  peer_->setLevel(level_);
}

void Window::setStyleMask(unsigned styleMask) {
  checkMainThread("Window::setStyleMask");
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
  if (peer_) {
    peer_->setFrame(frame_, animate);
  }
  if (display) {
    setViewsNeedDisplay();
  }
}

void Window::setFrameOrigin(Point origin) { setFrame(Rect{origin, frame_.size}); }

void Window::setFrameTopLeftPoint(Point topLeft) {
  setFrame(Rect{{topLeft.x, topLeft.y - frame_.size.height}, frame_.size});
}

void Window::setContentSize(Size size) {
  // The toolkit keeps the top-left corner when the content size changes.
  const Rect content = contentRect();
  const Rect resized{{content.origin.x, content.maxY() - size.height}, size};
  setFrame(frameRectForContentRect(resized));
}

double Window::decorationHeight() const {
  if (peer_) {
    if (auto reported = peer_->decorationHeight()) {
      return *reported;
    }
  }
  if ((styleMask_ & kWindowStyleTitled) == 0 || isFullScreen()) {
    return 0;
  }
  if (toolbar_ && toolbar_->isVisible()) {
    return titleAndToolbarHeight(toolbarStyle_);
  }
  return kTitleBarHeight;
}

Rect Window::frameRectForContentRect(Rect contentRect) const {
  contentRect.size.height += decorationHeight();
  return contentRect;
}

Rect Window::contentRectForFrameRect(Rect frameRect) const {
  frameRect.size.height = std::max(0.0, frameRect.size.height - decorationHeight());
  return frameRect;
}

void Window::center() {
  const Rect visible = screen().visibleFrame;
  const double x = visible.minX() + (visible.size.width - frame_.size.width) / 2;
  // A little above the middle: two thirds of the free height below the window, one third above.
  const double y = visible.minY() + (visible.size.height - frame_.size.height) * 2 / 3;
  setFrameOrigin(Point{x, y});
}

Screen Window::screen() const { return Screens::containing(frame_); }

void Window::setMinSize(Size size) {
  checkMainThread("Window::setMinSize");
  minSize_ = size;
  if (peer_) {
    peer_->setMinSize(size);
  }
}

void Window::setMaxSize(Size size) {
  checkMainThread("Window::setMaxSize");
  maxSize_ = size;
  if (peer_) {
    peer_->setMaxSize(size);
  }
}

Size Window::contentMinSize() const {
  return Size{minSize_.width, std::max(0.0, minSize_.height - decorationHeight())};
}

void Window::setContentMinSize(Size size) { setMinSize(Size{size.width, size.height + decorationHeight()}); }

void Window::setContentAspectRatio(std::optional<Size> ratio, Size base) {
  checkMainThread("Window::setContentAspectRatio");
  contentAspectRatio_ = ratio;
  contentAspectBase_ = base;
  if (peer_) {
    peer_->setContentAspectBase(base);
    peer_->setContentAspectRatio(ratio);
  }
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
    contentView_->setWindowOfContentView(nullptr);
  }
  contentView_ = std::move(view);
  if (contentView_) {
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
  visible_ = false;
  if (peer_) {
    peer_->orderOut();
  }
  if (key_) {
    if (Application* application = Application::shared()) {
      application->windowBecameKey(nullptr);
    } else {
      setKey(false);
    }
  }
  if (main_) {
    if (Application* application = Application::shared()) {
      application->windowBecameMain(nullptr);
    } else {
      setMain(false);
    }
  }
}

void Window::makeKeyWindow() { becomeKey(false); }

void Window::becomeKey(bool fromHost) {
  checkMainThread("Window::makeKeyWindow");
  if (!canBecomeKeyWindow()) {
    return;
  }
  if (!fromHost && peer_ && visible_ && !key_) {
    peer_->orderFront(true);
  }
  if (Application* application = Application::shared()) {
    application->windowBecameKey(this);
  } else {
    setKey(true);
  }
  if (canBecomeMainWindow()) {
    makeMainWindow();
  }
}

void Window::makeMainWindow() {
  checkMainThread("Window::makeMainWindow");
  if (!canBecomeMainWindow()) {
    return;
  }
  if (Application* application = Application::shared()) {
    application->windowBecameMain(this);
  } else {
    setMain(true);
  }
}

void Window::setKey(bool key) {
  if (key == key_) {
    return;
  }
  key_ = key;
  WindowDelegate* delegate = this->delegate();
  if (key) {
    if (delegate != nullptr) {
      delegate->windowDidBecomeKey(*this);
    }
    postWindowNotification(kWindowDidBecomeKeyNotification, *this);
  } else {
    if (delegate != nullptr) {
      delegate->windowDidResignKey(*this);
    }
    postWindowNotification(kWindowDidResignKeyNotification, *this);
  }
}

void Window::setMain(bool main) {
  if (main == main_) {
    return;
  }
  main_ = main;
  WindowDelegate* delegate = this->delegate();
  if (main) {
    if (delegate != nullptr) {
      delegate->windowDidBecomeMain(*this);
    }
    postWindowNotification(kWindowDidBecomeMainNotification, *this);
  } else if (delegate != nullptr) {
    delegate->windowDidResignMain(*this);
  }
}

void Window::miniaturize() {
  checkMainThread("Window::miniaturize");
  if (peer_) {
    peer_->setMiniaturized(true);
  }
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
  postWindowNotification(kWindowWillCloseNotification, *this);
  if (WindowDelegate* delegate = this->delegate()) {
    delegate->windowWillClose(*this);
  }
  closed_ = true;
  visible_ = false;
  pointerInside_.clear();
  mouseDownTarget_.reset();
  Application* application = Application::shared();
  if (key_) {
    if (application != nullptr) {
      application->windowBecameKey(nullptr);
    } else {
      setKey(false);
    }
  }
  if (main_) {
    if (application != nullptr) {
      application->windowBecameMain(nullptr);
    } else {
      setMain(false);
    }
  }
  if (peer_) {
    peer_->close();
  }
  if (application != nullptr) {
    application->windowClosed(*this);
  }
}

Responder* Window::firstResponder() const {
  if (firstResponder_ == nullptr || firstResponderLife_.expired()) {
    return const_cast<Window*>(this);
  }
  return firstResponder_;
}

bool Window::makeFirstResponder(Responder* responder) {
  checkMainThread("Window::makeFirstResponder");
  Responder* current = firstResponder();
  if (responder == current || (responder == nullptr && current == this)) {
    return true;
  }
  if (current != this && !current->resignFirstResponder()) {
    return false;
  }
  firstResponder_ = nullptr;
  firstResponderLife_.reset();
  if (responder == nullptr || responder == this) {
    return true;
  }
  if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
    return false;
  }
  firstResponder_ = responder;
  firstResponderLife_ = responder->responderLife();
  return true;
}

void Window::setToolbar(std::shared_ptr<Toolbar> toolbar) {
  checkMainThread("Window::setToolbar");
  const Rect content = contentRect();
  if (toolbar_) {
    toolbar_->setChangeHandler({});
  }
  toolbar_ = std::move(toolbar);
  if (toolbar_) {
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
  if (old.origin != frame.origin) {
    if (WindowDelegate* current = this->delegate()) {
      current->windowDidMove(*this);
    }
  }
}

// ---- Events from the host ----

void Window::handleMouseEvent(const Event& incoming) {
  checkMainThread("Window::handleMouseEvent");
  if (closed_) {
    return;
  }
  const auto self = weak_from_this().lock();
  Event event = incoming;
  event.windowNumber = number_;
  if (Application* application = Application::shared()) {
    auto passed = application->runLocalMonitors(event);
    if (!passed || closed_) {
      return;
    }
    event = *passed;
  }
  dispatchMouse(event);
}

void Window::dispatchMouse(const Event& event) {
  auto viewUnderPointer = [this, &event]() -> View* {
    return contentView_ ? contentView_->hitTest(event.locationInWindow) : nullptr;
  };
  switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown: {
      if (!key_ && event.type == EventType::leftMouseDown) {
        makeKeyWindow();
      }
      View* target = viewUnderPointer();
      // Kept weakly: the view may go away during the drag that follows.
      mouseDownTarget_ = target != nullptr ? target->weak_from_this() : std::weak_ptr<View>();
      if (target != nullptr && event.type == EventType::leftMouseDown && target->acceptsFirstResponder()) {
        makeFirstResponder(target);
      }
      Responder* responder = target != nullptr ? static_cast<Responder*>(target) : this;
      // An unowned view (no weak reference possible) still gets its down; the drag falls back to hit testing.
      responder->dispatch(event);
      return;
    }
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp: {
      const bool up = event.type == EventType::leftMouseUp || event.type == EventType::rightMouseUp ||
                      event.type == EventType::otherMouseUp;
      auto target = mouseDownTarget_.lock();
      if (up) {
        mouseDownTarget_.reset();
      }
      if (target) {
        target->dispatch(event);
      }
      updateTracking(event);
      return;
    }
    case EventType::mouseMoved:
      updateTracking(event);
      if (acceptsMouseMovedEvents_) {
        firstResponder()->mouseMoved(event);
      }
      return;
    case EventType::mouseEntered:
    case EventType::mouseExited:
      updateTracking(event);
      return;
    case EventType::scrollWheel:
      if (View* target = viewUnderPointer()) {
        target->scrollWheel(event);
      } else {
        scrollWheel(event);
      }
      return;
    default:
      return;
  }
}

void Window::updateTracking(const Event& event) {
  const bool pointerLeftWindow = event.type == EventType::mouseExited;
  std::vector<std::pair<View*, TrackingArea>> areas;
  if (contentView_) {
    collectTrackingAreas(*contentView_, areas);
  }
  const Responder* responder = firstResponder();
  std::vector<TrackedArea> inside;
  std::vector<std::pair<View*, TrackingArea>> entered;
  std::vector<std::pair<View*, TrackingArea>> moved;
  for (auto& [view, area] : areas) {
    if (!isTrackingAreaActive(area, *this, responder) || !isShown(*view)) {
      continue;
    }
    const Rect rect = (area.options & kTrackingInVisibleRect) != 0 ? visibleRect(*view) : area.rect;
    const Point point = view->convertPoint(event.locationInWindow, nullptr);
    if (pointerLeftWindow || !rect.contains(point)) {
      continue;
    }
    const bool wasInside = std::any_of(pointerInside_.begin(), pointerInside_.end(), [&](const TrackedArea& tracked) {
      return tracked.ownerAddress == view && tracked.area == area;
    });
    inside.push_back(TrackedArea{view->weak_from_this(), view, area});
    if (!wasInside) {
      entered.emplace_back(view, area);
    } else {
      moved.emplace_back(view, area);
    }
  }
  std::vector<TrackedArea> exited;
  for (const auto& tracked : pointerInside_) {
    const bool stillInside = std::any_of(inside.begin(), inside.end(), [&](const TrackedArea& now) {
      return now.ownerAddress == tracked.ownerAddress && now.area == tracked.area;
    });
    if (!stillInside) {
      exited.push_back(tracked);
    }
  }
  pointerInside_ = inside;
  for (const auto& tracked : exited) {
    auto owner = tracked.owner.lock();
    if (owner && (tracked.area.options & kTrackingMouseEnteredAndExited) != 0) {
      Event exit = event;
      exit.type = EventType::mouseExited;
      owner->mouseExited(exit);
    }
  }
  for (auto& [view, area] : entered) {
    if ((area.options & kTrackingMouseEnteredAndExited) != 0) {
      Event enter = event;
      enter.type = EventType::mouseEntered;
      view->mouseEntered(enter);
    }
  }
  if (event.type == EventType::mouseMoved) {
    for (auto& [view, area] : moved) {
      if ((area.options & kTrackingMouseMoved) != 0 && view != responder) {
        view->mouseMoved(event);
      }
    }
  }
}

void Window::handleKeyEvent(const Event& incoming) {
  checkMainThread("Window::handleKeyEvent");
  if (closed_) {
    return;
  }
  const auto self = weak_from_this().lock();
  Event event = incoming;
  event.windowNumber = number_;
  Application* application = Application::shared();
  if (application != nullptr) {
    application->noteModifierFlags(event.modifierFlags);
    auto passed = application->runLocalMonitors(event);
    if (!passed || closed_) {
      return;
    }
    event = *passed;
  }
  if (event.type == EventType::keyDown) {
    // Key equivalents first: the first responder, then the view tree, then the main menu.
    Responder* responder = firstResponder();
    if (responder->performKeyEquivalent(event)) {
      return;
    }
    if (contentView_ && offerKeyEquivalent(*contentView_, event)) {
      return;
    }
    if (application != nullptr && application->mainMenu() && application->mainMenu()->performKeyEquivalent(event)) {
      return;
    }
    if (closed_) {
      return;
    }
    firstResponder()->keyDown(event);
  } else if (event.type == EventType::keyUp) {
    firstResponder()->keyUp(event);
  } else if (event.type == EventType::flagsChanged) {
    firstResponder()->flagsChanged(event);
  }
}

std::uint64_t Window::flagsOfPressedModifiers() const {
  std::uint64_t flags = capsLockOn_ ? std::uint64_t{kModifierCapsLock} : 0;
  for (std::uint16_t keyCode : pressedModifierKeys_) {
    if (const ModifierKey* key = modifierKey(keyCode)) {
      flags |= key->flag | key->sideBit;
    }
  }
  return flags;
}

void Window::handleModifierKey(std::uint16_t keyCode, bool pressed, double timestamp) {
  checkMainThread("Window::handleModifierKey");
  if (keyCode == kCapsLockKeyCode) {
    if (!pressed) {
      return;
    }
    capsLockOn_ = !capsLockOn_;
  } else {
    if (modifierKey(keyCode) == nullptr) {
      return;
    }
    const bool held = std::find(pressedModifierKeys_.begin(), pressedModifierKeys_.end(), keyCode) !=
                      pressedModifierKeys_.end();
    if (held == pressed) {
      return;  // a repeated press or a release of a key not held changes nothing
    }
    if (pressed) {
      pressedModifierKeys_.push_back(keyCode);
    } else {
      std::erase(pressedModifierKeys_, keyCode);
    }
  }
  modifierFlags_ = flagsOfPressedModifiers();
  Event event = Event::flagsChanged(keyCode, modifierFlags_);
  event.timestamp = timestamp;
  handleKeyEvent(event);
}

void Window::handleInputMethodCommit(const std::string& text) {
  checkMainThread("Window::handleInputMethodCommit");
  if (TextInputContext* context = currentInputContext()) {
    context->commitText(text);
  }
}

void Window::handleInputMethodPreedit(const std::string& text, TextRange selectedRange) {
  checkMainThread("Window::handleInputMethodPreedit");
  if (TextInputContext* context = currentInputContext()) {
    if (text.empty()) {
      context->unmarkText();
    } else {
      context->setMarkedText(text, selectedRange);
    }
  }
}

Size Window::handleResizeRequest(Size proposed) {
  checkMainThread("Window::handleResizeRequest");
  proposed.width = std::max(proposed.width, minSize_.width);
  proposed.height = std::max(proposed.height, minSize_.height);
  if (maxSize_.width > 0) {
    proposed.width = std::min(proposed.width, maxSize_.width);
  }
  if (maxSize_.height > 0) {
    proposed.height = std::min(proposed.height, maxSize_.height);
  }
  if (WindowDelegate* delegate = this->delegate()) {
    return delegate->windowWillResize(*this, proposed);
  }
  return proposed;
}

void Window::handleFrameChanged(Rect frame) {
  checkMainThread("Window::handleFrameChanged");
  applyFrame(frame, true);
  setViewsNeedDisplay();
}

void Window::handleLiveResizeStarted(std::optional<Point> mouseLocation) {
  if (inLiveResize_) {
    return;
  }
  inLiveResize_ = true;
  liveResizeMouseLocation_ = mouseLocation;
  if (WindowDelegate* delegate = this->delegate()) {
    delegate->windowWillStartLiveResize(*this);
  }
}

void Window::handleLiveResizeEnded() {
  if (!inLiveResize_) {
    return;
  }
  inLiveResize_ = false;
  liveResizeMouseLocation_.reset();
  if (WindowDelegate* delegate = this->delegate()) {
    delegate->windowDidEndLiveResize(*this);
  }
}

void Window::handleCloseRequest() { performClose(); }

void Window::handleKeyStateChanged(bool key) {
  checkMainThread("Window::handleKeyStateChanged");
  if (key) {
    becomeKey(true);
  } else if (key_) {
    if (Application* application = Application::shared()) {
      application->windowBecameKey(nullptr);
    } else {
      setKey(false);
    }
  }
}

void Window::handleFullScreenChanged(bool fullScreen) {
  checkMainThread("Window::handleFullScreenChanged");
  if (fullScreen == isFullScreen()) {
    return;
  }
  const auto self = weak_from_this().lock();
  WindowDelegate* delegate = this->delegate();
  if (fullScreen) {
    if (delegate != nullptr) {
      delegate->windowWillEnterFullScreen(*this);
    }
    const Screen screen = this->screen();
    frameBeforeFullScreen_ = frame_;
    styleMask_ |= kWindowStyleFullScreen;
    Size content = screen.frame.size;
    if (WindowDelegate* current = this->delegate()) {
      content = current->windowWillUseFullScreenContentSize(*this, content);
    }
    applyFrame(Rect{screen.frame.origin, content}, true);
    if (WindowDelegate* current = this->delegate()) {
      current->windowDidEnterFullScreen(*this);
    }
  } else {
    if (delegate != nullptr) {
      delegate->windowWillExitFullScreen(*this);
    }
    styleMask_ &= ~static_cast<unsigned>(kWindowStyleFullScreen);
    if (frameBeforeFullScreen_) {
      applyFrame(*std::exchange(frameBeforeFullScreen_, std::nullopt), true);
    }
    if (WindowDelegate* current = this->delegate()) {
      current->windowDidExitFullScreen(*this);
    }
  }
}

void Window::handleMiniaturizedChanged(bool miniaturized) {
  if (miniaturized == miniaturized_) {
    return;
  }
  miniaturized_ = miniaturized;
  if (WindowDelegate* delegate = this->delegate()) {
    if (miniaturized) {
      delegate->windowDidMiniaturize(*this);
    } else {
      delegate->windowDidDeminiaturize(*this);
    }
  }
}

WindowController::WindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {
  if (window_) {
    window_->controller_ = this;
  }
}

WindowController::~WindowController() {
  if (window_ && window_->controller_ == this) {
    window_->controller_ = nullptr;
  }
}

void WindowController::showWindow() {
  if (window_) {
    window_->makeKeyAndOrderFront();
  }
}

void WindowController::close() {
  if (window_) {
    window_->close();
  }
}

}  // namespace kz::platform::ui
