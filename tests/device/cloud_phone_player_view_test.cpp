/*
 * Exercises the player view in a plain view tree: how it fills its container, how a rotation swaps
 * constraint sets and turns the layers, and how a container resize or a call from another thread
 * is put off to the main queue. The fake run loop plays the main queue, so put-off work takes
 * effect only when a test runs it, and several tests check the state on both sides of that step.
 * Printed lines are collected as well, because they show whether a turn was applied again.
 */
#include "device/views/cloud_phone_player_view.h"
#include "support/fake_run_loop.h"
#include "support/scripted_framework.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace kz {
namespace {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using testing::FakeRunLoop;
using testing::ScriptedVideoView;

// Rotations are given to the player in degrees but read from the layers in radians, so 90 degrees
// is compared with pi / 2.
constexpr double kQuarter = std::numbers::pi / 2;

// Not the opposite of noneActive: a set that is only half switched fails both checks, and an empty
// list passes both.
bool allActive(const std::vector<CloudPhonePlayerView::ConstraintPointer>& constraints) {
  for (const auto& constraint : constraints) {
    if (!constraint->isActive()) {
      return false;
    }
  }
  return true;
}

bool noneActive(const std::vector<CloudPhonePlayerView::ConstraintPointer>& constraints) {
  for (const auto& constraint : constraints) {
    if (constraint->isActive()) {
      return false;
    }
  }
  return true;
}

// A player for device "7" placed and pinned in a 300 x 400 container, as play places it.
class PlayerViewTest : public ::testing::Test {
 protected:
  // The members below are already built when this body runs. The player must be added before it is
  // pinned, because pinning without a superview creates no constraints.
  PlayerViewTest() {
    player->setIdentifier("101");
    container->addSubview(player);
    player->pinToSuperview();
  }

  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : printed) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test that never scans the line.
      if (line.rfind(prefix, 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // The order of these members matters: the player's initialiser uses the loop and the video, and
  // its logger writes to printed. Destruction runs the other way, so the fixture lets go of the
  // player and the container before the things they use.
  FakeRunLoop loop;
  std::vector<std::string> printed;
  std::shared_ptr<ScriptedVideoView> video = std::make_shared<ScriptedVideoView>();
  std::shared_ptr<View> container = std::make_shared<View>(Rect::make(0, 0, 300, 400));
  std::shared_ptr<CloudPhonePlayerView> player = CloudPhonePlayerView::create(
      "7", Rect{}, video, loop, [this](const std::string& line) { printed.push_back(line); });
};

TEST_F(PlayerViewTest, CreationLaysTheTouchViewOverTheVideoAndPinningFillsTheContainer) {
  ASSERT_EQ(player->subviews().size(), 2u);
  EXPECT_EQ(player->subviews()[0], video);
  EXPECT_EQ(player->subviews()[1], player->touchView());
  EXPECT_EQ(player->uuid(), "7");
  ASSERT_NE(video->layer(), nullptr);
  EXPECT_EQ(video->layer()->backgroundColor(), platform::ui::Color::calibratedRGB(0, 0, 0, 1));
  EXPECT_TRUE(allActive(player->pConstraint()));
  EXPECT_TRUE(noneActive(player->hConstraint()));
  EXPECT_FALSE(player->translatesAutoresizingMaskIntoConstraints());

  // The player was created with an empty rectangle, so these frames can only come from the
  // constraints once layout has run.
  container->layoutSubtreeIfNeeded();
  EXPECT_EQ(player->frame(), Rect::make(0, 0, 300, 400));
  EXPECT_EQ(video->frame(), Rect::make(0, 0, 300, 400));
  EXPECT_EQ(player->touchView()->frame(), Rect::make(0, 0, 300, 400));

  // Pinning again replaces the four own constraints.
  auto oldWidth = player->widthConstraint();
  player->pinToSuperview();
  // The test still holds the old constraint, so it can see it switched off. A count of four and
  // not eight shows that the first set was removed as well.
  EXPECT_FALSE(oldWidth->isActive());
  EXPECT_TRUE(player->widthConstraint()->isActive());
  EXPECT_EQ(player->constraints().size(), 4u);
}

TEST_F(PlayerViewTest, PinningWithoutASuperviewDoesNothing) {
  auto loose = CloudPhonePlayerView::create("8", Rect{}, std::make_shared<ScriptedVideoView>(), loop,
                                            [](const std::string&) {});
  loose->pinToSuperview();
  EXPECT_EQ(loose->widthConstraint(), nullptr);
  EXPECT_EQ(loose->centerYConstraint(), nullptr);
}

TEST_F(PlayerViewTest, RotationSwitchesTheConstraintSetsAndTurnsBothSubviews) {
  struct Case {
    double degrees;
    bool landscape;
    Rect videoFrame;
    double angle;  // radians the subviews' layers are turned by
  };
  const Rect portrait = Rect::make(0, 0, 300, 400);
  // The container's 300 x 400 with the sides swapped and the centre kept: x is (300 - 400) / 2 =
  // -50 and y is (400 - 300) / 2 = 50.
  const Rect landscape = Rect::make(-50, 50, 400, 300);
  const std::vector<Case> cases = {
      {90, true, landscape, kQuarter},
      {180, false, portrait, std::numbers::pi},
      {-270, true, landscape, kQuarter},  // -270 is a quarter turn the other way round
      {450, false, portrait, kQuarter},   // not one of the landscape angles, yet turned by 450
      {270, true, landscape, -kQuarter},
      {0, false, portrait, 0},
  };
  container->layoutSubtreeIfNeeded();
  for (const auto& c : cases) {
    player->applyRotation(c.degrees);
    player->applyRotation(c.degrees);  // set, not added
    EXPECT_EQ(player->currentRotationDegrees(), c.degrees);
    EXPECT_EQ(player->isLandscape(), c.landscape) << c.degrees;
    EXPECT_EQ(allActive(player->hConstraint()), c.landscape) << c.degrees;
    EXPECT_EQ(allActive(player->pConstraint()), !c.landscape) << c.degrees;
    EXPECT_EQ(video->frame(), c.videoFrame) << c.degrees;
    for (View* turned : {static_cast<View*>(video.get()), static_cast<View*>(player->touchView().get())}) {
      ASSERT_NE(turned->layer(), nullptr);
      // Angles are compared modulo a full turn. For 180 degrees a layer may read back -pi where pi
      // is expected; the difference of -2 pi leaves a remainder of 0.
      EXPECT_NEAR(std::remainder(turned->layer()->transform().rotationAngle() - c.angle, 2 * std::numbers::pi), 0,
                  1e-9)
          << c.degrees;
      EXPECT_EQ(turned->layer()->anchorPoint(), (Point{0.5, 0.5}));
      EXPECT_TRUE(isAnchorPointSet(*turned));
    }
    EXPECT_EQ(player->touchView()->rotationDegrees(), c.degrees);
  }
  // The last case is 0 degrees, so after all the turns before it nothing may be left over in
  // either transform.
  EXPECT_TRUE(player->touchView()->layer()->transform().isIdentity());
  EXPECT_TRUE(video->layer()->transform().isIdentity());
}

TEST_F(PlayerViewTest, CentringTheAnchorKeepsTheLayerInPlace) {
  View view(Rect::make(10, 20, 100, 60));
  view.setWantsLayer(true);
  EXPECT_EQ(view.layer()->anchorPoint(), (Point{0, 0}));
  EXPECT_FALSE(isAnchorPointSet(view));
  ensureAnchorPoint(view, [](const std::string&) {});
  EXPECT_EQ(view.layer()->anchorPoint(), (Point{0.5, 0.5}));
  // The centre of the frame: 10 + 100 / 2 = 60 and 20 + 60 / 2 = 50. Had only the anchor moved and
  // the position stayed at (10, 20), the frame would have jumped by half its size to (-40, -10).
  EXPECT_EQ(view.layer()->position(), (Point{60, 50}));
  EXPECT_EQ(view.layer()->frame(), Rect::make(10, 20, 100, 60));
  EXPECT_TRUE(isAnchorPointSet(view));

  View plain;
  resetRotation(plain, false, 0.3, [](const std::string&) {});  // no layer: nothing
  EXPECT_EQ(plain.layer(), nullptr);
  EXPECT_FALSE(isAnchorPointSet(plain));
}

TEST_F(PlayerViewTest, ALandscapePlayerTurnsAgainAfterEachContainerResize) {
  player->applyRotation(90);
  container->layoutSubtreeIfNeeded();
  printed.clear();

  container->setFrame(Rect::make(0, 0, 500, 200));
  EXPECT_TRUE(linesStartingWith("📐").empty()) << "the turn waits for the resize to finish";
  loop.runUntilIdle();
  EXPECT_EQ(linesStartingWith("📐"),
            (std::vector<std::string>{"📐🔄 横屏模式：重新确保旋转 90.0°", "📐✅ 旋转已重新应用"}));
  container->layoutSubtreeIfNeeded();
  // Swapped sides in a 500 x 200 container give 200 x 500, centred at x = (500 - 200) / 2 = 150
  // and y = (200 - 500) / 2 = -150.
  EXPECT_EQ(video->frame(), Rect::make(150, -150, 200, 500));

  // Portrait: nothing is re-applied.
  player->applyRotation(0);
  printed.clear();
  container->setFrame(Rect::make(0, 0, 300, 400));
  // A turn would be applied only from the queue, so the loop has to run before the absence of
  // lines means anything.
  loop.runUntilIdle();
  EXPECT_TRUE(linesStartingWith("📐").empty());
}

TEST_F(PlayerViewTest, RotationFromAnotherThreadRunsOnTheMainQueue) {
  // Joining first means the call has returned by the next check, so a player still in portrait
  // shows that the turn was queued and not merely late.
  std::thread([this] { player->applyRotation(90); }).join();
  EXPECT_FALSE(player->isLandscape());
  loop.runUntilIdle();
  EXPECT_TRUE(player->isLandscape());
}

TEST_F(PlayerViewTest, TheFirstFrameIsToldOnTheMainQueueWhileThePlayerLives) {
  std::vector<std::optional<std::string>> told;
  player->setOnFirstVideoFrameReceived([&told](const std::optional<std::string>& uuid) { told.push_back(uuid); });
  std::thread([this] { video->reportFirstFrame(); }).join();
  EXPECT_TRUE(told.empty());
  loop.runUntilIdle();
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"7"}));

  // Gone before the queue runs the notice: nothing is called.
  video->reportFirstFrame();
  // The container and the fixture each own the player, so both references must go while the notice
  // is still queued.
  player->removeFromSuperview();
  player.reset();
  loop.runUntilIdle();
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace kz
