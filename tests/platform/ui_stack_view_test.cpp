/*
 * Lays out small stack and grid views and compares the resulting sizes and frames with sums worked
 * out by hand. Children get their sizes from constraints, the container gets a frame, and
 * layoutSubtreeIfNeeded() must run before the child frames are read. The y axis points up, so the
 * first item of a column or grid has the largest y.
 */
#include "platform/ui/stack_view.h"

#include <gtest/gtest.h>

namespace kz::platform::ui {
namespace {

// Builds a view whose size comes from two active constraints; translation of the autoresizing mask
// is off so that its frame adds no constraints of its own.
std::shared_ptr<View> sized(double width, double height) {
  auto view = std::make_shared<View>();
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  LayoutConstraint::make(*view, LayoutAttribute::width, width)->setActive(true);
  LayoutConstraint::make(*view, LayoutAttribute::height, height)->setActive(true);
  return view;
}

TEST(StackViewTest, AColumnRunsFromTheTopAndHiddenViewsTakeNoRoom) {
  auto first = sized(100, 20);
  auto hidden = sized(100, 50);
  hidden->setHidden(true);
  auto last = sized(60, 30);
  auto stack = StackView::make(StackView::Orientation::vertical, {first, hidden, last});
  stack->setSpacing(12);
  stack->setEdgeInsets(EdgeInsets{14, 16, 16, 16});
  // Width is the widest visible child plus the side insets, 16 + 100 + 16 = 132. The hidden view
  // adds neither its height of 50 nor a second spacing of 12.
  EXPECT_EQ(stack->fittingSize(), (Size{132, 14 + 20 + 12 + 30 + 16}));
  stack->setFrame(Rect::make(0, 0, 280, 200));
  stack->layoutSubtreeIfNeeded();
  // Measured down from the top edge at 200: the first view lands at y = 166 and the last at y =
  // 124. The spare height stays at the bottom.
  EXPECT_EQ(first->frame(), Rect::make(16, 200 - 14 - 20, 100, 20));
  EXPECT_EQ(last->frame(), Rect::make(16, 200 - 14 - 20 - 12 - 30, 60, 30));
}

TEST(StackViewTest, RowsShareTheirWidthByTheirDistribution) {
  struct Case {
    StackView::Distribution distribution;
    std::vector<Rect> frames;
  };
  // The row is 248 wide with spacing 8. Filling leaves 248 - 2 * 28 - 2 * 8 = 176 for the flexible
  // view. Equal filling gives each view (248 - 16) / 3, overriding the fixed widths of 28. Equal
  // spacing leaves the flexible view at 0 and makes both gaps (248 - 56) / 2 = 96.
  const Case cases[] = {
      // The view without a width of its own takes what is left.
      {StackView::Distribution::fill, {Rect::make(0, 0, 176, 28), Rect::make(184, 0, 28, 28), Rect::make(220, 0, 28, 28)}},
      {StackView::Distribution::fillEqually, {Rect::make(0, 0, 77.333333333333329, 28), Rect::make(85.333333333333329, 0, 77.333333333333329, 28), Rect::make(170.66666666666666, 0, 77.333333333333329, 28)}},
      {StackView::Distribution::equalSpacing, {Rect::make(0, 0, 0, 28), Rect::make(96, 0, 28, 28), Rect::make(220, 0, 28, 28)}},
  };
  for (const auto& [distribution, frames] : cases) {
    auto flexible = std::make_shared<View>();
    flexible->setTranslatesAutoresizingMaskIntoConstraints(false);
    LayoutConstraint::make(*flexible, LayoutAttribute::height, 28)->setActive(true);
    auto row = StackView::make(StackView::Orientation::horizontal, {flexible, sized(28, 28), sized(28, 28)});
    row->setSpacing(8);
    row->setAlignment(StackView::Alignment::center);
    row->setDistribution(distribution);
    row->setFrame(Rect::make(0, 0, 248, 28));
    row->layoutSubtreeIfNeeded();
    for (std::size_t index = 0; index < frames.size(); ++index) {
      const Rect frame = row->arrangedSubviews()[index]->frame();
      EXPECT_NEAR(frame.origin.x, frames[index].origin.x, 1e-9) << static_cast<int>(distribution) << " " << index;
      EXPECT_NEAR(frame.size.width, frames[index].size.width, 1e-9) << static_cast<int>(distribution) << " " << index;
    }
  }
}

// The empty view holds the top left cell without adding any size, so the first column is 60 wide
// because of the view below it. The second column then starts at x = 60 + 6 = 66, and the upper
// row at y = 42 + 6 = 48.
TEST(GridViewTest, CellsAreCentredInColumnsAsWideAsTheirWidestCell) {
  auto up = sized(42, 42);
  auto left = sized(60, 42);
  auto centre = sized(42, 42);
  auto grid = GridView::make({{std::make_shared<View>(), up}, {left, centre}});
  grid->setRowSpacing(6);
  grid->setColumnSpacing(6);
  EXPECT_EQ(grid->fittingSize(), (Size{60 + 6 + 42, 42 + 6 + 42}));
  grid->setFrame(Rect::make(0, 0, 108, 90));
  grid->layoutSubtreeIfNeeded();
  EXPECT_EQ(up->frame(), Rect::make(66, 48, 42, 42));
  EXPECT_EQ(left->frame(), Rect::make(0, 0, 60, 42));
  EXPECT_EQ(centre->frame(), Rect::make(66, 0, 42, 42));
}

}  // namespace
}  // namespace kz::platform::ui
