/*
 * Keeps a tree of views with frames in superview coordinates, and carries changes through it. Size
 * changes run down from setFrame through the autoresizing masks, while layout by constraints waits
 * for layoutSubtreeIfNeeded. Redraw requests go to the window, found at the root of the tree.
 * Moving a subtree between parents cuts the constraints that cross its edge and tells its views
 * about the window they left. Superview and window links are plain pointers, so teardown and
 * removal have to clear them.
 */
#include "platform/ui/view.h"

#include "platform/ui/host.h"
#include "platform/ui/main_thread_check.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace kz::platform::ui {

namespace {

// One axis of the toolkit's autoresizing: the size change is shared among the flexible parts (leading margin,
// length, trailing margin) in proportion to their current lengths, or evenly when those are all zero.
void resizeAxis(double& origin, double& length, double oldTotal, double delta, bool flexibleLeading,
                bool flexibleLength, bool flexibleTrailing) {
  double leading = origin;
  double trailing = oldTotal - origin - length;
  double* parts[3] = {&leading, &length, &trailing};
  const bool flexible[3] = {flexibleLeading, flexibleLength, flexibleTrailing};
  // Summed before any part changes, so the shares come from the old lengths. With origin 20,
  // length 60 and total 200, a flexible length and trailing margin sum to 180; a delta of 90 gives
  // the length 30 and the margin 60.
  double flexibleSum = 0;
  int flexibleCount = 0;
  for (int i = 0; i < 3; ++i) {
    if (flexible[i]) {
      flexibleSum += *parts[i];
      ++flexibleCount;
    }
  }
  if (flexibleCount == 0) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (flexible[i]) {
      *parts[i] += flexibleSum > 0 ? delta * *parts[i] / flexibleSum : delta / flexibleCount;
    }
  }
  origin = leading;
}

}  // namespace

View::View(Rect frame) : frame_(frame) {}

View::View(const ViewArchive& archive)
    : frame_(archive.frame),
      identifier_(archive.identifier),
      hidden_(archive.hidden),
      alpha_(archive.alpha),
      autoresizingMask_(archive.autoresizingMask) {}

View::~View() {
  // The layer and the subviews are shared and may outlive this view, so the handler that captured
  // it and the pointers back to it are cleared here.
  if (layer_) {
    layer_->setChangeHandler({});
  }
  for (const auto& subview : subviews_) {
    subview->superview_ = nullptr;
  }
  // Copied: detaching takes each constraint out of these lists.
  const auto own = constraints_;
  for (const auto& constraint : own) {
    constraint->detachFromView(*this);
  }
  const auto dependents = dependentConstraints_;
  for (auto* constraint : dependents) {
    constraint->detachFromView(*this);
  }
}

void View::setFrame(Rect frame) {
  checkMainThread("View::setFrame");
  if (frame == frame_) {
    return;
  }
  setNeedsDisplay(true);
  const Size oldSize = frame_.size;
  frame_ = frame;
  if (layer_) {
    layer_->setFrame(frame);
  }
  // Subview frames are relative to this view, so a mere move leaves them alone. frame_ already
  // holds the new size here, which resizeSubviews reads as the target.
  if (oldSize != frame.size) {
    resizeSubviews(oldSize);
    needsLayout_ = true;
  }
}

void View::setWantsLayer(bool wants) {
  checkMainThread("View::setWantsLayer");
  // Turning the layer off only clears the flag: the layer stays, still follows setFrame, and is
  // used again when the flag comes back.
  wantsLayer_ = wants;
  if (wants && !layer_) {
    layer_ = std::make_shared<Layer>();
    // A change to the layer tree is a change to the view's look.
    layer_->setChangeHandler([this] { setNeedsDisplay(true); });
    // A view's backing layer is anchored at its lower-left corner until someone moves the anchor.
    layer_->setAnchorPoint(Point{0, 0});
    layer_->setFrame(frame_);
  }
}

void View::addSubview(std::shared_ptr<View> view) { addSubview(std::move(view), Ordering::above, nullptr); }

void View::setHidden(bool hidden) {
  checkMainThread("View::setHidden");
  if (hidden != hidden_) {
    hidden_ = hidden;
    setNeedsDisplay(true);
  }
}

void View::setAlphaValue(double alpha) {
  checkMainThread("View::setAlphaValue");
  if (alpha != alpha_) {
    alpha_ = alpha;
    setNeedsDisplay(true);
  }
}

void View::setToolTip(std::string toolTip) {
  toolTip_ = std::move(toolTip);
  setNeedsDisplay(true);
}

void View::addTrackingArea(TrackingArea area) {
  // removeTrackingArea compares the owner too, so an area added without one must be removed with
  // this view as its owner.
  if (area.owner == nullptr) {
    area.owner = this;
  }
  trackingAreas_.push_back(area);
}

Window* View::window() const {
  const View* root = this;
  while (root->superview_ != nullptr) {
    root = root->superview_;
  }
  return root->windowOfContentView_;
}

