#pragma once

#include "player/key_mapping_panel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The markers of a key-mapping panel over the video: placed from the mappings (the working copy's interactive
// markers while the panel is open, the applied ones while it is closed and shown), dragged and scrolled by the user,
// their close buttons, the direction pop-over of the movement disc, and the refresh after a resize. Lives inside its
// panel; every stored or posted callback holds the panel weakly.
class KeyMappingMarkerLayer {
 public:
  KeyMappingMarkerLayer(KeyMappingPanel& panel, const KeyMappingPanel::Collaborators& collaborators);

  static double keyMappingMarkerWidth(const KeyMappingItem& item);
  static double keyMappingMarkerHeight(const KeyMappingItem& item);
  // The markers now on the overlay, back to front.
  std::vector<std::shared_ptr<KeyMappingMarkerView>> markers() const;
  std::shared_ptr<KeyMappingMarkerView> markerFor(const std::string& mappingID) const;
  void refreshKeyMappingMarkers();
  void keepOverlayAbovePlayer();
  // Shows or hides the overlay; it stays hidden while the video is covered.
  void showOverlay(bool shown);
  void hideKeyMappingCloseButtons(const std::optional<std::string>& mappingID);
  void scheduleKeyMappingCloseButtonHide(const std::string& mappingID);
  void hideKeyMappingCloseButton(KeyMappingMarkerView& marker);
  void cancelCloseButtonHide() { hideCloseWorkItem_.cancel(); }
  void handleKeyMappingMarkerDrag(KeyMappingMarkerView& marker, const platform::ui::MouseEvent& event, bool finished);
  void handleKeyMappingMarkerScroll(KeyMappingMarkerView& marker, const platform::ui::ScrollEvent& event);
  void showKeyMappingEditPopover(const KeyMappingItem& item, KeyMappingMarkerView& marker);
  void scheduleKeyMappingOverlayRefresh();
  void windowDidEndLiveResize();

  std::shared_ptr<platform::ui::Popover>& editPopover() { return editPopover_; }
  bool hasPendingCloseButtonHide() const { return hideCloseWorkItem_.isActive(); }
  bool pendingKeyMappingOverlayRefresh() const { return pendingKeyMappingOverlayRefresh_; }

 private:
  using ViewPoints = KeyMappingPanel::ViewPoints;
  // The marker's debug line; finalCentre is where the marker sits after keeping it inside the video.
  void logKeyMappingMarker(const KeyMappingItem& item, const ViewPoints& points, const KeyMappingOverlayView& overlay,
                           platform::ui::Point finalCentre) const;
  void attachMarkerCallbacks(KeyMappingMarkerView& marker, const KeyMappingItem& item);
  void placeMarker(const std::shared_ptr<KeyMappingMarkerView>& marker, double left, double top, double width,
                   double height);
  const std::shared_ptr<KeyMappingOverlayView>& overlay() const { return panel_.keyMappingOverlayContainer(); }
  KeyMappingViewModel& model() const { return c_.viewModel; }
  platform::ui::Window* window() const;

  KeyMappingPanel& panel_;
  const KeyMappingPanel::Collaborators& c_;
  std::shared_ptr<platform::ui::Popover> editPopover_;
  platform::Timer hideCloseWorkItem_;
  bool pendingKeyMappingOverlayRefresh_ = false;
};

}  // namespace kz
