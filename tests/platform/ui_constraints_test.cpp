/*
 * Builds small view trees, activates constraints between the views and compares the frames that
 * come out. Activating a constraint or resizing a superview leaves the child where it was until
 * layoutSubtreeIfNeeded runs, so the tests lay out before they compare. Expected frames are in the
 * superview's coordinates, with y growing upwards. Other tests check which constraints stay active
 * when views are removed or destroyed, and how points convert between views and find the view
 * under them.
 */
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <memory>

namespace kz::platform::ui {
namespace {

using A = LayoutAttribute;

// The child starts at (1, 2, 3, 4), so a value that no constraint sets stays recognisable in the
// results. Its autoresizing mask is kept out of the constraints, which leaves its placing to the
// test. The caller also holds a shared pointer, which must be dropped before the view can die.
std::shared_ptr<View> constrainedChild(View& parent) {
  auto child = std::make_shared<View>(Rect::make(1, 2, 3, 4));
  child->setTranslatesAutoresizingMaskIntoConstraints(false);
  parent.addSubview(child);
  return child;
}

TEST(UiConstraints, CentreAndSizeFollowTheSuperviewAtEachLayoutPass) {
  View root(Rect::make(50, 60, 300, 400));
  auto child = constrainedChild(root);
  LayoutConstraint::activate({
      LayoutConstraint::make(*child, A::centerX, root, A::centerX),
      LayoutConstraint::make(*child, A::centerY, root, A::centerY, 10),
      LayoutConstraint::make(*child, A::width, root, A::width, 0, 0.5),
      LayoutConstraint::make(*child, A::height, root, A::height),
  });
  EXPECT_EQ(child->frame(), Rect::make(1, 2, 3, 4)) << "nothing moves before the layout pass";
  root.layoutSubtreeIfNeeded();
  // Width is 0.5 * 300 = 150 around a centre of 150, so x = 150 - 75 = 75. The vertical centre is
  // 200 + 10 = 210, less half of 400, so y = 10. The root's own origin (50, 60) plays no part.
  EXPECT_EQ(child->frame(), Rect::make(75, 10, 150, 400));

  // A resize of the superview re-resolves; the autoresizing mask plays no part once constraints place the view.
  child->setAutoresizingMask(kViewWidthSizable);
  root.setFrame(Rect::make(0, 0, 400, 200));
  EXPECT_EQ(child->frame(), Rect::make(75, 10, 150, 400));
  root.layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame(), Rect::make(100, 10, 200, 200));
}

TEST(UiConstraints, SwappedSizesStayCentredAndSetsSwitchByActivation) {
  View root(Rect::make(0, 0, 300, 400));
  auto child = constrainedChild(root);
  const std::vector<LayoutConstraint::Pointer> portrait = {
      LayoutConstraint::make(*child, A::centerX, root, A::centerX),
      LayoutConstraint::make(*child, A::centerY, root, A::centerY),
      LayoutConstraint::make(*child, A::width, root, A::width),
      LayoutConstraint::make(*child, A::height, root, A::height),
  };
  const std::vector<LayoutConstraint::Pointer> landscape = {
      LayoutConstraint::make(*child, A::centerX, root, A::centerX),
      LayoutConstraint::make(*child, A::centerY, root, A::centerY),
      LayoutConstraint::make(*child, A::width, root, A::height),
      LayoutConstraint::make(*child, A::height, root, A::width),
  };
  LayoutConstraint::activate(portrait);
  root.layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame(), Rect::make(0, 0, 300, 400));

  // The old set goes before the new one comes, so two sizes never compete for the child. The count
  // of four below shows that the sets did not pile up to eight.
  LayoutConstraint::deactivate(portrait);
  LayoutConstraint::activate(landscape);
  EXPECT_EQ(child->constraints().size(), 4u);
  EXPECT_FALSE(portrait[0]->isActive());
  root.layoutSubtreeIfNeeded();
  // As wide as the superview is high, centred: it reaches past the left and right edges.
  EXPECT_EQ(child->frame(), Rect::make(-50, 50, 400, 300));
}

