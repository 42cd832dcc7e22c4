#pragma once

#include "foundation/print_line.h"
#include "keymapping/key_mapping_input.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/ui/controls.h"
#include "player/key_mapping_marker_view.h"
#include "player/key_mapping_overlay_view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// What the marker layer asks of the editor that owns it: which markers to show, and what the user did to one.
class KeyMappingMarkerOwner {
 public:
  virtual ~KeyMappingMarkerOwner() = default;

  // While editing, the working copy's markers are shown and can be worked; otherwise the applied ones, if shown.
  virtual bool isEditingMarkers() const = 0;
  virtual bool showsAppliedMarkers() const = 0;
  // A drag or a wheel changed an item of the working copy.
  virtual void markerItemChanged() = 0;
  virtual void markerCloseClicked(const std::string& mappingID) = 0;
  virtual void markerClicked(const std::string& mappingID, KeyMappingMarkerView& marker) = 0;
  // A direction key of the movement disc's pop-over, whose identifier names the mapping and the direction.
  virtual void directionKeyClicked(platform::ui::Button& key) = 0;
};

// The markers of the key-mapping editor over the video: the overlay that holds them, placed from the mappings (the
// working copy's interactive markers while editing, the applied ones otherwise when shown), dragged and scrolled by
// the user, their close buttons, the direction pop-over of the movement disc, and the refresh after a resize. Its
// owner outlives it; every stored or posted callback holds the owner weakly.
class KeyMappingMarkerLayer {
 public:
  struct Collaborators {
    std::weak_ptr<KeyMappingMarkerOwner> owner;
    KeyMappingViewModel& viewModel;
    platform::MainQueue& mainQueue;
    // The video area the overlay covers.
    std::shared_ptr<platform::ui::View> mainView;
    PrintLine printLine;
    std::function<bool()> isWindowLiveResizing;
    // The input's point conversion; without it only the view point is known.
    std::function<KeyMappingViewPoints(const platform::ui::View& reference, NormalizedPoint point)> keyMappingViewPoint;
  };

  static constexpr const char* kConflictText = "键位冲突，再按一次清空原键位";
  static constexpr double kCloseButtonHideDelay = 3.0;

  explicit KeyMappingMarkerLayer(Collaborators collaborators);

  static double keyMappingMarkerWidth(const KeyMappingItem& item);
  static double keyMappingMarkerHeight(const KeyMappingItem& item);

  // The overlay is made hidden on first use and put over the video when editing starts.
  const std::shared_ptr<KeyMappingOverlayView>& ensureOverlay();
  const std::shared_ptr<KeyMappingOverlayView>& overlay() const { return overlay_; }
  void attachOverlayToVideo();
  // The player view is put into the video area at every connect: the overlay goes back on top of it, so marker
  // clicks never become touches.
  void keepOverlayAbovePlayer();
  // While the connection overlay covers the video the markers hide with the video (their key names are native
  // labels a host may draw above everything); once it goes they come back above the player view.
  void setVideoCovered(bool covered);
  bool isVideoCovered() const { return isVideoCovered_; }
  // Shows or hides the overlay; it stays hidden while the video is covered.
  void showOverlay(bool shown);

  // The markers now on the overlay, back to front.
  std::vector<std::shared_ptr<KeyMappingMarkerView>> markers() const;
  std::shared_ptr<KeyMappingMarkerView> markerFor(const std::string& mappingID) const;
  void refreshKeyMappingMarkers();
  // Places the markers again on a later turn, from the sizes after the layout; nothing during a live resize (its
  // end asks again).
  void scheduleKeyMappingOverlayRefresh();

  // Close buttons: all but the mapping's hide (all of them without one).
  void hideKeyMappingCloseButtons(const std::optional<std::string>& mappingID);
  void cancelCloseButtonHide() { hideCloseWorkItem_.cancel(); }
  bool hasPendingCloseButtonHide() const { return hideCloseWorkItem_.isActive(); }

  void showKeyMappingEditPopover(const KeyMappingItem& item, KeyMappingMarkerView& marker);
  const std::shared_ptr<platform::ui::Popover>& editPopover() const { return editPopover_; }
  void closeEditPopover();
  // Closes the pop-over and lets it go.
  void discardEditPopover();

  void handleKeyMappingMarkerDrag(KeyMappingMarkerView& marker, const platform::ui::MouseEvent& event, bool finished);
  // The drag ended without an up: the mapping and its marker go back to where the drag began.
  void cancelKeyMappingMarkerDrag(KeyMappingMarkerView& marker);
  void handleKeyMappingMarkerScroll(KeyMappingMarkerView& marker, const platform::ui::ScrollEvent& event);

 private:
  // The marker's debug line; finalCentre is where the marker sits after keeping it inside the video.
  void logKeyMappingMarker(const KeyMappingItem& item, const KeyMappingViewPoints& points,
                           platform::ui::Point finalCentre) const;
  void attachMarkerCallbacks(KeyMappingMarkerView& marker, const KeyMappingItem& item);
  void placeMarker(const std::shared_ptr<KeyMappingMarkerView>& marker, platform::ui::Rect frame);
  void scheduleKeyMappingCloseButtonHide(const std::string& mappingID);
  void hideKeyMappingCloseButton(KeyMappingMarkerView& marker);
  bool isEditing() const;
  bool showsAppliedMarkers() const;
  KeyMappingViewModel& model() const { return c_.viewModel; }

  Collaborators c_;
  std::shared_ptr<KeyMappingOverlayView> overlay_;
  std::shared_ptr<platform::ui::Popover> editPopover_;
  platform::Timer hideCloseWorkItem_;
  bool isVideoCovered_ = false;
  // The mapping a drag is moving and its point before the drag, kept until the drag ends.
  struct DragStart {
    std::string mappingID;
    NormalizedPoint point;
  };
  std::optional<DragStart> dragStart_;
};

}  // namespace kz
