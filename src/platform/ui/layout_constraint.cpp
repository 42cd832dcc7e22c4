/*
 * Turns a view's active constraints into its frame. Activating a constraint enters it in the lists
 * of the views it joins and marks layout as needed; resolveConstraints then gathers each
 * constraint's target value by axis and edge, settles the two axes separately and sets the frame
 * once. This is a direct calculation per view and not a solver across views: other views are read
 * as they stand, so they need their frames first. Views are held without ownership, so each use
 * checks that they still exist.
 */
#include "platform/ui/layout_constraint.h"

#include "platform/ui/view.h"

#include <algorithm>
#include <optional>

namespace kz::platform::ui {

namespace {

// The origin is at the lower left, so bottom is the minimum y and top the maximum. Leading and
// trailing are plain left and right, whatever the writing direction.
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

// What the constraints ask of one attribute: the winning equality and the bounds that clamp it.
struct AttributeTarget {
  std::optional<double> value;
  float priority = 0;
  std::optional<double> atMost;
  float atMostPriority = 0;
  std::optional<double> atLeast;
  float atLeastPriority = 0;

  void add(LayoutRelation relation, double target, float constraintPriority) {
    switch (relation) {
      case LayoutRelation::equal:
        // A later equality of the same priority wins, as the activation order says.
        if (!value || constraintPriority >= priority) {
          value = target;
          priority = constraintPriority;
        }
        break;
      case LayoutRelation::lessThanOrEqual:
        // Of several upper bounds the lowest is kept, along with its own priority: 100 and then 80
        // leaves 80.
        if (!atMost || target < *atMost) {
          atMost = target;
          atMostPriority = constraintPriority;
        }
        break;
      case LayoutRelation::greaterThanOrEqual:
        if (!atLeast || target > *atLeast) {
          atLeast = target;
          atLeastPriority = constraintPriority;
        }
        break;
    }
  }

  bool any() const { return value || atMost || atLeast; }

  // The equality (or the current value when there is none), clamped by the bounds that are not weaker than it.
  double resolve(double current) const {
    double result = value.value_or(current);
    // Without an equality the floor is 0, so a bound of any non-negative priority applies to the
    // current value. With an equality of 120 at priority 500, an upper bound of 100 gives 100 at
    // priority 750 but is ignored at 250.
    const float floor = value ? priority : 0;
    if (atMost && atMostPriority >= floor) {
      result = std::min(result, *atMost);
    }
    // Applied after the upper bound, so the lower one wins when they conflict: at most 50 and at
    // least 80 gives 80.
    if (atLeast && atLeastPriority >= floor) {
      result = std::max(result, *atLeast);
    }
    return result;
  }
};

// One axis in neutral terms: low is left or bottom, high is right or top.
struct AxisTargets {
  AttributeTarget low;
  AttributeTarget high;
  AttributeTarget length;
  AttributeTarget center;
};

// Resolves one axis from its targets, keeping what no constraint names.
void resolveAxis(const AxisTargets& targets, double& origin, double& length) {
  // The length is settled before the origin because placing by the high edge or the centre
  // subtracts it. An explicit length takes precedence over the distance between the edges.
  if (targets.length.any()) {
    length = targets.length.resolve(length);
  } else if (targets.low.any() && targets.high.any()) {
    // Both edges are resolved against the old origin and length, which must not have changed yet.
    // Low 10 and high 110 give a length of 100.
    length = targets.high.resolve(origin + length) - targets.low.resolve(origin);
  }
  // Only one target places the origin: low, else high, else centre. When length, low and high are
  // all given, high has no effect.
  if (targets.low.any()) {
    origin = targets.low.resolve(origin);
  } else if (targets.high.any()) {
    // A high edge alone moves the view and keeps its length: high 200 with length 50 gives origin
    // 150.
    origin = targets.high.resolve(origin + length) - length;
  } else if (targets.center.any()) {
    // Centre 100 with length 40 gives origin 80.
    origin = targets.center.resolve(origin + length / 2) - length / 2;
  }
}

// Keeps a weak reference when the view is owned by a shared pointer; a view that is not (a view on the stack, in
// tests) is referred to by address and detaches itself when it goes away.
}  // namespace

LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute firstAttribute, View& second,
                                                 LayoutAttribute secondAttribute, double constant, double multiplier) {
  return std::make_shared<LayoutConstraint>(first, firstAttribute, &second, secondAttribute, constant, multiplier);
}

