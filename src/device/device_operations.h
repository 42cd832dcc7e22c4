#pragma once

#include "device/device_connection_types.h"
#include "device/device_records.h"
#include "device/group_input.h"
#include "foundation/print_line.h"
#include "kzclient/kz_client.h"

#include <memory>
#include <string>

namespace kz {

// Device operations. The input ones (function keys, text, clipboard text) reach registered devices and their
// group; the others (video quality, keyboard type, sound, system language, shake) a playing device. Without an ID
// they act on one playing device, with no registration check, lease or mirroring.
class DeviceOperations {
 public:
  DeviceOperations(std::shared_ptr<const DeviceRecords> records, std::shared_ptr<GroupInput> input,
                   PrintLine printLine);

  void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID);
  void sendText(const std::string& text, const std::string& deviceID);
  void copyTextToPasteboard(const std::string& text, const std::string& deviceID);
  void setVideoQuality(VideoQuality quality, const std::string& deviceID);
  void setKeyboard(DeviceKeyboardType type, const std::string& deviceID);
  void disableAudioStream(bool disabled, const std::string& deviceID);
  void setLanguage(const std::string& language, const std::string& deviceID);
  void shakeDevice(const std::string& deviceID);
  void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event);
  void sendText(const std::string& text);
  void copyTextToPasteboard(const std::string& text);
  void setVideoQuality(VideoQuality quality);
  void setKeyboard(DeviceKeyboardType type);
  void disableAudioStream(bool disabled);
  void setLanguage(const std::string& language);
  void shakeDevice();

 private:
  // The input family: registered devices only, then sendInput with the send step.
  void sendRegisteredInput(const std::string& operation, const std::string& notRegisteredEnding,
                           const std::string& deviceID, DeviceAction send);
  // The playing family: the playing device of the ID, or null after the "未实时连接" line.
  KZDevicePtr playingDevice(const std::string& operation, const std::string& deviceID) const;
  KZDevicePtr anyPlayingDevice(const std::string& operation) const;

  const std::shared_ptr<const DeviceRecords> records_;
  const std::shared_ptr<GroupInput> input_;
  const PrintLine printLine_;
};

}  // namespace kz
