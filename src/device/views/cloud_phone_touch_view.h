#pragma once

#include "foundation/print_line.h"
#include "kzclient/kz_client.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kz {

// The transparent view over a device's video that turns the left mouse button (touch index 0) and simulated
// touches (the caller's index, 1 to 9 for key mapping) into touch reports for its delegate: touchBegin, touchMove
// with every touch that is down (the mouse first, then simulated touches by ascending index) and touchEnd.
// Positions are 0 to 1 of the device screen from its top-left corner, mapped back through the player's rotation.
// Main thread only.
class CloudPhoneTouchView : public platform::ui::View {
 public:
  using Point = platform::ui::Point;

  // Mouse entered and exited, mouse moved, active in the key window, in the visible rectangle.
  static constexpr unsigned kTrackingAreaOptions = 0x1 | 0x2 | 0x20 | 0x200;
  // Direct and indirect touches.
  static constexpr unsigned kAllowedTouchTypes = 3;

  explicit CloudPhoneTouchView(platform::ui::Rect frame = {}, PrintLine printLine = printToStandardOutput);
  explicit CloudPhoneTouchView(const platform::ui::ViewArchive& archive, PrintLine printLine = printToStandardOutput);

  std::weak_ptr<KZDeviceTouchDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<KZDeviceTouchDelegate> delegate) { delegate_ = std::move(delegate); }
  double rotationDegrees() const { return rotationDegrees_; }
  void setRotationDegrees(double degrees);
  bool shouldFlipY() const { return shouldFlipY_; }
  bool leftDown() const { return leftDown_; }
  bool sendMove() const { return sendMove_; }
  const std::optional<Point>& mouseTouchPoint() const { return mouseTouchPoint_; }
  const std::map<std::int32_t, Point>& simulatedTouches() const { return simulatedTouches_; }
  unsigned allowedTouchTypes() const { return allowedTouchTypes_; }

  // A (flipped) view point in the device's upright frame, before normalising.
  Point mapPoint(Point point) const;
  // The touch for a mapped point: divided by the rotated size, not clamped.
  KZTouchObc makeTouch(std::int32_t index, Point mappedPoint) const;
  std::vector<KZTouchObc> currentTouches() const;

  // Points are in this view's coordinates.
  void simulateTap(Point point);
  void simulateTouchDown(std::int32_t index, Point point);
  void simulateTouchMove(std::int32_t index, Point point);
  void simulateTouchUp(std::int32_t index, Point point);
  void releaseSimulatedTouches();

  void updateTrackingAreas() override;
  // Only points inside the bounds hit the view, so clicks beside it fall through.
  View* hitTest(Point pointInSuperview) override;
  void mouseDown(const platform::ui::MouseEvent& event) override;
  void mouseDragged(const platform::ui::MouseEvent& event) override;
  void mouseUp(const platform::ui::MouseEvent& event) override;
  // The window lost the pointer during the press: the mouse's touch lifts where it last was.
  void mouseCancelled() override;
  void mouseMoved(const platform::ui::MouseEvent& event) override;
  void mouseEntered(const platform::ui::MouseEvent& event) override;
  void mouseExited(const platform::ui::MouseEvent& event) override;

 private:
  // The rotation in [0, 360).
  double normalisedRotation() const;
  // Flip, map and normalise one view point.
  KZTouchObc touchAt(std::int32_t index, Point point) const;
  bool anythingDown() const { return mouseTouchPoint_.has_value() || !simulatedTouches_.empty(); }
  void addBoundsTrackingArea();
  // The mouse's touch is gone: the simulated touches still down move on alone, or the touch ends.
  void liftMouseTouch();

  void reportBegin() const;
  void reportMove(const std::vector<KZTouchObc>& touches) const;
  void reportEnd() const;

  std::weak_ptr<KZDeviceTouchDelegate> delegate_;
  double rotationDegrees_ = 0;
  bool shouldFlipY_ = true;
  bool leftDown_ = false;
  bool sendMove_ = false;
  std::optional<Point> mouseTouchPoint_;
  std::map<std::int32_t, Point> simulatedTouches_;
  unsigned allowedTouchTypes_ = kAllowedTouchTypes;
  PrintLine printLine_;
};

// A degree value as the client prints it: "90.0", "-0.5", "450.0".
std::string degreesText(double degrees);

}  // namespace kz
