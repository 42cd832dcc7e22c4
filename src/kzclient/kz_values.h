#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The streaming framework's value objects. In the framework they are small objects filled through setters; here
// they are plain values, so a copy is a new object.

// Orientation of a device screen as the framework reports it: an integer index, 0 for the natural portrait
// orientation and one more for every quarter turn.
enum class KZRotationObc : int {
  rotation0 = 0,
  rotation90 = 1,
  rotation180 = 2,
  rotation270 = 3,
};

struct KZSizeObc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // "{width, height}", the form in which the framework describes a size.
  std::string description() const;
  bool operator==(const KZSizeObc&) const = default;
};

struct KZClientParamsObc {
  std::string appKey;
  bool isOversea = false;
};

// How the framework reaches one device. The client fills the identity and transport before creating the device.
struct KZDeviceParamsObc {
  std::string deviceID;
  std::string ipAddress;
  std::uint16_t port = 0;
  std::string uid;
  std::int32_t transport = 0;  // 0 UDP, 1 TCP
  std::string token;
};

// Media parameters of real-time play. The two time-outs stay unset unless the client sets them; unset leaves the
// framework's own setting.
struct KZMediaParamsObc {
  std::int32_t videoType = 0;  // 0 H.264, 1 H.265
  std::uint32_t bitrateKbps = 0;
  std::int32_t fps = 0;
  KZSizeObc captureSize;
  KZSizeObc clientSize;
  bool mute = false;
  std::optional<std::int32_t> noOpTimeout;
  std::optional<std::int32_t> noStreamTimeout;
};

// One finger on the device screen: its index and its position in 0..1 of the screen.
struct KZTouchObc {
  std::int32_t index = 0;
  double x = 0;
  double y = 0;
  bool operator==(const KZTouchObc&) const = default;
};

struct KZTransFileParamObc {
  std::int64_t type = 0;
  std::string url;
  std::string taskID;
  std::optional<std::string> filename;
  std::optional<std::uint64_t> timeoutMS;
};

struct KZTransFileStatusObc {
  std::int64_t state = 0;
  std::uint64_t downloadTime = 0;
  double downloadPercent = 0;
  std::uint64_t installTime = 0;
};

// A still picture of a device screen. Formats: 0 JPEG, 1 WebP, 2 PNG.
struct KZImageObc {
  KZSizeObc size;
  std::int32_t format = 0;
  std::optional<std::vector<std::uint8_t>> imageData;
  KZRotationObc rotation = KZRotationObc::rotation0;
  KZRotationObc device_rotation = KZRotationObc::rotation0;
};

// A device's `config`: the ID that names it in callbacks and its transport (0 UDP, 1 TCP).
struct KZDeviceConfig {
  std::string deviceID;
  std::int32_t transport = 0;
};

}  // namespace kz
