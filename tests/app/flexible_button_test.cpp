/*
 * Checks the geometry of FlexibleButton and the sample screen that DemoViewController builds.
 * Expected frames are worked out from the measured title size rather than written as fixed
 * numbers, so the button tests do not depend on the width of one font. Coordinates grow upward: a
 * larger y is nearer the top.
 */
#include "app/demo_view_controller.h"
#include "app/flexible_button.h"
#include "foundation/gradient_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using Position = FlexibleButton::FlexibleImagePosition;

// Lays the button out once after its properties are set, so the frames can be read straight away.
// The bounds are fixed at 200 × 100, which the centring sums below rely on.
std::shared_ptr<FlexibleButton> makeButton(Position position, bool withImage) {
  auto button = std::make_shared<FlexibleButton>(Rect::make(0, 0, 200, 100));
  button->setTitle("Go");
  if (withImage) {
    button->setImageName("star");
  }
  button->setFlexibleImagePosition(position);
  button->layout();
  return button;
}

TEST(FlexibleButton, ImageAndTitleArePlacedByPositionAndCentredInTheButton) {
  // Image and text are origins inside the container view; content is the container's size.
  struct Case {
    Position position;
    Point image;
    Point text;
    Size content;
  };
  // The title "Go" in the 13-point font measures tw × th; the image is 20 × 20, the spacing 8.
  auto probe = makeButton(Position::left, false);
  // The title is measured on a button without an image and used for all four cases, so the
  // measured size must not depend on the image or its position.
  const Size t = probe->textField()->intrinsicContentSize();
  const double tw = t.width;
  const double th = t.height;
  // The container is as wide or as high as the larger of image and title, and the smaller one is
  // centred across that extent.
  const double W = std::max(20.0, tw);
  const double H = std::max(20.0, th);
  for (const auto& c : {
           // With th = 16, the top case puts the title at y 0 and the image at y 24, in content 44
           // high. The container then starts at y (100 - 44) / 2 = 28, and the intrinsic height is
           // 44 + 16 = 60.
           Case{Position::top, {(W - 20) / 2, th + 8}, {(W - tw) / 2, 0}, {W, th + 28}},
           Case{Position::bottom, {(W - 20) / 2, 0}, {(W - tw) / 2, 28}, {W, th + 28}},
           Case{Position::left, {0, (H - 20) / 2}, {28, (H - th) / 2}, {tw + 28, H}},
           Case{Position::right, {tw + 8, (H - 20) / 2}, {0, (H - th) / 2}, {tw + 28, H}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.position));
    auto button = makeButton(c.position, true);
    EXPECT_EQ(button->customImageView()->frame(), (Rect{c.image, {20, 20}}));
    EXPECT_EQ(button->textField()->frame(), (Rect{c.text, t}));
    EXPECT_EQ(button->containerView()->frame(),
              (Rect{{(200 - c.content.width) / 2, (100 - c.content.height) / 2}, c.content}));
    EXPECT_EQ(button->intrinsicContentSize(), (Size{c.content.width + 32, c.content.height + 16}));
    EXPECT_EQ(button->customImageView()->imageName(), "star");
    // The picture lives in customImageView, so the base button's own image position has to stay
    // noImage.
    EXPECT_EQ(button->imagePosition(), platform::ui::Button::ImagePosition::noImage);
  }
}

TEST(FlexibleButton, WithoutAnImageTheSpacingStillCountsAndADisabledTitleGreysOut) {
  auto button = makeButton(Position::left, false);
  const Size t = button->textField()->intrinsicContentSize();
  const Rect container = button->containerView()->frame();
  // Only the spacing of 8 is kept, not the 20 points of the image, and it stays on the left, where
  // the image would be. The container starts at (200 - t.width - 8) / 2, which is 96 - t.width /
  // 2; adding 8 and half the title gives 104.
  EXPECT_EQ(container.size.width, t.width + 8);
  EXPECT_EQ(button->textField()->frame().origin.x, 8);
  // The title's centre sits 4 points right of the button's.
  EXPECT_DOUBLE_EQ(container.minX() + 8 + t.width / 2, 100 + 4);
  EXPECT_EQ(button->textField()->textColor(), Color::controlText());

  button->setEnabled(false);
  // The colour is checked after another layout pass, so this does not show that setEnabled alone
  // recolours the title.
  button->layout();
  EXPECT_EQ(button->textField()->textColor(), Color::disabledControlText());
}

TEST(FlexibleButton, TextIsMeasuredWiderForFullWidthCharacters) {
  auto latin = platform::ui::TextField::makeLabel("ab");
  auto chinese = platform::ui::TextField::makeLabel("按钮");
  EXPECT_LT(latin->intrinsicContentSize().width, chinese->intrinsicContentSize().width);
  // Two full-width characters take 13 points each, plus 4 for the label: 30 × 16.
  EXPECT_EQ(chinese->intrinsicContentSize(), (Size{13 * 2 + 4, 16}));
}

TEST(DemoViewController, BuildsTheSampleScreenAndPrintsOnClick) {
  std::vector<std::string> printed;
  // The first callback receives the printed lines; the second answers whether a symbol name
  // exists, and here it denies every name.
  DemoViewController demo({[&](const std::string& line) { printed.push_back(line); },
                           [](const std::string&) { return false; }});
  const auto& view = demo.view();
  EXPECT_EQ(view->frame(), Rect::make(0, 0, 600, 400));
  ASSERT_EQ(view->subviews().size(), 3u);  // card, list, input: no star without its symbol

  const auto& card = view->subviews()[0];
  EXPECT_EQ(card->frame(), Rect::make(50, 200, 500, 150));
  EXPECT_EQ(card->layer()->cornerRadius(), 12);
  EXPECT_TRUE(card->layer()->masksToBounds());
  // The checks go by subview order: the gradient must be the card's first subview and the button
  // its third.
  auto* gradient = dynamic_cast<GradientView*>(card->subviews()[0].get());
  ASSERT_NE(gradient, nullptr);
  EXPECT_THAT(gradient->colors(), ElementsAre(Color::systemBlue(), Color::systemPurple()));
  auto button = std::dynamic_pointer_cast<platform::ui::Button>(card->subviews()[2]);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->title(), "点击我");
  button->performClick();
  EXPECT_THAT(printed, ElementsAre("按钮被点击了！"));

  // The list stacks its three labels from the top, 10 points apart.
  const auto& items = view->subviews()[1]->subviews();
  ASSERT_EQ(items.size(), 3u);
  // The first label is the topmost. With labels 16 high, it would span y 84 to 100 and the second
  // 58 to 74.
  EXPECT_EQ(items[0]->frame().maxY(), 100);
  EXPECT_EQ(items[0]->frame().minY() - items[1]->frame().maxY(), 10);
  EXPECT_EQ(items[2]->frame().minX(), 0);

  DemoViewController withStar({[](const std::string&) {}, [](const std::string& name) { return name == "star.fill"; }});
  EXPECT_EQ(withStar.view()->subviews().size(), 4u);
}

}  // namespace
}  // namespace kz
