#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/cloud_phone_handlers.h"
#include "foundation/print_line.h"
#include "foundation/settings_key.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/text_input.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "player/player_window_controller.h"
#include "player/window_active_manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

class WindowManager;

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

    // ---- Activation and close (each absent one is skipped) ----
    // Error reports carry the device of the player window in front, and lose it when that window closes.
    std::function<void(std::int64_t deviceID, const std::string& deviceName)> setCloudPhoneWindow;
    std::function<void(std::int64_t deviceID)> clearCloudPhoneWindow;
    // The page's group-input status ("batch-control-status").
    std::function<void(std::int64_t status)> sendBatchControlStatus;
    // The registry of open player windows: a closing window leaves it.
    WindowManager* windowManager = nullptr;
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
    int handleKeyMappingKeyDown = 0;
    int handleKeyMappingKeyUp = 0;
    int handleKeyMappingFlagsChanged = 0;
    int captureKeyForKeyMapping = 0;
  };
  const HookCounts& hookCounts() const { return hooks_; }
  virtual void rotationForOrientationIndex(std::int64_t index) { hooks_.rotations.push_back(index); }
  virtual void updatePingButtonAppearance() { ++hooks_.updatePingButtonAppearance; }
  virtual void invalidateTapKeyMappingTimers() { ++hooks_.invalidateTapKeyMappingTimers; }
  virtual void endMouseLook() { ++hooks_.endMouseLook; }
  virtual void releaseAllKeyMappingTouches() { ++hooks_.releaseAllKeyMappingTouches; }
  virtual void clearPressedKeyMappingKeys() { ++hooks_.clearPressedKeys; }
  // The idle clock: every monitored event of this window counts as use of the device.
  virtual void noteCloudPhoneInteraction(const platform::ui::Event& event);
  // True when key-mapping mouse input consumed the event.
  virtual bool handleKeyMappingMouseEvent(const platform::ui::Event&) {
    ++hooks_.handleKeyMappingMouseEvent;
    return false;
  }

  // ---- Keyboard, text input and clipboard ----
  // Key mapping sees the keys first; each returns true when it consumed the event.
  virtual bool handleKeyMappingKeyDown(const platform::ui::Event&) {
    ++hooks_.handleKeyMappingKeyDown;
    return false;
  }
  virtual bool handleKeyMappingKeyUp(const platform::ui::Event&) {
    ++hooks_.handleKeyMappingKeyUp;
    return false;
  }
  virtual bool handleKeyMappingFlagsChanged(const platform::ui::Event&) {
    ++hooks_.handleKeyMappingFlagsChanged;
    return false;
  }
  // While the key-mapping editor waits for a key: offered each key-down (as a key equivalent) and each modifier
  // change; true when the pending capture took the event.
  virtual bool captureKeyForKeyMapping(const platform::ui::Event&) {
    ++hooks_.captureKeyForKeyMapping;
    return false;
  }

  // Keys and text reach the device only while the device is the active one and not disconnected for idleness.
  bool isInputGateOpen() const;
  bool acceptsFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void keyDown(const platform::ui::KeyEvent& event) override;
  void keyUp(const platform::ui::KeyEvent& event) override;
  void flagsChanged(const platform::ui::KeyEvent& event) override;
  bool performKeyEquivalent(const platform::ui::KeyEvent& event) override;
  // The text commands (arrows, Backspace, forward Delete, Return, Esc); others go on down the chain.
  bool doCommand(const std::string& command) override;
  // The window's text-input context, made on first use.
  platform::ui::TextInputContext* inputContext() override;
  bool hasInputContext() const { return inputContext_ != nullptr; }
  bool handleCommandShortcut(const platform::ui::KeyEvent& event);
  void pasteClipboardToCloudPhone();
  void cutInputBuffer();
  // Text committed since the last Return, Esc or cut; only answers the input method's range queries.
  const std::string& inputBuffer() const { return inputBuffer_; }
  // The input method's composition, which stays on this machine until committed.
  const std::string& markedText() const { return markedText_; }

  // What the input method asks of the window (its text-input client).
  void insertText(const std::string& text);
  void setMarkedText(const std::string& text);
  void unmarkText();
  platform::ui::TextRange selectedRange() const;
  platform::ui::TextRange markedRange() const;
  bool hasMarkedText() const;
  // The window keeps no text of its own to show: always none.
  std::optional<std::string> attributedSubstringForProposedRange(platform::ui::TextRange range,
                                                                 platform::ui::TextRange* actualRange) const;
  std::vector<std::string> validAttributesForMarkedText() const;
  platform::ui::Rect firstRectForCharacterRange(platform::ui::TextRange range,
                                                platform::ui::TextRange* actualRange) const;
  long characterIndexForPoint(platform::ui::Point point) const;

  // ---- Activation and close ----
  void windowDidBecomeKey(platform::ui::Window& window) override;
  void windowDidBecomeMain(platform::ui::Window& window) override;
  void windowDidResignKey(platform::ui::Window& window) override;
  void windowDidResignMain(platform::ui::Window& window) override;
  // The user's close: the close steps in their order, then yes.
  bool windowShouldClose(platform::ui::Window& window) override;
  // Every close, the user's or a direct one: the teardown (once), then the window leaves the registry.
  void windowWillClose(platform::ui::Window& window) override;

  // ---- Idle monitoring ----
  static constexpr platform::Duration kCloudPhoneIdleTimeout = std::chrono::seconds(180);
  static constexpr platform::Duration kCloudPhoneIdleCheckInterval = std::chrono::seconds(15);
  void startIdleTimer();
  void stopIdleMonitoring();
  void checkCloudPhoneIdle();
  void reduceVideoQualityForIdle();
  void restoreVideoQualityAfterIdle();
  void disconnectCloudPhoneForIdle();
  bool isVideoQualityReducedForIdle() const { return isVideoQualityReducedForIdle_; }
  bool isIdleTimerRunning() const { return idleDisconnectTimer_.isActive(); }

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

  // ---- Keyboard, text input, close and idle ----
  class TextInputClientAdapter;
  // Lets key mapping go of every key and touch it holds on the device.
  void releaseKeyMappingInput();
  void sendFunctionKey(DeviceTouchName name);
  void endInputSyncLedByThisWindow();
  // The close teardown in two halves, each run once whichever way the window closes: input and timers first,
  // then the active-device, error-report and text-input state.
  void stopInputForClose();
  void clearWindowStateForClose();
  void dropInputContext();
  bool hasPlayerView() const;
  bool isReduceBitrateModeEnabled() const;
  std::string inputBuffer_;
  std::string markedText_;
  // Shared only so that the header needs no definition of the adapter.
  std::shared_ptr<TextInputClientAdapter> textInputClient_;
  std::unique_ptr<platform::ui::TextInputContext> inputContext_;
  bool inputStoppedForClose_ = false;
  bool windowStateClearedForClose_ = false;
  platform::Timer idleDisconnectTimer_;
  bool isVideoQualityReducedForIdle_ = false;
};

// The muted flag of the play options from the "cloudphone-muted" setting: only the exact text "off" unmutes.
bool mutedFromSetting(const std::optional<std::string>& value);

}  // namespace kz
