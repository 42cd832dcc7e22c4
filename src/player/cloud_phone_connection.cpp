#include "player/cloud_phone_connection.h"

namespace kz {

namespace {

constexpr std::int64_t kIdleOperationTimeout = 180;

}  // namespace

bool mutedFromSetting(const std::optional<std::string>& value) { return value != "off"; }

CloudPhoneConnection::CloudPhoneConnection(Collaborators collaborators) : c_(std::move(collaborators)) {}

DeviceRealTimeOptions& CloudPhoneConnection::realTimeOptions() {
  if (!realTimeOptions_) {
    DeviceRealTimeOptions options;
    options.displaySize = {720, 1280};
    options.videoQuality = VideoQuality::p480;
    options.codecFormat = CodecFormat::H265;
    options.fps = 30;
    options.streamTimeout = 15;
    options.operationTimeout = 0;
    options.connectType = DeviceConnectType::udp;
    options.muted = true;
    realTimeOptions_ = options;
  }
  return *realTimeOptions_;
}

void CloudPhoneConnection::connectCloudPhone() {
  showConnectingOverlay();
  const std::string id = c_.shownDevice.deviceIDText();
  const bool muted = mutedFromSetting(c_.readSetting(SettingsKey::cloudphoneMuted));
  auto& options = realTimeOptions();
  options.videoQuality = c_.shownDevice.selectedVideoQuality;
  options.codecFormat = CodecFormat::H265;
  options.operationTimeout = c_.hooks.isCloudPhoneIdleDisconnectEnabled() ? kIdleOperationTimeout : 0;
  options.connectType = DeviceConnectType::udp;
  options.muted = muted;
  // Whether the transport changed does not matter: play is requested either way.
  c_.device.setConnectType(id, DeviceConnectType::udp,
                                 c_.lifetime.guard([this, id](bool) { handleConnectTypeResult(id); }));
}

void CloudPhoneConnection::handleConnectTypeResult(const std::string& rememberedDeviceID) {
  // The window moved to another device meanwhile: that device has its own connect.
  if (!c_.shownDevice.isOwnDevice(rememberedDeviceID)) {
    return;
  }
  auto& device = c_.device;
  device.startRealTimePlay(rememberedDeviceID, *realTimeOptions_, c_.hooks.eventHandler(),
                                 c_.hooks.streamHandler(), c_.views.mainView);
  c_.hooks.keepKeyMappingOverlayAbovePlayer();
  device.setKeyboard(DeviceKeyboardType::external, rememberedDeviceID);
  // The reply has no use in the window; the request keeps the device's lease rules as every connect has.
  device.fetchDiskInfo(rememberedDeviceID, nullptr);
}

void CloudPhoneConnection::restartCloudPhonePlay() {
  // A device error can leave the play running: the device layer would refuse a second one for the device ("设备渲染
  // 代理已存在。") and no first frame would ever come. The old play stops first; a lease keeps the device meanwhile,
  // so only its play is renewed.
  const std::string id = c_.shownDevice.deviceIDText();
  auto window = c_.lifetime;
  c_.device.withDeviceLease(id, [window, this, id](KZDevicePtr, FrameworkError, auto release) mutable {
    if (const auto hold = window.lock(); hold && c_.shownDevice.isOwnDevice(id)) {
      c_.device.stopRealTimePlay(id);
      connectCloudPhone();
    }
    release();
  });
}

void CloudPhoneConnection::hideConnectionOverlay() {
  auto& views = c_.views;
  views.overlay->setHidden(true);
  views.reconnectButton->setHidden(true);
  views.spinner->stopAnimation();
  coverKeyMappingMarkers(false);
}

void CloudPhoneConnection::showConnectingOverlay() {
  auto& views = c_.views;
  views.overlay->setHidden(false);
  views.reconnectButton->setHidden(true);
  views.spinner->startAnimation();
  coverKeyMappingMarkers(true);
}

void CloudPhoneConnection::showReconnectOverlay() {
  auto& views = c_.views;
  views.overlay->setHidden(false);
  views.reconnectButton->setHidden(false);
  views.spinner->stopAnimation();
  coverKeyMappingMarkers(true);
}

void CloudPhoneConnection::coverKeyMappingMarkers(bool covered) {
  if (c_.hooks.setKeyMappingMarkersCovered) {
    c_.hooks.setKeyMappingMarkersCovered(covered);
  }
}

}  // namespace kz
