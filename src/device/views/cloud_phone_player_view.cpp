/*
 * Builds a player from a video view and a touch view, and turns both by one angle. Constraints
 * decide the size of each subview and a layer transform does the turning, so a change of rotation
 * first swaps the video's constraint set, lays out, and only then turns the layers. The touch view
 * is told the same angle, because it maps its points by it. Work from other threads, and the
 * renewed turn after a resize, goes through the main queue. The class needs shared ownership,
 * since its callbacks and posted tasks take their references from it.
 */
#include "device/views/cloud_phone_player_view.h"

#include "platform/main_thread_bound.h"
#include "platform/ui/color.h"

#include <numbers>

namespace kz {

using platform::ui::AffineTransform;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;

namespace {

// Written by ensureAnchorPoint and read by isAnchorPointSet; the anchor code itself compares the
// real anchor and doesn't rely on this flag.
constexpr const char* kAnchorPointSetKey = "isAnchorPointSet";

// The headless model has no implicit animations: a layer change takes effect at once, which is what the player
// asks for anyway (every turn is made without animation).
void setTransform(View& view, const AffineTransform& transform) { view.layer()->setTransform(transform); }

}  // namespace

// Calling this again is harmless, since a centred anchor is left alone. The shift uses the size of
// the bounds and takes no account of a transform. A view without a layer is left unflagged.
void ensureAnchorPoint(View& view, const PrintLine& printLine) {
  printLine("🎯🔍 ensureAnchorPoint 调用");
  const auto& layer = view.layer();
  if (!layer) {
    return;
  }
  const Point anchor = layer->anchorPoint();
  if (anchor == Point{0.5, 0.5}) {
    printLine("🎯✅ 锚点已经是中心点，跳过");
  } else {
    const Size size = view.bounds().size;
    // With anchor (0, 0), position (10, 20) and size 200 by 400, the position becomes (10 + 0.5 *
    // 200, 20 + 0.5 * 400) = (110, 220), the point where the layer's centre already was.
    const Point position = layer->position();
    layer->setAnchorPoint(Point{0.5, 0.5});
    // Moved with the anchor, so the layer stays where it was on screen.
    layer->setPosition(Point{position.x + (0.5 - anchor.x) * size.width, position.y + (0.5 - anchor.y) * size.height});
  }
  view.setAssociatedFlag(kAnchorPointSetKey, true);
}

void rotateAroundCenter(View& view, double degrees, bool /*animated*/, double /*duration*/, const PrintLine& printLine) {
  view.setWantsLayer(true);
  if (!view.layer()) {
    return;
  }
  // The transform turns about the anchor, so the anchor has to be central first; otherwise the
  // view would swing around another point.
  ensureAnchorPoint(view, printLine);
  setTransform(view, AffineTransform::rotation(degrees * std::numbers::pi / 180.0));
  printLine("🎯✅ 旋转完成");
}

// Clears the turn before checking the anchor, because the anchor shift is reckoned from the
// unturned size. It doesn't ask for a layer: without one there is no turn to undo.
void resetRotation(View& view, bool /*animated*/, double /*duration*/, const PrintLine& printLine) {
  if (!view.layer()) {
    return;
  }
  setTransform(view, AffineTransform::identity());
  ensureAnchorPoint(view, printLine);
  printLine("🎯✅ 重置完成");
}

bool isAnchorPointSet(const View& view) { return view.associatedFlag(kAnchorPointSetKey); }

std::shared_ptr<CloudPhonePlayerView> CloudPhonePlayerView::create(std::optional<std::string> uuid, Rect frame,
                                                                   std::shared_ptr<KZDeviceVideoView> renderView,
                                                                   platform::MainQueue& mainQueue,
                                                                   PrintLine printLine) {
  // Bound to the main thread: a last release elsewhere hands the destruction to the main queue.
  std::shared_ptr<CloudPhonePlayerView> view(
      new CloudPhonePlayerView(std::move(uuid), frame, std::move(renderView), mainQueue, std::move(printLine)),
      platform::mainThreadDeleter<CloudPhonePlayerView>(mainQueue));
  // Done here and not in the constructor, because the weak reference it takes needs the shared
  // pointer to exist.
  view->listenForFirstFrame();
  return view;
}

CloudPhonePlayerView::CloudPhonePlayerView(std::optional<std::string> uuid, Rect frame,
                                           std::shared_ptr<KZDeviceVideoView> renderView,
                                           platform::MainQueue& mainQueue, PrintLine printLine)
    : View(frame),
      uuid_(std::move(uuid)),
      renderView_(std::move(renderView)),
      touchView_(std::make_shared<CloudPhoneTouchView>(Rect{}, printLine)),
      mainQueue_(mainQueue),
      printLine_(std::move(printLine)) {
  // The layer has to be requested before its background colour can be set. The touch view has
  // already taken its copy of printLine: members initialise in declaration order, and touchView_
  // comes before printLine_, which moves it.
  renderView_->setWantsLayer(true);
  renderView_->layer()->setBackgroundColor(platform::ui::Color::calibratedRGB(0, 0, 0, 1));

  setWantsLayer(true);
  // Constraints alone are to place these views; constraints derived from autoresizing masks would
  // compete with them.
  renderView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  touchView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  setTranslatesAutoresizingMaskIntoConstraints(false);
  addSubview(renderView_);
  addSubview(touchView_);

  View& render = *renderView_;
  // Both sets size the same video view, so only one may be active at a time.
  pConstraint_ = {
      LayoutConstraint::make(render, LayoutAttribute::centerX, *this, LayoutAttribute::centerX),
      LayoutConstraint::make(render, LayoutAttribute::centerY, *this, LayoutAttribute::centerY),
      LayoutConstraint::make(render, LayoutAttribute::width, *this, LayoutAttribute::width),
      LayoutConstraint::make(render, LayoutAttribute::height, *this, LayoutAttribute::height),
  };
  // Landscape: the video is as wide as the player is high and turned a quarter, so it covers the player exactly.
  hConstraint_ = {
      LayoutConstraint::make(render, LayoutAttribute::centerX, *this, LayoutAttribute::centerX),
      LayoutConstraint::make(render, LayoutAttribute::centerY, *this, LayoutAttribute::centerY),
      LayoutConstraint::make(render, LayoutAttribute::width, *this, LayoutAttribute::height),
      LayoutConstraint::make(render, LayoutAttribute::height, *this, LayoutAttribute::width),
  };
  // The touch view's constraints stay the same in both orientations.
  View& touch = *touchView_;
  LayoutConstraint::activate({
      LayoutConstraint::make(touch, LayoutAttribute::centerX, *this, LayoutAttribute::centerX),
      LayoutConstraint::make(touch, LayoutAttribute::centerY, *this, LayoutAttribute::centerY),
      LayoutConstraint::make(touch, LayoutAttribute::width, *this, LayoutAttribute::width),
      LayoutConstraint::make(touch, LayoutAttribute::height, *this, LayoutAttribute::height),
  });
  // Portrait matches the initial state of isLandscape_ and currentRotationDegrees_.
  LayoutConstraint::activate(pConstraint_);
}

void CloudPhonePlayerView::listenForFirstFrame() {
  // The framework reports from any thread; the notice hops to the main queue and is dropped if the view is gone.
  std::weak_ptr<CloudPhonePlayerView> weakSelf = sharedAs<CloudPhonePlayerView>();
  // The queue is captured as a plain pointer, so it must outlive the render view's callback. The
  // view is captured weakly: it owns the render view, and a strong capture would keep both alive.
  platform::MainQueue* queue = &mainQueue_;
  renderView_->setFirstFrameCallback([weakSelf, queue] {
    queue->post([weakSelf] {
      auto self = weakSelf.lock();
      // The callback is looked up on delivery, so one set after create still receives a frame
      // notice that has not yet run.
      if (self && self->onFirstVideoFrameReceived_) {
        self->onFirstVideoFrameReceived_(self->uuid_);
      }
    });
  });
}

void CloudPhonePlayerView::pinToSuperview() {
  View* container = superview();
  if (container == nullptr) {
    return;
  }
  // Constraints from an earlier call are switched off first, so pinning again, perhaps to another
  // container, doesn't leave two sets in force. On the first call the pointers are null and are
  // skipped.
  for (const auto* constraint : {&widthConstraint_, &heightConstraint_, &centerXConstraint_, &centerYConstraint_}) {
    if (*constraint) {
      (*constraint)->setActive(false);
    }
  }
  centerXConstraint_ = LayoutConstraint::make(*this, LayoutAttribute::centerX, *container, LayoutAttribute::centerX);
  centerYConstraint_ = LayoutConstraint::make(*this, LayoutAttribute::centerY, *container, LayoutAttribute::centerY);
  widthConstraint_ = LayoutConstraint::make(*this, LayoutAttribute::width, *container, LayoutAttribute::width);
  heightConstraint_ = LayoutConstraint::make(*this, LayoutAttribute::height, *container, LayoutAttribute::height);
  LayoutConstraint::activate({centerXConstraint_, centerYConstraint_, widthConstraint_, heightConstraint_});
}

// A turn posted from another thread is dropped if the view has gone by the time it runs.
void CloudPhonePlayerView::applyRotation(double degrees) {
  if (!mainQueue_.isMainThread()) {
    std::weak_ptr<CloudPhonePlayerView> weakSelf = sharedAs<CloudPhonePlayerView>();
    mainQueue_.post([weakSelf, degrees] {
      if (auto self = weakSelf.lock()) {
        self->applyRotation(degrees);
      }
    });
    return;
  }
  currentRotationDegrees_ = degrees;
  // Only these exact angles select the landscape layout; 180, 450 or 89.5 keep the portrait
  // constraints.
  isLandscape_ = degrees == 90 || degrees == -90 || degrees == 270 || degrees == -270;

  // The old set goes before the new one comes, as the two disagree on size: in an 800 by 400
  // player, portrait wants the video 800 wide and landscape wants it 400 wide.
  LayoutConstraint::deactivate(isLandscape_ ? pConstraint_ : hConstraint_);
  LayoutConstraint::activate(isLandscape_ ? hConstraint_ : pConstraint_);
  setNeedsLayout(true);
  // Layout runs now, so the anchor shift in the turns below works from the new bounds.
  layoutSubtreeIfNeeded();
  constexpr double kTurnDuration = 0.3;
  // Only an exact 0 resets; 360 goes through the rotation branch.
  if (degrees != 0) {
    rotateAroundCenter(*renderView_, degrees, false, kTurnDuration, printLine_);
    rotateAroundCenter(*touchView_, degrees, false, kTurnDuration, printLine_);
  } else {
    resetRotation(*renderView_, false, kTurnDuration, printLine_);
    resetRotation(*touchView_, false, kTurnDuration, printLine_);
  }
  // Keeps the point mapping in step with the angle just applied to the layers.
  touchView_->setRotationDegrees(degrees);
}

void CloudPhonePlayerView::resizeWithOldSuperviewSize(Size oldSize, Size newSize) {
  View::resizeWithOldSuperviewSize(oldSize, newSize);
  if (!isLandscape_) {
    return;
  }
  // Holds the view until the task has run.
  mainQueue_.post([self = sharedAs<CloudPhonePlayerView>()] {
    if (!self) {
      return;
    }
    self->printLine_("📐🔄 横屏模式：重新确保旋转 " + degreesText(self->currentRotationDegrees_) + "°");
    // The angle is read when the task runs, so a turn made since the resize is kept and not
    // overwritten by an older one.
    self->applyRotation(self->currentRotationDegrees_);
    self->printLine_("📐✅ 旋转已重新应用");
  });
}

}  // namespace kz
