#pragma once

#include <memory>
#include <vector>

namespace kz::platform::ui {

class View;

// The edges, centres and sizes a constraint relates. Top is the upper edge: y grows upward.
enum class LayoutAttribute { left, right, bottom, top, leading, trailing, width, height, centerX, centerY };

// How the first attribute relates to the second side.
enum class LayoutRelation { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };

// The toolkit's priority values: required constraints always hold; among optional ones the higher wins.
namespace layout_priority {
constexpr float kRequired = 1000;
constexpr float kDefaultHigh = 750;
constexpr float kDefaultLow = 250;
}  // namespace layout_priority

// One relation between two views' attributes (first = second × multiplier + constant, or at most / at least that),
// or between one view's attribute and a constant. Only the relations the views of this client use are modelled:
// edges, centres, widths and heights, with constants, "at most" and "at least" bounds and priorities. While active,
// the constraint is held by its first view, whose frame is resolved from its active constraints at its superview's
// layout pass (resolveConstraints); it refers to its views weakly. A constraint whose view goes away, or whose views
// are separated by removeFromSuperview, is deactivated. Views in different branches are related through their
// common ancestor's coordinates.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  using Pointer = std::shared_ptr<LayoutConstraint>;

  static Pointer make(View& first, LayoutAttribute firstAttribute, View& second, LayoutAttribute secondAttribute,
                      double constant = 0, double multiplier = 1);
  static Pointer make(View& first, LayoutAttribute attribute, double constant);
  static Pointer make(View& first, LayoutAttribute firstAttribute, LayoutRelation relation, View& second,
                      LayoutAttribute secondAttribute, double constant = 0, double multiplier = 1);
  static Pointer make(View& first, LayoutAttribute attribute, LayoutRelation relation, double constant);

  // Several at once, in order.
  static void activate(const std::vector<Pointer>& constraints);
  static void deactivate(const std::vector<Pointer>& constraints);

  // Made through make: an active constraint is shared with its first view.
  LayoutConstraint(View& first, LayoutAttribute firstAttribute, View* second, LayoutAttribute secondAttribute,
                   double constant, double multiplier, LayoutRelation relation = LayoutRelation::equal);
  ~LayoutConstraint();
  LayoutConstraint(const LayoutConstraint&) = delete;
  LayoutConstraint& operator=(const LayoutConstraint&) = delete;

  View* firstItem() const;
  View* secondItem() const;
  LayoutRelation relation() const { return relation_; }
  float priority() const { return priority_; }
  // Changing a required priority to optional (or back) on an active constraint is not allowed in the toolkit; here
  // it simply takes effect at the next layout pass.
  void setPriority(float priority);
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  double constant() const { return constant_; }
  void setConstant(double constant);
  double multiplier() const { return multiplier_; }

  bool isActive() const { return active_; }
  void setActive(bool active);

  // The value the constraint asks for its first view's attribute, in the first view's superview coordinates.
  double targetValue() const;

  // Called by a view that is going away.
  void detachFromView(const View& view);

 private:
  void markLayoutNeeded() const;

  static View* resolve(const std::weak_ptr<View>& reference, View* address);
  bool hasSecond() const { return hadSecond_; }

  // Weak references to views owned by shared pointers; the addresses identify the views (and reach views that
  // are not shared-owned, which clear them when they go away).
  std::weak_ptr<View> first_;
  View* firstAddress_;
  std::weak_ptr<View> second_;
  View* secondAddress_;
  LayoutRelation relation_ = LayoutRelation::equal;
  float priority_ = layout_priority::kRequired;
  LayoutAttribute firstAttribute_;
  LayoutAttribute secondAttribute_;
  double constant_;
  double multiplier_;
  bool active_ = false;
  bool hadSecond_ = false;
};

// Sets the view's frame from its active constraints: for each attribute the equal constraints of the highest priority
// decide (a later one winning a tie), then "at most" and "at least" bounds of a priority not below it clamp the value.
// Sizes first (a width, or a left and right edge), then positions (an edge, else the centre). Attributes without a
// constraint keep their current values. Not a general solver: a constraint reads the other view's current frame.
void resolveConstraints(View& view);

}  // namespace kz::platform::ui