TEST(UiConstraints, EdgesToASiblingWithConstantsAndAFixedHeight) {
  View root(Rect::make(0, 0, 200, 100));
  auto anchor = std::make_shared<View>(Rect::make(10, 20, 50, 30));
  root.addSubview(anchor);
  auto child = constrainedChild(root);
  auto fixedHeight = LayoutConstraint::make(*child, A::height, 12);
  LayoutConstraint::activate({
      LayoutConstraint::make(*child, A::leading, *anchor, A::trailing, 5),
      LayoutConstraint::make(*child, A::trailing, root, A::trailing, -8),
      LayoutConstraint::make(*child, A::top, *anchor, A::top),
      fixedHeight,
  });
  root.layoutSubtreeIfNeeded();
  // Leading is the anchor's right edge, 10 + 50, plus 5 = 65; trailing is 200 - 8 = 192, so the
  // width is 127 with no width constraint. The anchor's top is 20 + 30 = 50, and a height of 12
  // below it gives y = 38.
  EXPECT_EQ(child->frame(), Rect::make(65, 38, 127, 12));

  // The constant may change while the constraint is active. The top stays pinned at 50, so the
  // view grows downwards: 50 - 20 = 30.
  fixedHeight->setConstant(20);
  root.layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame(), Rect::make(65, 30, 127, 20));
}

TEST(UiConstraints, AViewThatGoesAwayDeactivatesTheConstraintsThatNameIt) {
  View root(Rect::make(0, 0, 200, 100));
  auto child = constrainedChild(root);
  auto sibling = std::make_shared<View>(Rect::make(0, 0, 40, 40));
  root.addSubview(sibling);
  auto toSibling = LayoutConstraint::make(*child, A::width, *sibling, A::width);
  auto toRoot = LayoutConstraint::make(*child, A::height, root, A::height);
  LayoutConstraint::activate({toSibling, toRoot});

  // The view must leave the tree and lose its local pointer to be destroyed; the constraint then
  // reads it back as nullptr. The child's width keeps its starting 3, since nothing sets it any
  // more.
  sibling->removeFromSuperview();
  sibling.reset();
  EXPECT_FALSE(toSibling->isActive());
  EXPECT_EQ(toSibling->secondItem(), nullptr);
  root.layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame(), Rect::make(1, 2, 3, 100));

  child->removeFromSuperview();
  child.reset();
  EXPECT_FALSE(toRoot->isActive());
  EXPECT_EQ(toRoot->firstItem(), nullptr);
  toRoot->setActive(true);  // no view left to hold it
  EXPECT_FALSE(toRoot->isActive());
}

TEST(UiView, WindowPointsConvertThroughTheSuperviewsAndHitTestingFindsTheFrontmostView) {
  View root(Rect::make(10, 20, 300, 300));
  auto back = std::make_shared<View>(Rect::make(0, 0, 200, 200));
  auto front = std::make_shared<View>(Rect::make(50, 50, 100, 100));
  root.addSubview(back);
  root.addSubview(front);
  // Root lies at (10, 20) in the window and front at (50, 50) in root, so (70, 90) becomes (60,
  // 70) and then (10, 20).
  EXPECT_EQ(front->convertPointFromWindow(Point{70, 90}), (Point{10, 20}));
  // Both subviews contain (60, 70) in root; front wins because it was added last. The next points
  // reach back alone at (5, 5), root itself at (240, 280), and nothing at x = -5.
  EXPECT_EQ(root.hitTest(Point{70, 90}), front.get());
  EXPECT_EQ(root.hitTest(Point{15, 25}), back.get());
  EXPECT_EQ(root.hitTest(Point{250, 300}), &root);
  EXPECT_EQ(root.hitTest(Point{5, 25}), nullptr);
  front->setHidden(true);
  EXPECT_EQ(root.hitTest(Point{70, 90}), back.get());
}

