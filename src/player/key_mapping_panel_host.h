#pragma once

#include "foundation/print_line.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "player/key_mapping_panel.h"
#include "player/player_window_views.h"
#include "player/window_lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// The key-mapping markers and side panel of a player window: made once the window's views exist, refreshed by the
// view model's changes, and beside it the video area and the button column make room.
class KeyMappingPanelHost {
 public:
  // What the panel needs of the window's other parts.
  struct Hooks {
    // The release sequence of key-mapping input: tap timers, mouse look, held touches.
    std::function<void()> releaseKeyMappingInput;
    std::function<void(const std::string& mappingID)> releaseKeyMappingItemInput;
    std::function<void()> makeControllerFirstResponder;
    std::function<void()> updateWindowMinSize;
    std::function<void(bool on)> setKeyMappingButtonState;
    std::function<KeyMappingViewPoints(const platform::ui::View& reference, NormalizedPoint point)>
        keyMappingViewPoint;
    // A drag resize is under way: the markers wait for its end.
    std::function<bool()> isWindowLiveResizing;
  };
  struct Collaborators {
    platform::ui::Window& window;
    const PlayerWindowViews& views;
    KeyMappingViewModel& viewModel;
    KeyMappingPlanStore& planStore;
    platform::MainQueue& mainQueue;
    PrintLine printLine;
    // Asks the user before a rename or delete; absent: those do nothing.
    platform::ui::Application* application;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit KeyMappingPanelHost(Collaborators collaborators);

  // Builds the panel over the window's views; nothing when they are not built.
  void setUp();
  void setKeyMappingPanelVisible(bool visible);
  bool isKeyMappingPanelVisible() const;
  void refreshKeyMappingPanel();
  // Refills the open panel's plan list and selects the plan of the identifier; nothing while the panel is not built.
  void refreshKeyMappingPresetPopup(const std::optional<std::string>& selectedIdentifier);
  void scheduleKeyMappingOverlayRefresh();
  void keepKeyMappingOverlayAbovePlayer();
  void setKeyMappingMarkersCovered(bool covered);
  // The marker overlay over the video once the panel built it: the reference view of key-mapping points.
  std::shared_ptr<platform::ui::View> keyMappingOverlayContainer() const;
  const std::shared_ptr<KeyMappingPanel>& keyMappingPanelController() const { return panel_; }

 private:
  void fitVideoBesideKeyMappingPanel(double panelWidth);

  Collaborators c_;
  std::shared_ptr<KeyMappingPanel> panel_;
};

}  // namespace kz
