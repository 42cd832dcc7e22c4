/*
 * Adapts one CloudPhoneCommunicator to the narrow device interfaces that the player window's parts
 * depend on, so that each part sees just the calls it needs. Calls go straight through on the
 * caller's thread; no state is kept here beyond the reference to the communicator. Where two
 * interfaces declare the same call, as with stopRealTimePlay for idle handling and for the
 * connection, a single override serves both.
 */
#pragma once

#include "device/cloud_phone_communicator.h"
#include "player/player_device.h"

namespace kz {

// The player window parts' device calls, carried out by the communicator.
class CommunicatorPlayerDevice final : public PlayerRotation,
                                       public ControlButtonsDevice,
                                       public DeviceTextInput,
                                       public PlayerToolbarDevice,
                                       public DeviceTouches,
                                       public ForegroundPackageSource,
                                       public IdleMonitorDevice,
                                       public ConnectionDevice {
 public:
  // The communicator is borrowed and has to outlive this object and the window parts that use it.
  explicit CommunicatorPlayerDevice(CloudPhoneCommunicator& communicator) : communicator_(communicator) {}

  void rotatePlayer(platform::ui::View& containerView, double degrees) override {
    communicator_.rotatePlayer(containerView, degrees);
  }

  void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID) override {
    communicator_.sendTouchEvent(name, event, deviceID);
  }
  // The completion is handed on as it is, without a change of thread: ControlButtons moves to the
  // main queue itself before it touches the window.
  void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                       DeviceRequests::SnapshotCompletion completion) override {
    communicator_.captureSnapshot(deviceID, options, std::move(completion));
  }
  void sendText(const std::string& text, const std::string& deviceID) override {
    communicator_.sendText(text, deviceID);
  }
  void copyTextToPasteboard(const std::string& text, const std::string& deviceID) override {
    communicator_.copyTextToPasteboard(text, deviceID);
  }

  // Gives a reference and not a copy; a caller that needs the id beyond a later change has to copy
  // it.
  const std::optional<std::string>& inputSyncMainDeviceID() const override {
    return communicator_.inputSyncMainDeviceID();
  }
  bool isInputSyncEnabled() const override { return communicator_.isInputSyncEnabled(); }
  void setInputSyncActive(bool active) override { communicator_.setInputSyncActive(active); }
  void setVideoQuality(VideoQuality quality, const std::string& deviceID) override {
    communicator_.setVideoQuality(quality, deviceID);
  }

  std::shared_ptr<CloudPhonePlayerView> playerView(const std::string& deviceID) const override {
    return communicator_.playerView(deviceID);
  }
  void simulateTap(const std::string& deviceID, platform::ui::Point point) override {
    communicator_.simulateTap(deviceID, point);
  }
  void simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index) override {
    communicator_.simulateTouchDown(deviceID, point, index);
  }
  void simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index) override {
    communicator_.simulateTouchMove(deviceID, point, index);
  }
  void simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index) override {
    communicator_.simulateTouchUp(deviceID, point, index);
  }
  void cancelSimulatedTouches(const std::string& deviceID) override { communicator_.cancelSimulatedTouches(deviceID); }

  void fetchActivePackageName(const std::string& deviceID, DeviceRequests::PackageNameCompletion completion) override {
    communicator_.fetchActivePackageName(deviceID, std::move(completion));
  }

  // A play counts as running once its player view exists. A device still connecting therefore
  // reports false, which makes the idle monitor put off lowering its quality.
  bool isPlaying(const std::string& deviceID) const override { return communicator_.playerView(deviceID) != nullptr; }
  void stopRealTimePlay(const std::string& deviceID) override { communicator_.stopRealTimePlay(deviceID); }

  // CloudPhoneConnection starts the play from inside this completion, whatever the result, so a
  // connect goes no further until the completion is called.
  void setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                      const std::function<void(bool)>& completion) override {
    communicator_.setConnectType(deviceID, connectType, completion);
  }
  // The handlers' shared pointers are moved along, while the container is passed by reference; the
  // play adds its player view to that container.
  void startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                         std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                         std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                         const std::shared_ptr<platform::ui::View>& containerView) override {
    communicator_.startRealTimePlay(deviceID, options, std::move(eventHandler), std::move(streamHandler),
                                    containerView);
  }
  void setKeyboard(DeviceKeyboardType type, const std::string& deviceID) override {
    communicator_.setKeyboard(type, deviceID);
  }
  // The completion may be null: the connection passes nullptr when it asks for the request's side
  // effects alone.
  void fetchDiskInfo(const std::string& deviceID, DeviceRequests::DictionaryInfoCompletion completion) override {
    communicator_.fetchDiskInfo(deviceID, std::move(completion));
  }
  // The operation receives a release callback and has to call it on every path, as
  // restartCloudPhonePlay does even when its window has moved to another device.
  void withDeviceLease(const std::string& deviceID, LeasedDeviceOperation operation) override {
    communicator_.withDeviceLease(deviceID, std::move(operation));
  }

 private:
  // Not owned. Being a reference, it also rules out assigning one adapter to another.
  CloudPhoneCommunicator& communicator_;
};

}  // namespace kz
