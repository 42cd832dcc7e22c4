#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/cloud_phone_handlers.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/settings_key.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "player/cloud_phone_connection.h"
#include "player/cloud_phone_idle_monitor.h"
#include "player/communicator_player_device.h"
#include "player/control_buttons.h"
#include "player/key_mapping_game_matching.h"
#include "player/key_mapping_panel_host.h"
#include "player/player_device_events.h"
#include "player/player_key_mapping_input.h"
#include "player/player_text_input.h"
#include "player/player_toolbar.h"
#include "player/player_window_controller.h"
#include "player/player_window_state.h"
#include "player/window_active_manager.h"
#include "player/window_sizing.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

class WindowManager;

// One native window per remote device: the video area with its connection overlay, the button column and bar, the
// key-mapping panel; the device's event and stream handler. Made only through create; lives on the main thread and
// is destroyed there, whoever drops the last reference. Each concern is a part of its own (sizing, buttons, toolbar,
// text input, key-mapping input, game matching, the panel, idle monitoring, the connection, the device's reports);
// the window wires them to each other and routes what the toolkit and the device layer send it.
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
    // The client's resources folder, where the buttons' artwork is found.
    std::filesystem::path resources;
    using SnapshotSaver = ControlButtons::SnapshotSaver;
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
    // The desktop: clipboard, pointer, menus, alerts, file manager and the event monitor. Absent: the one the
    // running client installed.
    platform::ui::Application* application = nullptr;
  };

  static constexpr double kColumnWidth = WindowSizing::kColumnWidth;
  static constexpr double kBarHeight = WindowSizing::kBarHeight;
  static constexpr double kPanelOpenWidth = WindowSizing::kPanelOpenWidth;
  static constexpr const char* kToolbarIdentifier = PlayerToolbar::kToolbarIdentifier;
  static constexpr const char* kPinItemIdentifier = PlayerToolbar::kPinItemIdentifier;
  static constexpr const char* kQualityItemIdentifier = PlayerToolbar::kQualityItemIdentifier;
  static constexpr const char* kInputSyncItemIdentifier = PlayerToolbar::kInputSyncItemIdentifier;
  static constexpr platform::Duration kCloudPhoneIdleTimeout = CloudPhoneIdleMonitor::kCloudPhoneIdleTimeout;
  static constexpr platform::Duration kCloudPhoneIdleCheckInterval =
      CloudPhoneIdleMonitor::kCloudPhoneIdleCheckInterval;
  using LiveResizeAxis = WindowSizing::LiveResizeAxis;
  using MainViewConstraintMode = WindowSizing::MainViewConstraintMode;

  // Makes the window, its views, observers and monitor, and requests the first connection.
  static std::shared_ptr<AspectRatioWindowController> create(Collaborators collaborators, std::int64_t deviceID,
                                                             std::string deviceName);
  ~AspectRatioWindowController() override;

  // ---- The device and the view state ----
  std::int64_t deviceID() const override { return state_.deviceID; }
  const std::string& deviceName() const { return state_.deviceName; }
  void close() override;
  CloudPhoneWindowViewModel& viewModel() { return state_.viewModel; }
  const std::shared_ptr<platform::ui::View>& mainViewportContainer() const { return views().mainViewportContainer; }
  const std::shared_ptr<platform::ui::View>& mainView() const { return views().mainView; }
  const std::shared_ptr<platform::ui::View>& rightButtonsContainer() const { return views().rightButtonsContainer; }
  const std::shared_ptr<platform::ui::View>& bottomButtonsContainer() const { return views().bottomButtonsContainer; }
  const std::shared_ptr<platform::ui::View>& keyMappingPanel() const { return views().keyMappingPanel; }
  const std::shared_ptr<platform::ui::View>& cloudPhoneConnectionOverlay() const { return views().overlay; }
  const std::shared_ptr<platform::ui::ProgressIndicator>& cloudPhoneLoadingIndicator() const { return views().spinner; }
  const std::shared_ptr<platform::ui::Button>& reconnectCloudPhoneButton() const { return views().reconnectButton; }
  VideoQuality selectedVideoQuality() const { return state_.selectedVideoQuality; }
  bool isCloudPhoneDisconnectedForIdle() const { return idle_->isCloudPhoneDisconnectedForIdle(); }
  bool shouldSyncCloudPhoneRotationAfterReconnect() const { return sizing_->shouldSyncRotationAfterReconnect(); }
  bool isIMEInputActive() const { return state_.isIMEInputActive; }
  bool isWindowLiveResizing() const { return sizing_->isWindowLiveResizing(); }
  bool pendingPingAppearanceRefresh() const { return sizing_->pendingPingAppearanceRefresh(); }

  // ---- Connection and idle monitoring ----
  const DeviceRealTimeOptions& realTimeOptions() { return connection_->realTimeOptions(); }
  void connectCloudPhone() { connection_->connectCloudPhone(); }
  void reconnectCloudPhoneClick();
  void hideConnectionOverlay() { connection_->hideConnectionOverlay(); }
  bool isCloudPhoneIdleDisconnectEnabled() const { return idle_->isCloudPhoneIdleDisconnectEnabled(); }
  bool isVideoQualityReducedForIdle() const { return idle_->isVideoQualityReducedForIdle(); }
  bool isIdleTimerRunning() const { return idle_->isIdleTimerRunning(); }
  std::optional<platform::ui::Application::MonitorToken> cloudPhoneEventMonitor() const {
    return idle_->cloudPhoneEventMonitor();
  }

  // ---- Sizing, aspect ratio and orientation ----
  void handleAspectRatioCommand(const platform::Notification& notification) {
    sizing_->handleAspectRatioCommand(notification);
  }
  void fitWindowToAspectRatio() { sizing_->fitWindowToAspectRatio(); }
  void updateWindowMinSize() { sizing_->updateWindowMinSize(); }
  void rotationForOrientationIndex(std::int64_t index) { sizing_->rotationForOrientationIndex(index); }
  platform::ui::Size windowSizeForSavedDimension(bool landscape, double value) const {
    return sizing_->windowSizeForSavedDimension(landscape, value);
  }
  static bool isLandscapeRotation(double degrees) { return WindowSizing::isLandscapeRotation(degrees); }
  bool hasUserResizedWindow() const { return sizing_->hasUserResizedWindow(); }
  std::optional<LiveResizeAxis> liveResizeAxis() const { return sizing_->liveResizeAxis(); }
  const std::optional<WindowSizing::FullScreenViewportSizes>& fullScreenMainViewportSizes() const {
    return sizing_->fullScreenMainViewportSizes();
  }
  const std::optional<MainViewConstraintMode>& appliedMainViewConstraintMode() const {
    return sizing_->appliedMainViewConstraintMode();
  }
  platform::ui::Size windowWillResize(platform::ui::Window& window, platform::ui::Size proposed) override {
    return sizing_->windowWillResize(window, proposed);
  }
  void windowDidResize(platform::ui::Window&) override { sizing_->windowDidResize(); }
  void windowWillStartLiveResize(platform::ui::Window& window) override { sizing_->windowWillStartLiveResize(window); }
  void windowDidEndLiveResize(platform::ui::Window&) override { sizing_->windowDidEndLiveResize(); }
  void windowWillEnterFullScreen(platform::ui::Window&) override { sizing_->windowWillEnterFullScreen(); }
  void windowDidEnterFullScreen(platform::ui::Window&) override { sizing_->windowDidEnterFullScreen(); }
  void windowDidExitFullScreen(platform::ui::Window&) override { sizing_->windowDidExitFullScreen(); }
  platform::ui::Size windowWillUseFullScreenContentSize(platform::ui::Window&, platform::ui::Size proposed) override {
    return proposed;
  }

  // ---- Control buttons and moving the window to another device ----
  std::shared_ptr<platform::ui::Button> controlButton(ControlButtonID id) const { return buttons_->controlButton(id); }
  std::shared_ptr<platform::ui::Button> pingBtn() const { return controlButton(ControlButtonID::ping); }
  std::shared_ptr<platform::ui::Button> keyboardMappingBtn() const {
    return controlButton(ControlButtonID::keyboardMapping);
  }
  const std::vector<std::shared_ptr<platform::ui::View>>& controlButtons() const { return buttons_->controlButtons(); }
  void updatePingButtonAppearance() { buttons_->updatePingButtonAppearance(); }
  void switchCloudPhone(std::int64_t newDeviceID, const std::string& name);

  // ---- Toolbar: pin, video quality and group input ----
  void refreshInputSyncToolbarItem() override { toolbar_->refreshInputSyncToolbarItem(); }
  std::shared_ptr<platform::ui::ToolbarItem> toolbarItemForIdentifier(platform::ui::Toolbar&,
                                                                      const std::string& identifier,
                                                                      bool) override {
    return toolbar_->toolbarItemForIdentifier(identifier);
  }
  std::vector<std::string> toolbarDefaultItemIdentifiers(platform::ui::Toolbar&) override {
    return toolbar_->toolbarDefaultItemIdentifiers();
  }
  std::vector<std::string> toolbarAllowedItemIdentifiers(platform::ui::Toolbar&) override {
    return toolbar_->toolbarAllowedItemIdentifiers();
  }
  void toggleInputSync(platform::ui::Button& sender) { toolbar_->toggleInputSync(sender); }
  const std::shared_ptr<platform::ui::Button>& qualityBtn() const { return toolbar_->qualityBtn(); }
  std::shared_ptr<platform::ui::ToolbarItem> qualityToolbarItem() const { return toolbar_->qualityToolbarItem(); }
  std::shared_ptr<platform::ui::ToolbarItem> inputSyncToolbarItem() const { return toolbar_->inputSyncToolbarItem(); }
  std::shared_ptr<platform::ui::Button> inputSyncToolbarButton() const { return toolbar_->inputSyncToolbarButton(); }

  // ---- Keyboard routing, text input and clipboard ----
  bool acceptsFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  // Keys go to key mapping first, then the Command shortcuts, then the window's text-input context.
  void keyDown(const platform::ui::KeyEvent& event) override;
  void keyUp(const platform::ui::KeyEvent& event) override;
  void flagsChanged(const platform::ui::KeyEvent& event) override;
  bool performKeyEquivalent(const platform::ui::KeyEvent& event) override;
  bool doCommand(const std::string& command) override { return textInput_->doCommand(command); }
  platform::ui::TextInputContext* inputContext() override { return textInput_->inputContext(); }
  bool hasInputContext() const { return textInput_->hasInputContext(); }
  void pasteClipboardToCloudPhone() { textInput_->pasteClipboardToCloudPhone(); }
  const std::string& inputBuffer() const { return textInput_->inputBuffer(); }
  const std::string& markedText() const { return textInput_->markedText(); }
  void insertText(const std::string& text) { textInput_->insertText(text); }
  void setMarkedText(const std::string& text) { textInput_->setMarkedText(text); }
  void unmarkText() { textInput_->unmarkText(); }
  platform::ui::TextRange selectedRange() const { return textInput_->selectedRange(); }
  platform::ui::TextRange markedRange() const { return textInput_->markedRange(); }
  bool hasMarkedText() const { return textInput_->hasMarkedText(); }
  std::optional<std::string> attributedSubstringForProposedRange(platform::ui::TextRange range,
                                                                 platform::ui::TextRange* actualRange) const {
    return textInput_->attributedSubstringForProposedRange(range, actualRange);
  }
  platform::ui::Rect firstRectForCharacterRange(platform::ui::TextRange range,
                                                platform::ui::TextRange* actualRange) const {
    return textInput_->firstRectForCharacterRange(range, actualRange);
  }
  long characterIndexForPoint(platform::ui::Point point) const { return textInput_->characterIndexForPoint(point); }

  // ---- Key-mapping input, game matching and panel ----
  KeyMappingViewModel& keyMappingViewModel() { return *keyMappingViewModel_; }
  const KeyMappingInputState& keyMappingInput() const { return keyMapping_->keyMappingInput(); }
  bool handleKeyMappingKeyDown(const platform::ui::Event& event) { return keyMapping_->handleKeyMappingKeyDown(event); }
  bool handleKeyMappingKeyUp(const platform::ui::Event& event) { return keyMapping_->handleKeyMappingKeyUp(event); }
  bool handleKeyMappingFlagsChanged(const platform::ui::Event& event) {
    return keyMapping_->handleKeyMappingFlagsChanged(event);
  }
  bool handleKeyMappingMouseEvent(const platform::ui::Event& event) {
    return keyMapping_->handleKeyMappingMouseEvent(event);
  }
  void runKeyMappingReleaseSequence() { keyMapping_->runKeyMappingReleaseSequence(); }
  KeyMappingViewPoints keyMappingViewPoint(const platform::ui::View& view, NormalizedPoint point) const {
    return keyMapping_->keyMappingViewPoint(view, point);
  }
  void startKeyMappingGameMatching() { gameMatching_->startKeyMappingGameMatching(); }
  void applyMatchedPackage(const std::optional<std::string>& packageName, const std::optional<platform::Error>& error) {
    gameMatching_->applyMatchedPackage(packageName, error);
  }
  void setKeyMappingPanelVisible(bool visible) { panelHost_->setKeyMappingPanelVisible(visible); }
  bool isKeyMappingPanelVisible() const { return panelHost_->isKeyMappingPanelVisible(); }
  void refreshKeyMappingPanel() { panelHost_->refreshKeyMappingPanel(); }
  std::shared_ptr<platform::ui::View> keyMappingOverlayContainer() const {
    return panelHost_->keyMappingOverlayContainer();
  }
  const std::shared_ptr<KeyMappingPanel>& keyMappingPanelController() const {
    return panelHost_->keyMappingPanelController();
  }
  // Before a mapping is deleted in the panel: its tap timer stops and the finger its disc holds is lifted.
  void releaseKeyMappingItemInput(const std::string& mappingID) { keyMapping_->releaseKeyMappingItemInput(mappingID); }

  // ---- Activation and close ----
  void windowDidBecomeKey(platform::ui::Window& window) override;
  void windowDidBecomeMain(platform::ui::Window& window) override;
  void windowDidResignKey(platform::ui::Window& window) override;
  void windowDidResignMain(platform::ui::Window& window) override;
  // The user's close: the close steps in their order, then yes.
  bool windowShouldClose(platform::ui::Window& window) override;
  // Every close, the user's or a direct one: the teardown (once), then the window leaves the registry.
  void windowWillClose(platform::ui::Window& window) override;

  // ---- The device's events and stream (the stream side reaches the window through streamHandler) ----
  void didLoseControl(const std::string& id, TerminatedReason reason) override { events_->didLoseControl(id, reason); }
  void didAdd(const std::string& id, bool successfully) override { events_->didAdd(id, successfully); }
  void didEncounterError(const std::string& id, std::int64_t code) override { events_->didEncounterError(id, code); }
  void didUpdateConnection(const std::string& id, std::int64_t state,
                           const std::optional<std::string>& message) override {
    events_->didUpdateConnection(id, state, message);
  }
  void didUpdateScreenSize(const std::string& id, double width, double height) override {
    events_->didUpdateScreenSize(id, width, height);
  }
  void didUpdateOrientation(const std::string& id, std::int64_t rotatedType) override {
    events_->didUpdateOrientation(id, rotatedType);
  }
  void didUpdateKeyboardState(const std::string& id, const DeviceKeyboardState& newState) override {
    events_->didUpdateKeyboardState(id, newState);
  }
  void didCopyText(const std::string& id, const std::string& copiedText) override {
    events_->didCopyText(id, copiedText);
  }
  void didReceivePushMessage(const std::string& id, const std::optional<std::string>& message) override {
    events_->didReceivePushMessage(id, message);
  }
  void didStreamReady(const std::string& id, std::int64_t rotation) { events_->didStreamReady(id, rotation); }
  void didReceiveFirstVideoFrame(const std::string& id, std::int64_t rotation) {
    events_->didReceiveFirstVideoFrame(id, rotation);
  }
  void didTimeout(const std::string& id, DeviceTimeoutReason reason) { events_->didTimeout(id, reason); }
  void didUpdateNetworkStatus(const std::string& id, const FrameworkDictionary& info) {
    events_->didUpdateNetworkStatus(id, info);
  }
  void StallDueToPoorNetwork(const std::string& id) { events_->StallDueToPoorNetwork(id); }
  const std::shared_ptr<CloudPhoneStreamProtocol>& streamHandler() const { return events_->streamHandler(); }

 private:
  AspectRatioWindowController(Collaborators collaborators, std::int64_t deviceID, std::string deviceName);
  const PlayerWindowViews& views() const { return state_.views; }
  void initialize();
  void makeParts();
  void makeDisplayParts(const WindowLifetime& lifetime);
  void makeInputParts(const WindowLifetime& lifetime);
  void makeKeyMappingParts(const WindowLifetime& lifetime, KeyMappingPlanStore& planStore);
  void makeDeviceParts(const WindowLifetime& lifetime);
  void configureWindow();
  void setupToolbar();
  void buildViewTree();
  void registerNotificationObservers();
  void makeFirstResponder();
  void print(const std::string& line) const { collaborators_.printLine(line); }
  // Lets key mapping go of every key and touch it holds on the device.
  void releaseKeyMappingInput();
  void endInputSyncLedByThisWindow();
  // The close teardown in two halves, each run once whichever way the window closes: input and timers first,
  // then the active-device, error-report and text-input state.
  void stopInputForClose();
  void clearWindowStateForClose();

  Collaborators collaborators_;
  CommunicatorPlayerDevice device_{collaborators_.communicator};
  PlayerWindowState state_;
  std::vector<platform::ScopedObserver> observers_;
  std::unique_ptr<KeyMappingPlanStore> unavailablePlanStore_;
  std::unique_ptr<KeyMappingViewModel> keyMappingViewModel_;
  std::unique_ptr<WindowSizing> sizing_;
  std::unique_ptr<ControlButtons> buttons_;
  std::unique_ptr<PlayerToolbar> toolbar_;
  std::unique_ptr<PlayerTextInput> textInput_;
  std::unique_ptr<PlayerKeyMappingInput> keyMapping_;
  std::unique_ptr<KeyMappingGameMatching> gameMatching_;
  std::unique_ptr<KeyMappingPanelHost> panelHost_;
  std::unique_ptr<CloudPhoneIdleMonitor> idle_;
  std::unique_ptr<CloudPhoneConnection> connection_;
  std::unique_ptr<PlayerDeviceEvents> events_;
  bool inputStoppedForClose_ = false;
  bool windowStateClearedForClose_ = false;
};

}  // namespace kz
