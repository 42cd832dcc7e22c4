/*
 * Converts the app's connection options into the framework's parameter objects, and the
 * framework's numbers, dictionaries and images back into the app's types. Sizes, frame rates and
 * time-outs are checked before they are narrowed, so a value that does not fit ends in a
 * ValueOutOfRange error instead of a wrapped number. Dictionary entries go through typed readers
 * that treat a missing or wrongly typed entry as absent. The functions share only constant tables.
 */
#include "device/device_connection_types.h"

#include "platform/json_text.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace kz {

namespace {

constexpr const char* kDeviceMissingMessage = "设备不存在。";
constexpr const char* kRangeErrorDomain = "ValueOutOfRange";

// Indexed by the raw value of VideoQuality, so raw value 4 gives 3072. The length is also the
// limit in videoQualityFromRawValue, so a new quality needs its entry here.
constexpr std::array<std::uint32_t, 6> kBitrates = {1024, 1024, 2048, 2048, 3072, 4096};

// Indexed by the raw value of DeviceTouchName; the order must follow that enum or keys are logged
// under wrong names.
constexpr std::array<const char*, 14> kFunctionKeyLogNames = {
    "返回", "主页", "概览", "音量-", "音量+", "电源", "静音", "按键上", "按键下", "按键左", "按键右", "按键退格", "按键回车", "按键删除",
};

platform::Error rangeError(const std::string& what) { return platform::Error(kRangeErrorDomain, -1, what); }

// A time-out handed to the framework must stay below 2^31.
platform::Result<std::int32_t> timeoutValue(std::int64_t value, const char* name) {
  // 2147483647 passes and 2147483648 is refused. Only the upper end is checked, since the callers
  // pass positive values only.
  if (value >= (std::int64_t{1} << 31)) {
    return rangeError(fmt::format("{} {} is 2^31 or more", name, value));
  }
  return static_cast<std::int32_t>(value);
}

// The framework's dictionaries carry numbers as JSON numbers; a Boolean may come as a number.
std::optional<bool> booleanValue(const FrameworkDictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) {
    return std::nullopt;
  }
  if (it->is_boolean()) {
    return it->get<bool>();
  }
  // Any number but zero is true. Text such as "true" is neither type and counts as absent.
  if (it->is_number()) {
    return it->get<double>() != 0;
  }
  return std::nullopt;
}

