// How a player window keeps its video at the device's aspect ratio: frame and minimum size from the video size and
// the fixed bars, drag resizes held to the ratio along one axis, the video's place in and out of full screen, the
// saved window size and the device's orientation.
#include "player/window_sizing.h"

#include "platform/ui/layout_constraint.h"
#include "platform/ui/screen.h"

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

// Ratios here are width over height, so portrait is below 1 and landscape above it.
constexpr double kPortraitRatio = 0.5625;
constexpr double kLandscapeRatio = 16.0 / 9.0;
// The video's short and long side at its smallest.
constexpr double kMinVideoShortSide = 175;
// 175 / 0.5625 gives about 311.1, so the smallest video is 175 by 311.1 in portrait and the same
// turned around in landscape.
constexpr double kMinVideoLongSide = 175 / kPortraitRatio;
constexpr double kDefaultVideoWidth = 332.5;
constexpr double kDefaultVideoHeight = 332.5 / kPortraitRatio;
// Each button takes 40 and neighbours are 6 apart; smallestLandscapeFrameHeight adds these up.
constexpr double kButtonPitch = 40;
constexpr double kButtonGap = 6;
// Width of the border zones that tell which side the user drags.
constexpr double kEdgeBand = 24;
// Lower bound for the ratio a command may set, which also keeps zero and negative values out of
// the view model.
constexpr double kSmallestCommandRatio = 0.1;

// NaN and the infinities fail the first test, so callers can divide by an accepted value.
bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

