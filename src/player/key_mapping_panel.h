#pragma once

#include "foundation/print_line.h"
#include "keymapping/key_mapping_input.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/services.h"
#include "platform/ui/stack_view.h"
#include "player/key_mapping_marker_layer.h"
#include "player/key_mapping_marker_view.h"
#include "player/key_mapping_overlay_view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The key-mapping editor of one player window: the 280-point side panel with its plan list, tiles, buttons and
// status line; the markers over the video (interactive markers of the working copy while the panel is open, the
// applied markers while it is closed and the user asked for them); the direction pop-over of the movement disc; and
// the actions behind all of them. It works on the window's KeyMappingViewModel and asks the plan store for file
// work; its marker layer places and works the markers. Main thread only; every stored or posted callback holds it
// weakly.
class KeyMappingPanel : public std::enable_shared_from_this<KeyMappingPanel>, private KeyMappingMarkerOwner {
  struct MadeByMake {
    explicit MadeByMake() = default;
  };

 public:
  // A point of the video as the key-mapping input converts it: the point in the reference view (from its top-left
  // corner) and, when the device has a player view, the same point in the touch view, the player view and the video
  // area. The last three only feed the marker debug line.
  using ViewPoints = KeyMappingViewPoints;

  struct Collaborators {
    KeyMappingViewModel& viewModel;
    KeyMappingPlanStore& planStore;
    platform::MainQueue& mainQueue;
    // The side panel container and its width constraint, and the video area the marker overlay covers.
    std::shared_ptr<platform::ui::View> panelView;
    std::shared_ptr<platform::ui::LayoutConstraint> panelWidthConstraint;
    std::shared_ptr<platform::ui::View> mainView;
    PrintLine printLine = printToStandardOutput;
    // The desktop's alerts (the application's host); none: rename and delete ask nothing and do nothing.
    std::function<platform::ui::AlertPresenter*()> alerts;
    // The release sequence of key-mapping input: tap timers, mouse look, held touches.
    std::function<void()> releaseKeyMappingInput;
    // Stops the tap timer of one mapping and lifts the touch its disc holds, before the mapping is deleted.
    std::function<void(const std::string& mappingID)> releaseKeyMappingItemInput;
    // Keys go back to the window controller (so they reach key capture and key mapping).
    std::function<void()> makeControllerFirstResponder;
    std::function<void()> updateWindowMinSize;
    // The panel's width changed (0 or 280): the views left of it make room.
    std::function<void(double width)> panelWidthChanged;
    std::function<bool()> isWindowLiveResizing;
    // The control button that opens the panel shows the panel's state.
    std::function<void(bool on)> setKeyMappingButtonState;
    // The input's point conversion; without it only the view point is known.
    std::function<ViewPoints(const platform::ui::View& reference, NormalizedPoint point)> keyMappingViewPoint;
  };

  static constexpr double kPanelWidth = 280;
  static constexpr const char* kStatusLabelIdentifier = "KeyMappingStatusLabel";
  static constexpr const char* kConflictText = KeyMappingMarkerLayer::kConflictText;
  static constexpr double kCloseButtonHideDelay = KeyMappingMarkerLayer::kCloseButtonHideDelay;

  static std::shared_ptr<KeyMappingPanel> make(Collaborators collaborators);
  // Only through make, which gives the panel its marker layer.
  KeyMappingPanel(Collaborators collaborators, MadeByMake);
  ~KeyMappingPanel() override;
  KeyMappingPanel(const KeyMappingPanel&) = delete;
  KeyMappingPanel& operator=(const KeyMappingPanel&) = delete;

  // Opening and closing, building and refreshing.
  void setKeyMappingPanelVisible(bool visible);
  void refreshKeyMappingPanel();
  void buildKeyMappingPanel();
  void teardownKeyMappingPanel();
  void refreshKeyMappingPresetPopup(const std::optional<std::string>& identifierToSelect);
  void updateKeyMappingPlanButtons();
  std::optional<ImportedKeyMappingPlan> selectedKeyMappingPlan() const;
  std::string keyMappingPlanDisplayName(const ImportedKeyMappingPlan& plan) const;
  std::string keyMappingSavePackageName() const;

  // Actions of the panel's controls and of the markers.
  void closeKeyMappingPanelClick();
  void addTapKeyMappingClick();
  void addMoveKeyMappingClick();
  void reloadRecommendedKeyMappingsClick();
  void clearKeyMappingsClick();
  void keyMappingPresetChanged(platform::ui::PopUpButton& sender);
  void toggleKeyMappingOverlayVisible(platform::ui::Control& sender);
  void renameKeyMappingPlanClick();
  void deleteKeyMappingPlanClick();
  void saveKeyMappingsClick();
  void captureKeyMappingKeyClick(platform::ui::Button& sender);
  void deleteKeyMappingClick(platform::ui::View& sender);
  void deleteKeyMappingItem(const std::string& mappingID);
  void editKeyMappingItem(const std::string& mappingID, KeyMappingMarkerView& marker);
  void closeKeyMappingPanelAfterSave();

