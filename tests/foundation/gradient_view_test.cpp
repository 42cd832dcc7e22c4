/*
 * Checks a gradient view by itself and then as the backdrop that applyGradientBackground puts into
 * another view. Values set on the view have to reach its gradient layer at once, while the layer's
 * frame waits for a layout pass. The last test follows one gradient through its creation, a resize
 * of its card and a second application, and finds it by type among the card's subviews.
 */
#include "foundation/gradient_view.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

const std::vector<Color> kBlueToPurple = {Color::calibratedRGB(0, 0.48, 1, 1),
                                          Color::calibratedRGB(0.69, 0.32, 0.87, 1)};

// The pointers own nothing and are good only while the subviews stay alive. The search covers
// direct children, in the order of subviews().
std::vector<GradientView*> gradientSubviews(const View& view) {
  std::vector<GradientView*> found;
  for (const auto& subview : view.subviews()) {
    if (auto* gradient = dynamic_cast<GradientView*>(subview.get())) {
      found.push_back(gradient);
    }
  }
  return found;
}

TEST(GradientView, CreationSetsTheLayerUpTheSameWayFromAFrameAndFromAnArchive) {
  const Rect frame = Rect::make(10, 20, 300, 150);
  GradientView fromFrame(frame);
  GradientView fromArchive(platform::ui::ViewArchive{.frame = frame, .identifier = "card"});
  // The layer's frame is in the view's own coordinates, so a view at 10,20 sized 300 by 150 gives
  // a layer at 0,0 of that size.
  for (GradientView* view : {&fromFrame, &fromArchive}) {
    ASSERT_NE(view->layer(), nullptr);
    ASSERT_FALSE(view->layer()->sublayers().empty());
    EXPECT_EQ(view->layer()->sublayers()[0], view->gradientLayer());
    EXPECT_EQ(view->gradientLayer()->frame(), Rect::make(0, 0, 300, 150));
    EXPECT_TRUE(view->colors().empty());
    EXPECT_EQ(view->startPoint(), (Point{0, 0}));
    EXPECT_EQ(view->endPoint(), (Point{1, 1}));
  }
  EXPECT_EQ(fromArchive.identifier(), "card");
  EXPECT_EQ(fromFrame.gradientLayer()->startPoint(), fromArchive.gradientLayer()->startPoint());
  EXPECT_EQ(fromFrame.gradientLayer()->endPoint(), fromArchive.gradientLayer()->endPoint());
}

TEST(GradientView, FieldsReachTheGradientLayerAndLayoutFollowsTheBounds) {
  GradientView view(Rect::make(0, 0, 100, 50));
  view.setColors(kBlueToPurple);
  EXPECT_EQ(view.gradientLayer()->colors(), kBlueToPurple);
  // An empty list has to clear the layer as well, not leave the two earlier colours showing.
  view.setColors({});
  EXPECT_TRUE(view.gradientLayer()->colors().empty());
  view.setStartPoint({0, 0.5});
  view.setEndPoint({1, 0.5});
  EXPECT_EQ(view.gradientLayer()->startPoint(), (Point{0, 0.5}));
  EXPECT_EQ(view.gradientLayer()->endPoint(), (Point{1, 0.5}));

  view.setFrame(Rect::make(40, 40, 240, 80));
  EXPECT_EQ(view.gradientLayer()->frame(), Rect::make(0, 0, 100, 50)) << "only the layout pass moves it";
  view.layoutSubtreeIfNeeded();
  EXPECT_EQ(view.gradientLayer()->frame(), Rect::make(0, 0, 240, 80));
}

TEST(GradientView, ApplyingABackgroundTwiceKeepsOneGradientBelowTheContent) {
  View card(Rect::make(50, 200, 500, 150));
  auto label = std::make_shared<View>(Rect::make(20, 80, 460, 30));
  card.addSubview(label);

  applyGradientBackground(card, kBlueToPurple, {0, 0}, {1, 1});
  EXPECT_TRUE(card.wantsLayer());
  auto gradients = gradientSubviews(card);
  ASSERT_EQ(gradients.size(), 1u);
  // The label was added first, so the gradient is at the front only if it was inserted beneath the
  // existing content.
  EXPECT_EQ(card.subviews().front().get(), gradients[0]);
  EXPECT_EQ(gradients[0]->frame(), Rect::make(0, 0, 500, 150));
  EXPECT_EQ(gradients[0]->gradientLayer()->colors(), kBlueToPurple);

  // The gradient grows with the card.
  card.setFrame(Rect::make(50, 200, 600, 180));
  EXPECT_EQ(gradients[0]->frame(), Rect::make(0, 0, 600, 180));

  const std::vector<Color> red = {Color::calibratedRGB(1, 0, 0, 1)};
  // Moves the gradient out of place so that the second call has to fit it to the card again. Its
  // pointer is still read after that call, which works because the view is reused and not
  // replaced.
  gradients[0]->setFrame(Rect::make(3, 3, 10, 10));
  applyGradientBackground(card, red, {0, 1}, {1, 0});
  ASSERT_EQ(gradientSubviews(card).size(), 1u);
  EXPECT_EQ(card.subviews().size(), 2u);
  EXPECT_EQ(gradients[0]->colors(), red);
  EXPECT_EQ(gradients[0]->gradientLayer()->colors(), red);
  EXPECT_EQ(gradients[0]->startPoint(), (Point{0, 1}));
  EXPECT_EQ(gradients[0]->gradientLayer()->startPoint(), (Point{0, 1}));
  EXPECT_EQ(gradients[0]->gradientLayer()->endPoint(), (Point{1, 0}));
  EXPECT_EQ(gradients[0]->frame(), Rect::make(0, 0, 600, 180));
}

}  // namespace
}  // namespace kz
