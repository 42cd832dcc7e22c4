#include "device/views/cloud_phone_touch_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kz {
namespace {

using platform::ui::MouseEvent;
using platform::ui::Point;
using platform::ui::Rect;

// What the touch view reported, one entry per call: "begin", "end", or "move" with the touches.
struct Report {
  std::string name;
  std::vector<KZTouchObc> touches;
};

class RecordingTouchDelegate final : public KZDeviceTouchDelegate {
 public:
  void touchBegin() override { reports.push_back({"begin", {}}); }
  void touchMove(const std::vector<KZTouchObc>& touches) override { reports.push_back({"move", touches}); }
  void touchEnd() override { reports.push_back({"end", {}}); }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& report : reports) {
      result.push_back(report.name);
    }
    return result;
  }
  // The indexes of the touches of each move, for checking lists without their positions.
  std::vector<std::vector<std::int32_t>> moveIndexes() const {
    std::vector<std::vector<std::int32_t>> result;
    for (const auto& report : reports) {
      if (report.name == "move") {
        std::vector<std::int32_t> indexes;
        for (const auto& touch : report.touches) {
          indexes.push_back(touch.index);
        }
        result.push_back(indexes);
      }
    }
    return result;
  }

  std::vector<Report> reports;
};

// A 400 x 300 touch view at (10, 20) inside a window's root view at (0, 0), so window points convert by (-10, -20).
class TouchViewTest : public ::testing::Test {
 protected:
  TouchViewTest() {
    root->addSubview(view);
    view->setDelegate(delegate);
  }

  MouseEvent at(double x, double y) { return MouseEvent{Point{x + 10, y + 20}}; }

  std::shared_ptr<platform::ui::View> root = std::make_shared<platform::ui::View>(Rect::make(0, 0, 800, 600));
  std::vector<std::string> printed;
  std::shared_ptr<CloudPhoneTouchView> view = std::make_shared<CloudPhoneTouchView>(
      Rect::make(10, 20, 400, 300), [this](const std::string& line) { printed.push_back(line); });
  std::shared_ptr<RecordingTouchDelegate> delegate = std::make_shared<RecordingTouchDelegate>();
};

TEST_F(TouchViewTest, PointsAreMappedThroughTheRotationToTheUprightDeviceScreen) {
  struct Case {
    double degrees;
    Point point;
    double x;
    double y;
  };
  // View point (100, 50) is (100, 250) measured from the top; sideways, the size divided by is 300 x 400.
  const std::vector<Case> cases = {
      {0, {100, 50}, 100.0 / 400, 250.0 / 300},
      {0, {0, 0}, 0, 1},
      {0, {400, 300}, 1, 0},
      {90, {100, 50}, 50.0 / 300, 100.0 / 400},
      {180, {100, 50}, 300.0 / 400, 50.0 / 300},
      {270, {100, 50}, 250.0 / 300, 300.0 / 400},
      {-90, {100, 50}, 250.0 / 300, 300.0 / 400},
      {450, {100, 50}, 50.0 / 300, 100.0 / 400},
      {-180, {100, 50}, 300.0 / 400, 50.0 / 300},
      // Any other angle turns back about the centre: the centre stays, and a point a quarter of the height above
      // it (75 below the centre, measured from the top) turns by -45 degrees.
      {30, {200, 150}, 0.5, 0.5},
      {45, {200, 225}, (200 - 75 * std::sqrt(0.5)) / 400, (150 - 75 * std::sqrt(0.5)) / 300},
  };
  for (const auto& c : cases) {
    view->setRotationDegrees(c.degrees);
    delegate->reports.clear();
    view->simulateTouchDown(4, c.point);
    ASSERT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move"})) << c.degrees;
    const auto& touch = delegate->reports[1].touches.at(0);
    EXPECT_EQ(touch.index, 4);
    EXPECT_NEAR(touch.x, c.x, 1e-6) << c.degrees << " at " << c.point.x << "," << c.point.y;
    EXPECT_NEAR(touch.y, c.y, 1e-6) << c.degrees << " at " << c.point.x << "," << c.point.y;
    view->releaseSimulatedTouches();
  }
}

