#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/cloud_phone_handlers.h"
#include "foundation/print_line.h"
#include "foundation/settings_key.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "player/key_mapping_panel.h"
#include "player/player_window_controller.h"
#include "player/window_active_manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// View state of one player window, shared by sizing, toolbar and the device callbacks.
struct CloudPhoneWindowViewModel {
  double currentAspectRatio = 0.5625;
  double currentRotation = 0;
  bool isLandscape = false;
  bool isPinned = false;
  std::string currentQuality = "高清";
  std::int64_t currentRTT = 0;
};

// One native window per remote device: the video area with its connection overlay, the button column and bar, the
// key-mapping panel; the device's event and stream handler. Made only through create; lives on the main thread and
// is destroyed there, whoever drops the last reference.
class AspectRatioWindowController : public platform::ui::WindowController,
                                    public platform::ui::WindowDelegate,
                                    public platform::ui::ToolbarDelegate,
                                    public PlayerWindowController,
                                    public CloudPhoneEventProtocol,
                                    public std::enable_shared_from_this<AspectRatioWindowController> {
 public:
  struct Collaborators {
    CloudPhoneCommunicator& communicator;
    WindowActiveManager& activeManager;
    platform::MainQueue& mainQueue;
    platform::NotificationCenter& notifications;
    std::function<std::optional<std::string>(SettingsKey)> readSetting;
    PrintLine printLine;
    // Where device push messages are written: the system log in the running client.
    std::function<void(const std::string&)> systemLog;
    // The key-mapping plan store; without it the window has no key-mapping panel.
    KeyMappingPlanStore* keyMappingPlanStore = nullptr;
  };

  static constexpr double kColumnWidth = 40;
  static constexpr double kBarHeight = 30;
  static constexpr double kPanelOpenWidth = 280;
  static constexpr const char* kToolbarIdentifier = "VideoPlayerToolbar";

  // Makes the window, its views, observers and monitor, and requests the first connection.
  static std::shared_ptr<AspectRatioWindowController> create(Collaborators collaborators, std::int64_t deviceID,
                                                             std::string deviceName);
  ~AspectRatioWindowController() override;

  std::int64_t deviceID() const override { return deviceID_; }
  const std::string& deviceName() const { return deviceName_; }
  void close() override;
  void refreshInputSyncToolbarItem() override {}

  CloudPhoneWindowViewModel& viewModel() { return viewModel_; }
  const std::shared_ptr<platform::ui::View>& mainViewportContainer() const { return mainViewportContainer_; }
  const std::shared_ptr<platform::ui::View>& mainView() const { return mainView_; }
  const std::shared_ptr<platform::ui::View>& rightButtonsContainer() const { return rightButtonsContainer_; }
  const std::shared_ptr<platform::ui::View>& bottomButtonsContainer() const { return bottomButtonsContainer_; }
  const std::shared_ptr<platform::ui::View>& keyMappingPanel() const { return keyMappingPanel_; }
  const std::shared_ptr<platform::ui::View>& cloudPhoneConnectionOverlay() const { return overlay_; }
  const std::shared_ptr<platform::ui::ProgressIndicator>& cloudPhoneLoadingIndicator() const { return spinner_; }
  const std::shared_ptr<platform::ui::Button>& reconnectCloudPhoneButton() const { return reconnectButton_; }

  VideoQuality selectedVideoQuality() const { return selectedVideoQuality_; }
  bool isCloudPhoneIdleDisconnectEnabled() const { return isCloudPhoneIdleDisconnectEnabled_; }
  bool isCloudPhoneDisconnectedForIdle() const { return isCloudPhoneDisconnectedForIdle_; }
  bool shouldSyncCloudPhoneRotationAfterReconnect() const { return shouldSyncRotationAfterReconnect_; }
  bool isIMEInputActive() const { return isIMEInputActive_; }
  bool isWindowLiveResizing() const { return isWindowLiveResizing_; }
  void setWindowLiveResizing(bool resizing) { isWindowLiveResizing_ = resizing; }
  bool pendingPingAppearanceRefresh() const { return pendingPingAppearanceRefresh_; }
  std::optional<platform::ui::Application::MonitorToken> cloudPhoneEventMonitor() const { return eventMonitor_; }

  const DeviceRealTimeOptions& realTimeOptions();
  virtual void connectCloudPhone();
  virtual void refreshCloudPhoneIdleSettings();
  void reconnectCloudPhoneClick();
  // Keys go to the device through the controller.
  bool acceptsFirstResponder() const override { return true; }

  void hideConnectionOverlay();
  void showConnectingOverlay();
  void showReconnectOverlay();

  // Hooks that the key-mapping input, the idle monitor and the control buttons fill in; each call is counted.
  struct HookCounts {
    int invalidateTapKeyMappingTimers = 0;
    int endMouseLook = 0;
    int releaseAllKeyMappingTouches = 0;
    int clearPressedKeys = 0;
    int noteCloudPhoneInteraction = 0;
    int handleKeyMappingMouseEvent = 0;
    int updatePingButtonAppearance = 0;
    std::vector<std::int64_t> rotations;
  };
  const HookCounts& hookCounts() const { return hooks_; }
  virtual void rotationForOrientationIndex(std::int64_t index) { hooks_.rotations.push_back(index); }
  virtual void updatePingButtonAppearance() { ++hooks_.updatePingButtonAppearance; }
  virtual void invalidateTapKeyMappingTimers() { ++hooks_.invalidateTapKeyMappingTimers; }
  virtual void endMouseLook() { ++hooks_.endMouseLook; }
  virtual void releaseAllKeyMappingTouches() { ++hooks_.releaseAllKeyMappingTouches; }
  virtual void clearPressedKeyMappingKeys() { ++hooks_.clearPressedKeys; }
  virtual void noteCloudPhoneInteraction(const platform::ui::Event&) { ++hooks_.noteCloudPhoneInteraction; }
  // True when key-mapping mouse input consumed the event.
  virtual bool handleKeyMappingMouseEvent(const platform::ui::Event&) {
    ++hooks_.handleKeyMappingMouseEvent;
    return false;
  }

  // CloudPhoneEventProtocol
  void didLoseControl(const std::string& deviceID, TerminatedReason reason) override;
  void didAdd(const std::string& deviceID, bool successfully) override;
  void didEncounterError(const std::string& deviceID, std::int64_t code) override;
  void didUpdateConnection(const std::string& deviceID, std::int64_t state,
                           const std::optional<std::string>& message) override;
  void didUpdateScreenSize(const std::string& deviceID, double width, double height) override;
  void didUpdateOrientation(const std::string& deviceID, std::int64_t rotatedType) override;
  void didUpdateKeyboardState(const std::string& deviceID, const DeviceKeyboardState& newState) override;
  void didCopyText(const std::string& deviceID, const std::string& copiedText) override;
  void didReceivePushMessage(const std::string& deviceID, const std::optional<std::string>& message) override;

  // The stream side. Its error and connection reports share their signatures with the event side's but act
  // differently, so they reach the window through a handler of their own (streamHandler).
  void didStreamReady(const std::string& deviceID, std::int64_t rotation);
  void didReceiveFirstVideoFrame(const std::string& deviceID, std::int64_t rotation);
  void didTimeout(const std::string& deviceID, DeviceTimeoutReason reason);
  void didUpdateNetworkStatus(const std::string& deviceID, const FrameworkDictionary& networkInfo);
  void streamDidEncounterError(const std::string& deviceID, std::int64_t code);
  void streamDidUpdateConnection(const std::string& deviceID, std::int64_t state,
                                 const std::optional<std::string>& message);
  void StallDueToPoorNetwork(const std::string& deviceID);
  const std::shared_ptr<CloudPhoneStreamProtocol>& streamHandler() const { return streamHandler_; }

  // ToolbarDelegate: the items are added by the toolbar work; none yet.
  std::shared_ptr<platform::ui::ToolbarItem> toolbarItemForIdentifier(platform::ui::Toolbar&, const std::string&,
                                                                      bool) override {
    return nullptr;
  }
  std::vector<std::string> toolbarDefaultItemIdentifiers(platform::ui::Toolbar&) override { return {}; }
  std::vector<std::string> toolbarAllowedItemIdentifiers(platform::ui::Toolbar&) override { return {}; }

  // ---- Key-mapping markers and side panel (aspect_ratio_window_controller_key_mapping_panel.cpp) ----
  // The key-mapping button calls setKeyMappingPanelVisible with the opposite of isKeyMappingPanelVisible; sizing
  // calls scheduleKeyMappingOverlayRefresh after a resize.
  void setKeyMappingPanelVisible(bool visible);
  bool isKeyMappingPanelVisible() const;
  void refreshKeyMappingPanel();
  void scheduleKeyMappingOverlayRefresh();
  KeyMappingViewModel* keyMappingViewModel() const { return keyMappingViewModel_.get(); }
  const std::shared_ptr<KeyMappingPanel>& keyMappingPanelController() const { return keyMappingPanelController_; }
  // Before a mapping is deleted in the panel: its tap timer stops and the finger its disc holds is lifted.
  virtual void releaseKeyMappingItemInput(const std::string&) {}
  // ---- end of key-mapping markers and side panel ----

 private:
  AspectRatioWindowController(Collaborators collaborators, std::int64_t deviceID, std::string deviceName);
  void initialize();
  void configureWindow();
  void setupToolbar();
  void buildViewTree();
  void buildConnectionOverlay();
  void registerNotificationObservers();
  void installEventMonitor();
  void handleConnectTypeResult(const std::string& rememberedDeviceID);
  bool isOwnDevice(const std::string& deviceID) const { return deviceID == std::to_string(deviceID_); }
  // Runs the task now on the main thread, else posts it holding the window weakly.
  bool redispatchToMain(std::function<void(AspectRatioWindowController&)> task);
  void print(const std::string& line) const { collaborators_.printLine(line); }

  Collaborators collaborators_;
  CloudPhoneWindowViewModel viewModel_;
  std::shared_ptr<platform::ui::View> mainViewportContainer_;
  std::shared_ptr<platform::ui::View> mainView_;
  std::shared_ptr<platform::ui::View> rightButtonsContainer_;
  std::shared_ptr<platform::ui::View> bottomButtonsContainer_;
  std::shared_ptr<platform::ui::View> keyMappingPanel_;
  std::shared_ptr<platform::ui::LayoutConstraint> keyMappingPanelWidthConstraint_;
  std::shared_ptr<platform::ui::View> overlay_;
  std::shared_ptr<platform::ui::ProgressIndicator> spinner_;
  std::shared_ptr<platform::ui::Button> reconnectButton_;
  bool isWindowLiveResizing_ = false;
  bool pendingPingAppearanceRefresh_ = false;
  VideoQuality selectedVideoQuality_ = VideoQuality::p720;
  platform::TimePoint lastCloudPhoneInteractionDate_;
  std::optional<platform::ui::Application::MonitorToken> eventMonitor_;
  bool isCloudPhoneIdleDisconnectEnabled_ = false;
  bool isCloudPhoneDisconnectedForIdle_ = false;
  bool shouldSyncRotationAfterReconnect_ = false;
  bool isIMEInputActive_ = false;
  std::int64_t deviceID_;
  std::string deviceName_;
  std::optional<DeviceRealTimeOptions> realTimeOptions_;
  std::vector<platform::ScopedObserver> observers_;
  HookCounts hooks_;
  std::shared_ptr<CloudPhoneStreamProtocol> streamHandler_;

  // ---- Key-mapping markers and side panel ----
  void setUpKeyMappingPanel();
  void keepKeyMappingOverlayAbovePlayer();
  void fitVideoBesideKeyMappingPanel(double panelWidth);
  std::unique_ptr<KeyMappingViewModel> keyMappingViewModel_;
  std::shared_ptr<KeyMappingPanel> keyMappingPanelController_;
};

// The muted flag of the play options from the "cloudphone-muted" setting: only the exact text "off" unmutes.
bool mutedFromSetting(const std::optional<std::string>& value);

}  // namespace kz
