#pragma once

#include "foundation/print_line.h"
#include "kzclient/kz_client.h"
#include "platform/error.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kz {

// The values that cross the communicator's boundary, and their conversions to and from the framework's value
// objects. The communicator also names each of them as its own nested type.

struct ClientInitOptions {
  enum class Area { domestic = 0, international = 1 };

  std::optional<std::string> appKey;
  Area area = Area::domestic;

  KZClientParamsObc makeClientParams() const;
  // The options as printed; the app key shows only whether it is set and its length.
  std::string description() const;
};

enum class DeviceConnectType { udp = 0, tcp = 1 };

struct DeviceOptions {
  std::optional<std::string> hostStr;
  std::optional<std::int64_t> port;
  DeviceConnectType connectType = DeviceConnectType::udp;
};

struct DeviceRealTimeOptions {
  enum class VideoQuality { p240 = 0, p360 = 1, p480 = 2, p540 = 3, p720 = 4, p1080 = 5 };
  enum class CodecFormat { H264 = 0, H265 = 1 };

  struct Size {
    double width = 0;
    double height = 0;
  };

  Size displaySize;
  VideoQuality videoQuality = VideoQuality::p720;
  CodecFormat codecFormat = CodecFormat::H264;
  std::int64_t fps = 30;
  std::int64_t streamTimeout = 0;
  std::int64_t operationTimeout = 0;
  DeviceConnectType connectType = DeviceConnectType::udp;
  bool muted = false;

  // Refuses a frame rate outside the signed 32-bit range, a time-out of 2^31 or more and a size that
  // makeSizeObject refuses.
  platform::Result<KZMediaParamsObc> makeMediaParams() const;
};

using VideoQuality = DeviceRealTimeOptions::VideoQuality;
using CodecFormat = DeviceRealTimeOptions::CodecFormat;

std::uint32_t bitrateKbps(VideoQuality quality);
std::optional<VideoQuality> videoQualityFromRawValue(std::int64_t rawValue);

// Width and height as unsigned 32-bit numbers without their fraction. Each must be finite, above -1 and below
// 2^32; a value between -1 and 0 becomes 0. Anything else is refused.
platform::Result<KZSizeObc> makeSizeObject(double width, double height);

enum class DeviceTouchName {
  back,
  home,
  overview,
  volumeDown,
  volumeUp,
  power,
  mute,
  keyboardUp,
  keyboardDown,
  keyboardLeft,
  keyboardRight,
  keyboardBackSpace,
  keyboardEnter,
  keyboardDelete,
};

// The framework's key code: the position plus one (1 to 14).
std::int32_t functionKeyCode(DeviceTouchName name);
std::string logName(DeviceTouchName name);

enum class DeviceTouchEvent { downAndUp = 0, down = 1, up = 2 };

enum class DeviceKeyboardType { external = 0, buildIn = 1 };

struct DeviceKeyboardState {
  bool imeActive = false;
  bool show = false;
  std::optional<std::string> type;
  std::optional<std::string> action;
  std::optional<std::string> description;
  std::optional<bool> imeIsActive;
  std::optional<std::int64_t> inputType;
  std::optional<std::int64_t> imeOptions;

  // Reads the framework's input-method report; a missing report counts as an empty one. "desc" feeds both the
  // description (its text) and the last three fields (the JSON object inside it).
  static DeviceKeyboardState fromImeStatus(const std::optional<FrameworkDictionary>& status);
  bool operator==(const DeviceKeyboardState&) const = default;
};

struct SnapshotOptions {
  enum class ImageFormat { jpeg = 0, webP = 1, png = 2 };

  DeviceRealTimeOptions::Size size;
  std::int64_t quality = 100;
  ImageFormat format = ImageFormat::webP;
};

using ImageFormat = SnapshotOptions::ImageFormat;

std::optional<ImageFormat> imageFormatFromRawValue(std::int64_t rawValue);

struct SnapshotInfo {
  SnapshotOptions options;
  std::optional<std::vector<std::uint8_t>> data;
  std::int64_t rotation = 0;
  std::int64_t deviceOrientation = 0;

  // The picture actually delivered: its own size and format, quality -1 (unknown). Prints the rotation line.
  static SnapshotInfo fromImage(const KZImageObc& image, const PrintLine& printLine);
};

// A shell command run on a device.
struct ADBCommand {
  struct LaunchApp {
    std::string packageName;
    std::string activityName;
  };
  struct Custom {
    std::string command;
  };
  struct Reboot {};
  struct Root {};
  struct Home {};
  struct KeyEventHome {};
  struct KeyEventBack {};
  struct KeyEventBrowser {};
  struct LaunchDocumentApp {};

  std::variant<LaunchApp, Custom, Reboot, Root, Home, KeyEventHome, KeyEventBack, KeyEventBrowser, LaunchDocumentApp>
      command;

  std::string shellLine() const;
};

enum class TerminatedReason {
  unknown = 0,
  duplicatedChannel = 1,
  invalidAuthorization = 2,
  restartingUnavailable = 3,
  occupied = 4,
};

// Reasons 0 to 4 give the case at that position, every other number `unknown`.
TerminatedReason terminatedReasonFromKickoutReason(std::int64_t reason);

enum class DeviceTimeoutReason { stream = 0, inactivity = 1 };

// The error of a device request that cannot have its device: domain "CloudPhoneCommunicator." followed by the
// suffix, code -1, user info {"msg": "设备不存在。"}.
platform::Error deviceMissingError(const std::string& suffix = {});

}  // namespace kz
