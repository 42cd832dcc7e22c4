#pragma once

#include "device/cloud_phone_handlers.h"
#include "device/device_connection_types.h"
#include "device/device_leases.h"
#include "device/device_requests.h"
#include "device/views/cloud_phone_player_view.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What each part of a player window asks of the device layer, one small interface a part. Devices are named by their
// decimal ID text. The window backs them all with the communicator (CommunicatorPlayerDevice).
namespace kz {

// Turns the video in the window's container to the device's rotation.
class PlayerRotation {
 public:
  virtual ~PlayerRotation() = default;
  virtual void rotatePlayer(platform::ui::View& containerView, double degrees) = 0;
};

// The device's function keys as a tap, pressed and released.
class DeviceFunctionKeys {
 public:
  virtual ~DeviceFunctionKeys() = default;
  virtual void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID) = 0;
};

// The control buttons: function keys and the screenshot.
class ControlButtonsDevice : public DeviceFunctionKeys {
 public:
  virtual void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                               DeviceRequests::SnapshotCompletion completion) = 0;
};

// Text typed or pasted in the window, and the Command shortcuts' function keys.
class DeviceTextInput : public DeviceFunctionKeys {
 public:
  virtual void sendText(const std::string& text, const std::string& deviceID) = 0;
  virtual void copyTextToPasteboard(const std::string& text, const std::string& deviceID) = 0;
};

// Group input as a window's toolbar shows it.
class GroupInputState {
 public:
  virtual ~GroupInputState() = default;
  virtual const std::optional<std::string>& inputSyncMainDeviceID() const = 0;
  virtual bool isInputSyncEnabled() const = 0;
};

// The toolbar: the video quality, and pausing or resuming group input.
class PlayerToolbarDevice : public GroupInputState {
 public:
  virtual void setVideoQuality(VideoQuality quality, const std::string& deviceID) = 0;
  virtual void setInputSyncActive(bool active) = 0;
};

// Key-mapping input: simulated fingers on a playing device's touch view.
class DeviceTouches {
 public:
  virtual ~DeviceTouches() = default;
  // The player view of a playing device, null when it does not play.
  virtual std::shared_ptr<CloudPhonePlayerView> playerView(const std::string& deviceID) const = 0;
  virtual void simulateTap(const std::string& deviceID, platform::ui::Point point) = 0;
  virtual void simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index) = 0;
  virtual void simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index) = 0;
  virtual void simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index) = 0;
  virtual void cancelSimulatedTouches(const std::string& deviceID) = 0;
};

// Game matching: the package of the app in front; the completion runs on the main queue.
class ForegroundPackageSource {
 public:
  virtual ~ForegroundPackageSource() = default;
  virtual void fetchActivePackageName(const std::string& deviceID,
                                      DeviceRequests::PackageNameCompletion completion) = 0;
};

// Idle monitoring: whether the device plays, its bit rate, and ending its play.
class IdleMonitorDevice {
 public:
  virtual ~IdleMonitorDevice() = default;
  virtual bool isPlaying(const std::string& deviceID) const = 0;
  virtual void setVideoQuality(VideoQuality quality, const std::string& deviceID) = 0;
  virtual void stopRealTimePlay(const std::string& deviceID) = 0;
};

// The connection: the transport, the play into the window and its restart under a lease.
class ConnectionDevice {
 public:
  virtual ~ConnectionDevice() = default;
  virtual void setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                              const std::function<void(bool)>& completion) = 0;
  virtual void startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                 std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                 std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                 const std::shared_ptr<platform::ui::View>& containerView) = 0;
  virtual void setKeyboard(DeviceKeyboardType type, const std::string& deviceID) = 0;
  virtual void fetchDiskInfo(const std::string& deviceID, DeviceRequests::DictionaryInfoCompletion completion) = 0;
  virtual void withDeviceLease(const std::string& deviceID, LeasedDeviceOperation operation) = 0;
  virtual void stopRealTimePlay(const std::string& deviceID) = 0;
};

}  // namespace kz
