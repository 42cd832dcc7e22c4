#pragma once

#include "device/cloud_phone_handlers.h"
#include "foundation/settings_key.h"
#include "player/player_device.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// The muted flag of the play options from the "cloudphone-muted" setting: only the exact text "off" unmutes.
bool mutedFromSetting(const std::optional<std::string>& value);

// The play of a player window's device: the play options, the connect with its connection overlay, and the restart
// of a play that failed.
class CloudPhoneConnection {
 public:
  // What connecting needs of the window's other parts.
  struct Hooks {
    std::function<bool()> isCloudPhoneIdleDisconnectEnabled;
    // The handlers of the device's events and stream: the window.
    std::function<std::shared_ptr<CloudPhoneEventProtocol>()> eventHandler;
    std::function<std::shared_ptr<CloudPhoneStreamProtocol>()> streamHandler;
    // The markers stay above the player view the play adds.
    std::function<void()> keepKeyMappingOverlayAbovePlayer;
    // The connection overlay covers the video, or no longer does (the first frame came, so the play's player view
    // is in place): the markers hide under it and come back on top of the player.
    std::function<void(bool covered)> setKeyMappingMarkersCovered;
  };
  struct Collaborators {
    const ShownDevice& shownDevice;
    const PlayerWindowViews& views;
    ConnectionDevice& device;
    std::function<std::optional<std::string>(SettingsKey)> readSetting;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit CloudPhoneConnection(Collaborators collaborators);

  DeviceRealTimeOptions& realTimeOptions();
  void connectCloudPhone();
  void restartCloudPhonePlay();
  void hideConnectionOverlay();
  void showConnectingOverlay();
  void showReconnectOverlay();

 private:
  void handleConnectTypeResult(const std::string& rememberedDeviceID);
  void coverKeyMappingMarkers(bool covered);

  Collaborators c_;
  std::optional<DeviceRealTimeOptions> realTimeOptions_;
};

}  // namespace kz