// A number's integer part; a number whose integer part does not fit 64 bits counts as absent.
std::optional<std::int64_t> integerValue(const FrameworkDictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end()) {
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    // Unsigned numbers also count as integers here, and one above the signed maximum would turn
    // negative when read as signed: 18446744073709551615 would come out as -1.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  }
  if (it->is_boolean()) {
    return it->get<bool>() ? 1 : 0;
  }
  if (it->is_number_float()) {
    // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
    const double value = std::trunc(it->get<double>());
    // The bounds differ because -2^63 fits a signed 64-bit number and 2^63 does not; casting a
    // double outside them is undefined behavior.
    if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

std::optional<std::string> textValue(const FrameworkDictionary& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The inner report comes under "desc" either as an object or as text holding JSON. Text that
// parses to something else, such as "[1]", counts as no report.
std::optional<FrameworkDictionary> innerImeReport(const FrameworkDictionary& dictionary) {
  auto it = dictionary.find("desc");
  if (it == dictionary.end()) {
    return std::nullopt;
  }
  if (it->is_object()) {
    return *it;
  }
  if (it->is_string()) {
    auto parsed = platform::parseJson(it->get<std::string>());
    if (parsed.is_object()) {
      return parsed;
    }
  }
  return std::nullopt;
}

}  // namespace

KZClientParamsObc ClientInitOptions::makeClientParams() const {
  KZClientParamsObc params;
  params.appKey = appKey.value_or("");
  params.isOversea = area == Area::international;
  return params;
}

std::string ClientInitOptions::description() const {
  // Only the length of the key is shown, so a description can be logged without revealing it.
  const std::string key = appKey ? fmt::format("<{} characters>", appKey->size()) : "nil";
  return fmt::format("ClientInitOptions(appKey: {}, area: {})", key,
                     area == Area::international ? "international" : "domestic");
}

// at() throws for a quality beyond the table instead of reading past its end.
std::uint32_t bitrateKbps(VideoQuality quality) { return kBitrates.at(static_cast<size_t>(quality)); }

std::optional<VideoQuality> videoQualityFromRawValue(std::int64_t rawValue) {
  if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(kBitrates.size())) {
    return std::nullopt;
  }
  return static_cast<VideoQuality>(rawValue);
}

platform::Result<KZSizeObc> makeSizeObject(double width, double height) {
  auto convert = [](double value) -> std::optional<std::uint32_t> {
    // The fraction is dropped, so 1080.7 gives 1080 and -0.5 gives 0, while -1 is refused. The
    // upper bound is 2^32, the first value that no longer fits.
    if (!std::isfinite(value) || value <= -1.0 || value >= 4294967296.0) {
      return std::nullopt;
    }
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
  };
  const auto convertedWidth = convert(width);
  const auto convertedHeight = convert(height);
  if (!convertedWidth || !convertedHeight) {
    return rangeError(fmt::format("size {} x {} is outside 0..2^32", width, height));
  }
  KZSizeObc size;
  size.height = *convertedHeight;
  size.width = *convertedWidth;
  return size;
}

platform::Result<KZMediaParamsObc> DeviceRealTimeOptions::makeMediaParams() const {
  KZMediaParamsObc params;
  params.videoType = static_cast<std::int32_t>(codecFormat);
  params.bitrateKbps = bitrateKbps(videoQuality);
  if (fps < std::numeric_limits<std::int32_t>::min() || fps > std::numeric_limits<std::int32_t>::max()) {
    return rangeError(fmt::format("frame rate {} does not fit 32 bits", fps));
  }
  params.fps = static_cast<std::int32_t>(fps);
  auto captureSize = makeSizeObject(displaySize.width, displaySize.height);
  auto clientSize = makeSizeObject(displaySize.width, displaySize.height);
  // Both sizes come from the same display size, so this one check covers clientSize as well.
  if (!captureSize.ok()) {
    return captureSize.error();
  }
  params.captureSize = captureSize.value();
  params.clientSize = clientSize.value();
  params.mute = muted;
  // A time-out of zero or less is not passed on: the field keeps the value it has in a new
  // KZMediaParamsObc. The stream time-out follows the same rule.
  if (operationTimeout > 0) {
    auto value = timeoutValue(operationTimeout, "operation time-out");
    if (!value.ok()) {
      return value.error();
    }
    params.noOpTimeout = value.value();
  }
  if (streamTimeout > 0) {
    auto value = timeoutValue(streamTimeout, "stream time-out");
    if (!value.ok()) {
      return value.error();
    }
    params.noStreamTimeout = value.value();
  }
  return params;
}

// The framework's key codes start one higher than the enum: the key logged as 返回 has raw value 0
// and is sent as 1.
std::int32_t functionKeyCode(DeviceTouchName name) { return static_cast<std::int32_t>(name) + 1; }

std::string logName(DeviceTouchName name) { return kFunctionKeyLogNames.at(static_cast<size_t>(name)); }

DeviceKeyboardState DeviceKeyboardState::fromImeStatus(const std::optional<FrameworkDictionary>& status) {
  // A missing or non-object status is read as an empty report, which leaves both flags false and
  // the other fields unset.
  const FrameworkDictionary report =
      status && status->is_object() ? *status : FrameworkDictionary::object();
  DeviceKeyboardState state;
  state.imeActive = booleanValue(report, "ime_active").value_or(false);
  state.show = booleanValue(report, "soft").value_or(false);
  state.type = textValue(report, "type");
  state.action = textValue(report, "action");
  // Set only when "desc" is text; a "desc" object still fills the three inner fields below.
  state.description = textValue(report, "desc");
  if (auto inner = innerImeReport(report)) {
    state.imeIsActive = booleanValue(*inner, "IMEIsActive");
    state.inputType = integerValue(*inner, "inputType");
    state.imeOptions = integerValue(*inner, "imeOptions");
  }
  return state;
}

std::optional<ImageFormat> imageFormatFromRawValue(std::int64_t rawValue) {
  if (rawValue < 0 || rawValue > 2) {
    return std::nullopt;
  }
  return static_cast<ImageFormat>(rawValue);
}

SnapshotInfo SnapshotInfo::fromImage(const KZImageObc& image, const PrintLine& printLine) {
  const auto rotation = static_cast<std::int64_t>(image.rotation);
  const auto deviceRotation = static_cast<std::int64_t>(image.device_rotation);
  printLine(fmt::format("obj.rotation:{}, deviceOrientation:{}", rotation, deviceRotation));
  SnapshotInfo info;
  info.options.size = {static_cast<double>(image.size.width), static_cast<double>(image.size.height)};
  info.options.quality = -1;
  // Any format number other than 1 and 2 is taken as JPEG.
  info.options.format = image.format == 1   ? ImageFormat::webP
                        : image.format == 2 ? ImageFormat::png
                                            : ImageFormat::jpeg;
  info.data = image.imageData;
  info.rotation = rotation;
  info.deviceOrientation = deviceRotation;
  return info;
}

// std::visit needs an operator for every command type, so a new one does not compile until it has
// its shell line here. A Custom command is passed on unchanged.
std::string ADBCommand::shellLine() const {
  struct Visitor {
    std::string operator()(const LaunchApp& launch) const {
      return "am start " + launch.packageName + "/" + launch.activityName;
    }
    std::string operator()(const Custom& custom) const { return custom.command; }
    std::string operator()(const Reboot&) const { return "reboot"; }
    std::string operator()(const Root&) const { return "root"; }
    std::string operator()(const Home&) const {
      return "am start -W -c android.intent.category.HOME -a android.intent.action.MAIN";
    }
    std::string operator()(const KeyEventHome&) const { return "input keyevent 3"; }
    std::string operator()(const KeyEventBack&) const { return "input keyevent 4"; }
    std::string operator()(const KeyEventBrowser&) const { return "input keyevent 64"; }
    std::string operator()(const LaunchDocumentApp&) const {
      return "am start com.google.android.apps.nbu.files/com.google.android.apps.nbu.files.home.HomeActivity";
    }
  };
  return std::visit(Visitor{}, command);
}

TerminatedReason terminatedReasonFromKickoutReason(std::int64_t reason) {
  // 0 to 4 map straight onto the enum's raw values, so these bounds must follow any change to it.
  if (reason < 0 || reason > 4) {
    return TerminatedReason::unknown;
  }
  return static_cast<TerminatedReason>(reason);
}

// The suffix names the operation in the error's domain. The readable text is stored under "msg",
// and the error's own message stays empty.
platform::Error deviceMissingError(const std::string& suffix) {
  return platform::Error("CloudPhoneCommunicator." + suffix, -1, {}, {{"msg", kDeviceMissingMessage}});
}

}  // namespace kz
