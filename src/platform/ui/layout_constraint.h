#pragma once

#include <memory>
#include <vector>

namespace kz::platform::ui {

class View;

// The edges, centres and sizes a constraint relates. Top is the upper edge: y grows upward.
enum class LayoutAttribute { left, right, bottom, top, leading, trailing, width, height, centerX, centerY };

// One equality between two views' attributes (first = second × multiplier + constant), or between one view's
// attribute and a constant. Only the relations the views of this client use are modelled: equal edges, centres,
// widths and heights, with constants. While active, the constraint is held by its first view, whose frame is
// resolved from its active constraints at its superview's layout pass (resolveConstraints). A constraint whose view
// goes away is deactivated.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  using Pointer = std::shared_ptr<LayoutConstraint>;

  static Pointer make(View& first, LayoutAttribute firstAttribute, View& second, LayoutAttribute secondAttribute,
                      double constant = 0, double multiplier = 1);
  static Pointer make(View& first, LayoutAttribute attribute, double constant);

  // Several at once, in order.
  static void activate(const std::vector<Pointer>& constraints);
  static void deactivate(const std::vector<Pointer>& constraints);

  // Made through make: an active constraint is shared with its first view.
  LayoutConstraint(View& first, LayoutAttribute firstAttribute, View* second, LayoutAttribute secondAttribute,
                   double constant, double multiplier);
  ~LayoutConstraint();
  LayoutConstraint(const LayoutConstraint&) = delete;
  LayoutConstraint& operator=(const LayoutConstraint&) = delete;

  View* firstItem() const { return first_; }
  View* secondItem() const { return second_; }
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

  View* first_;
  View* second_;
  LayoutAttribute firstAttribute_;
  LayoutAttribute secondAttribute_;
  double constant_;
  double multiplier_;
  bool active_ = false;
};

// Sets the view's frame from its active constraints, later ones of an attribute winning over earlier ones: sizes
// first (a width, or a left and right edge), then positions (an edge, else the centre). Attributes without a
// constraint keep their current values. Not a general solver: a constraint reads the other view's current frame.
void resolveConstraints(View& view);

}  // namespace kz::platform::ui