// With no second view the target is the constant alone; the repeated attribute and the multiplier
// of 1 are fillers.
LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute attribute, double constant) {
  return std::make_shared<LayoutConstraint>(first, attribute, nullptr, attribute, constant, 1);
}

LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute firstAttribute, LayoutRelation relation,
                                                 View& second, LayoutAttribute secondAttribute, double constant,
                                                 double multiplier) {
  return std::make_shared<LayoutConstraint>(first, firstAttribute, &second, secondAttribute, constant, multiplier,
                                            relation);
}

LayoutConstraint::Pointer LayoutConstraint::make(View& first, LayoutAttribute attribute, LayoutRelation relation,
                                                 double constant) {
  return std::make_shared<LayoutConstraint>(first, attribute, nullptr, attribute, constant, 1, relation);
}

// The order of the list matters: of two equalities with the same priority on one attribute, the
// one activated later wins.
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

// Each view is recorded both weakly and by address. The weak reference is empty for a view no
// shared pointer owns, and resolve then falls back on the address. hadSecond_ records that a
// second view was given, even after its address is cleared.
LayoutConstraint::LayoutConstraint(View& first, LayoutAttribute firstAttribute, View* second,
                                   LayoutAttribute secondAttribute, double constant, double multiplier,
                                   LayoutRelation relation)
    : first_(first.weak_from_this()),
      firstAddress_(&first),
      second_(second != nullptr ? second->weak_from_this() : std::weak_ptr<View>()),
      secondAddress_(second),
      relation_(relation),
      firstAttribute_(firstAttribute),
      secondAttribute_(secondAttribute),
      constant_(constant),
      multiplier_(multiplier),
      hadSecond_(second != nullptr) {}

LayoutConstraint::~LayoutConstraint() = default;

View* LayoutConstraint::firstItem() const { return resolve(first_, firstAddress_); }

View* LayoutConstraint::secondItem() const { return resolve(second_, secondAddress_); }

View* LayoutConstraint::resolve(const std::weak_ptr<View>& reference, View* address) {
  if (address == nullptr) {
    return nullptr;
  }
  // An owned view is reached only through its weak reference; an unowned one clears its address when it goes.
  if (auto view = reference.lock()) {
    // The temporary shared pointer ends here, so the caller gets no ownership and must not keep
    // the result.
    return view.get();
  }
  const std::weak_ptr<View> none;
  // An expired reference still differs in owner order from an empty one. Only a view that was
  // never shared compares equal to an empty reference and may be reached by address; an expired
  // one yields null instead of a dangling pointer.
  const bool neverOwned = !reference.owner_before(none) && !none.owner_before(reference);
  return neverOwned ? address : nullptr;
}

void LayoutConstraint::setPriority(float priority) {
  priority_ = priority;
  // An inactive constraint affects no frame, and activating it marks layout anyway.
  if (active_) {
    markLayoutNeeded();
  }
}

void LayoutConstraint::setConstant(double constant) {
  constant_ = constant;
  if (active_) {
    markLayoutNeeded();
  }
}

void LayoutConstraint::setActive(bool active) {
  View* first = firstItem();
  View* second = secondItem();
  // Repeating the current state does nothing, which keeps the lists free of duplicates. Activation
  // needs every view the constraint names, while deactivation goes ahead with the second one gone.
  if (active == active_ || first == nullptr || (active && hasSecond() && second == nullptr)) {
    return;
  }
  // Deactivating may drop the first view's reference, the last one besides the caller's.
  const Pointer self = shared_from_this();
  active_ = active;
  markLayoutNeeded();
  if (active) {
    // The first view's list shares ownership and so keeps an active constraint alive. The second
    // view's list holds a bare pointer, which has to be erased again on deactivation.
    first->constraints_.push_back(self);
    if (second != nullptr) {
      second->dependentConstraints_.push_back(this);
    }
  } else {
    std::erase(first->constraints_, self);
    if (second != nullptr) {
      std::erase(second->dependentConstraints_, this);
    }
  }
}

