#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/cloud_phone_handlers.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/settings_key.h"
#include "keymapping/key_mapping_input.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/text_input.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "player/key_mapping_panel.h"
#include "player/player_window_controller.h"
#include "player/window_active_manager.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The control buttons of a player window. The raw value doubles as the button's image name.
enum class ControlButtonID {
  back, home, overview, ping, volumeUp, volumeDown, rotation, snapshot, keyboardMapping, install, previous, next
};
std::string_view rawValue(ControlButtonID id);
// By exact comparison with the twelve names; none for any other text.
std::optional<ControlButtonID> controlButtonIDFromRawValue(std::string_view rawValue);

// The bar a control button belongs to.
enum class ControlButtonPlacement { bottom, right };

class AspectRatioWindowController;

// One row of the button table: what to build and what a click does.
struct ControlButtonDescriptor {
  ControlButtonID id;
  ControlButtonPlacement placement;
  std::string imageName;
  // The caption, asked at each build and retitle; empty for a button that shows only its image.
  std::function<std::optional<std::string>()> titleProvider;
  std::function<void(AspectRatioWindowController&)> action;
};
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
    // ---- Window sizing and control buttons ----
    // Writes a screenshot's bytes under the file name (the local server's saver, which picks the folder and a free
    // name) and reports the written file or the error once.
    using SnapshotSaver = std::function<void(const std::vector<std::uint8_t>& image, const std::string& fileName,
                                             platform::OnceCallback<void(platform::Result<std::filesystem::path>)>)>;
    // The page: the previous and next buttons ask it for a neighbour device, the toolbar tells it the group-input
    // state; absent: nothing is sent.
    Native2WebMessageSending* pageMessages = nullptr;
    // Absent: screenshots are captured but not saved.
    SnapshotSaver saveSnapshot;
    // Where the window's key-mapping plans come from; absent: no plans are found.
    KeyMappingPlanStore* keyMappingPlanStore = nullptr;

    // ---- Activation and close (each absent one is skipped) ----
    // Error reports carry the device of the player window in front, and lose it when that window closes.
    std::function<void(std::int64_t deviceID, const std::string& deviceName)> setCloudPhoneWindow;
    std::function<void(std::int64_t deviceID)> clearCloudPhoneWindow;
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
  void refreshInputSyncToolbarItem() override;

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
  void restartCloudPhonePlay();

  void hideConnectionOverlay();
  void showConnectingOverlay();
  void showReconnectOverlay();

  virtual void invalidateTapKeyMappingTimers();
  virtual void endMouseLook();
  virtual void releaseAllKeyMappingTouches();
  virtual void clearPressedKeyMappingKeys();
  // The idle clock: every monitored event of this window counts as use of the device.
  virtual void noteCloudPhoneInteraction(const platform::ui::Event& event);
  // True when key-mapping mouse input consumed the event.
  virtual bool handleKeyMappingMouseEvent(const platform::ui::Event& event);

  // ---- Key-mapping input: keys and mouse to touches, game matching (aspect_ratio_window_controller_key_mapping.cpp,
  // _mouse.cpp and _game_matching.cpp)
  KeyMappingViewModel& keyMappingViewModel() { return *keyMappingViewModel_; }
  const KeyMappingInputState& keyMappingInput() const { return keyMappingInput_; }
  // Keyboard entry points: true when key mapping consumed the event.
  virtual bool handleKeyMappingKeyDown(const platform::ui::Event& event);
  virtual bool handleKeyMappingKeyUp(const platform::ui::Event& event);
  virtual bool handleKeyMappingFlagsChanged(const platform::ui::Event& event);
  // The pending key capture's share of key routing: true when the capture took the event (false when none runs).
  virtual bool captureKeyForKeyMapping(const platform::ui::Event& event);
  // Tap timers, then mouse look, then held move touches.
  void runKeyMappingReleaseSequence();
  void startTapKeyMapping(const KeyMappingItem& item);
  void tapKeyMapping(const KeyMappingItem& item);
  void pressMoveKeyMapping(const KeyMappingItem& item, std::optional<KeyMappingDirection> direction);
  void releaseMoveKeyMapping(const KeyMappingItem& item, std::optional<KeyMappingDirection> direction);
  // A normalised video point in the device's touch view (the reference view's point when no player view exists).
  platform::ui::Point keyMappingTouchPoint(NormalizedPoint point) const;
  // The point in the reference view and, while the device plays, in its touch view, player view and video area.
  KeyMappingViewPoints keyMappingViewPoint(const platform::ui::View& view, NormalizedPoint point) const;
  bool handleMouseLookKey(WindowsKeyCode windowsKey, bool keyDown, bool isRepeat);
  void beginMouseLook(const ImportedMouseConfiguration::Drag& drag);
  bool updateMouseLook(const platform::ui::Event& event);
  bool handleMouseTrigger(bool pressed);
  bool handleMouseButtonKey(WindowsKeyCode windowsKey, bool pressed);
  bool isKeyMappingEventInPlayer(const platform::ui::Event& event) const;
  void startKeyMappingGameMatching();
  void applyMatchedPackage(const std::optional<std::string>& packageName, const std::optional<platform::Error>& error);
  void applyLoadedKeyMappingPlans(const std::string& packageName,
                                  const platform::Result<std::vector<ImportedKeyMappingPlan>>& result);
  // Refills the open panel's plan list and selects the plan of the identifier; nothing while the panel is not built.
  void refreshKeyMappingPresetPopup(const std::optional<std::string>& selectedIdentifier);
  // The marker overlay over the video once the panel built it: the reference view of key-mapping points.
  std::shared_ptr<platform::ui::View> keyMappingOverlayContainer() const;

  // ---- Window sizing, aspect ratio and orientation ----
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

  void handleAspectRatioCommand(const platform::Notification& notification);
  virtual void updateMainViewConstraints();
  virtual void scheduleMainViewConstraintRefresh();
  virtual std::optional<platform::ui::Size> fullScreenMainViewSize() const;
  virtual void fitWindowToAspectRatio();
  virtual void updateWindowMinSize();
  virtual platform::ui::Size constrainedWindowSize(platform::ui::Size proposed, platform::ui::Size current);
  virtual platform::ui::Size currentVideoSize() const;
  virtual std::optional<platform::ui::Size> savedWindowSize(bool landscape) const;
  virtual platform::ui::Size windowSizeForSavedDimension(bool landscape, double value) const;
  virtual void setOrientation(bool landscape, bool rotatePlayer, double degrees);
  virtual void rotationForOrientationIndex(std::int64_t index);
  void refitWindowForOrientation(bool previousLandscape, platform::ui::Size previousVideo,
                                 platform::ui::Size previousFrame);
  static bool isLandscapeRotation(double degrees);
  std::optional<LiveResizeAxis> liveResizeAxisForMouseLocation(platform::ui::Point location) const;
  void captureFullScreenMainViewportSizes();

  bool hasUserResizedWindow() const { return hasUserResizedWindow_; }
  std::optional<LiveResizeAxis> liveResizeAxis() const { return liveResizeAxis_; }
  const std::optional<FullScreenViewportSizes>& fullScreenMainViewportSizes() const {
    return fullScreenMainViewportSizes_;
  }
  const std::optional<MainViewConstraintMode>& appliedMainViewConstraintMode() const {
    return appliedMainViewConstraintMode_;
  }

  // WindowDelegate: sizing.
  platform::ui::Size windowWillResize(platform::ui::Window&, platform::ui::Size proposedFrameSize) override;
  void windowDidResize(platform::ui::Window&) override;
  void windowWillStartLiveResize(platform::ui::Window&) override;
  void windowDidEndLiveResize(platform::ui::Window&) override;
  void windowWillEnterFullScreen(platform::ui::Window&) override;
  void windowDidEnterFullScreen(platform::ui::Window&) override;
  void windowDidExitFullScreen(platform::ui::Window&) override;
  platform::ui::Size windowWillUseFullScreenContentSize(platform::ui::Window&, platform::ui::Size proposed) override {
    return proposed;
  }


  // ---- Control buttons ----
  std::vector<ControlButtonDescriptor> makeControlButtonDescriptors();
  void buildControlButtons();
  void layoutControlButtons();
  std::shared_ptr<platform::ui::Button> makeControlButton(const ControlButtonDescriptor& descriptor);
  enum class ButtonBarRule { bottom, right };
  void layoutButtonBar(platform::ui::View& container, const std::vector<ControlButtonID>& visibleIDs,
                       ButtonBarRule rule);
  void retitleControlButtons();
  virtual void updatePingButtonAppearance();
  std::string pingButtonTitle() const;
  // The ping colour for a round-trip time in milliseconds, as hex text.
  static const char* pingColorHex(std::int64_t rtt);

  void backBtnClick();
  void homeBtnClick();
  void switchBtnClick();
  void pingBtnClick() {}
  void volumeUpBtnClick();
  void volumeDownBtnClick();
  void rotationBtnClick();
  void snapshotBtnClick();
  void keyboardMappingBtnClick();
  void installBtnClick() {}
  void previousBtnClick();
  void nextBtnClick();
  void switchCloudPhone(std::int64_t newDeviceID, const std::string& name);
  void snapshotSaveCompletion(platform::Result<std::filesystem::path> result);

  // The button built for the ID, null before the build.
  std::shared_ptr<platform::ui::Button> controlButton(ControlButtonID id) const;
  std::shared_ptr<platform::ui::Button> pingBtn() const { return controlButton(ControlButtonID::ping); }
  std::shared_ptr<platform::ui::Button> keyboardMappingBtn() const {
    return controlButton(ControlButtonID::keyboardMapping);
  }
  const std::vector<ControlButtonID>& visibleBottomButtons() const { return visibleBottomButtons_; }
  const std::vector<ControlButtonID>& visibleRightButtons() const { return visibleRightButtons_; }
  const std::vector<std::shared_ptr<platform::ui::View>>& controlButtons() const { return controlButtons_; }

  // ---- Keyboard, text input and clipboard ----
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

  // ---- Toolbar: pin, video quality and group input (player_toolbar.cpp) ----
  static constexpr const char* kPinItemIdentifier = "PinWindow";
  static constexpr const char* kQualityItemIdentifier = "QualitySelector";
  static constexpr const char* kInputSyncItemIdentifier = "InputSyncToggle";
  std::shared_ptr<platform::ui::ToolbarItem> toolbarItemForIdentifier(platform::ui::Toolbar& toolbar,
                                                                      const std::string& identifier,
                                                                      bool willBeInserted) override;
  std::vector<std::string> toolbarDefaultItemIdentifiers(platform::ui::Toolbar&) override;
  std::vector<std::string> toolbarAllowedItemIdentifiers(platform::ui::Toolbar&) override;
  void togglePin(platform::ui::Button& sender);
  void showQualityMenu(platform::ui::Button& sender);
  void selectQuality(platform::ui::MenuItem& sender);
  void toggleInputSync(platform::ui::Button& sender);
  // Brings the quality button, item and menu form in line with the view model's quality.
  void refreshQualityLabels();
  void setInputSyncToolbarItemVisible(bool visible);
  std::shared_ptr<platform::ui::MenuItem> makeQualityMenuFormRepresentation();
  const std::shared_ptr<platform::ui::Button>& qualityBtn() const { return qualityBtn_; }
  std::shared_ptr<platform::ui::ToolbarItem> qualityToolbarItem() const { return qualityToolbarItem_.lock(); }
  std::shared_ptr<platform::ui::ToolbarItem> inputSyncToolbarItem() const { return inputSyncToolbarItem_.lock(); }
  std::shared_ptr<platform::ui::Button> inputSyncToolbarButton() const { return inputSyncToolbarButton_.lock(); }

  // ---- Key-mapping markers and side panel (aspect_ratio_window_controller_key_mapping_panel.cpp) ----
  // The key-mapping button calls setKeyMappingPanelVisible with the opposite of isKeyMappingPanelVisible; sizing
  // calls scheduleKeyMappingOverlayRefresh after a resize.
  void setKeyMappingPanelVisible(bool visible);
  bool isKeyMappingPanelVisible() const;
  void refreshKeyMappingPanel();
  void scheduleKeyMappingOverlayRefresh();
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

  // ---- Window sizing and control buttons ----
  double chromeWidth() const;
  double currentRatio() const;
  platform::ui::Size frameSizeForContent(platform::ui::Size content) const;
  platform::ui::Size contentSizeForFrame(platform::ui::Size frame) const;
  platform::ui::Size frameForVideo(double width, double height) const;
  void setFrameSizeKeepingOrigin(platform::ui::Size size);
  double smallestLandscapeFrameHeight() const;
  void applyResizeHintsToWindowSystem();
  void afterWindowResize();
  void refreshPingAppearanceUnlessLiveResizing();
  bool passesActiveDeviceGate() const;
  bool passesIdleGate() const { return !isCloudPhoneDisconnectedForIdle_; }
  void sendDeviceFunctionKey(DeviceTouchName name);
  void openNeighbourCloudPhone(bool previous);
  void saveSnapshot(const std::string& deviceID, std::vector<std::uint8_t> image);

  bool hasUserResizedWindow_ = false;
  std::optional<LiveResizeAxis> liveResizeAxis_;
  std::optional<FullScreenViewportSizes> fullScreenMainViewportSizes_;
  std::optional<MainViewConstraintMode> appliedMainViewConstraintMode_;
  std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> mainViewConstraints_;
  bool isUpdatingMainViewConstraints_ = false;
  bool pendingMainViewConstraintRefresh_ = false;
  bool pendingKeyMappingOverlayRefresh_ = false;
  std::map<ControlButtonID, std::shared_ptr<platform::ui::Button>> buttonRegistry_;
  std::vector<ControlButtonID> visibleBottomButtons_ = {ControlButtonID::back, ControlButtonID::home,
                                                         ControlButtonID::overview};
  std::vector<ControlButtonID> visibleRightButtons_ = {
      ControlButtonID::ping,     ControlButtonID::volumeUp,        ControlButtonID::volumeDown,
      ControlButtonID::rotation, ControlButtonID::snapshot,        ControlButtonID::keyboardMapping,
      ControlButtonID::previous, ControlButtonID::next};
  std::vector<std::shared_ptr<platform::ui::View>> controlButtons_;
  // ---- end of window sizing and control buttons ----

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
  std::shared_ptr<CloudPhoneStreamProtocol> streamHandler_;

  // ---- Toolbar state (player_toolbar.cpp) ----
  std::shared_ptr<platform::ui::Menu> makeQualityMenu();
  bool isActiveDevice() const;
  std::shared_ptr<platform::ui::Button> qualityBtn_;
  std::weak_ptr<platform::ui::ToolbarItem> qualityToolbarItem_;
  std::weak_ptr<platform::ui::ToolbarItem> inputSyncToolbarItem_;
  std::weak_ptr<platform::ui::Button> inputSyncToolbarButton_;
  // ---- Key-mapping input
  void setUpKeyMapping();
  bool passesKeyMappingEntryGate() const;
  bool passesKeyMappingActionGate() const;
  const platform::ui::View* keyMappingReferenceView() const;
  std::optional<platform::ui::Point> touchViewPoint(const platform::ui::View& view, platform::ui::Point viewPoint) const;
  platform::ui::Point moveTargetPoint(const KeyMappingItem& item, const std::set<KeyMappingDirection>& directions) const;
  void stopTapKeyMapping(const std::string& mappingID);
  void performKeyMappingMatch(const KeyMappingMatch& match, bool tapOnce);
  void releaseKeyMappingMatch(const KeyMappingMatch& match);
  void setMouseCursorCaptured(bool captured);
  KeyMappingPlanStore* keyMappingPlanStore_ = nullptr;
  KeyMappingInputState keyMappingInput_;
  // ---- Key-mapping markers and side panel ----
  void setUpKeyMappingPanel();
  void keepKeyMappingOverlayAbovePlayer();
  void fitVideoBesideKeyMappingPanel(double panelWidth);
  void showKeyMappingButtonState(bool on);
  std::unique_ptr<KeyMappingViewModel> keyMappingViewModel_;
  std::shared_ptr<KeyMappingPanel> keyMappingPanelController_;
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
