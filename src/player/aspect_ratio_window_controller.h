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

  // Makes the window, its views, observers and monitor, and requests the first connection.
  static std::shared_ptr<AspectRatioWindowController> create(Collaborators collaborators, std::int64_t deviceID,
                                                             std::string deviceName);
  ~AspectRatioWindowController() override;

  // ---- The device; moving the window to another device ----
  std::int64_t deviceID() const override { return state_.shownDevice.deviceID; }
  void close() override;
  void switchCloudPhone(std::int64_t newDeviceID, const std::string& name);

  // ---- Sizing, full screen and live resize ----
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

  // ---- Keyboard routing and text input ----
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

  // ---- Activation and close ----
  void windowDidBecomeKey(platform::ui::Window& window) override;
  void windowDidBecomeMain(platform::ui::Window& window) override;
  void windowDidResignKey(platform::ui::Window& window) override;
  void windowDidResignMain(platform::ui::Window& window) override;
  // Every way the window stops taking input: key mapping lets go of every key and finger it holds on the device.
  void windowDidLoseInput(platform::ui::Window& window) override;
  // The user's close: the close steps in their order, then yes.
  bool windowShouldClose(platform::ui::Window& window) override;
  // Every close, the user's or a direct one: the teardown (once), then the window leaves the registry.
  void windowWillClose(platform::ui::Window& window) override;

  // ---- The device's events (its stream reaches the window through the device-events part) ----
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

  // ---- For tests of the window as a whole: its state, views and parts ----
  struct Parts {
    PlayerWindowState& state;
    KeyMappingViewModel& keyMappingViewModel;
    WindowSizing& sizing;
    ControlButtons& buttons;
    PlayerToolbar& toolbar;
    PlayerTextInput& textInput;
    PlayerKeyMappingInput& keyMapping;
    KeyMappingGameMatching& gameMatching;
    KeyMappingPanelHost& panelHost;
    CloudPhoneIdleMonitor& idle;
    CloudPhoneConnection& connection;
    PlayerDeviceEvents& events;
  };
  Parts partsForTesting();

 private:
  AspectRatioWindowController(Collaborators collaborators, std::int64_t deviceID, std::string deviceName);
  const PlayerWindowViews& views() const { return state_.views; }
  // The overlay's reconnect button: the idle state ends, then the device plays again.
  void reconnectCloudPhoneClick();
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
