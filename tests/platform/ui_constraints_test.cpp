#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <memory>

namespace kz::platform::ui {
namespace {

using A = LayoutAttribute;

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
  EXPECT_EQ(child->frame(), Rect::make(65, 38, 127, 12));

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
  EXPECT_EQ(front->convertPointFromWindow(Point{70, 90}), (Point{10, 20}));
  EXPECT_EQ(root.hitTest(Point{70, 90}), front.get());
  EXPECT_EQ(root.hitTest(Point{15, 25}), back.get());
  EXPECT_EQ(root.hitTest(Point{250, 300}), &root);
  EXPECT_EQ(root.hitTest(Point{5, 25}), nullptr);
  front->setHidden(true);
  EXPECT_EQ(root.hitTest(Point{70, 90}), back.get());
}

}  // namespace
}  // namespace kz::platform::ui
