#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"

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
  // The view's own layout pass; subclasses call the base first.
  virtual void layout() {}

 private:
  void resizeSubviews(Size oldSize);
  void resizeWithOldSuperviewSize(Size oldSize, Size newSize);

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
};

}  // namespace kz::platform::ui
