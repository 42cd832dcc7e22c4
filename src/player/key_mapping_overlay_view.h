#pragma once

#include "platform/ui/event.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <memory>

#include <functional>
#include <utility>

namespace kz {

// Constrains the view's four edges to those of the other view.
inline void pinEdges(platform::ui::View& view, platform::ui::View& to) {
  using platform::ui::LayoutAttribute;
  using platform::ui::LayoutConstraint;
  view.setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::activate({
      LayoutConstraint::make(view, LayoutAttribute::left, to, LayoutAttribute::left),
      LayoutConstraint::make(view, LayoutAttribute::right, to, LayoutAttribute::right),
      LayoutConstraint::make(view, LayoutAttribute::top, to, LayoutAttribute::top),
      LayoutConstraint::make(view, LayoutAttribute::bottom, to, LayoutAttribute::bottom),
  });
}

// The transparent layer over the video that holds the key-mapping markers. While markers may not be worked (the
// panel is closed) it and everything in it let the mouse through to the video's touch view beneath.
class KeyMappingOverlayView : public platform::ui::View {
 public:
  using View::View;

  bool allowsMarkerInteraction() const { return allowsMarkerInteraction_; }
  void setAllowsMarkerInteraction(bool allows) { allowsMarkerInteraction_ = allows; }

  View* hitTest(platform::ui::Point pointInSuperview) override {
    return allowsMarkerInteraction_ ? View::hitTest(pointInSuperview) : nullptr;
  }

  // Called from a layout pass that finds the overlay at a new size: markers are placed from the video's size, so
  // their owner places them again.
  void setOnSizeChange(std::function<void()> handler) { onSizeChange_ = std::move(handler); }
  void layout() override {
    View::layout();
    const auto size = frame().size;
    if (size != laidOutSize_) {
      laidOutSize_ = size;
      if (onSizeChange_) {
        onSizeChange_();
      }
    }
  }

 private:
  bool allowsMarkerInteraction_ = true;
  platform::ui::Size laidOutSize_;
  std::function<void()> onSizeChange_;
};

// The document view of the panel's scrolling list: its rows stack from the top.
class KeyMappingPanelDocumentView : public platform::ui::View {
 public:
  using View::View;
  bool isFlipped() const { return true; }
};

// The panel's scrolling list. It shows the part of its document that fits, from the top; when the document is
// taller (a wrapped status at the window's minimum height), the wheel moves it so 还原 and 保存 can be reached.
// Drawn views are cut at its edges.
class KeyMappingPanelScrollView : public platform::ui::View {
 public:
  // Points moved per line of a wheel that counts in lines.
  static constexpr double kLineStep = 16;

  using View::View;

  // The document's top and height constraints, which the scroll offset and the content height drive.
  void setDocumentConstraints(std::shared_ptr<platform::ui::LayoutConstraint> top,
                              std::shared_ptr<platform::ui::LayoutConstraint> height) {
    documentTop_ = std::move(top);
    documentHeight_ = std::move(height);
    apply();
  }
  void setContentHeight(double height) {
    contentHeight_ = height;
    apply();
  }
  double scrollOffset() const { return offset_; }
  double maximumScrollOffset() const { return std::max(0.0, contentHeight_ - frame().size.height); }

  void scrollWheel(const platform::ui::ScrollEvent& event) override {
    const double step = event.hasPreciseScrollingDeltas ? 1 : kLineStep;
    // A wheel turned away from the user (a positive delta) brings the top of the list back into view.
    offset_ -= event.scrollingDeltaY * step;
    apply();
  }

  void layout() override {
    View::layout();
    // A taller window may now hold more of the document: the offset shrinks with it.
    const double before = offset_;
    if (apply() != before) {
      setNeedsLayout(true);
    }
  }

 private:
  // Moves the document to the offset; a change is laid out and drawn on the host's next pass.
  double apply() {
    offset_ = std::clamp(offset_, 0.0, maximumScrollOffset());
    bool changed = false;
    // The model counts y up: raising the document's top by the offset scrolls its lower rows into view.
    if (documentTop_ && documentTop_->constant() != offset_) {
      documentTop_->setConstant(offset_);
      changed = true;
    }
    if (documentHeight_ && documentHeight_->constant() != contentHeight_) {
      documentHeight_->setConstant(contentHeight_);
      changed = true;
    }
    if (changed) {
      setNeedsLayout(true);
      setNeedsDisplay(true);
    }
    return offset_;
  }

  std::shared_ptr<platform::ui::LayoutConstraint> documentTop_;
  std::shared_ptr<platform::ui::LayoutConstraint> documentHeight_;
  double contentHeight_ = 0;
  double offset_ = 0;
};

}  // namespace kz