void View::setWindowOfContentView(Window* window) {
  // Read before the field is overwritten, since window() looks at that same field.
  Window* previous = this->window();
  windowOfContentView_ = window;
  if (previous != window) {
    notifyMovedToWindow(previous);
  }
}

void View::notifyMovedToWindow(Window* previous) {
  Window* now = window();
  // By now the way to the old window is gone, but the links inside the subtree are intact, so
  // isDescendantOf still finds a first responder below this view.
  if (previous != nullptr && previous != now) {
    // The first responder leaving its window gives the keyboard back to the window.
    if (auto* view = dynamic_cast<View*>(previous->firstResponder()); view != nullptr && view->isDescendantOf(*this)) {
      previous->makeFirstResponder(nullptr);
    }
    if (WindowPeer* peer = previous->peer()) {
      peer->viewLeftWindow(*this);
    }
  }
  viewDidMoveToWindow();
  // Copied because viewDidMoveToWindow is overridable and may add or remove subviews on the way.
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    subview->notifyMovedToWindow(previous);
  }
}

bool View::isDescendantOf(const View& view) const {
  for (const View* ancestor = this; ancestor != nullptr; ancestor = ancestor->superview_) {
    if (ancestor == &view) {
      return true;
    }
  }
  return false;
}

const View* View::commonAncestor(const View& other) const {
  for (const View* ancestor = this; ancestor != nullptr; ancestor = ancestor->superview_) {
    if (other.isDescendantOf(*ancestor)) {
      return ancestor;
    }
  }
  return nullptr;
}

Responder* View::nextResponder() const {
  if (superview_ != nullptr) {
    return superview_;
  }
  if (windowOfContentView_ != nullptr) {
    return windowOfContentView_;
  }
  return Responder::nextResponder();
}

void View::setNeedsDisplay(bool needs) {
  needsDisplay_ = needs;
  if (needs) {
    if (Window* window = this->window()) {
      window->setViewsNeedDisplay();
    }
  }
}

void View::clearNeedsDisplayInSubtree() {
  needsDisplay_ = false;
  for (const auto& subview : subviews_) {
    subview->clearNeedsDisplayInSubtree();
  }
}

void View::addSubview(std::shared_ptr<View> view, Ordering ordering, const View* relativeTo) {
  checkMainThread("View::addSubview");
  Window* previousWindow = view->window();
  // Removed before the position is looked up: within the same superview, erasing would spoil an
  // iterator found earlier. Moving a above b in [a, b, c] first leaves [b, c], then inserts at
  // index 1 for [b, a, c].
  view->removeFromSuperview();
  // A sibling that is not among the subviews leaves this default in place.
  auto position = ordering == Ordering::below ? subviews_.begin() : subviews_.end();
  if (relativeTo != nullptr) {
    auto sibling =
        std::find_if(subviews_.begin(), subviews_.end(),
                     [relativeTo](const std::shared_ptr<View>& candidate) { return candidate.get() == relativeTo; });
    if (sibling != subviews_.end()) {
      position = ordering == Ordering::below ? sibling : sibling + 1;
    }
  }
  view->superview_ = this;
  View& added = *view;
  subviews_.insert(position, std::move(view));
  added.needsLayout_ = true;
  needsLayout_ = true;
  if (added.window() != previousWindow) {
    added.notifyMovedToWindow(previousWindow);
  }
  added.setNeedsDisplay(true);
}

void View::removeFromSuperview() {
  checkMainThread("View::removeFromSuperview");
  if (superview_ == nullptr) {
    return;
  }
  // Kept alive until the end: the superview may hold the last reference.
  const auto self = weak_from_this().lock();
  // The redraw request and the window lookup both climb through superview_, so they come before it
  // is cleared.
  superview_->setNeedsDisplay(true);
  Window* previousWindow = window();
  deactivateConstraintsCrossing(*this);
  auto& siblings = superview_->subviews_;
  superview_ = nullptr;
  std::erase_if(siblings, [this](const std::shared_ptr<View>& sibling) { return sibling.get() == this; });
  if (previousWindow != nullptr) {
    notifyMovedToWindow(previousWindow);
  }
}

void View::deactivateConstraintsCrossing(const View& subtreeRoot) {
  // Works in both directions: this view's own constraints that read an outside view, and outside
  // views' constraints that read this one. A null second item doesn't count as outside, so
  // constraints without one stay active, as do those with both ends in the subtree.
  auto outside = [&subtreeRoot](const View* view) { return view != nullptr && !view->isDescendantOf(subtreeRoot); };
  const auto own = constraints_;
  for (const auto& constraint : own) {
    if (outside(constraint->secondItem())) {
      constraint->setActive(false);
    }
  }
  const auto dependents = dependentConstraints_;
  for (auto* constraint : dependents) {
    if (outside(constraint->firstItem())) {
      constraint->setActive(false);
    }
  }
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    subview->deactivateConstraintsCrossing(subtreeRoot);
  }
}