// The whole text as a floating-point number, nothing around it.
std::optional<double> parseWholeNumber(const std::string& text) {
  // std::from_chars does not take a leading plus sign, so one is removed: "+400" reads as 400,
  // while "++400" fails.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end pointer has to reach the end of the text, which turns away "400px". A leading space
  // already fails in from_chars, as it skips no white space.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

WindowSizing::WindowSizing(Collaborators collaborators) : c_(std::move(collaborators)) {}

void WindowSizing::applySavedWindowSize() {
  // Without a usable saved size both the frame and the minimum stay as they are.
  if (const auto saved = savedWindowSize(c_.viewModel.isLandscape)) {
    // The minimum is lifted first because the old one could hold back a smaller saved frame;
    // updateWindowMinSize sets the right one again afterwards.
    c_.window.setMinSize({});
    setFrameSizeKeepingTopLeft(*saved);
    updateWindowMinSize();
  }
}

// ---- Metrics ----

double WindowSizing::chromeWidth() const {
  // Read afresh on each call, so sizes computed before the key-mapping panel opens or closes do
  // not fit afterwards.
  return kColumnWidth + (c_.hooks.isKeyMappingPanelVisible() ? kPanelOpenWidth : 0);
}

// The result is always positive and finite, since an unusable stored ratio is replaced by the one
// of the orientation. Other methods divide by it without checking.
double WindowSizing::currentRatio() const {
  const double ratio = c_.viewModel.currentAspectRatio;
  if (isPositiveFinite(ratio)) {
    return ratio;
  }
  return c_.viewModel.isLandscape ? kLandscapeRatio : kPortraitRatio;
}

// Converts through the window, which knows its own title bar and borders. The origin is
// irrelevant, so the rectangle starts at zero; contentSizeForFrame goes the other way.
Size WindowSizing::frameSizeForContent(Size content) const {
  return c_.window.frameRectForContentRect(Rect{{}, content}).size;
}

Size WindowSizing::contentSizeForFrame(Size frame) const {
  return c_.window.contentRectForFrameRect(Rect{{}, frame}).size;
}

// Video size to window size in one step: the column and open panel widen it, the bar heightens it,
// then the window's own frame is added.
Size WindowSizing::frameForVideo(double width, double height) const {
  return frameSizeForContent(Size{width + chromeWidth(), height + kBarHeight});
}

void WindowSizing::setFrameSizeKeepingTopLeft(Size size) {
  // The window grows and shrinks from its top-left corner, where the user put it (the title bar stays under the
  // pointer that moved it), and moves only as far as it takes to stay on the screen that shows it.
  const Rect frame = c_.window.frame();
  // With y growing upwards, the top stays put when the origin moves: a frame at y = 100 and 600
  // high has its top at 700, so a new height of 400 puts it at y = 300.
  const Rect resized{{frame.minX(), frame.maxY() - size.height}, size};
  c_.window.setFrame(c_.window.constrainFrameRect(resized, c_.window.screen()), true, false);
}

double WindowSizing::smallestLandscapeFrameHeight() const {
  const auto count = static_cast<double>(c_.hooks.rightButtonCount());
  // Ten buttons need 10 * 40 + 9 * 6 = 454. The max keeps the gap term at zero when there is no
  // button.
  const double column = count * kButtonPitch + std::max(count - 1, 0.0) * kButtonGap;
  return frameSizeForContent(Size{0, column + kBarHeight}).height;
}

Size WindowSizing::currentVideoSize() const {
  // A view that has not been laid out may still have no size. Then the content area less the bars
  // stands in, and without a content view the default size does.
  if (c_.views.mainView) {
    const Size size = c_.views.mainView->frame().size;
    if (size.width > 0 && size.height > 0) {
      return size;
    }
  }
  if (c_.window.contentView()) {
    const Size content = c_.window.contentView()->frame().size;
    return Size{std::max(content.width - chromeWidth(), 0.0), std::max(content.height - kBarHeight, 0.0)};
  }
  return Size{kDefaultVideoWidth, kDefaultVideoHeight};
}

std::optional<Size> WindowSizing::savedWindowSize(bool landscape) const {
  const auto text = c_.readSetting(SettingsKey::cloudphoneSize);
  if (!text) {
    return std::nullopt;
  }
  const auto value = parseWholeNumber(*text);
  // Text such as "-5", "0" or "inf" parses as a number but is no usable size, so it counts as not
  // saved.
  if (!value || !isPositiveFinite(*value)) {
    return std::nullopt;
  }
  return windowSizeForSavedDimension(landscape, *value);
}

// One saved number serves both orientations: it is the frame's height in landscape and its width
// in portrait. The other side comes from the fixed ratio of the orientation, not from
// currentRatio.
Size WindowSizing::windowSizeForSavedDimension(bool landscape, double value) const {
  if (landscape) {
    // Raised first to the height that shows the whole button column, then reduced to what is left
    // for the video.
    const double height = landscapeVideoHeight(std::max(value, smallestLandscapeFrameHeight()));
    return frameForVideo(height * kLandscapeRatio, height);
  }
  // If borders, column and panel took 60 together, a value of 397.5 would leave 337.5 for the
  // video, which makes it 337.5 / 0.5625 = 600 high.
  const double width = contentSizeForFrame(Size{value, 0}).width - chromeWidth();
  // A value no wider than the bars leaves nothing for a video, so the frame is made to hold just
  // the bars.
  if (width <= 0) {
    return frameSizeForContent(Size{chromeWidth(), kBarHeight});
  }
  return frameForVideo(width, width / kPortraitRatio);
}

// ---- Minimum size and fitting ----

void WindowSizing::updateWindowMinSize() {
  // Landscape is limited by the button column, portrait by the smallest video. Both depend on
  // chromeWidth, so this has to run again after the panel or the orientation changes.
  if (c_.viewModel.isLandscape) {
    c_.window.setMinSize(windowSizeForSavedDimension(true, smallestLandscapeFrameHeight()));
  } else {
    c_.window.setMinSize(frameForVideo(kMinVideoShortSide, kMinVideoLongSide));
  }
  // The hints use the same ratio and bar sizes, so they are renewed together with the minimum.
  applyResizeHintsToWindowSystem();
}

void WindowSizing::applyResizeHintsToWindowSystem() {
  // The window system keeps the ratio for the video alone: the bars beside and below it are the base.
  c_.window.setContentAspectRatio(Size{currentRatio(), 1}, Size{chromeWidth(), kBarHeight});
}

// Tries four cases in order: full screen, a size the user dragged, a saved size, and last a size
// derived from the current height. The first two leave the frame alone, and each case ends by
// renewing the minimum.
void WindowSizing::fitWindowToAspectRatio() {
  if (c_.window.isFullScreen()) {
    scheduleMainViewConstraintRefresh();
    updateWindowMinSize();
    return;
  }
  // Once the user has dragged the window, its size is theirs; a new ratio changes only the limits
  // and hints.
  if (hasUserResizedWindow_) {
    updateWindowMinSize();
    return;
  }
  if (const auto saved = savedWindowSize(c_.viewModel.isLandscape)) {
    c_.window.setMinSize({});
    setFrameSizeKeepingTopLeft(*saved);
    updateWindowMinSize();
    return;
  }
  const bool landscape = c_.viewModel.isLandscape;
  const auto& content = c_.window.contentView();
  const double contentHeight = content ? content->frame().size.height : (landscape ? 362.5 : kDefaultVideoHeight + kBarHeight);
  const double videoHeight = std::max(contentHeight - kBarHeight, 0.0);
  // The present height leads and the width follows: a portrait video 640 high becomes 640 * 0.5625
  // = 360 wide, while one of 200 is first raised to about 311.1 and becomes 175 wide.
  const double height = std::max(videoHeight, landscape ? kMinVideoShortSide : kMinVideoLongSide);
  // The minimum can override the ratio: at 0.1 and a height of 640 the width would be 64 and is
  // raised to 175.
  const double width = std::max(currentRatio() * height, landscape ? kMinVideoLongSide : kMinVideoShortSide);
  setFrameSizeKeepingTopLeft(frameForVideo(width, height));
  updateWindowMinSize();
}

// Takes the bars off the proposed frame, lets one axis lead, derives the other from the ratio and
// adds the bars again. windowWillResize passes its proposals through here.
Size WindowSizing::constrainedWindowSize(Size proposed, Size current) {
  const bool landscape = c_.viewModel.isLandscape;
  const double minWidth = landscape ? kMinVideoLongSide : kMinVideoShortSide;
  const double minHeight = landscape ? kMinVideoShortSide : kMinVideoLongSide;
  const Size content = contentSizeForFrame(proposed);
  const double videoWidth = std::max(content.width - chromeWidth(), 0.0);
  const double videoHeight = std::max(content.height - kBarHeight, 0.0);
  // Chosen once and kept until the drag ends, so the window does not flip between axes halfway. A
  // first step of 20 across and 30 up lets the height lead; a tie goes to the width.
  if (!liveResizeAxis_) {
    const bool heightLeads =
        std::abs(proposed.height - current.height) > std::abs(proposed.width - current.width);
    liveResizeAxis_ = heightLeads ? LiveResizeAxis::height : LiveResizeAxis::width;
  }
  double width = 0;
  double height = 0;
  if (*liveResizeAxis_ == LiveResizeAxis::width) {
    width = std::max(videoWidth, minWidth);
    // At 0.5625 a width of 450 gives a height of 800. The minimum height is applied last and may
    // leave the pair off the ratio.
    height = std::max(width / currentRatio(), minHeight);
    // The height follows the width down from the window's fixed top: it stops at the bottom of the screen's
    // visible frame (above a dock or panel), and the width with it: the whole window, as the window manager frames
    // it.
    const Rect visible = c_.window.visibleFrameForFrame(c_.window.screen());
    // Everything in the frame's height that is not video: title bar and bottom bar. The video
    // height cancels out, so any value would give the same result.
    const double roomForVideo = frameForVideo(width, height).height - height;
    // With the window's top at 1000, the visible area starting at 80 and 70 taken by the bars, the
    // video may be 850 high. A wanted 900 is cut to 850 and the width becomes 478.125.
    const double maxHeight = c_.window.frame().maxY() - visible.minY() - roomForVideo;
    // An empty visible area sets no limit, and when not even the smallest video fits, the minimum
    // wins over the screen.
    if (!visible.isEmpty() && height > maxHeight && maxHeight >= minHeight) {
      height = maxHeight;
      width = std::max(height * currentRatio(), minWidth);
    }
  } else {
    height = std::max(videoHeight, minHeight);
    width = std::max(height * currentRatio(), minWidth);
  }
  const Size result = frameForVideo(width, height);
  // A proposal that is not a number passes through the arithmetic above, so the result is tested
  // here and the current size kept instead.
  if (isPositiveFinite(result.width) && isPositiveFinite(result.height)) {
    return result;
  }
  return current;
}

std::optional<WindowSizing::LiveResizeAxis> WindowSizing::liveResizeAxisForMouseLocation(Point location) const {
  // The location is measured from the window's lower left corner. In a frame 500 wide, x up to 24
  // or from 476 on counts as a side.
  const Size frame = c_.window.frame().size;
  const bool side = location.x <= kEdgeBand || location.x >= frame.width - kEdgeBand;
  const bool topOrBottom = location.y >= frame.height - kEdgeBand || location.y <= kEdgeBand;
  if (side && !topOrBottom) {
    return LiveResizeAxis::width;
  }
  if (topOrBottom && !side) {
    return LiveResizeAxis::height;
  }
  // A corner touches both kinds of edge and the middle touches none; in either case
  // constrainedWindowSize picks the axis from the first step.
  return std::nullopt;
}

// ---- The video's place in its container ----

std::optional<Size> WindowSizing::fullScreenMainViewSize() const {
  // No value means that the video fills its container, which is the case outside full screen and
  // whenever no sizes were captured.
  if (!c_.window.isFullScreen() || !fullScreenMainViewportSizes_) {
    return std::nullopt;
  }
  // Sizes for both orientations were captured on entry, so a device that turns during full screen
  // finds its own here.
  const Size size = c_.viewModel.isLandscape ? fullScreenMainViewportSizes_->landscape
                                           : fullScreenMainViewportSizes_->portrait;
  const Size container = c_.views.mainViewportContainer ? c_.views.mainViewportContainer->bounds().size : Size{};
  if (size.width > 0 && size.height > 0 && container.width > 0 && container.height > 0) {
    // The smaller factor fits the video whole: 360 by 640 in a container of 1920 by 1080 scales by
    // min(5.33, 1.6875) to 607.5 by 1080.
    const double scale = std::min(container.width / size.width, container.height / size.height);
    return Size{size.width * scale, size.height * scale};
  }
  // While the container has no size yet, the captured size is used unscaled.
  return size;
}

void WindowSizing::updateMainViewConstraints() {
  if (!c_.views.mainView) {
    return;
  }
  // The wanted mode is worked out first and compared with the applied one, so repeated calls cost
  // no constraint changes.
  const auto fixedSize = fullScreenMainViewSize();
  const auto wanted = fixedSize ? MainViewConstraintMode::fixed(*fixedSize) : MainViewConstraintMode::fill();
  // The second test stops a nested call from swapping the constraints while the outer one is still
  // doing so.
  if (appliedMainViewConstraintMode_ == wanted || isUpdatingMainViewConstraints_) {
    return;
  }
  isUpdatingMainViewConstraints_ = true;
  appliedMainViewConstraintMode_ = wanted;
  // The old set goes before the new one is active, as edges tied to the container would contradict
  // a fixed width and height.
  LayoutConstraint::deactivate(mainViewConstraints_);
  auto& video = *c_.views.mainView;
  // The container is taken to exist whenever the video does; buildPlayerWindowViews makes them
  // together.
  auto& container = *c_.views.mainViewportContainer;
  if (fixedSize) {
    // Centred at an exact size, with the container as upper limit on both axes.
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

// Joins many resize notifications into one queued refresh. Outside full screen the video fills its
// container and follows it without help.
void WindowSizing::scheduleMainViewConstraintRefresh() {
  if (isWindowLiveResizing_ || !c_.window.isFullScreen() || pendingMainViewConstraintRefresh_) {
    return;
  }
  pendingMainViewConstraintRefresh_ = true;
  // Posted through the lifetime guard, so nothing runs once the window is gone. The flag is
  // cleared first so that a request made during the layout can be queued again, and the conditions
  // are tested anew because they may have changed while the work waited.
  c_.mainQueue.post(c_.lifetime.guard([this] {
    pendingMainViewConstraintRefresh_ = false;
    if (c_.window.isFullScreen() && !isWindowLiveResizing_) {
      updateMainViewConstraints();
      c_.window.layoutIfNeeded();
    }
  }));
}

void WindowSizing::captureFullScreenMainViewportSizes() {
  // Has to run while the window still has its normal size; windowWillEnterFullScreen calls it for
  // that reason.
  const Size video = currentVideoSize();
  const double vw = video.width;
  const double vh = video.height;
  FullScreenViewportSizes sizes;
  // The missing orientation is the present video turned around its short side: 640 by 360 in
  // landscape gives 360 by 640 in portrait, and the reverse in the other branch. Neither falls
  // below the smallest video.
  if (c_.viewModel.isLandscape) {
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

void WindowSizing::handleAspectRatioCommand(const platform::Notification& notification) {
  const auto& info = notification.userInfo;
  if (!info.is_object()) {
    return;
  }
  const auto deviceID = info.find("deviceID");
  const auto ratio = info.find("aspectRatio");
  // A notification with a missing or wrongly typed field is dropped whole, before anything in the
  // view model changes.
  if (deviceID == info.end() || !deviceID->is_number_integer() || ratio == info.end() || !ratio->is_number()) {
    return;
  }
  // 0 or less addresses every window.
  const auto addressed = deviceID->get<std::int64_t>();
  if (addressed > 0 && addressed != c_.shownDevice.deviceID) {
    return;
  }
  const double value = ratio->get<double>();
  // 0.05 and -1 both become 0.1; there is no upper limit.
  c_.viewModel.currentAspectRatio = value <= kSmallestCommandRatio ? kSmallestCommandRatio : value;
  updateMainViewConstraints();
  c_.window.layoutIfNeeded();
  fitWindowToAspectRatio();
}

bool WindowSizing::isLandscapeRotation(double degrees) {
  // NaN, infinities and magnitudes above this limit count as not landscape and never reach the
  // integer cast.
  if (!std::isfinite(degrees) || std::abs(degrees) > static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  // The fraction is cut off and the remainder keeps its sign, so both signs are listed: 450 leaves
  // 90 and -450 leaves -90.
  const auto remainder = static_cast<std::int64_t>(degrees) % 360;
  return remainder == 90 || remainder == 270 || remainder == -90 || remainder == -270;
}

void WindowSizing::rotationForOrientationIndex(std::int64_t index) {
  // Index 1 is 90 degrees, 2 is 180 and 3 is -90; any other index means upright.
  const double degrees = index == 1 ? 90 : index == 2 ? 180 : index == 3 ? -90 : 0;
  const bool landscape = isLandscapeRotation(degrees);
  const bool sync = shouldSyncRotationAfterReconnect_;
  // The request is used up by this call, whichever branch follows, so a later notification with
  // the same index does not rotate the player again.
  shouldSyncRotationAfterReconnect_ = false;
  if (degrees != c_.viewModel.currentRotation || landscape != c_.viewModel.isLandscape) {
    setOrientation(landscape, sync || landscape != c_.viewModel.isLandscape, degrees);
  } else if (sync && c_.views.mainView) {
    // A reconnect made a new player view: it needs the unchanged rotation again.
    c_.device.rotatePlayer(*c_.views.mainView, degrees);
  }
}

void WindowSizing::setOrientation(bool landscape, bool rotatePlayer, double degrees) {
  if (c_.viewModel.isLandscape == landscape && c_.viewModel.currentRotation == degrees) {
    return;
  }
  // Read before the view model changes, since the refit needs the sizes and orientation as they
  // were before the turn.
  const bool previousLandscape = c_.viewModel.isLandscape;
  const Size previousVideo = currentVideoSize();
  const Size previousFrame = c_.window.frame().size;
  c_.viewModel.isLandscape = landscape;
  c_.viewModel.currentRotation = degrees;
  if (rotatePlayer && c_.views.mainView) {
    c_.device.rotatePlayer(*c_.views.mainView, degrees);
  }
  refitWindowForOrientation(previousLandscape, previousVideo, previousFrame);
}

// Sets the new ratio, lays the video out, picks a frame, applies it and only then renews the
// minimum. The frame comes from the user's own size, the saved size or the previous video, in that
// order.
void WindowSizing::refitWindowForOrientation(bool previousLandscape, Size previousVideo,
                                                            Size previousFrame) {
  const bool landscape = c_.viewModel.isLandscape;
  // Replaces any ratio an earlier command set with the standard one of the orientation.
  c_.viewModel.currentAspectRatio = landscape ? kLandscapeRatio : kPortraitRatio;
  updateMainViewConstraints();
  c_.window.layoutIfNeeded();
  // The frame belongs to full screen here, so only the limits and the overlay are brought up to
  // date.
  if (c_.window.isFullScreen()) {
    updateWindowMinSize();
    c_.hooks.scheduleKeyMappingOverlayRefresh();
    return;
  }
  // The minimum of the old orientation would otherwise block the new frame.
  c_.window.setMinSize({});
  Size frame;
  if (hasUserResizedWindow_) {
    // Carries over the side that leads in the old orientation: a portrait frame 400 wide asks for
    // a landscape frame 400 high, raised if the button column needs more.
    frame = windowSizeForSavedDimension(landscape, previousLandscape ? previousFrame.height : previousFrame.width);
  } else if (const auto saved = savedWindowSize(landscape)) {
    frame = *saved;
  } else {
    // The previous video's short side stays the short side. Within the same orientation class (0° and 180°, or 90°
    // and -90°) that is the same side as before, so the window keeps its size instead of swapping it.
    const bool sameClass = previousLandscape == landscape;
    // The comparison selects the previous short side in all four cases: from portrait, 360 by 640
    // gives the width 360; from landscape, 640 by 360 gives the height 360.
    const double shortSide = shortSideBeforeTurn(previousLandscape, landscape, previousFrame)
                                 .value_or(sameClass == landscape ? previousVideo.height : previousVideo.width);
    if (landscape) {
      // Never below the smallest landscape window, which still shows the whole button column: a smaller frame would
      // be widened by the minimum alone, and the video would reach under the buttons.
      const double height = std::max({shortSide, kMinVideoShortSide, landscapeVideoHeight(smallestLandscapeFrameHeight())});
      frame = frameForVideo(std::max(height * kLandscapeRatio, kMinVideoLongSide), height);
    } else if (shortSide <= kMinVideoShortSide) {
      frame = frameForVideo(kMinVideoShortSide, kMinVideoLongSide);
    } else {
      frame = frameForVideo(shortSide, std::max(shortSide / kPortraitRatio, kMinVideoLongSide));
    }
  }
  setFrameSizeKeepingTopLeft(frame);
  // Turns within one orientation, such as 0 to 180 degrees, leave the remembered turn as it was.
  if (previousLandscape != landscape) {
    lastTurn_ = Turn{.fromLandscape = previousLandscape,
                     .shortSideBefore = previousLandscape ? previousVideo.height : previousVideo.width,
                     .frameAfter = frame};
  }
  updateWindowMinSize();
  c_.hooks.scheduleKeyMappingOverlayRefresh();
}

std::optional<double> WindowSizing::shortSideBeforeTurn(bool previousLandscape, bool landscape,
                                                      Size currentFrame) const {
  // Turned back, with the window as the last turn left it: the video's short side from before that turn, so turning
  // twice gives back the window the user had (the landscape video may have been made taller than the portrait
  // video was wide, to fit the button column).
  constexpr double kRounding = 1.5;
  // Counts only for a turn straight back with the frame still within 1.5 of what was set. A
  // portrait video 360 wide may have become 454 high in landscape; turning back then gives 360
  // again, not 454.
  if (!lastTurn_ || previousLandscape == landscape || lastTurn_->fromLandscape != landscape ||
      std::abs(currentFrame.width - lastTurn_->frameAfter.width) > kRounding ||
      std::abs(currentFrame.height - lastTurn_->frameAfter.height) > kRounding) {
    return std::nullopt;
  }
  return lastTurn_->shortSideBefore;
}

double WindowSizing::landscapeVideoHeight(double frameHeight) const {
  // Only the height matters, so the width passed in is zero. A frame lower than its title bar and
  // bottom bar gives 0 rather than a negative height.
  return std::max(contentSizeForFrame(Size{0, frameHeight}).height - kBarHeight, 0.0);
}

// ---- Window delegate ----

Size WindowSizing::windowWillResize(platform::ui::Window& window, Size proposedFrameSize) {
  return constrainedWindowSize(proposedFrameSize, window.frame().size);
}

void WindowSizing::windowDidResize() {
  // Does nothing during a drag; windowDidEndLiveResize schedules the refresh then.
  scheduleMainViewConstraintRefresh();
  afterWindowResize();
}

void WindowSizing::windowWillStartLiveResize(platform::ui::Window& window) {
  isWindowLiveResizing_ = true;
  // From here on fitWindowToAspectRatio and the refit after a turn respect the user's size over
  // the saved one.
  hasUserResizedWindow_ = true;
  const auto location = window.liveResizeMouseLocation();
  // Overwrites the axis of any earlier resize. Without a pointer position, or at a corner, it
  // stays open until the first step.
  liveResizeAxis_ = location ? liveResizeAxisForMouseLocation(*location) : std::nullopt;
}

void WindowSizing::windowDidEndLiveResize() {
  // Cleared first, because the refresh scheduled below returns at once while a live resize is
  // marked as running.
  isWindowLiveResizing_ = false;
  liveResizeAxis_.reset();
  scheduleMainViewConstraintRefresh();
  // Pays back the ping button update that was held off during the drag, once, however many steps
  // it had.
  if (pendingPingAppearanceRefresh_) {
    pendingPingAppearanceRefresh_ = false;
    c_.hooks.updatePingButtonAppearance();
  }
  if (pendingKeyMappingOverlayRefresh_) {
    pendingKeyMappingOverlayRefresh_ = false;
    c_.hooks.scheduleKeyMappingOverlayRefresh();
  }
  c_.hooks.scheduleKeyMappingOverlayRefresh();
}

void WindowSizing::windowWillEnterFullScreen() {
  // Taken before the transition, while the video still has its size from the normal window.
  captureFullScreenMainViewportSizes();
  liveResizeAxis_.reset();
}

void WindowSizing::windowDidEnterFullScreen() {
  // Applied directly rather than queued, so the video has its fixed size before the ping button
  // and overlay are refreshed.
  updateMainViewConstraints();
  afterWindowResize();
}

void WindowSizing::windowDidExitFullScreen() {
  // Dropped before the constraints are updated: without captured sizes the video goes back to
  // filling its container, whatever the window reports about full screen at that moment.
  fullScreenMainViewportSizes_.reset();
  updateMainViewConstraints();
  refreshPingAppearanceUnlessLiveResizing();
  c_.hooks.scheduleKeyMappingOverlayRefresh();
}

void WindowSizing::afterWindowResize() {
  refreshPingAppearanceUnlessLiveResizing();
  c_.hooks.scheduleKeyMappingOverlayRefresh();
}

void WindowSizing::refreshPingAppearanceUnlessLiveResizing() {
  // A drag resize redraws often: the ping button is refreshed once when it ends.
  if (isWindowLiveResizing_) {
    pendingPingAppearanceRefresh_ = true;
  } else {
    c_.hooks.updatePingButtonAppearance();
  }
}

}  // namespace kz
