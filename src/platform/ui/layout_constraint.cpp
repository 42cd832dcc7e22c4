#include "platform/ui/layout_constraint.h"

#include "platform/ui/view.h"

#include <algorithm>
#include <optional>

namespace kz::platform::ui {

namespace {

// The view's rectangle in the coordinates of `space`: its bounds when it is that view, else its frame moved up
// through its superviews until `space` is reached (or its plain frame when `space` is not an ancestor).
Rect rectIn(const View& view, const View* space) {
  if (&view == space) {
    return view.bounds();
  }
  Rect rect = view.frame();
  for (const View* ancestor = view.superview(); ancestor != nullptr && ancestor != space;
       ancestor = ancestor->superview()) {
    rect.origin.x += ancestor->frame().origin.x;
    rect.origin.y += ancestor->frame().origin.y;
  }
  return rect;
}

double attributeValue(const Rect& rect, LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::left:
    case LayoutAttribute::leading:
      return rect.minX();
    case LayoutAttribute::right:
    case LayoutAttribute::trailing:
      return rect.maxX();
    case LayoutAttribute::bottom:
      return rect.minY();
    case LayoutAttribute::top:
      return rect.maxY();
    case LayoutAttribute::width:
      return rect.size.width;
    case LayoutAttribute::height:
      return rect.size.height;
    case LayoutAttribute::centerX:
      return rect.minX() + rect.size.width / 2;
    case LayoutAttribute::centerY:
      return rect.minY() + rect.size.height / 2;
  }
  return 0;
}

// What the constraints ask of one axis; the latest constraint of an attribute wins.
struct AxisTargets {
  std::optional<double> low;
  std::optional<double> high;
  std::optional<double> length;
  std::optional<double> center;
};

// Resolves one axis from its targets, keeping what no constraint names.
void resolveAxis(const AxisTargets& targets, double& origin, double& length) {
  if (targets.length) {
    length = *targets.length;
  } else if (targets.low && targets.high) {
    length = *targets.high - *targets.low;
  }
  if (targets.low) {
    origin = *targets.low;
  } else if (targets.high) {
    origin = *targets.high - length;
  } else if (targets.center) {
    origin = *targets.center - length / 2;
  }
}

}  // namespace

LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute firstAttribute, View& second,
                                                 LayoutAttribute secondAttribute, double constant, double multiplier) {
  return std::make_shared<LayoutConstraint>(first, firstAttribute, &second, secondAttribute, constant, multiplier);
}

LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute attribute, double constant) {
  return std::make_shared<LayoutConstraint>(first, attribute, nullptr, attribute, constant, 1);
}

void LayoutConstraint::activate(const std::vector<Pointer>& constraints) {
  for (const auto& constraint : constraints) {
    constraint->setActive(true);
  }
}

void LayoutConstraint::deactivate(const std::vector<Pointer>& constraints) {
  for (const auto& constraint : constraints) {
    constraint->setActive(false);
  }
}

LayoutConstraint::LayoutConstraint(View& first, LayoutAttribute firstAttribute, View* second,
                                   LayoutAttribute secondAttribute, double constant, double multiplier)
    : first_(&first),
      second_(second),
      firstAttribute_(firstAttribute),
      secondAttribute_(secondAttribute),
      constant_(constant),
      multiplier_(multiplier) {}

LayoutConstraint::~LayoutConstraint() = default;

void LayoutConstraint::setConstant(double constant) {
  constant_ = constant;
  if (active_) {
    markLayoutNeeded();
  }
}

void LayoutConstraint::setActive(bool active) {
  if (active == active_ || first_ == nullptr) {
    return;
  }
  // Deactivating may drop the first view's reference, the last one besides the caller's.
  const Pointer self = shared_from_this();
  active_ = active;
  markLayoutNeeded();
  if (active) {
    first_->constraints_.push_back(self);
    if (second_ != nullptr) {
      second_->dependentConstraints_.push_back(this);
    }
  } else {
    std::erase(first_->constraints_, self);
    if (second_ != nullptr) {
      std::erase(second_->dependentConstraints_, this);
    }
  }
}

double LayoutConstraint::targetValue() const {
  if (second_ == nullptr) {
    return constant_;
  }
  const View* space = first_ != nullptr ? first_->superview() : nullptr;
  return attributeValue(rectIn(*second_, space), secondAttribute_) * multiplier_ + constant_;
}

void LayoutConstraint::detachFromView(const View& view) {
  if (&view != first_ && &view != second_) {
    return;
  }
  // Deactivating drops the first view's reference, which may be the last one: stay alive to clear the pointers.
  const Pointer self = shared_from_this();
  setActive(false);
  if (&view == first_) {
    first_ = nullptr;
  }
  if (&view == second_) {
    second_ = nullptr;
  }
}

void LayoutConstraint::markLayoutNeeded() const {
  if (first_ == nullptr) {
    return;
  }
  if (View* superview = first_->superview()) {
    superview->setNeedsLayout(true);
  }
  first_->setNeedsLayout(true);
}

void resolveConstraints(View& view) {
  AxisTargets horizontal;
  AxisTargets vertical;
  for (const auto& constraint : view.constraints()) {
    const double value = constraint->targetValue();
    switch (constraint->firstAttribute()) {
      case LayoutAttribute::left:
      case LayoutAttribute::leading:
        horizontal.low = value;
        break;
      case LayoutAttribute::right:
      case LayoutAttribute::trailing:
        horizontal.high = value;
        break;
      case LayoutAttribute::width:
        horizontal.length = value;
        break;
      case LayoutAttribute::centerX:
        horizontal.center = value;
        break;
      case LayoutAttribute::bottom:
        vertical.low = value;
        break;
      case LayoutAttribute::top:
        vertical.high = value;
        break;
      case LayoutAttribute::height:
        vertical.length = value;
        break;
      case LayoutAttribute::centerY:
        vertical.center = value;
        break;
    }
  }
  Rect frame = view.frame();
  resolveAxis(horizontal, frame.origin.x, frame.size.width);
  resolveAxis(vertical, frame.origin.y, frame.size.height);
  view.setFrame(frame);
}

}  // namespace kz::platform::ui