TEST_F(TouchViewTest, MouseDragSendsTheWholeGestureAndPausesOutsideTheView) {
  view->mouseMoved(at(5, 5));  // no button held: not a touch
  EXPECT_TRUE(delegate->reports.empty());

  view->mouseDown(at(0, 0));
  view->mouseDragged(at(400, 300));
  view->mouseExited(at(500, 300));
  view->mouseDragged(at(500, 300));  // outside: the touch stays at its last point
  view->mouseEntered(at(390, 290));
  view->mouseDragged(at(200, 150));
  view->mouseUp(at(200, 150));
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "move", "move", "move", "end"}));
  EXPECT_EQ(delegate->reports[1].touches, (std::vector<KZTouchObc>{{0, 0, 1}}));
  EXPECT_EQ(delegate->reports[2].touches, (std::vector<KZTouchObc>{{0, 1, 0}}));
  EXPECT_EQ(delegate->reports[3].touches, (std::vector<KZTouchObc>{{0, 0.5, 0.5}}));
  EXPECT_FALSE(view->leftDown());
  EXPECT_FALSE(view->mouseTouchPoint().has_value());

  // Released outside: no last move, only the end.
  delegate->reports.clear();
  view->mouseDown(at(10, 10));
  view->mouseExited(at(500, 10));
  view->mouseUp(at(500, 10));
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "end"}));
}

TEST_F(TouchViewTest, TapsWhileFingersAreHeldUseAFreeIndexInsideTheList) {
  // Nothing held: a gesture of its own on index 0 that leaves no trace in the fields.
  view->simulateTap(Point{100, 50});
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "end"}));
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{0}}));
  EXPECT_TRUE(view->simulatedTouches().empty());

  // Index 1 held: the tap takes 2 and lifts it again; no begin or end.
  view->simulateTouchDown(1, Point{10, 10});
  delegate->reports.clear();
  view->simulateTap(Point{100, 50});
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"move", "move"}));
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{1, 2}, {1}}));
  view->releaseSimulatedTouches();

  // The mouse held: the tap takes 1 beside the mouse touch, which stays down.
  view->mouseDown(at(20, 20));
  delegate->reports.clear();
  view->simulateTap(Point{100, 50});
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{0, 1}, {0}}));
  EXPECT_TRUE(view->mouseTouchPoint().has_value());
  view->mouseUp(at(20, 20));

  // All nine simulated indexes taken: back to the index-0 gesture.
  for (std::int32_t index = 1; index <= 9; ++index) {
    view->simulateTouchDown(index, Point{static_cast<double>(index), 10});
  }
  delegate->reports.clear();
  view->simulateTap(Point{100, 50});
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "end"}));
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{0}}));
  EXPECT_EQ(view->simulatedTouches().size(), 9u);
}

TEST_F(TouchViewTest, SimulatedTouchesJoinAndLeaveTheListByIndex) {
  view->simulateTouchDown(3, Point{30, 30});
  view->simulateTouchDown(1, Point{10, 10});
  view->simulateTouchDown(2, Point{20, 20});
  view->simulateTouchDown(2, Point{25, 25});  // already down: moved, no second begin
  view->simulateTouchMove(7, Point{1, 1});    // not down: nothing
  view->simulateTouchUp(7, Point{1, 1});
  view->simulateTouchMove(1, Point{15, 15});
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "move", "move", "move", "move"}));
  EXPECT_EQ(delegate->moveIndexes().back(), (std::vector<std::int32_t>{1, 2, 3}));

  // Lifting moves the finger to the given point first.
  delegate->reports.clear();
  view->simulateTouchUp(2, Point{0, 300});
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{1, 2, 3}, {1, 3}}));
  EXPECT_EQ(delegate->reports[0].touches[1], (KZTouchObc{2, 0, 0}));
  view->simulateTouchUp(1, Point{0, 0});
  delegate->reports.clear();
  view->simulateTouchUp(3, Point{0, 0});
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"move", "end"}));
}