void View::layoutSubtreeIfNeeded() {
  if (needsLayout_) {
    // Cleared before layout() runs, so a request made during the pass stays set for the next one.
    // Subviews are visited even when this view needs nothing.
    needsLayout_ = false;
    layout();
  }
  // Copied: a layout pass may add or remove subviews.
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    subview->layoutSubtreeIfNeeded();
  }
}

void View::layout() {
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    if (!subview->constraints_.empty()) {
      resolveConstraints(*subview);
    }
  }
}

bool View::associatedFlag(const std::string& key) const {
  auto flag = associatedFlags_.find(key);
  return flag != associatedFlags_.end() && flag->second;
}

Point View::convertPointFromWindow(Point point) const {
  // The loop takes in the root's own origin too. A view at (10, 20) in a root at (0, 0) turns
  // window point (15, 25) into (5, 5).
  for (const View* view = this; view != nullptr; view = view->superview_) {
    point.x -= view->frame_.origin.x;
    point.y -= view->frame_.origin.y;
  }
  return point;
}

Point View::convertPointToWindow(Point point) const {
  for (const View* view = this; view != nullptr; view = view->superview_) {
    point.x += view->frame_.origin.x;
    point.y += view->frame_.origin.y;
  }
  return point;
}

namespace {

// The offset of a view's origin in an ancestor's coordinates (the ancestor's own bounds origin is zero).
Point offsetIn(const View& view, const View* ancestor) {
  Point offset;
  // Stops short of the ancestor, whose own origin would shift both views alike and cancel out.
  for (const View* step = &view; step != nullptr && step != ancestor; step = step->superview()) {
    offset.x += step->frame().origin.x;
    offset.y += step->frame().origin.y;
  }
  return offset;
}

}  // namespace

Point View::convertPoint(Point point, const View* fromView) const {
  if (fromView == nullptr) {
    return convertPointFromWindow(point);
  }
  const View* ancestor = commonAncestor(*fromView);
  if (ancestor == nullptr) {
    return convertPointFromWindow(fromView->convertPointToWindow(point));
  }
  // Up to the ancestor, then down: with a from offset of (30, 10) and a to offset of (10, 40),
  // point (5, 5) becomes (25, -25).
  const Point from = offsetIn(*fromView, ancestor);
  const Point to = offsetIn(*this, ancestor);
  return Point{point.x + from.x - to.x, point.y + from.y - to.y};
}

Point View::convertPointTo(Point point, const View* toView) const {
  if (toView == nullptr) {
    return convertPointToWindow(point);
  }
  return toView->convertPoint(point, this);
}

Rect View::convertRect(Rect rect, const View* fromView) const {
  // Views differ by translation alone, so the size carries over unchanged.
  return Rect{convertPoint(rect.origin, fromView), rect.size};
}

Rect View::convertRectTo(Rect rect, const View* toView) const {
  return Rect{convertPointTo(rect.origin, toView), rect.size};
}

View* View::hitTest(Point pointInSuperview) {
  const Point point{pointInSuperview.x - frame_.origin.x, pointInSuperview.y - frame_.origin.y};
  // The far edges are excluded, so a point on an edge shared by two neighbours belongs to one of
  // them: a width of 100 covers 0 up to but not including 100. A hidden view takes its whole
  // subtree out, and parts of subviews beyond these bounds cannot be hit.
  if (hidden_ || point.x < 0 || point.y < 0 || point.x >= frame_.size.width || point.y >= frame_.size.height) {
    return nullptr;
  }
  // Front to back: the last subview is drawn on top.
  for (auto subview = subviews_.rbegin(); subview != subviews_.rend(); ++subview) {
    if (View* hit = (*subview)->hitTest(point)) {
      return hit;
    }
  }
  return this;
}

void View::resizeSubviews(Size oldSize) {
  const auto subviews = subviews_;
  for (const auto& subview : subviews) {
    subview->resizeWithOldSuperviewSize(oldSize, frame_.size);
  }
}

void View::resizeWithOldSuperviewSize(Size oldSize, Size newSize) {
  if (autoresizingMask_ == kViewNotSizable || !translatesAutoresizingMask_) {
    return;
  }
  // Both axes are worked out on a copy and set once, so this view's own subviews are resized in a
  // single step.
  Rect frame = frame_;
  resizeAxis(frame.origin.x, frame.size.width, oldSize.width, newSize.width - oldSize.width,
             autoresizingMask_ & kViewMinXMargin, autoresizingMask_ & kViewWidthSizable,
             autoresizingMask_ & kViewMaxXMargin);
  resizeAxis(frame.origin.y, frame.size.height, oldSize.height, newSize.height - oldSize.height,
             autoresizingMask_ & kViewMinYMargin, autoresizingMask_ & kViewHeightSizable,
             autoresizingMask_ & kViewMaxYMargin);
  setFrame(frame);
}

}  // namespace kz::platform::ui
