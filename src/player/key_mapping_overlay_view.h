#pragma once

#include "platform/ui/view.h"

#include <functional>
#include <utility>

namespace kz {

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

}  // namespace kz
