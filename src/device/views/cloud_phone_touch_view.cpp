/*
 * Turns mouse events and simulated touches into one stream of touch reports for the delegate. The
 * mouse touch and the simulated touches are kept separately, but each move report lists them
 * together, so one finger can move or lift while the others stay down. A begin goes out when the
 * first touch lands and an end when the last one lifts; in between, a lifted finger simply
 * disappears from the next list. Points are stored in view coordinates and are flipped, rotated
 * and scaled to fractions only when a report is built.
 */
#include "device/views/cloud_phone_touch_view.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace kz {

using platform::ui::MouseEvent;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::TrackingArea;

// Gives whole numbers a decimal part: 90 becomes 90.0, while 22.5 stays as it is. Text with an
// exponent, infinities and NaN are left alone.
std::string degreesText(double degrees) {
  std::string text = fmt::format("{}", degrees);
  if (std::isfinite(degrees) && text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

CloudPhoneTouchView::CloudPhoneTouchView(Rect frame, PrintLine printLine)
    : View(frame), printLine_(std::move(printLine)) {
  addBoundsTrackingArea();
}

CloudPhoneTouchView::CloudPhoneTouchView(const platform::ui::ViewArchive& archive, PrintLine printLine)
    : View(archive), printLine_(std::move(printLine)) {
  addBoundsTrackingArea();
}

void CloudPhoneTouchView::setRotationDegrees(double degrees) {
  const double old = rotationDegrees_;
  rotationDegrees_ = degrees;
  // The player sends its angle again after a landscape resize; an unchanged one prints nothing.
  if (degrees != old) {
    printLine_("🔄 CloudPhoneTouchView 旋转角度更新: " + degreesText(degrees) + "°");
  }
}

// Brings equivalent angles to one value, so mapPoint and makeTouch can compare exactly: -90
// becomes 270 and 450 becomes 90.
double CloudPhoneTouchView::normalisedRotation() const {
  double rotation = std::fmod(rotationDegrees_, 360.0);
  if (rotation < 0) {
    rotation += 360.0;
  }
  return rotation;
}

// Quarter turns are handled without trigonometry, so they carry no rounding error from it. In a
// view 100 wide and 200 high, (10, 30) becomes (170, 10) at 90 degrees and (30, 90) at 270, both
// within a frame 200 wide and 100 high.
CloudPhoneTouchView::Point CloudPhoneTouchView::mapPoint(Point point) const {
  const double width = bounds().size.width;
  const double height = bounds().size.height;
  const double rotation = normalisedRotation();
  if (rotation == 0) {
    return point;
  }
  if (rotation == 90) {
    return Point{height - point.y, point.x};
  }
  if (rotation == 180) {
    return Point{width - point.x, height - point.y};
  }
  if (rotation == 270) {
    return Point{point.y, width - point.x};
  }
  // Any other angle: turn back about the centre.
  const double theta = -rotation * std::numbers::pi / 180.0;
  const double dx = point.x - width / 2;
  const double dy = point.y - height / 2;
  return Point{width / 2 + std::cos(theta) * dx - std::sin(theta) * dy,
               height / 2 + std::sin(theta) * dx + std::cos(theta) * dy};
}

// After a quarter turn the mapped point lies in a frame with the sides swapped, so the divisors
// swap too: (170, 10) from a 100 by 200 view gives 170 / 200 = 0.85 and 10 / 100 = 0.1.
KZTouchObc CloudPhoneTouchView::makeTouch(std::int32_t index, Point mappedPoint) const {
  const double rotation = normalisedRotation();
  const bool sideways = rotation == 90 || rotation == 270;
  const Size size = bounds().size;
  const double width = sideways ? size.height : size.width;
  const double height = sideways ? size.width : size.height;
  // The framework takes single-precision positions.
  return KZTouchObc{index, static_cast<float>(mappedPoint.x / width), static_cast<float>(mappedPoint.y / height)};
}

KZTouchObc CloudPhoneTouchView::touchAt(std::int32_t index, Point point) const {
  // The flip uses the view's own height, so it must come before the rotation.
  if (shouldFlipY_) {
    point.y = bounds().size.height - point.y;
  }
  return makeTouch(index, mapPoint(point));
}

// Index 0 belongs to the mouse, and simulated touches keep the index they were given. Callers
// change the stored touches first and then report this list.
std::vector<KZTouchObc> CloudPhoneTouchView::currentTouches() const {
  std::vector<KZTouchObc> touches;
  touches.reserve(simulatedTouches_.size() + 1);
  if (mouseTouchPoint_) {
    touches.push_back(touchAt(0, *mouseTouchPoint_));
  }
  for (const auto& [index, point] : simulatedTouches_) {
    touches.push_back(touchAt(index, point));
  }
  return touches;
}

void CloudPhoneTouchView::reportBegin() const {
  // The delegate is held weakly; once it has gone, reports are dropped.
  if (auto delegate = delegate_.lock()) {
    delegate->touchBegin();
  }
}

void CloudPhoneTouchView::reportMove(const std::vector<KZTouchObc>& touches) const {
  if (auto delegate = delegate_.lock()) {
    delegate->touchMove(touches);
  }
}

void CloudPhoneTouchView::reportEnd() const {
  if (auto delegate = delegate_.lock()) {
    delegate->touchEnd();
  }
}

void CloudPhoneTouchView::simulateTap(Point point) {
  // Positions are fractions of the bounds: an empty view has none to give.
  if (bounds().isEmpty()) {
    return;
  }
  // A separate begin and end would disturb the touches already held, so the tap borrows the lowest
  // free index. With 1 and 2 held it takes 3: one report lists 1, 2 and 3, the next only 1 and 2.
  if (anythingDown()) {
    for (std::int32_t index = 1; index <= 9; ++index) {
      if (simulatedTouches_.contains(index)) {
        continue;
      }
      // A finger lands and lifts among the held ones; the held touches stay down.
      simulatedTouches_[index] = point;
      reportMove(currentTouches());
      simulatedTouches_.erase(index);
      reportMove(currentTouches());
      return;
    }
  }
  // Nothing held, or every simulated index taken: a tap of its own on index 0 that leaves the fields alone.
  reportBegin();
  reportMove({touchAt(0, point)});
  reportEnd();
}

void CloudPhoneTouchView::simulateTouchDown(std::int32_t index, Point point) {
  if (bounds().isEmpty()) {
    return;
  }
  // Read before the touch is stored, since afterwards something would always be down and the begin
  // would never go out. Pressing an index that is already held only moves it.
  const bool wasDown = anythingDown();
  simulatedTouches_[index] = point;
  if (!wasDown) {
    reportBegin();
  }
  reportMove(currentTouches());
}

void CloudPhoneTouchView::simulateTouchMove(std::int32_t index, Point point) {
  // A move for an index that isn't down is ignored, so it can't create a touch that had no begin.
  auto touch = simulatedTouches_.find(index);
  if (touch == simulatedTouches_.end()) {
    return;
  }
  touch->second = point;
  reportMove(currentTouches());
}

void CloudPhoneTouchView::simulateTouchUp(std::int32_t index, Point point) {
  auto touch = simulatedTouches_.find(index);
  if (touch == simulatedTouches_.end()) {
    return;
  }
  // The finger lifts where it is told to, so it moves there first.
  touch->second = point;
  reportMove(currentTouches());
  simulatedTouches_.erase(index);
  // The end waits for the last touch; while others are held, a list without this index is what
  // lifts it.
  if (anythingDown()) {
    reportMove(currentTouches());
  } else {
    reportEnd();
  }
}

// Lifts all simulated touches at once, without a last move. A held mouse touch stays down and
// delays the end; with no simulated touches nothing is reported.
void CloudPhoneTouchView::releaseSimulatedTouches() {
  if (simulatedTouches_.empty()) {
    return;
  }
  simulatedTouches_.clear();
  if (mouseTouchPoint_) {
    reportMove(currentTouches());
  } else {
    reportEnd();
  }
}

void CloudPhoneTouchView::addBoundsTrackingArea() {
  addTrackingArea(TrackingArea{bounds(), kTrackingAreaOptions, this});
}

void CloudPhoneTouchView::updateTrackingAreas() {
  View::updateTrackingAreas();
  // A tracking area is made with the bounds of that moment, so old ones are replaced and don't
  // pile up. The loop runs over a copy because removal changes the view's own list.
  const auto areas = trackingAreas();
  for (const auto& area : areas) {
    removeTrackingArea(area);
  }
  addBoundsTrackingArea();
}

platform::ui::View* CloudPhoneTouchView::hitTest(Point pointInSuperview) {
  const Point point{pointInSuperview.x - frame().origin.x, pointInSuperview.y - frame().origin.y};
  const Rect rect = bounds();
  // The right and upper limits are excluded, so a point on an edge shared by two adjoining views
  // belongs to just one of them.
  const bool inside = point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
  return inside ? this : nullptr;
}

void CloudPhoneTouchView::mouseDown(const MouseEvent& event) {
  if (bounds().isEmpty()) {
    return;
  }
  // Checked before the mouse state changes, so a begin is sent only if no simulated touch has
  // already sent one.
  if (!anythingDown()) {
    reportBegin();
  }
  leftDown_ = true;
  // Must be set before mouseMoved, which otherwise ignores the event and records no point.
  sendMove_ = true;
  mouseMoved(event);
}

void CloudPhoneTouchView::mouseDragged(const MouseEvent& event) { mouseMoved(event); }

void CloudPhoneTouchView::mouseMoved(const MouseEvent& event) {
  // Movements with no button held come through the tracking area and are not touches.
  if (!sendMove_ || bounds().isEmpty()) {
    return;
  }
  mouseTouchPoint_ = convertPointFromWindow(event.locationInWindow);
  reportMove(currentTouches());
}

void CloudPhoneTouchView::mouseUp(const MouseEvent& event) {
  // If the bounds became empty while the button was held, the lift still goes ahead, so the touch
  // doesn't stay down on the device.
  if (!leftDown_ && bounds().isEmpty()) {
    return;  // its down was not taken either
  }
  // Reports the release point before lifting. If the pointer is outside the view, sendMove_ is off
  // and the touch lifts from its last point inside.
  mouseMoved(event);
  liftMouseTouch();
}

// Lifts the touch where it last was, as there is no event to take a point from.
void CloudPhoneTouchView::mouseCancelled() {
  if (leftDown_) {
    liftMouseTouch();
  }
}

void CloudPhoneTouchView::liftMouseTouch() {
  leftDown_ = false;
  sendMove_ = false;
  // Cleared before reporting, so that index 0 is absent from the list sent for the remaining
  // touches.
  mouseTouchPoint_.reset();
  if (!simulatedTouches_.empty()) {
    reportMove(currentTouches());
  } else {
    reportEnd();
  }
}

// A drag that leaves the view keeps its touch at the last point inside until the pointer comes back.
void CloudPhoneTouchView::mouseExited(const MouseEvent&) { sendMove_ = false; }

void CloudPhoneTouchView::mouseEntered(const MouseEvent&) {
  // Reporting resumes only for a drag in progress; a pointer entering with no button held isn't a
  // touch.
  if (leftDown_) {
    sendMove_ = true;
  }
}

}  // namespace kz
