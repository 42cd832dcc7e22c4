#pragma once

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/layout_constraint.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {

// How a view follows its superview's size changes (the toolkit's flag values).
enum AutoresizingMask : unsigned {
  kViewNotSizable = 0,
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,
};

// What an interface file stores of a view; creating a view from it restores these values.
struct ViewArchive {
  Rect frame;
  std::string identifier;
  bool hidden = false;
  double alpha = 1;
  unsigned autoresizingMask = kViewNotSizable;
};

// A rectangle of a view in which the view follows the pointer, with the toolkit's option flags.
struct TrackingArea {
  Rect rect;
  unsigned options = 0;
  const View* owner = nullptr;
  bool operator==(const TrackingArea&) const = default;
};

// A retained view: frame in its superview's coordinates, bounds in its own, subviews in back-to-front order and,
// once it wants one, a backing layer. Views live on the main thread; a host draws them and calls
// layoutSubtreeIfNeeded before each drawing pass.
class View {
 public:
  explicit View(Rect frame = {});
  explicit View(const ViewArchive& archive);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  // A new size resizes the subviews by their autoresizing masks and asks for a layout pass.
  void setFrame(Rect frame);
  Rect bounds() const { return Rect{{}, frame_.size}; }

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha) { alpha_ = alpha; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

  // Turning the layer on creates the backing layer once; it keeps the view's frame.
  bool wantsLayer() const { return wantsLayer_; }
  void setWantsLayer(bool wants);
  const std::shared_ptr<Layer>& layer() const { return layer_; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  void addSubview(std::shared_ptr<View> view);
  enum class Ordering { below, above };
  // Places the view directly below or above the sibling, or below or above all subviews when there is none.
  void addSubview(std::shared_ptr<View> view, Ordering ordering, const View* relativeTo);
  void removeFromSuperview();

  bool needsLayout() const { return needsLayout_; }
  void setNeedsLayout(bool needs) { needsLayout_ = needs; }
  // Runs layout on this view and then on its subviews, wherever a pass was asked for.
  void layoutSubtreeIfNeeded();
  // The view's own layout pass: places the subviews that have constraints. Subclasses call the base first.
  virtual void layout();

  // A view laid out by constraints has this off: its autoresizing mask no longer moves it.
  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesAutoresizingMask_ = translates; }
  // The active constraints that place this view, in activation order.
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

  // A point in the window's coordinates (those of the root view's superview) in this view's coordinates. Layer
  // transforms play no part, as in the toolkit.
  Point convertPointFromWindow(Point point) const;
  // The deepest view under a point given in the superview's coordinates, or null when the point is outside.
  virtual View* hitTest(Point pointInSuperview);

  // Pointer events, delivered by the window; a view ignores them unless it handles them.
  virtual void mouseDown(const MouseEvent&) {}
  virtual void mouseDragged(const MouseEvent&) {}
  virtual void mouseUp(const MouseEvent&) {}
  virtual void mouseMoved(const MouseEvent&) {}
  virtual void mouseEntered(const MouseEvent&) {}
  virtual void mouseExited(const MouseEvent&) {}

  // Small named flags that code outside the view keeps on it (false until set).
  bool associatedFlag(const std::string& key) const;
  void setAssociatedFlag(const std::string& key, bool value) { associatedFlags_[key] = value; }

  const std::vector<TrackingArea>& trackingAreas() const { return trackingAreas_; }
  void addTrackingArea(TrackingArea area) { trackingAreas_.push_back(area); }
  void removeTrackingArea(const TrackingArea& area) { std::erase(trackingAreas_, area); }
  // Called when the view's visible rectangle changes, so it can renew its tracking areas.
  virtual void updateTrackingAreas() {}

 protected:
  // Follows the superview's size change: by the autoresizing mask unless constraints place the view.
  virtual void resizeWithOldSuperviewSize(Size oldSize, Size newSize);

 private:
  friend class LayoutConstraint;

  void resizeSubviews(Size oldSize);

  Rect frame_;
  std::string identifier_;
  bool hidden_ = false;
  double alpha_ = 1;
  unsigned autoresizingMask_ = kViewNotSizable;
  bool wantsLayer_ = false;
  std::shared_ptr<Layer> layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  bool needsLayout_ = true;
  bool translatesAutoresizingMask_ = true;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  // Active constraints of other views that read this one.
  std::vector<LayoutConstraint*> dependentConstraints_;
  std::vector<TrackingArea> trackingAreas_;
  std::map<std::string, bool> associatedFlags_;
};

}  // namespace kz::platform::ui
