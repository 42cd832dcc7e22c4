#pragma once

#include "foundation/settings_key.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/window.h"
#include "player/cloud_phone_window_view_model.h"
#include "player/player_device.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// How a player window keeps its video at the device's aspect ratio: frame and minimum size from the video size and
// the fixed bars, drag resizes held to the ratio along one axis, the video's place in and out of full screen, the
// saved window size and the device's orientation.
class WindowSizing {
 public:
  static constexpr double kColumnWidth = 40;
  static constexpr double kBarHeight = 30;
  static constexpr double kPanelOpenWidth = 280;

  // What sizing needs of the window's other parts.
  struct Hooks {
    std::function<bool()> isKeyMappingPanelVisible;
    std::function<void()> scheduleKeyMappingOverlayRefresh;
    std::function<void()> updatePingButtonAppearance;
    // How many buttons the right column shows: the smallest landscape window still fits them.
    std::function<std::size_t()> rightButtonCount;
  };
  struct Collaborators {
    platform::ui::Window& window;
    const ShownDevice& shownDevice;
    CloudPhoneWindowViewModel& viewModel;
    const PlayerWindowViews& views;
    PlayerRotation& device;
    platform::MainQueue& mainQueue;
    std::function<std::optional<std::string>(SettingsKey)> readSetting;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  enum class LiveResizeAxis { width, height };
  // How the video sits in its container: filling it, or at a fixed size centred in it.
  struct MainViewConstraintMode {
    std::optional<platform::ui::Size> fixedSize;  // none: fill
    static MainViewConstraintMode fill() { return {}; }
    static MainViewConstraintMode fixed(platform::ui::Size size) { return {size}; }
    bool operator==(const MainViewConstraintMode&) const = default;
  };
  struct FullScreenViewportSizes {
    platform::ui::Size portrait;
    platform::ui::Size landscape;
  };

  explicit WindowSizing(Collaborators collaborators);

  void handleAspectRatioCommand(const platform::Notification& notification);
  void updateMainViewConstraints();
  void scheduleMainViewConstraintRefresh();
  std::optional<platform::ui::Size> fullScreenMainViewSize() const;
  void fitWindowToAspectRatio();
  void updateWindowMinSize();
  platform::ui::Size constrainedWindowSize(platform::ui::Size proposed, platform::ui::Size current);
  platform::ui::Size currentVideoSize() const;
  std::optional<platform::ui::Size> savedWindowSize(bool landscape) const;
  platform::ui::Size windowSizeForSavedDimension(bool landscape, double value) const;
  void setOrientation(bool landscape, bool rotatePlayer, double degrees);
  void rotationForOrientationIndex(std::int64_t index);
  void refitWindowForOrientation(bool previousLandscape, platform::ui::Size previousVideo,
                                 platform::ui::Size previousFrame);
  static bool isLandscapeRotation(double degrees);
  std::optional<LiveResizeAxis> liveResizeAxisForMouseLocation(platform::ui::Point location) const;
  void captureFullScreenMainViewportSizes();
  // The window's size from the saved setting, applied before the window first shows.
  void applySavedWindowSize();
  // A drag resize redraws often: the ping button is refreshed once when it ends.
  void refreshPingAppearanceUnlessLiveResizing();
  // The next orientation report turns the player even when the rotation is unchanged: a reconnect or another device
  // made a new player view.
  void syncRotationAfterReconnect() { shouldSyncRotationAfterReconnect_ = true; }
  bool shouldSyncRotationAfterReconnect() const { return shouldSyncRotationAfterReconnect_; }
  bool isWindowLiveResizing() const { return isWindowLiveResizing_; }
  bool pendingPingAppearanceRefresh() const { return pendingPingAppearanceRefresh_; }

  bool hasUserResizedWindow() const { return hasUserResizedWindow_; }
  std::optional<LiveResizeAxis> liveResizeAxis() const { return liveResizeAxis_; }
  const std::optional<FullScreenViewportSizes>& fullScreenMainViewportSizes() const {
    return fullScreenMainViewportSizes_;
  }
  const std::optional<MainViewConstraintMode>& appliedMainViewConstraintMode() const {
    return appliedMainViewConstraintMode_;
  }

  // The window delegate's sizing calls.
  platform::ui::Size windowWillResize(platform::ui::Window& window, platform::ui::Size proposedFrameSize);
  void windowDidResize();
  void windowWillStartLiveResize(platform::ui::Window& window);
  void windowDidEndLiveResize();
  void windowWillEnterFullScreen();
  void windowDidEnterFullScreen();
  void windowDidExitFullScreen();

 private:
  double chromeWidth() const;
  double currentRatio() const;
  platform::ui::Size frameSizeForContent(platform::ui::Size content) const;
  platform::ui::Size contentSizeForFrame(platform::ui::Size frame) const;
  platform::ui::Size frameForVideo(double width, double height) const;
  void setFrameSizeKeepingTopLeft(platform::ui::Size size);
  double smallestLandscapeFrameHeight() const;
  // The video's height in a landscape window of that frame height.
  double landscapeVideoHeight(double frameHeight) const;
  std::optional<double> shortSideBeforeTurn(bool previousLandscape, bool landscape,
                                            platform::ui::Size currentFrame) const;
  void applyResizeHintsToWindowSystem();
  void afterWindowResize();

  Collaborators c_;
  bool hasUserResizedWindow_ = false;
  std::optional<LiveResizeAxis> liveResizeAxis_;
  std::optional<FullScreenViewportSizes> fullScreenMainViewportSizes_;
  std::optional<MainViewConstraintMode> appliedMainViewConstraintMode_;
  std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> mainViewConstraints_;
  bool isUpdatingMainViewConstraints_ = false;
  bool pendingMainViewConstraintRefresh_ = false;
  bool pendingKeyMappingOverlayRefresh_ = false;
  bool isWindowLiveResizing_ = false;
  bool pendingPingAppearanceRefresh_ = false;
  bool shouldSyncRotationAfterReconnect_ = false;
  // The last turn between portrait and landscape: what it turned from, the video's short side before it and the
  // frame size it left.
  struct Turn {
    bool fromLandscape = false;
    double shortSideBefore = 0;
    platform::ui::Size frameAfter;
  };
  std::optional<Turn> lastTurn_;
};

}  // namespace kz
