#pragma once

#include "foundation/native2web_message_sending.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"
#include "player/cloud_phone_window_view_model.h"
#include "player/idle_disconnection.h"
#include "player/player_device.h"
#include "player/player_window_controller.h"
#include "player/shown_device.h"
#include "player/window_active_manager.h"
#include "player/window_lifetime.h"

#include <memory>
#include <string>
#include <vector>

namespace kz {

// The player window's toolbar: the pin that keeps the window above others, the video-quality selector and, in the
// window of group input's main device only, the button that pauses and resumes mirroring.
class PlayerToolbar {
 public:
  static constexpr const char* kToolbarIdentifier = "VideoPlayerToolbar";
  static constexpr const char* kPinItemIdentifier = "PinWindow";
  static constexpr const char* kQualityItemIdentifier = "QualitySelector";
  static constexpr const char* kInputSyncItemIdentifier = "InputSyncToggle";

  struct Collaborators {
    platform::ui::Window& window;
    ShownDevice& shownDevice;
    CloudPhoneWindowViewModel& viewModel;
    const IdleDisconnection& idle;
    PlayerToolbarDevice& device;
    WindowActiveManager& activeManager;
    // The page is told the group-input state; absent: nothing is sent.
    Native2WebMessageSending* pageMessages;
    // Pops the quality menu up; absent: no menu.
    platform::ui::Application* application;
    WindowLifetime lifetime;
  };

  explicit PlayerToolbar(Collaborators collaborators);

  // The toolbar delegate's calls.
  std::shared_ptr<platform::ui::ToolbarItem> toolbarItemForIdentifier(const std::string& identifier);
  std::vector<std::string> toolbarDefaultItemIdentifiers() const;
  std::vector<std::string> toolbarAllowedItemIdentifiers() const;

  void togglePin(platform::ui::Button& sender);
  void showQualityMenu(platform::ui::Button& sender);
  void selectQuality(platform::ui::MenuItem& sender);
  void toggleInputSync(platform::ui::Button& sender);
  void refreshInputSyncToolbarItem();
  // Brings the quality button, item and menu form in line with the view model's quality.
  void refreshQualityLabels();
  void setInputSyncToolbarItemVisible(bool visible);
  std::shared_ptr<platform::ui::MenuItem> makeQualityMenuFormRepresentation();

  const std::shared_ptr<platform::ui::Button>& qualityBtn() const { return qualityBtn_; }
  std::shared_ptr<platform::ui::ToolbarItem> qualityToolbarItem() const { return qualityToolbarItem_.lock(); }
  std::shared_ptr<platform::ui::ToolbarItem> inputSyncToolbarItem() const { return inputSyncToolbarItem_.lock(); }
  std::shared_ptr<platform::ui::Button> inputSyncToolbarButton() const { return inputSyncToolbarButton_.lock(); }

 private:
  std::shared_ptr<platform::ui::Menu> makeQualityMenu();
  bool isActiveDevice() const;
  // A control's action that reaches the toolbar only while the window lives.
  platform::ui::Button::Action buttonAction(void (PlayerToolbar::*action)(platform::ui::Button&));

  Collaborators c_;
  std::shared_ptr<platform::ui::Button> qualityBtn_;
  std::weak_ptr<platform::ui::ToolbarItem> qualityToolbarItem_;
  std::weak_ptr<platform::ui::ToolbarItem> inputSyncToolbarItem_;
  std::weak_ptr<platform::ui::Button> inputSyncToolbarButton_;
};

}  // namespace kz
