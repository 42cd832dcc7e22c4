// One-off device operations: function keys, text and clipboard text (input, mirrored to the group), and video
// quality, keyboard type, sound, system language and shake on a playing device.

#include "device/device_operations.h"

#include "device/communicator_line.h"

namespace kz {

namespace {

// Typed and clipboard text are the user's own and may be secret: lines show only their length.
std::string redacted(const std::string& text) {
  // Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, which gives code
  // points instead of bytes. For "é1" the bytes are C3 A9 31; A9 is skipped and the result is "<2
  // characters>". An empty text gives 0, and a symbol built from several code points counts once
  // for each of them.
  size_t characters = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) {
      ++characters;
    }
  }
  return "<" + std::to_string(characters) + " characters>";
}

std::string keyboardTypeText(DeviceKeyboardType type) { return type == DeviceKeyboardType::buildIn ? "内置" : "原生"; }

// The send steps: the success line, naming the framework device's own ID, then the framework call. Each operation
// with an ID and its twin without one share them, with their own signature in the line.

DeviceAction functionKeySend(PrintLine printLine, std::string operation, DeviceTouchName name, DeviceTouchEvent event) {
  // The step owns copies of its strings, because sendInput receives it as a value and it may
  // outlive the caller's variables. The device comes in as an argument, so one step can serve
  // several devices and each line names the device it was run on.
  return [printLine = std::move(printLine), operation = std::move(operation), name, event](const KZDevicePtr& device) {
    printLine(communicatorLine(operation, "发送触碰事件:" + logName(name) + ",到设备:" + device->config().deviceID));
    // Both enums cross as plain numbers: home pressed down is sent as key code 2 with event 1.
    // Reordering either enum would change what the device receives.
    device->sendFunctionKey(functionKeyCode(name), static_cast<std::int32_t>(event));
  };
}

DeviceAction textSend(PrintLine printLine, std::string operation, std::string text) {
  return [printLine = std::move(printLine), operation = std::move(operation),
          text = std::move(text)](const KZDevicePtr& device) {
    printLine(communicatorLine(operation, ".文本:" + redacted(text) + ",到设备:" + device->config().deviceID));
    // The device gets the full text; the shortened form is for the line above.
    device->sendText(text);
  };
}

// Differs from textSend in the framework call: the text goes out as clipboard data instead of
// typed input.
DeviceAction clipboardSend(PrintLine printLine, std::string operation, std::string text) {
  return [printLine = std::move(printLine), operation = std::move(operation),
          text = std::move(text)](const KZDevicePtr& device) {
    printLine(communicatorLine(operation, ".文本:" + redacted(text) + ",到设备:" + device->config().deviceID));
    device->sendClipdata(text);
  };
}

void sendVideoQuality(const PrintLine& printLine, const std::string& operation, VideoQuality quality,
                      const KZDevicePtr& device) {
  // Worked out once, so the printed number and the one sent are the same.
  const std::uint32_t bitrate = bitrateKbps(quality);
  printLine(communicatorLine(operation, ".kbps:" + std::to_string(bitrate) + ",到设备:" + device->config().deviceID));
  device->switchVideoQuality(bitrate);
}

void sendKeyboardType(const PrintLine& printLine, const std::string& operation, DeviceKeyboardType type,
                      const KZDevicePtr& device) {
  printLine(
      communicatorLine(operation, ".设置键盘类型:" + keyboardTypeText(type) + ",到设备:" + device->config().deviceID));
  // The enum's number is the framework argument, 0 for external and 1 for buildIn, so the enum
  // values must stay as they are. The optional second argument is left empty.
  device->switchIme(static_cast<std::int32_t>(type), std::nullopt);
}

}  // namespace

DeviceOperations::DeviceOperations(std::shared_ptr<const DeviceRecords> records, std::shared_ptr<GroupInput> input,
                                   PrintLine printLine)
    : records_(std::move(records)), input_(std::move(input)), printLine_(std::move(printLine)) {}

// Input operations: registered devices only; the device and its group get the input through sendInput.

void DeviceOperations::sendRegisteredInput(const std::string& operation, const std::string& notRegisteredEnding,
                                           const std::string& deviceID, DeviceAction send) {
  // Registration is judged by the metadata, not by an open device: a registered ID whose device is
  // not open passes and is left to sendInput. When the check fails, the send step is dropped
  // without running.
  if (const DeviceRecord* record = records_->find(deviceID); !record || !record->metadata) {
    printLine_(communicatorLine(operation, ", 设备" + deviceID + notRegisteredEnding));
    return;
  }
  input_->sendInput(deviceID, std::move(send));
}

void DeviceOperations::sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID) {
  const std::string operation = "sendTouchEvent(name:event:toDevice:)";
  sendRegisteredInput(operation, "尚未没添加", deviceID, functionKeySend(printLine_, operation, name, event));
}

void DeviceOperations::sendText(const std::string& text, const std::string& deviceID) {
  const std::string operation = "sendText(_:toDevice:)";
  // For the ID "d1" the refusal line carries ", 设备d1尚未添加", put together from the ID and the ending
  // given here.
  sendRegisteredInput(operation, "尚未添加", deviceID, textSend(printLine_, operation, text));
}

