#pragma once

#include "platform/ui/view.h"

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

 private:
  bool allowsMarkerInteraction_ = true;
};

// The document view of the panel's scrolling list: its rows stack from the top.
class KeyMappingPanelDocumentView : public platform::ui::View {
 public:
  using View::View;
  bool isFlipped() const { return true; }
};

}  // namespace kz
