#pragma once

#include "foundation/native2web_message_sending.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "player/cloud_phone_window_view_model.h"
#include "player/idle_disconnection.h"
#include "player/player_device.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"
#include "player/window_active_manager.h"
#include "player/window_lifetime.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

class ControlButtons;

// One row of the button table: what to build and what a click does.
struct ControlButtonDescriptor {
  ControlButtonID id;
  ControlButtonPlacement placement;
  std::string imageName;
  // The caption, asked at each build and retitle; empty for a button that shows only its image.
  std::function<std::optional<std::string>()> titleProvider;
  std::function<void(ControlButtons&)> action;
};

// The control buttons of a player window: the bottom bar with the navigation keys, the right column with the ping
// read-out, volume, rotation, screenshot, key mapping and the neighbour devices.
class ControlButtons {
 public:
  // Writes a screenshot's bytes under the file name (the local server's saver, which picks the folder and a free
  // name) and reports the written file or the error once.
  using SnapshotSaver = std::function<void(const std::vector<std::uint8_t>& image, const std::string& fileName,
                                           platform::OnceCallback<void(platform::Result<std::filesystem::path>)>)>;
  // What the buttons need of the window's other parts.
  struct Hooks {
    std::function<bool()> isKeyMappingPanelVisible;
    std::function<void(bool visible)> setKeyMappingPanelVisible;
    std::function<void()> startKeyMappingGameMatching;
    std::function<void(bool landscape, bool rotatePlayer, double degrees)> setOrientation;
  };
  struct Collaborators {
    platform::ui::Window& window;
    const ShownDevice& shownDevice;
    const CloudPhoneWindowViewModel& viewModel;
    const PlayerWindowViews& views;
    const IdleDisconnection& idle;
    ControlButtonsDevice& device;
    WindowActiveManager& activeManager;
    platform::MainQueue& mainQueue;
    // The page: the previous and next buttons ask it for a neighbour device; absent: nothing is sent.
    Native2WebMessageSending* pageMessages;
    // Absent: screenshots are captured but not saved.
    SnapshotSaver saveSnapshot;
    // Shows a saved screenshot in the file manager; absent: not shown.
    platform::ui::Application* application;
    // Where the buttons' artwork is found; a button whose image is missing there shows a stand-in or none.
    std::filesystem::path resources;
    WindowLifetime lifetime;
    Hooks hooks;
  };
  enum class ButtonBarRule { bottom, right };

  explicit ControlButtons(Collaborators collaborators);

  std::vector<ControlButtonDescriptor> makeControlButtonDescriptors();
  void buildControlButtons();
  void layoutControlButtons();
  std::shared_ptr<platform::ui::Button> makeControlButton(const ControlButtonDescriptor& descriptor);
  void layoutButtonBar(platform::ui::View& container, const std::vector<ControlButtonID>& visibleIDs,
                       ButtonBarRule rule);
  void retitleControlButtons();
  void updatePingButtonAppearance();
  std::string pingButtonTitle() const;
  // The ping colour for a round-trip time in milliseconds, as hex text.
  static const char* pingColorHex(std::int64_t rtt);
  // The key-mapping button stays lit while its panel is open, so the user sees which windows are in editing.
  void showKeyMappingButtonState(bool on);

  void backBtnClick();
  void homeBtnClick();
  void switchBtnClick();
  // The ping button only shows the round-trip time: a click does nothing.
  void pingBtnClick() {}
  void volumeUpBtnClick();
  void volumeDownBtnClick();
  void rotationBtnClick();
  void snapshotBtnClick();
  void keyboardMappingBtnClick();
  // The install button has no action of its own, and it is built but never shown: a click does nothing.
  void installBtnClick() {}
  void previousBtnClick();
  void nextBtnClick();
  void saveSnapshot(const std::string& deviceID, std::vector<std::uint8_t> image);
  void snapshotSaveCompletion(platform::Result<std::filesystem::path> result);

  // The button built for the ID, null before the build.
  std::shared_ptr<platform::ui::Button> controlButton(ControlButtonID id) const;
  const std::vector<ControlButtonID>& visibleBottomButtons() const { return visibleBottomButtons_; }
  const std::vector<ControlButtonID>& visibleRightButtons() const { return visibleRightButtons_; }
  const std::vector<std::shared_ptr<platform::ui::View>>& controlButtons() const { return controlButtons_; }

 private:
  bool passesActiveDeviceGate() const;
  bool passesIdleGate() const { return !c_.idle.isCloudPhoneDisconnectedForIdle(); }
  void sendDeviceFunctionKey(DeviceTouchName name);
  void openNeighbourCloudPhone(bool previous);

  Collaborators c_;
  std::map<ControlButtonID, std::shared_ptr<platform::ui::Button>> buttonRegistry_;
  std::vector<ControlButtonID> visibleBottomButtons_ = {ControlButtonID::back, ControlButtonID::home,
                                                         ControlButtonID::overview};
  std::vector<ControlButtonID> visibleRightButtons_ = {
      ControlButtonID::ping,     ControlButtonID::volumeUp,        ControlButtonID::volumeDown,
      ControlButtonID::rotation, ControlButtonID::snapshot,        ControlButtonID::keyboardMapping,
      ControlButtonID::previous, ControlButtonID::next};
  std::vector<std::shared_ptr<platform::ui::View>> controlButtons_;
};

}  // namespace kz
