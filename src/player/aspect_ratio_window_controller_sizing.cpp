// How a player window keeps its video at the device's aspect ratio: frame and minimum size from the video size and
// the fixed bars, drag resizes held to the ratio along one axis, the video's place in and out of full screen, the
// saved window size and the device's orientation.
#include "player/aspect_ratio_window_controller.h"

#include "platform/ui/layout_constraint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kz {

namespace {

using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutRelation;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

// Ratios are width divided by height, so 0.5625 is 9:16.
constexpr double kPortraitRatio = 0.5625;
constexpr double kLandscapeRatio = 16.0 / 9.0;
// The video's short and long side at its smallest.
constexpr double kMinVideoShortSide = 175;
// 175 / 0.5625 is about 311.1, so the smallest portrait video is 175 by 311.1 and the landscape
// one has the sides swapped.
constexpr double kMinVideoLongSide = 175 / kPortraitRatio;
constexpr double kDefaultVideoWidth = 332.5;
constexpr double kDefaultVideoHeight = 332.5 / kPortraitRatio;
// A column of n buttons takes 40n + 6(n - 1): 362 for eight buttons.
constexpr double kButtonPitch = 40;
constexpr double kButtonGap = 6;
// Width of the border zones that tell which side the user drags.
constexpr double kEdgeBand = 24;
// Lower bound for a commanded ratio. It keeps zero and negative values out of the divisions by the
// ratio.
constexpr double kSmallestCommandRatio = 0.1;

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

// The whole text as a floating-point number, nothing around it.
std::optional<double> parseWholeNumber(const std::string& text) {
  // std::from_chars accepts a minus sign but no plus, so a leading plus is removed first.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end must be reached: "400" passes, "400px" does not. Texts such as "inf" still parse, so
  // the caller has to test the value as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// ---- Metrics ----

double AspectRatioWindowController::chromeWidth() const {
  // All conversions between video and window width use this sum, so an open panel adds to the
  // window instead of taking width from the video.
  return kColumnWidth + (isKeyMappingPanelVisible() ? kPanelOpenWidth : 0);
}

// An unusable stored ratio (zero, negative, not finite) falls back to the orientation's standard
// one, so callers can divide by the result.
double AspectRatioWindowController::currentRatio() const {
  const double ratio = viewModel_.currentAspectRatio;
  if (isPositiveFinite(ratio)) {
    return ratio;
  }
  return viewModel_.isLandscape ? kLandscapeRatio : kPortraitRatio;
}

Size AspectRatioWindowController::frameSizeForContent(Size content) const {
  return window()->frameRectForContentRect(Rect{{}, content}).size;
}

Size AspectRatioWindowController::contentSizeForFrame(Size frame) const {
  return window()->contentRectForFrameRect(Rect{{}, frame}).size;
}

// Goes from the video outwards: bars first, then the window's own frame. Widths and heights given
// here are the video's alone.
Size AspectRatioWindowController::frameForVideo(double width, double height) const {
  return frameSizeForContent(Size{width + chromeWidth(), height + kBarHeight});
}

void AspectRatioWindowController::setFrameSizeKeepingOrigin(Size size) {
  window()->setFrame(Rect{window()->frame().origin, size}, true, false);
}

// The button column beside the video sets the lowest landscape height. The max keeps the gap at
// zero when there are no buttons, and the width passed is 0 because only the height is read.
double AspectRatioWindowController::smallestLandscapeFrameHeight() const {
  const auto count = static_cast<double>(visibleRightButtons_.size());
  const double column = count * kButtonPitch + std::max(count - 1, 0.0) * kButtonGap;
  return frameSizeForContent(Size{0, column + kBarHeight}).height;
}

// Prefers the video view's laid-out size, then the content area less the bars, then the defaults.
// A view with a zero side counts as not yet laid out.
Size AspectRatioWindowController::currentVideoSize() const {
  if (mainView_) {
    const Size size = mainView_->frame().size;
    if (size.width > 0 && size.height > 0) {
      return size;
    }
  }
  if (window() && window()->contentView()) {
    const Size content = window()->contentView()->frame().size;
    return Size{std::max(content.width - chromeWidth(), 0.0), std::max(content.height - kBarHeight, 0.0)};
  }
  return Size{kDefaultVideoWidth, kDefaultVideoHeight};
}

// The setting holds one number, read as the frame's height in landscape and its width in portrait.
// Missing, malformed, zero, negative or non-finite text gives no size.
std::optional<Size> AspectRatioWindowController::savedWindowSize(bool landscape) const {
  const auto text = collaborators_.readSetting(SettingsKey::cloudphoneSize);
  if (!text) {
    return std::nullopt;
  }
  const auto value = parseWholeNumber(*text);
  if (!value || !isPositiveFinite(*value)) {
    return std::nullopt;
  }
  return windowSizeForSavedDimension(landscape, *value);
}

Size AspectRatioWindowController::windowSizeForSavedDimension(bool landscape, double value) const {
  if (!window()) {
    return {};
  }
  // The value measures the whole frame, so the window's frame and the bars come off before the
  // ratio is applied. A remaining video height of 360 gives a width of 640. The standard ratios
  // are used here, not the current one.
  if (landscape) {
    const double frameHeight = std::max(value, smallestLandscapeFrameHeight());
    const double height = std::max(contentSizeForFrame(Size{0, frameHeight}).height - kBarHeight, 0.0);
    return frameForVideo(height * kLandscapeRatio, height);
  }
  const double width = contentSizeForFrame(Size{value, 0}).width - chromeWidth();
  // A value narrower than the side bars leaves no room for video: the result is then the bars
  // alone, not a negative size.
  if (width <= 0) {
    return frameSizeForContent(Size{chromeWidth(), kBarHeight});
  }
  return frameForVideo(width, width / kPortraitRatio);
}

// ---- Minimum size and fitting ----

void AspectRatioWindowController::updateWindowMinSize() {
  if (!window()) {
    return;
  }
  // In landscape the button column decides the minimum; in portrait the smallest video does. Both
  // include the side panel while it is open, so the minimum must be set again when the bars
  // change.
  if (viewModel_.isLandscape) {
    window()->setMinSize(windowSizeForSavedDimension(true, smallestLandscapeFrameHeight()));
  } else {
    window()->setMinSize(frameForVideo(kMinVideoShortSide, kMinVideoLongSide));
  }
  applyResizeHintsToWindowSystem();
}

void AspectRatioWindowController::applyResizeHintsToWindowSystem() {
  // The window system keeps the ratio for the video alone: the bars beside and below it are the base.
  window()->setContentAspectRatio(Size{currentRatio(), 1}, Size{chromeWidth(), kBarHeight});
}

void AspectRatioWindowController::fitWindowToAspectRatio() {
  if (!window()) {
    return;
  }
  // The cases are in order of priority: full screen, a size the user dragged, the saved size, then
  // one worked out from the current height. The first two leave the frame alone.
  if (window()->isFullScreen()) {
    scheduleMainViewConstraintRefresh();
    updateWindowMinSize();
    return;
  }
  if (hasUserResizedWindow_) {
    updateWindowMinSize();
    return;
  }
  if (const auto saved = savedWindowSize(viewModel_.isLandscape)) {
    // The old minimum is lifted first so that it cannot hold back a smaller saved frame; the
    // proper minimum follows once the frame is set.
    window()->setMinSize({});
    setFrameSizeKeepingOrigin(*saved);
    updateWindowMinSize();
    return;
  }
  const bool landscape = viewModel_.isLandscape;
  const auto& content = window()->contentView();
  const double contentHeight = content ? content->frame().size.height : (landscape ? 362.5 : kDefaultVideoHeight + kBarHeight);
  const double videoHeight = std::max(contentHeight - kBarHeight, 0.0);
  // The height is kept and the width follows: a portrait video 640 high becomes 360 wide at
  // 0.5625. One 300 high is first raised to 311.1, which gives the minimum width of 175.
  const double height = std::max(videoHeight, landscape ? kMinVideoShortSide : kMinVideoLongSide);
  const double width = std::max(currentRatio() * height, landscape ? kMinVideoLongSide : kMinVideoShortSide);
  setFrameSizeKeepingOrigin(frameForVideo(width, height));
  updateWindowMinSize();
}

// Takes the video size out of the proposed frame, lets one side lead, derives the other from the
// ratio and adds the bars again. The minimums outrank the ratio: at 0.5 a height of 311.1 asks for
// a width of 155.6 but gets 175.
Size AspectRatioWindowController::constrainedWindowSize(Size proposed, Size current) {
  if (!window()) {
    return proposed;
  }
  const bool landscape = viewModel_.isLandscape;
  const double minWidth = landscape ? kMinVideoLongSide : kMinVideoShortSide;
  const double minHeight = landscape ? kMinVideoShortSide : kMinVideoLongSide;
  const Size content = contentSizeForFrame(proposed);
  const double videoWidth = std::max(content.width - chromeWidth(), 0.0);
  const double videoHeight = std::max(content.height - kBarHeight, 0.0);
  // With no axis chosen yet, the larger change decides: 30 higher and 10 wider makes the height
  // lead, and a tie goes to the width. The choice is stored so that the leading side does not flip
  // during the drag.
  if (!liveResizeAxis_) {
    const bool heightLeads =
        std::abs(proposed.height - current.height) > std::abs(proposed.width - current.width);
    liveResizeAxis_ = heightLeads ? LiveResizeAxis::height : LiveResizeAxis::width;
  }
  double width = 0;
  double height = 0;
  if (*liveResizeAxis_ == LiveResizeAxis::width) {
    width = std::max(videoWidth, minWidth);
    height = std::max(width / currentRatio(), minHeight);
    // The height follows the width down from the window's fixed top: it stops at the bottom of the screen's
    // visible frame (above a dock or panel), and the width with it.
    const Rect visible = window()->screen().visibleFrame;
    // What the frame needs in height besides the video: the bar and the window's own frame.
    const double roomForVideo = frameForVideo(width, height).height - height;
    // Screen y grows upwards. With the top at 1000, the visible bottom at 80 and 60 for the rest,
    // the video may be 860 high.
    const double maxHeight = window()->frame().maxY() - visible.minY() - roomForVideo;
    // Without a visible frame there is no limit, and a limit below the minimum height is ignored
    // so that the minimum holds.
    if (!visible.isEmpty() && height > maxHeight && maxHeight >= minHeight) {
      height = maxHeight;
      width = std::max(height * currentRatio(), minWidth);
    }
  } else {
    height = std::max(videoHeight, minHeight);
    width = std::max(height * currentRatio(), minWidth);
  }
  const Size result = frameForVideo(width, height);
  // A size that is not finite and positive never reaches the window: the current one stays.
  if (isPositiveFinite(result.width) && isPositiveFinite(result.height)) {
    return result;
  }
  return current;
}

std::optional<AspectRatioWindowController::LiveResizeAxis> AspectRatioWindowController::liveResizeAxisForMouseLocation(
    Point location) const {
  // In a 400 by 700 frame, a grab at x 390, y 300 lies in the right band only, so the width leads.
  // A corner lies in two bands and gives no axis; constrainedWindowSize then picks it from the
  // first size change.
  const Size frame = window()->frame().size;
  const bool side = location.x <= kEdgeBand || location.x >= frame.width - kEdgeBand;
  const bool topOrBottom = location.y >= frame.height - kEdgeBand || location.y <= kEdgeBand;
  if (side && !topOrBottom) {
    return LiveResizeAxis::width;
  }
  if (topOrBottom && !side) {
    return LiveResizeAxis::height;
  }
  return std::nullopt;
}

// ---- The video's place in its container ----

std::optional<Size> AspectRatioWindowController::fullScreenMainViewSize() const {
  // No value means the video simply fills its container, as it does outside full screen.
  if (!window() || !window()->isFullScreen() || !fullScreenMainViewportSizes_) {
    return std::nullopt;
  }
  const Size size = viewModel_.isLandscape ? fullScreenMainViewportSizes_->landscape
                                           : fullScreenMainViewportSizes_->portrait;
  const Size container = mainViewportContainer_ ? mainViewportContainer_->bounds().size : Size{};
  if (size.width > 0 && size.height > 0 && container.width > 0 && container.height > 0) {
    // The smaller factor fits both sides: 360 by 640 in a container of 1920 by 1080 is scaled by
    // 1.6875 to 607.5 by 1080. Without a measurable container the captured size is returned
    // unscaled.
    const double scale = std::min(container.width / size.width, container.height / size.height);
    return Size{size.width * scale, size.height * scale};
  }
  return size;
}

void AspectRatioWindowController::updateMainViewConstraints() {
  if (!mainView_) {
    return;
  }
  const auto fixedSize = fullScreenMainViewSize();
  const auto wanted = fixedSize ? MainViewConstraintMode::fixed(*fixedSize) : MainViewConstraintMode::fill();
  // An unchanged mode needs no new constraints, and the flag stops a nested call from replacing
  // the set while it is being built.
  if (appliedMainViewConstraintMode_ == wanted || isUpdatingMainViewConstraints_) {
    return;
  }
  isUpdatingMainViewConstraints_ = true;
  appliedMainViewConstraintMode_ = wanted;
  // The old set goes first: edges pinned to the container and a fixed size would contradict each
  // other if both were active.
  LayoutConstraint::deactivate(mainViewConstraints_);
  auto& video = *mainView_;
  auto& container = *mainViewportContainer_;
  if (fixedSize) {
    // Full screen: centred at the fitted size, and never larger than the container.
    mainViewConstraints_ = {
        LayoutConstraint::make(video, LayoutAttribute::centerX, container, LayoutAttribute::centerX),
        LayoutConstraint::make(video, LayoutAttribute::centerY, container, LayoutAttribute::centerY),
        LayoutConstraint::make(video, LayoutAttribute::width, LayoutRelation::lessThanOrEqual, container,
                               LayoutAttribute::width),
        LayoutConstraint::make(video, LayoutAttribute::height, LayoutRelation::lessThanOrEqual, container,
                               LayoutAttribute::height),
        LayoutConstraint::make(video, LayoutAttribute::width, fixedSize->width),
        LayoutConstraint::make(video, LayoutAttribute::height, fixedSize->height),
    };
  } else {
    // Otherwise the edges follow the container, and the ratio comes from the size given to the
    // window.
    mainViewConstraints_ = {
        LayoutConstraint::make(video, LayoutAttribute::left, container, LayoutAttribute::left),
        LayoutConstraint::make(video, LayoutAttribute::right, container, LayoutAttribute::right),
        LayoutConstraint::make(video, LayoutAttribute::top, container, LayoutAttribute::top),
        LayoutConstraint::make(video, LayoutAttribute::bottom, container, LayoutAttribute::bottom),
    };
  }
  LayoutConstraint::activate(mainViewConstraints_);
  isUpdatingMainViewConstraints_ = false;
}

void AspectRatioWindowController::scheduleMainViewConstraintRefresh() {
  // Resize events come in bursts: the pending flag folds them into one queued refresh. Live
  // resizes are left out, and windowDidEndLiveResize asks again when they end.
  if (isWindowLiveResizing_ || !window() || !window()->isFullScreen() || pendingMainViewConstraintRefresh_) {
    return;
  }
  pendingMainViewConstraintRefresh_ = true;
  // A weak reference, so that a queued refresh does not keep a closed window's controller alive.
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  collaborators_.mainQueue.post([weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // Cleared before the work, so that a resize caused by the layout below can queue another
    // refresh.
    self->pendingMainViewConstraintRefresh_ = false;
    // Checked again because the window may have left full screen or begun a drag while the task
    // waited.
    if (self->window()->isFullScreen() && !self->isWindowLiveResizing_) {
      self->updateMainViewConstraints();
      self->window()->layoutIfNeeded();
    }
  });
}

void AspectRatioWindowController::captureFullScreenMainViewportSizes() {
  const Size video = currentVideoSize();
  const double vw = video.width;
  const double vh = video.height;
  FullScreenViewportSizes sizes;
  // Both orientations are prepared, since the device may turn during full screen. The short side
  // carries over: a landscape video of 640 by 360 gives a portrait size of 360 by 640, and the
  // other way round.
  if (viewModel_.isLandscape) {
    sizes.landscape = video;
    sizes.portrait = vh <= kMinVideoShortSide ? Size{kMinVideoShortSide, kMinVideoLongSide}
                                              : Size{vh, std::max(vh / kPortraitRatio, kMinVideoLongSide)};
  } else {
    sizes.portrait = video;
    const double height = std::max(vw, kMinVideoShortSide);
    sizes.landscape = Size{std::max(height * kLandscapeRatio, kMinVideoLongSide), height};
  }
  fullScreenMainViewportSizes_ = sizes;
}

// ---- Commands and orientation ----

void AspectRatioWindowController::handleAspectRatioCommand(const platform::Notification& notification) {
  const auto& info = notification.userInfo;
  if (!info.is_object()) {
    return;
  }
  const auto deviceID = info.find("deviceID");
  const auto ratio = info.find("aspectRatio");
  // Both fields must be present, the id as an integer and the ratio as a number; otherwise the
  // command is ignored.
  if (deviceID == info.end() || !deviceID->is_number_integer() || ratio == info.end() || !ratio->is_number()) {
    return;
  }
  // 0 or less addresses every window.
  const auto addressed = deviceID->get<std::int64_t>();
  if (addressed > 0 && addressed != deviceID_) {
    return;
  }
  const double value = ratio->get<double>();
  viewModel_.currentAspectRatio = value <= kSmallestCommandRatio ? kSmallestCommandRatio : value;
  // Constraints and layout come before the fit because that reads the content view's height.
  updateMainViewConstraints();
  window()->layoutIfNeeded();
  fitWindowToAspectRatio();
}

bool AspectRatioWindowController::isLandscapeRotation(double degrees) {
  if (!std::isfinite(degrees) || std::abs(degrees) > static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  // The fraction is dropped and whole turns are removed: 450 becomes 90. The remainder keeps the
  // sign in C++, so -90 and -270 are tested as well.
  const auto remainder = static_cast<std::int64_t>(degrees) % 360;
  return remainder == 90 || remainder == 270 || remainder == -90 || remainder == -270;
}

void AspectRatioWindowController::rotationForOrientationIndex(std::int64_t index) {
  // Index 3 is stored as -90, not 270, and any index other than 1 to 3 means 0. The stored
  // rotation is compared exactly, so one form has to be kept.
  const double degrees = index == 1 ? 90 : index == 2 ? 180 : index == 3 ? -90 : 0;
  const bool landscape = isLandscapeRotation(degrees);
  // Read and cleared at once: a reconnect forces at most one extra rotation, whichever branch
  // follows.
  const bool sync = shouldSyncRotationAfterReconnect_;
  shouldSyncRotationAfterReconnect_ = false;
  if (degrees != viewModel_.currentRotation || landscape != viewModel_.isLandscape) {
    setOrientation(landscape, sync || landscape != viewModel_.isLandscape, degrees);
  } else if (sync && mainView_) {
    // A reconnect made a new player view: it needs the unchanged rotation again.
    collaborators_.communicator.rotatePlayer(*mainView_, degrees);
  }
}

void AspectRatioWindowController::setOrientation(bool landscape, bool rotatePlayer, double degrees) {
  if (viewModel_.isLandscape == landscape && viewModel_.currentRotation == degrees) {
    return;
  }
  // The old sizes must be read before the state changes: turning the player and changing the
  // constraints can alter the layout they come from.
  const bool previousLandscape = viewModel_.isLandscape;
  const Size previousVideo = currentVideoSize();
  const Size previousFrame = window() ? window()->frame().size : Size{};
  viewModel_.isLandscape = landscape;
  viewModel_.currentRotation = degrees;
  if (rotatePlayer && mainView_) {
    collaborators_.communicator.rotatePlayer(*mainView_, degrees);
  }
  refitWindowForOrientation(previousLandscape, previousVideo, previousFrame);
}

void AspectRatioWindowController::refitWindowForOrientation(bool previousLandscape, Size previousVideo,
                                                            Size previousFrame) {
  const bool landscape = viewModel_.isLandscape;
  // A turn puts back the standard ratio and drops one set by command, until the next command
  // arrives.
  viewModel_.currentAspectRatio = landscape ? kLandscapeRatio : kPortraitRatio;
  updateMainViewConstraints();
  if (!window()) {
    return;
  }
  window()->layoutIfNeeded();
  // The constraints above have already placed the video, so the full-screen frame is not touched.
  if (window()->isFullScreen()) {
    updateWindowMinSize();
    scheduleKeyMappingOverlayRefresh();
    return;
  }
  // The previous orientation's minimum would otherwise block the new shape, for example a portrait
  // minimum height on a low landscape window.
  window()->setMinSize({});
  Size frame;
  if (hasUserResizedWindow_) {
    // The frame's short dimension carries over: a portrait frame 400 wide becomes a landscape
    // frame 400 high, unless the button column needs more.
    frame = windowSizeForSavedDimension(landscape, previousLandscape ? previousFrame.height : previousFrame.width);
  } else if (const auto saved = savedWindowSize(landscape)) {
    frame = *saved;
  } else {
    // The previous video's short side stays the short side. Within the same orientation class (0° and 180°, or 90°
    // and -90°) that is the same side as before, so the window keeps its size instead of swapping it.
    const bool sameClass = previousLandscape == landscape;
    // The comparison picks the previous short side in all four cases. Portrait to landscape gives
    // false == true, so the width; landscape to portrait gives false == false, so the height.
    // Landscape kept gives the height, portrait kept the width.
    const double shortSide = sameClass == landscape ? previousVideo.height : previousVideo.width;
    if (landscape) {
      const double height = std::max(shortSide, kMinVideoShortSide);
      frame = frameForVideo(std::max(height * kLandscapeRatio, kMinVideoLongSide), height);
    } else if (shortSide <= kMinVideoShortSide) {
      frame = frameForVideo(kMinVideoShortSide, kMinVideoLongSide);
    } else {
      frame = frameForVideo(shortSide, std::max(shortSide / kPortraitRatio, kMinVideoLongSide));
    }
  }
  setFrameSizeKeepingOrigin(frame);
  updateWindowMinSize();
  scheduleKeyMappingOverlayRefresh();
}

// ---- Window delegate ----

Size AspectRatioWindowController::windowWillResize(platform::ui::Window& window, Size proposedFrameSize) {
  // The size returned replaces the proposed one, so the ratio holds at each step of the drag.
  return constrainedWindowSize(proposedFrameSize, window.frame().size);
}

void AspectRatioWindowController::windowDidResize(platform::ui::Window&) {
  scheduleMainViewConstraintRefresh();
  afterWindowResize();
}

void AspectRatioWindowController::windowWillStartLiveResize(platform::ui::Window& window) {
  isWindowLiveResizing_ = true;
  // From now on fitWindowToAspectRatio leaves the frame alone, and a turn starts from the dragged
  // size instead of the saved one.
  hasUserResizedWindow_ = true;
  const auto location = window.liveResizeMouseLocation();
  liveResizeAxis_ = location ? liveResizeAxisForMouseLocation(*location) : std::nullopt;
}

void AspectRatioWindowController::windowDidEndLiveResize(platform::ui::Window&) {
  // Must be cleared first, because the constraint refresh below does nothing while a live resize
  // is marked as running.
  isWindowLiveResizing_ = false;
  liveResizeAxis_.reset();
  scheduleMainViewConstraintRefresh();
  if (pendingPingAppearanceRefresh_) {
    pendingPingAppearanceRefresh_ = false;
    updatePingButtonAppearance();
  }
  if (pendingKeyMappingOverlayRefresh_) {
    pendingKeyMappingOverlayRefresh_ = false;
    scheduleKeyMappingOverlayRefresh();
  }
  scheduleKeyMappingOverlayRefresh();
}

void AspectRatioWindowController::windowWillEnterFullScreen(platform::ui::Window&) {
  // Taken before the change, while the video still has its windowed size; afterwards the
  // proportions would be those of the screen.
  captureFullScreenMainViewportSizes();
  liveResizeAxis_.reset();
}

void AspectRatioWindowController::windowDidEnterFullScreen(platform::ui::Window&) {
  // The fixed size applies only once the window reports full screen, so the switch of constraints
  // waits until here.
  updateMainViewConstraints();
  afterWindowResize();
}

void AspectRatioWindowController::windowDidExitFullScreen(platform::ui::Window&) {
  // Dropping the captured sizes makes the next update choose the filling constraints, and the next
  // entry measures afresh.
  fullScreenMainViewportSizes_.reset();
  updateMainViewConstraints();
  refreshPingAppearanceUnlessLiveResizing();
  scheduleKeyMappingOverlayRefresh();
}

void AspectRatioWindowController::afterWindowResize() {
  refreshPingAppearanceUnlessLiveResizing();
  scheduleKeyMappingOverlayRefresh();
}

void AspectRatioWindowController::refreshPingAppearanceUnlessLiveResizing() {
  // A drag resize redraws often: the ping button is refreshed once when it ends.
  if (isWindowLiveResizing_) {
    // Only marked here; windowDidEndLiveResize does the refresh and clears the mark.
    pendingPingAppearanceRefresh_ = true;
  } else {
    updatePingButtonAppearance();
  }
}

}  // namespace kz