double LayoutConstraint::targetValue() const {
  const View* second = secondItem();
  if (second == nullptr) {
    return constant_;
  }
  const View* first = firstItem();
  const View* space = first != nullptr ? first->superview() : nullptr;
  // The other view's rectangle in the first view's superview, through their common ancestor.
  const Rect rect = space != nullptr ? space->convertRect(second->bounds(), second) : second->frame();
  // The multiplier applies before the constant: a width of 200 with multiplier 0.5 and constant 10
  // gives 110.
  return attributeValue(rect, secondAttribute_) * multiplier_ + constant_;
}

// Called with a view that is going away, while its constraint lists can still be edited. Views are
// matched by address because a weak reference no longer locks by then.
void LayoutConstraint::detachFromView(const View& view) {
  if (&view != firstAddress_ && &view != secondAddress_) {
    return;
  }
  // Deactivating drops the first view's reference, which may be the last one: stay alive to clear the pointers.
  const Pointer self = shared_from_this();
  if (active_) {
    // The departing view can no longer be reached through its (expired) weak reference: unlink by address.
    active_ = false;
    // While the constraint is active both recorded addresses are still set, since detaching either
    // view clears active_ first.
    std::erase(firstAddress_->constraints_, self);
    if (secondAddress_ != nullptr) {
      std::erase(secondAddress_->dependentConstraints_, this);
    }
    // When the second view leaves, the first remains and needs a new layout; when the first
    // leaves, there is nothing to lay out.
    if (&view != firstAddress_) {
      markLayoutNeeded();
    }
  }
  if (&view == firstAddress_) {
    firstAddress_ = nullptr;
    first_.reset();
  }
  // Not an else branch, because one view can be on both sides, as when its width is tied to its
  // own height.
  if (&view == secondAddress_) {
    secondAddress_ = nullptr;
    second_.reset();
  }
}

void LayoutConstraint::markLayoutNeeded() const {
  View* first = firstItem();
  if (first == nullptr) {
    return;
  }
  if (View* superview = first->superview()) {
    superview->setNeedsLayout(true);
  }
  first->setNeedsLayout(true);
}

// Reads only the constraints in which this view comes first. All targets are collected before the
// frame changes, so a constraint that refers to the view itself sees the old frame.
void resolveConstraints(View& view) {
  AxisTargets horizontal;
  AxisTargets vertical;
  for (const auto& constraint : view.constraints()) {
    const double value = constraint->targetValue();
    AttributeTarget* target = nullptr;
    switch (constraint->firstAttribute()) {
      case LayoutAttribute::left:
      case LayoutAttribute::leading:
        target = &horizontal.low;
        break;
      case LayoutAttribute::right:
      case LayoutAttribute::trailing:
        target = &horizontal.high;
        break;
      case LayoutAttribute::width:
        target = &horizontal.length;
        break;
      case LayoutAttribute::centerX:
        target = &horizontal.center;
        break;
      case LayoutAttribute::bottom:
        target = &vertical.low;
        break;
      case LayoutAttribute::top:
        target = &vertical.high;
        break;
      case LayoutAttribute::height:
        target = &vertical.length;
        break;
      case LayoutAttribute::centerY:
        target = &vertical.center;
        break;
    }
    target->add(constraint->relation(), value, constraint->priority());
  }
  // Starting from the current frame keeps whatever no constraint names.
  Rect frame = view.frame();
  resolveAxis(horizontal, frame.origin.x, frame.size.width);
  resolveAxis(vertical, frame.origin.y, frame.size.height);
  view.setFrame(frame);
}

}  // namespace kz::platform::ui
