#include "platform/ui/view.h"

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
  const Size oldSize = frame_.size;
  frame_ = frame;
  if (layer_) {
    layer_->setFrame(frame);
  }
  if (oldSize != frame.size) {
    resizeSubviews(oldSize);
    needsLayout_ = true;
  }
}

void View::setWantsLayer(bool wants) {
  wantsLayer_ = wants;
  if (wants && !layer_) {
    layer_ = std::make_shared<Layer>();
    // A view's backing layer is anchored at its lower-left corner until someone moves the anchor.
    layer_->setAnchorPoint(Point{0, 0});
    layer_->setFrame(frame_);
  }
}

void View::addSubview(std::shared_ptr<View> view) { addSubview(std::move(view), Ordering::above, nullptr); }

void View::addSubview(std::shared_ptr<View> view, Ordering ordering, const View* relativeTo) {
  view->removeFromSuperview();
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
  subviews_.insert(position, std::move(view));
}

void View::removeFromSuperview() {
  if (superview_ == nullptr) {
    return;
  }
  auto& siblings = superview_->subviews_;
  superview_ = nullptr;
  std::erase_if(siblings, [this](const std::shared_ptr<View>& sibling) { return sibling.get() == this; });
}

void View::layoutSubtreeIfNeeded() {
  if (needsLayout_) {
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
  for (const View* view = this; view != nullptr; view = view->superview_) {
    point.x -= view->frame_.origin.x;
    point.y -= view->frame_.origin.y;
  }
  return point;
}

View* View::hitTest(Point pointInSuperview) {
  const Point point{pointInSuperview.x - frame_.origin.x, pointInSuperview.y - frame_.origin.y};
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