void DeviceOperations::copyTextToPasteboard(const std::string& text, const std::string& deviceID) {
  const std::string operation = "copyTextToPasteboard(_:toDevice:)";
  sendRegisteredInput(operation, "尚未添加", deviceID, clipboardSend(printLine_, operation, text));
}

// Playing-device operations: no lease, no mirroring.

KZDevicePtr DeviceOperations::playingDevice(const std::string& operation, const std::string& deviceID) const {
  const DeviceRecord* record = records_->find(deviceID);
  // An unknown ID and a record with no playing device end the same way, with the line and null.
  // The returned shared pointer keeps the device alive through the caller's framework call, even
  // if the record lets go of it meanwhile.
  KZDevicePtr device = record ? record->playingDevice : nullptr;
  if (!device) {
    printLine_(communicatorLine(operation, ", 设备" + deviceID + "未实时连接"));
    return nullptr;
  }
  return device;
}

void DeviceOperations::setVideoQuality(VideoQuality quality, const std::string& deviceID) {
  const std::string operation = "setVideoQuality(_:forDevice:)";
  // A null result needs no handling here, because playingDevice has already printed why nothing is
  // sent.
  if (auto device = playingDevice(operation, deviceID)) {
    sendVideoQuality(printLine_, operation, quality, device);
  }
}

void DeviceOperations::setKeyboard(DeviceKeyboardType type, const std::string& deviceID) {
  const std::string operation = "setKeyboard(kbType:forDevice:)";
  if (auto device = playingDevice(operation, deviceID)) {
    sendKeyboardType(printLine_, operation, type, device);
  }
}

void DeviceOperations::disableAudioStream(bool disabled, const std::string& deviceID) {
  // This operation, like the language and shake ones, prints nothing when it succeeds; the name
  // passed in serves the line for a missing device. The flag goes through unchanged, so true
  // mutes.
  if (auto device = playingDevice("disableAudioStream(_:forDevice:)", deviceID)) {
    device->mute(disabled);
  }
}

void DeviceOperations::setLanguage(const std::string& language, const std::string& deviceID) {
  if (auto device = playingDevice("setLanguage(_:forDevice:)", deviceID)) {
    // The language string is handed on without a check or conversion, so the caller must supply it
    // in the form the framework takes.
    device->switchSystemLocale(language);
  }
}

void DeviceOperations::shakeDevice(const std::string& deviceID) {
  if (auto device = playingDevice("shakeDevice(deviceID:)", deviceID)) {
    device->shake();
  }
}

// Operations without an ID: the first device the playing-device table yields; no registration check, lease or
// mirroring.

KZDevicePtr DeviceOperations::anyPlayingDevice(const std::string& operation) const {
  // The kz:: prefix is needed: without it the name would resolve to this member, which takes other
  // arguments, and the call would not compile.
  return kz::anyPlayingDevice(*records_, printLine_, operation);
}

void DeviceOperations::sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event) {
  const std::string operation = "sendTouchEvent(name:event:)";
  if (auto device = anyPlayingDevice(operation)) {
    // Builds the same step as the version with an ID but runs it at once on this device, bypassing
    // GroupInput, so no other device receives the key. The signature without toDevice: tells the
    // two apart in the printed lines.
    functionKeySend(printLine_, operation, name, event)(device);
  }
}

void DeviceOperations::sendText(const std::string& text) {
  const std::string operation = "sendText(_:)";
  if (auto device = anyPlayingDevice(operation)) {
    textSend(printLine_, operation, text)(device);
  }
}

void DeviceOperations::copyTextToPasteboard(const std::string& text) {
  const std::string operation = "copyTextToPasteboard(_:)";
  if (auto device = anyPlayingDevice(operation)) {
    clipboardSend(printLine_, operation, text)(device);
  }
}

void DeviceOperations::setVideoQuality(VideoQuality quality) {
  const std::string operation = "setVideoQuality(_:)";
  // With several devices playing, the table's own order decides which one is changed. A caller
  // that needs a particular device must use the version with an ID.
  if (auto device = anyPlayingDevice(operation)) {
    sendVideoQuality(printLine_, operation, quality, device);
  }
}

void DeviceOperations::setKeyboard(DeviceKeyboardType type) {
  const std::string operation = "setKeyboard(kbType:)";
  if (auto device = anyPlayingDevice(operation)) {
    sendKeyboardType(printLine_, operation, type, device);
  }
}

void DeviceOperations::disableAudioStream(bool disabled) {
  if (auto device = anyPlayingDevice("disableAudioStream(_:)")) {
    device->mute(disabled);
  }
}

void DeviceOperations::setLanguage(const std::string& language) {
  if (auto device = anyPlayingDevice("setLanguage(_:)")) {
    device->switchSystemLocale(language);
  }
}

void DeviceOperations::shakeDevice() {
  if (auto device = anyPlayingDevice("shakeDevice()")) {
    device->shake();
  }
}

}  // namespace kz
