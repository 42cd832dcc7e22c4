#pragma once

#include "foundation/settings_key.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/event.h"
#include "platform/ui/window.h"
#include "player/idle_disconnection.h"
#include "player/player_device.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"

#include <functional>
#include <optional>
#include <string>

namespace kz {

// Idle monitoring of a player window: a device nobody used for a while gets a lower bit rate or is disconnected, by
// the user's reduced-bit-rate setting; use of the window restores the quality.
class CloudPhoneIdleMonitor final : public IdleDisconnection {
 public:
  static constexpr platform::Duration kCloudPhoneIdleTimeout = std::chrono::seconds(180);
  static constexpr platform::Duration kCloudPhoneIdleCheckInterval = std::chrono::seconds(15);

  // What idle handling needs of the window's other parts.
  struct Hooks {
    // The play options the next connect uses; idle handling sets their operation timeout.
    std::function<DeviceRealTimeOptions&()> realTimeOptions;
    // Connects again after an idle disconnect; the new player view takes the device's rotation.
    std::function<void()> reconnectCloudPhone;
    std::function<void()> showReconnectOverlay;
    // Lets go of every key and touch key mapping holds on the device.
    std::function<void()> releaseKeyMappingInput;
    // Key-mapping mouse input; true when it consumed the event.
    std::function<bool(const platform::ui::Event&)> handleKeyMappingMouseEvent;
  };
  struct Collaborators {
    platform::ui::Window& window;
    const ShownDevice& shownDevice;
    IdleMonitorDevice& device;
    platform::MainQueue& mainQueue;
    std::function<std::optional<std::string>(SettingsKey)> readSetting;
    // Whose event monitor watches the window's input; absent: no monitor.
    platform::ui::Application* application;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit CloudPhoneIdleMonitor(Collaborators collaborators);
  ~CloudPhoneIdleMonitor();

  // Watches the window's own input: clicks, drags, moves, key presses, modifier changes and scrolls.
  void installEventMonitor();
  // The idle clock: every monitored event of this window counts as use of the device.
  void noteCloudPhoneInteraction(const platform::ui::Event& event);
  // The device counts as used from now on.
  void restartIdleClock();
  // The user asked for the device again: an idle disconnect is over and the idle clock starts anew.
  void noteUserReconnect();
  void refreshCloudPhoneIdleSettings();
  void startIdleTimer();
  void stopIdleMonitoring();
  void checkCloudPhoneIdle();
  void reduceVideoQualityForIdle();
  void restoreVideoQualityAfterIdle();
  void disconnectCloudPhoneForIdle();
  // The window moved to another device: the idle state belonged to the old one.
  void resetForNewDevice();
  bool hasPlayerView() const;

  bool isCloudPhoneDisconnectedForIdle() const override { return isCloudPhoneDisconnectedForIdle_; }
  bool isCloudPhoneIdleDisconnectEnabled() const { return isCloudPhoneIdleDisconnectEnabled_; }
  bool isVideoQualityReducedForIdle() const { return isVideoQualityReducedForIdle_; }
  bool isIdleTimerRunning() const { return idleDisconnectTimer_.isActive(); }
  std::optional<platform::ui::Application::MonitorToken> cloudPhoneEventMonitor() const { return eventMonitor_; }

 private:
  bool isReduceBitrateModeEnabled() const;
  void removeEventMonitor();

  Collaborators c_;
  platform::TimePoint lastCloudPhoneInteractionDate_;
  std::optional<platform::ui::Application::MonitorToken> eventMonitor_;
  bool isCloudPhoneIdleDisconnectEnabled_ = false;
  bool isVideoQualityReducedForIdle_ = false;
  bool isCloudPhoneDisconnectedForIdle_ = false;
  platform::Timer idleDisconnectTimer_;
};

}  // namespace kz