  // Markers and the direction pop-over: the marker layer's.
  void showKeyMappingEditPopover(const KeyMappingItem& item, KeyMappingMarkerView& marker) {
    markerLayer_->showKeyMappingEditPopover(item, marker);
  }
  void scheduleKeyMappingOverlayRefresh() { markerLayer_->scheduleKeyMappingOverlayRefresh(); }
  void keepOverlayAbovePlayer() { markerLayer_->keepOverlayAbovePlayer(); }
  void setVideoCovered(bool covered) { markerLayer_->setVideoCovered(covered); }

  // State, for the window and for tests.
  bool isKeyMappingPanelVisible() const { return isKeyMappingPanelVisible_; }
  bool shouldShowAppliedKeyMappingOverlay() const { return shouldShowAppliedKeyMappingOverlay_; }
  const std::shared_ptr<KeyMappingOverlayView>& keyMappingOverlayContainer() const { return markerLayer_->overlay(); }
  const std::shared_ptr<platform::ui::StackView>& keyMappingListStackView() const { return listStackView_; }
  const std::shared_ptr<KeyMappingPanelScrollView>& keyMappingScrollView() const { return scrollView_; }
  const std::shared_ptr<platform::ui::TextField>& keyMappingEmptyLabel() const { return emptyLabel_; }
  const std::shared_ptr<platform::ui::PopUpButton>& keyMappingPresetPopup() const { return presetPopup_; }
  const std::shared_ptr<platform::ui::Button>& keyMappingRenamePlanButton() const { return renamePlanButton_; }
  const std::shared_ptr<platform::ui::Button>& keyMappingDeletePlanButton() const { return deletePlanButton_; }
  const std::shared_ptr<platform::ui::Button>& keyMappingDisplayCheckbox() const { return displayCheckbox_; }
  const std::shared_ptr<platform::ui::Popover>& keyMappingEditPopover() const { return markerLayer_->editPopover(); }
  // The markers now on the overlay, back to front.
  std::vector<std::shared_ptr<KeyMappingMarkerView>> markers() const { return markerLayer_->markers(); }
  std::shared_ptr<KeyMappingMarkerView> markerFor(const std::string& mappingID) const {
    return markerLayer_->markerFor(mappingID);
  }

 private:
  // What the marker layer asks of its owner.
  bool isEditingMarkers() const override { return isKeyMappingPanelVisible_; }
  bool showsAppliedMarkers() const override { return shouldShowAppliedKeyMappingOverlay_; }
  void markerItemChanged() override { refreshKeyMappingPanel(); }
  void markerCloseClicked(const std::string& mappingID) override { deleteKeyMappingItem(mappingID); }
  void markerClicked(const std::string& mappingID, KeyMappingMarkerView& marker) override {
    editKeyMappingItem(mappingID, marker);
  }
  void directionKeyClicked(platform::ui::Button& key) override { captureKeyMappingKeyClick(key); }

  void releaseInput();
  // The selected plan when it is the user's own; without a package name the refusal goes to the status line.
  std::optional<ImportedKeyMappingPlan> selectedUserPlan(const char* refusalWithoutPackage);
  std::shared_ptr<platform::ui::TextField> statusLabel() const;
  // Shows the alert and runs `then` with the answer while the panel still exists.
  void presentAlert(const platform::ui::Alert& alert,
                    std::function<void(KeyMappingPanel&, const platform::ui::AlertResponse&)> then);
  void setStatus(std::string text) { collaborators_.viewModel.keyMappingStatusText = std::move(text); }
  // A plan the store could not save, rename or delete: the status line says why, and so does the log.
  void reportPlanFailure(const std::string& what, const platform::Error& error);
  KeyMappingViewModel& model() { return collaborators_.viewModel; }
  const KeyMappingViewModel& model() const { return collaborators_.viewModel; }
  platform::ui::Window* window() const;

  Collaborators collaborators_;
  std::shared_ptr<platform::ui::StackView> listStackView_;
  std::shared_ptr<KeyMappingPanelScrollView> scrollView_;
  std::shared_ptr<platform::ui::TextField> emptyLabel_;
  std::shared_ptr<platform::ui::PopUpButton> presetPopup_;
  std::shared_ptr<platform::ui::Button> renamePlanButton_;
  std::shared_ptr<platform::ui::Button> deletePlanButton_;
  std::shared_ptr<platform::ui::Button> displayCheckbox_;
  bool shouldShowAppliedKeyMappingOverlay_ = true;
  bool isKeyMappingPanelVisible_ = false;
  std::unique_ptr<KeyMappingMarkerLayer> markerLayer_;
};

}  // namespace kz