TEST_F(TouchViewTest, MouseAndSimulatedTouchesShareOneGesture) {
  view->mouseDown(at(0, 0));
  view->simulateTouchDown(5, Point{10, 10});  // the mouse is down: no begin
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"begin", "move", "move"}));
  EXPECT_EQ(delegate->moveIndexes().back(), (std::vector<std::int32_t>{0, 5}));

  // Lifting the mouse leaves the simulated touch down: a list without index 0 and no end.
  delegate->reports.clear();
  view->mouseUp(at(0, 0));
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"move", "move"}));
  EXPECT_EQ(delegate->moveIndexes().back(), (std::vector<std::int32_t>{5}));

  // Releasing the simulated touches while the mouse is down again leaves the mouse touch alone in the list.
  view->mouseDown(at(0, 0));
  delegate->reports.clear();
  view->releaseSimulatedTouches();
  EXPECT_EQ(delegate->moveIndexes(), (std::vector<std::vector<std::int32_t>>{{0}}));
  delegate->reports.clear();
  view->releaseSimulatedTouches();  // nothing simulated: nothing sent, even with the mouse down
  EXPECT_TRUE(delegate->reports.empty());
  view->mouseUp(at(0, 0));
  EXPECT_EQ(delegate->names(), (std::vector<std::string>{"move", "end"}));
}

TEST_F(TouchViewTest, WithoutADelegateTheStateStillChanges) {
  delegate.reset();
  view->simulateTouchDown(1, Point{10, 10});
  view->mouseDown(at(0, 0));
  EXPECT_EQ(view->simulatedTouches().size(), 1u);
  EXPECT_TRUE(view->mouseTouchPoint().has_value());
}

TEST_F(TouchViewTest, RotationIsPrintedOnlyWhenItChanges) {
  view->setRotationDegrees(90);
  view->setRotationDegrees(90);
  view->setRotationDegrees(-0.5);
  EXPECT_EQ(printed, (std::vector<std::string>{"🔄 CloudPhoneTouchView 旋转角度更新: 90.0°",
                                               "🔄 CloudPhoneTouchView 旋转角度更新: -0.5°"}));
}

TEST_F(TouchViewTest, HitsOnlyInsideItsBoundsAndTracksThem) {
  EXPECT_EQ(view->hitTest(Point{10, 20}), view.get());
  EXPECT_EQ(view->hitTest(Point{409, 319}), view.get());
  EXPECT_EQ(view->hitTest(Point{410, 20}), nullptr);
  EXPECT_EQ(view->allowedTouchTypes(), 3u);

  view->setFrame(Rect::make(0, 0, 100, 50));
  view->updateTrackingAreas();
  ASSERT_EQ(view->trackingAreas().size(), 1u);
  EXPECT_EQ(view->trackingAreas()[0].rect, Rect::make(0, 0, 100, 50));
  EXPECT_EQ(view->trackingAreas()[0].options, 547u);
  EXPECT_EQ(view->trackingAreas()[0].owner, view.get());
}

TEST_F(TouchViewTest, AViewWithEmptyBoundsSendsNoTouches) {
  view->setFrame(Rect::make(10, 20, 0, 300));
  view->mouseDown(at(0, 0));
  view->mouseDragged(at(5, 5));
  view->mouseUp(at(5, 5));
  view->simulateTap(Point{1, 1});
  view->simulateTouchDown(2, Point{1, 1});
  view->simulateTouchUp(2, Point{1, 1});
  EXPECT_TRUE(delegate->reports.empty());
}

}  // namespace
}  // namespace kz
