#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// One key mapping shown on the video: a capsule key cap with the key's name for a tap (or joystick) mapping, the
// disc picture with its four direction keys for a move mapping. It reports clicks, drags, scrolls, the pointer
// entering and leaving and its close button through the callbacks its owner sets; it decides nothing itself.
class KeyMappingMarkerView : public platform::ui::View {
 public:
  using Action = std::function<void()>;
  using DragAction = std::function<void(KeyMappingMarkerView&, const platform::ui::MouseEvent&, bool finished)>;
  using ScrollAction = std::function<void(KeyMappingMarkerView&, const platform::ui::ScrollEvent&)>;
  using DirectionTitles = std::map<KeyMappingDirection, std::string>;

  static constexpr double kDragTolerance = 5;
  static constexpr const char* kDiscImageName = "keymapping_joystick_marker";

  // At a zero frame: the owner sizes and places it with constraints.
  static std::shared_ptr<KeyMappingMarkerView> make(std::string title, KeyMappingType type,
                                                    DirectionTitles moveKeyTitles);
  // From an interface file: a tap marker with an empty title and no direction titles.
  static std::shared_ptr<KeyMappingMarkerView> make(const platform::ui::ViewArchive& archive);

  KeyMappingMarkerView(platform::ui::Rect frame, std::string title, KeyMappingType type, DirectionTitles titles);

  const std::shared_ptr<platform::ui::TextField>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<platform::ui::TextField>& hintLabel() const { return hintLabel_; }
  const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
  const std::map<KeyMappingDirection, std::shared_ptr<platform::ui::TextField>>& moveKeyLabels() const {
    return moveKeyLabels_;
  }
  const std::shared_ptr<platform::ui::Button>& closeButton() const { return closeButton_; }
  KeyMappingType type() const { return type_; }
  const DirectionTitles& moveKeyTitles() const { return moveKeyTitles_; }
  const std::string& displayTitle() const { return displayTitle_; }
  bool isConflictVisible() const { return isConflictVisible_; }
  bool didDrag() const { return didDrag_; }
  const std::optional<platform::ui::Point>& mouseDownPoint() const { return mouseDownPoint_; }
  const std::optional<platform::ui::TrackingArea>& trackingArea() const { return trackingArea_; }
  // Whether the pointer is on the marker or on its close disc (between its entered and exited reports).
  bool isPointerInside() const { return isPointerInside_; }
  // For a marker made anew under the pointer, whose entered report went to the marker it replaces.
  void setPointerInside(bool inside) { isPointerInside_ = inside; }
  // The key cap's outline (none for a disc): its border follows the conflict look.
  const std::shared_ptr<platform::ui::Layer>& capsuleLayer() const { return capsule_; }

  Action closeAction;
  Action editAction;
  Action showCloseAction;
  Action hideCloseAction;
  DragAction dragAction;
  // A drag under way ended without an up (the window lost the pointer): the marker goes back where it was.
  Action dragCancelledAction;
  ScrollAction scrollAction;

  void setCloseButtonVisible(bool visible);
  void setConflictVisible(bool visible, const std::string& text);
  void closeButtonClick();

  void updateTrackingAreas() override;
  View* hitTest(platform::ui::Point pointInSuperview) override;
  void mouseDown(const platform::ui::MouseEvent& event) override;
  void mouseDragged(const platform::ui::MouseEvent& event) override;
  void mouseUp(const platform::ui::MouseEvent& event) override;
  void mouseCancelled() override;
  void mouseEntered(const platform::ui::MouseEvent& event) override;
  void mouseExited(const platform::ui::MouseEvent& event) override;
  void scrollWheel(const platform::ui::ScrollEvent& event) override;
  void layout() override;

 private:
  void setUp();
  void addDirectionLabels();
  void showDefaultHint();
  void drawCapsule();
  void fitTitle();
  void placeHint();
  static void fitDirectionLabel(platform::ui::TextField& label, platform::ui::Point centre, double maximumWidth);
  bool isMove() const { return type_ == KeyMappingType::move; }

  std::shared_ptr<platform::ui::TextField> titleLabel_;
  std::shared_ptr<platform::ui::TextField> hintLabel_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
  std::map<KeyMappingDirection, std::shared_ptr<platform::ui::TextField>> moveKeyLabels_;
  std::shared_ptr<platform::ui::Button> closeButton_;
  KeyMappingType type_;
  DirectionTitles moveKeyTitles_;
  std::optional<platform::ui::Point> mouseDownPoint_;
  bool didDrag_ = false;
  std::optional<platform::ui::TrackingArea> trackingArea_;
  bool isConflictVisible_ = false;
  bool isPointerInside_ = false;
  std::string displayTitle_;
  std::shared_ptr<platform::ui::Layer> capsule_;
};

// The system's named colours as the markers and the panel use them.
namespace key_mapping_colors {
inline constexpr platform::ui::Color kSystemBlue = platform::ui::Color::calibratedRGB(0, 0.478, 1, 1);
inline constexpr platform::ui::Color kSystemRed = platform::ui::Color::calibratedRGB(1, 0.231, 0.188, 1);
inline constexpr platform::ui::Color kSystemYellow = platform::ui::Color::calibratedRGB(1, 0.8, 0, 1);
inline constexpr platform::ui::Color kWhite = platform::ui::Color::calibratedWhite(1, 1);
inline constexpr platform::ui::Color kLabel = platform::ui::Color::calibratedWhite(0, 0.85);
inline constexpr platform::ui::Color kSecondaryLabel = platform::ui::Color::calibratedWhite(0, 0.5);
}  // namespace key_mapping_colors

}  // namespace kz
