#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>

namespace kz {

// The views of a player window: the video area with the video and its connection overlay, the button column and
// bar, and the key-mapping panel's container. Empty until the window builds them.
struct PlayerWindowViews {
  std::shared_ptr<platform::ui::View> mainViewportContainer;
  std::shared_ptr<platform::ui::View> mainView;
  std::shared_ptr<platform::ui::View> rightButtonsContainer;
  std::shared_ptr<platform::ui::View> bottomButtonsContainer;
  std::shared_ptr<platform::ui::View> keyMappingPanel;
  std::shared_ptr<platform::ui::LayoutConstraint> keyMappingPanelWidthConstraint;
  std::shared_ptr<platform::ui::View> overlay;
  std::shared_ptr<platform::ui::ProgressIndicator> spinner;
  std::shared_ptr<platform::ui::Button> reconnectButton;
};

// Lays out a player window's content: the video area with the video and its connection overlay (a spinner and a
// reconnect button that calls `reconnect`), the button column on the right, the bar below and the closed key-mapping
// panel. The video's own constraints are the sizing's.
PlayerWindowViews buildPlayerWindowViews(platform::ui::View& content, std::function<void()> reconnect);

}  // namespace kz
