/*
 * Covers the view tree and the layer tree: order and reparenting of children, resizing by mask,
 * layout passes, backing layers and rotation transforms. Adding a child to a new parent takes it
 * out of the old one, so the tests check both sides of a move. Resizing a view adjusts its
 * subviews at once, whereas layout() waits until layoutSubtreeIfNeeded() is called.
 */
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kz::platform::ui {
namespace {

// Returns the subviews in their stored order as raw pointers, so that a whole order can be
// compared in one expectation.
std::vector<View*> order(const View& view) {
  std::vector<View*> result;
  for (const auto& subview : view.subviews()) {
    result.push_back(subview.get());
  }
  return result;
}

TEST(UiView, SubviewsKeepTheirOrderAndMoveBetweenSuperviews) {
  View root(Rect::make(0, 0, 100, 100));
  auto a = std::make_shared<View>();
  auto b = std::make_shared<View>();
  auto c = std::make_shared<View>();
  auto d = std::make_shared<View>();
  root.addSubview(a);
  root.addSubview(b);
  // With no sibling given, below means behind every subview, so c goes to the front of the list.
  // Placing d above a then puts it between a and b.
  root.addSubview(c, View::Ordering::below, nullptr);
  root.addSubview(d, View::Ordering::above, a.get());
  EXPECT_EQ(order(root), (std::vector<View*>{c.get(), a.get(), d.get(), b.get()}));
  EXPECT_EQ(a->superview(), &root);

  // Adding a subview again, or to another view, moves it.
  root.addSubview(c);
  EXPECT_EQ(order(root), (std::vector<View*>{a.get(), d.get(), b.get(), c.get()}));
  View other;
  other.addSubview(a);
  EXPECT_EQ(order(root), (std::vector<View*>{d.get(), b.get(), c.get()}));
  EXPECT_EQ(a->superview(), &other);

  d->removeFromSuperview();
  EXPECT_EQ(d->superview(), nullptr);
  EXPECT_EQ(order(root), (std::vector<View*>{b.get(), c.get()}));
}

TEST(UiView, SubviewsFollowASizeChangeByTheirAutoresizingMasks) {
  struct Case {
    const char* name;
    unsigned mask;
    Rect expected;
  };
  // A 200 x 100 superview grows by 100 x 50; the subview starts at (20, 10) with size 60 x 40.
  const std::vector<Case> cases = {
      {"fixed", kViewNotSizable, Rect::make(20, 10, 60, 40)},
      {"width and height", kViewWidthSizable | kViewHeightSizable, Rect::make(20, 10, 160, 90)},
      {"leading margins", kViewMinXMargin | kViewMinYMargin, Rect::make(120, 60, 60, 40)},
      {"trailing margins", kViewMaxXMargin | kViewMaxYMargin, Rect::make(20, 10, 60, 40)},
      // Shared in proportion: x margins 20 and 120 of 140 take 1/7 and 6/7 of 100.
      {"both x margins", kViewMinXMargin | kViewMaxXMargin, Rect::make(20 + 100.0 / 7, 10, 60, 40)},
  };
  for (const auto& c : cases) {
    View root(Rect::make(0, 0, 200, 100));
    auto child = std::make_shared<View>(Rect::make(20, 10, 60, 40));
    child->setAutoresizingMask(c.mask);
    root.addSubview(child);
    // The superview also moves to (5, 5), which must not show in the child's frame, since that is
    // relative to the superview. No layout call is needed before reading the frame.
    root.setFrame(Rect::make(5, 5, 300, 150));
    const Rect frame = child->frame();
    EXPECT_NEAR(frame.origin.x, c.expected.origin.x, 1e-9) << c.name;
    EXPECT_NEAR(frame.origin.y, c.expected.origin.y, 1e-9) << c.name;
    EXPECT_EQ(frame.size, c.expected.size) << c.name;
  }
}

// Counts its layout() calls, so a test can tell a skipped pass from one that ran.
class CountingView : public View {
 public:
  using View::View;
  void layout() override { ++passes; }
  int passes = 0;
};

TEST(UiView, LayoutRunsOnceAfterEachSizeChange) {
  auto root = std::make_shared<CountingView>(Rect::make(0, 0, 100, 100));
  auto child = std::make_shared<CountingView>(Rect::make(0, 0, 10, 10));
  // Ties the child's width to the root's: when the root grows from 100 to 150, the child changes
  // size as well and needs a pass of its own.
  child->setAutoresizingMask(kViewWidthSizable);
  root->addSubview(child);
  root->layoutSubtreeIfNeeded();
  // Nothing has changed since the first call, so this one must not run layout() again.
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(root->passes, 1);
  EXPECT_EQ(child->passes, 1);

  root->setFrame(Rect::make(10, 10, 100, 100));  // moved, same size
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(root->passes, 1);
  root->setFrame(Rect::make(10, 10, 150, 100));
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(root->passes, 2);
  EXPECT_EQ(child->passes, 2) << "the child was resized with its superview";
}

TEST(UiView, BackingLayerIsCreatedOnceAndFollowsTheFrame) {
  View view(Rect::make(1, 2, 30, 40));
  EXPECT_EQ(view.layer(), nullptr);
  view.setWantsLayer(true);
  auto layer = view.layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->frame(), Rect::make(1, 2, 30, 40));
  // Asking again must keep the existing layer, because callers may already hold a pointer to it.
  view.setWantsLayer(true);
  EXPECT_EQ(view.layer(), layer);
  view.setFrame(Rect::make(0, 0, 50, 60));
  EXPECT_EQ(layer->frame(), Rect::make(0, 0, 50, 60));
  EXPECT_EQ(layer->bounds(), Rect::make(0, 0, 50, 60));
}

TEST(UiLayer, SublayersAreOrderedAndReparented) {
  auto root = std::make_shared<Layer>();
  auto a = std::make_shared<Layer>();
  auto b = std::make_shared<GradientLayer>();
  root->addSublayer(a);
  root->insertSublayer(b, 0);
  // An index past the end appends instead of failing, so b and a stay at 0 and 1. Only root keeps
  // this layer alive.
  root->insertSublayer(std::make_shared<Layer>(), 99);
  ASSERT_EQ(root->sublayers().size(), 3u);
  EXPECT_EQ(root->sublayers()[0], b);
  EXPECT_EQ(root->sublayers()[1], a);
  EXPECT_EQ(b->superlayer(), root.get());

  auto other = std::make_shared<Layer>();
  other->addSublayer(b);
  EXPECT_EQ(root->sublayers().size(), 2u);
  EXPECT_EQ(b->superlayer(), other.get());
  // The link to the superlayer does not own it. When the parent goes, b survives through the local
  // pointer and its link must become null rather than dangle.
  other.reset();
  EXPECT_EQ(b->superlayer(), nullptr);
}

TEST(UiLayer, RotationTransformKeepsItsAngle) {
  const auto quarter = AffineTransform::rotation(std::numbers::pi / 2);
  EXPECT_NEAR(quarter.rotationAngle(), std::numbers::pi / 2, 1e-12);
  // The cosine of a rounded quarter turn is not exactly 0, hence the tolerance. A rotation by 0
  // gives exact values, so the identity check below needs none.
  EXPECT_NEAR(quarter.a, 0, 1e-12);
  EXPECT_NEAR(quarter.b, 1, 1e-12);
  EXPECT_TRUE(AffineTransform::rotation(0).isIdentity());
}

}  // namespace
}  // namespace kz::platform::ui