TEST(UiConstraints, RemovingASubtreeDeactivatesOnlyTheConstraintsThatCrossIt) {
  auto root = std::make_shared<View>(Rect::make(0, 0, 400, 300));
  auto panel = constrainedChild(*root);
  auto row = constrainedChild(*panel);
  auto sibling = constrainedChild(*root);
  auto panelToRoot = LayoutConstraint::make(*panel, A::width, *root, A::width);
  auto rowToPanel = LayoutConstraint::make(*row, A::width, *panel, A::width);
  auto siblingToRow = LayoutConstraint::make(*sibling, A::height, *row, A::height);
  LayoutConstraint::activate({panelToRoot, rowToPanel, siblingToRow});

  panel->removeFromSuperview();
  EXPECT_FALSE(panelToRoot->isActive());
  EXPECT_FALSE(siblingToRow->isActive()) << "a view outside reading a removed descendant";
  EXPECT_TRUE(rowToPanel->isActive()) << "inside the removed subtree";
  EXPECT_EQ(panelToRoot->firstItem(), panel.get()) << "the views stay named: the constraint can come back";
  root->addSubview(panel);
  panelToRoot->setActive(true);
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(panel->frame().size.width, 400);
}

TEST(UiConstraints, ViewsOfDifferentBranchesMeetInTheirCommonAncestorsCoordinates) {
  // The window's content view sits at (0, 0) of the window; a container at (100, 50) holds a left and a right
  // branch; their common ancestor is the container, not the window.
  auto content = std::make_shared<View>(Rect::make(0, 0, 800, 600));
  auto container = std::make_shared<View>(Rect::make(100, 50, 500, 400));
  auto left = std::make_shared<View>(Rect::make(10, 20, 200, 300));
  auto right = std::make_shared<View>(Rect::make(250, 30, 200, 300));
  auto marker = constrainedChild(*left);
  auto target = std::make_shared<View>(Rect::make(5, 7, 40, 40));
  content->addSubview(container);
  container->addSubview(left);
  container->addSubview(right);
  right->addSubview(target);
  LayoutConstraint::activate({LayoutConstraint::make(*marker, A::left, *target, A::left),
                              LayoutConstraint::make(*marker, A::bottom, *target, A::top, 2)});
  left->layoutSubtreeIfNeeded();
  // target's left edge: 250 + 5 in the container, 255 - 10 in left's coordinates.
  EXPECT_EQ(marker->frame().origin, (Point{245, 30 + 7 + 40 - 20 + 2}));
  // The second argument is the view the point comes from: target's corner is (255, 37) in the
  // container and marker's is (255, 79), so seen from marker it lies at (0, -42).
  EXPECT_EQ(marker->convertPoint(Point{0, 0}, target.get()), (Point{0, -(30 + 7 + 40 - 20 + 2) + 30 + 7 - 20}));
  EXPECT_EQ(left->commonAncestor(*target), container.get());
}

TEST(UiConstraints, AtMostBoundsAndPrioritiesDecideBetweenWishes) {
  auto root = std::make_shared<View>(Rect::make(0, 0, 300, 200));
  auto child = constrainedChild(*root);
  auto wish = LayoutConstraint::make(*child, A::width, 500);
  wish->setPriority(layout_priority::kDefaultHigh);
  auto fit = LayoutConstraint::make(*child, A::width, LayoutRelation::lessThanOrEqual, *root, A::width);
  auto floor = LayoutConstraint::make(*child, A::height, LayoutRelation::greaterThanOrEqual, 50);
  LayoutConstraint::activate({wish, fit, floor});
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame().size, (Size{300, 50})) << "the required bound wins over the optional wish";

  // A weaker bound does not hold back a stronger equality; an equal one of higher priority wins over a lower.
  fit->setPriority(layout_priority::kDefaultLow);
  auto required = LayoutConstraint::make(*child, A::width, 120);
  required->setActive(true);
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame().size.width, 120);
  // With the 120 gone, the high-priority wish meets a bound that is now low priority, so the width
  // goes to 500, past the root's 300.
  required->setActive(false);
  root->layoutSubtreeIfNeeded();
  EXPECT_EQ(child->frame().size.width, 500);
}

}  // namespace
}  // namespace kz::platform::ui
