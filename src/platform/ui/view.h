#pragma once

#include "platform/ui/event.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/responder.h"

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

// The toolkit's tracking-area option flags.
enum TrackingAreaOption : unsigned {
  kTrackingMouseEnteredAndExited = 0x01,
  kTrackingMouseMoved = 0x02,
  kTrackingCursorUpdate = 0x04,
  kTrackingActiveWhenFirstResponder = 0x10,
  kTrackingActiveInKeyWindow = 0x20,
  kTrackingActiveInActiveApp = 0x40,
  kTrackingActiveAlways = 0x80,
  kTrackingAssumeInside = 0x100,
  kTrackingInVisibleRect = 0x200,
  kTrackingEnabledDuringMouseDrag = 0x400,
};

// A rectangle of a view in which the view follows the pointer, with the toolkit's option flags. With
// kTrackingInVisibleRect the rectangle is ignored and the view's visible bounds are tracked.
struct TrackingArea {
  Rect rect;
  unsigned options = 0;
  const View* owner = nullptr;
  bool operator==(const TrackingArea&) const = default;
};

class Window;

// A retained view: frame in its superview's coordinates, bounds in its own, subviews in back-to-front order and,
// once it wants one, a backing layer. Views live on the main thread (the mutators check it); a host draws them and
// calls layoutSubtreeIfNeeded before each drawing pass. Views are shared: make them with std::make_shared so that
// constraints, windows and posted work can hold them weakly.
class View : public Responder, public std::enable_shared_from_this<View> {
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
  void setHidden(bool hidden);
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

  // Turning the layer on creates the backing layer once; it keeps the view's frame.
  bool wantsLayer() const { return wantsLayer_; }
  void setWantsLayer(bool wants);
  const std::shared_ptr<Layer>& layer() const { return layer_; }

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  // The window whose content view tree holds this view; null while the view is in none.
  Window* window() const;
  // True when `view` is this view or one of its descendants.
  bool isDescendantOf(const View& view) const;
  // The nearest view that both are in (one of them when the other is inside it); null when in different trees.
  const View* commonAncestor(const View& other) const;
  // This view as the shared pointer that owns it, cast to the caller's subclass; empty for a view not owned by one.
  template <typename T>
  std::shared_ptr<T> sharedAs() {
    return std::dynamic_pointer_cast<T>(weak_from_this().lock());
  }
  void addSubview(std::shared_ptr<View> view);
  enum class Ordering { below, above };
  // Places the view directly below or above the sibling, or below or above all subviews when there is none.
  void addSubview(std::shared_ptr<View> view, Ordering ordering, const View* relativeTo);
  // Also deactivates the constraints that join the removed subtree to views outside it.
  void removeFromSuperview();

  // Asks for a redraw; the request reaches the window, whose host schedules a frame.
  bool needsDisplay() const { return needsDisplay_; }
  void setNeedsDisplay(bool needs = true);
  // Called by the host after it drew the tree.
  void clearNeedsDisplayInSubtree();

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
  Point convertPointToWindow(Point point) const;
  // Between two views: through their common ancestor, or through window coordinates when they share none (a null
  // view means the window).
  Point convertPoint(Point point, const View* fromView) const;
  Point convertPointTo(Point point, const View* toView) const;
  Rect convertRect(Rect rect, const View* fromView) const;
  Rect convertRectTo(Rect rect, const View* toView) const;
  // The deepest view under a point given in the superview's coordinates, or null when the point is outside.
  virtual View* hitTest(Point pointInSuperview);

  // The next responder: the superview, or the window for its content view.
  Responder* nextResponder() const override;
  // Whether a click that activates the window also reaches the view.
  virtual bool acceptsFirstMouse(const MouseEvent&) const { return false; }
  // The drag this view took with its mouse down ends without an up: its window closed, hid, was minimised, lost the
  // keyboard or the pointer. No up follows; what the drag held ends here.
  virtual void mouseCancelled() {}
  // Tool tip shown by the host when the pointer rests on the view.
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip);

  // Small named flags that code outside the view keeps on it (false until set).
  bool associatedFlag(const std::string& key) const;
  void setAssociatedFlag(const std::string& key, bool value) { associatedFlags_[key] = value; }

  const std::vector<TrackingArea>& trackingAreas() const { return trackingAreas_; }
  void addTrackingArea(TrackingArea area);
  void removeTrackingArea(const TrackingArea& area) { std::erase(trackingAreas_, area); }
  // Called when the view's visible rectangle changes, so it can renew its tracking areas.
  virtual void updateTrackingAreas() {}

  // Called when the view enters or leaves a window (moved to `window`, which may be null).
  virtual void viewDidMoveToWindow() {}
  // Set by the window on its content view; subviews find their window through it.
  void setWindowOfContentView(Window* window);

 protected:
  // Follows the superview's size change: by the autoresizing mask unless constraints place the view.
  virtual void resizeWithOldSuperviewSize(Size oldSize, Size newSize);

 private:
  friend class LayoutConstraint;

  void resizeSubviews(Size oldSize);
  void notifyMovedToWindow(Window* previous);
  void deactivateConstraintsCrossing(const View& subtreeRoot);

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
  bool needsDisplay_ = true;
  std::string toolTip_;
  // Only the content view knows its window; the others ask their root.
  Window* windowOfContentView_ = nullptr;
};

}  // namespace kz::platform::ui
