/*
 * Turns a snapshot request into one framework preview call and its answer into a SnapshotInfo.
 * captureSnapshot converts the options first, so a request the framework's types cannot hold is
 * answered without a lease being asked for. Otherwise it waits for the leased device, prints the
 * request and asks for the preview. handOnPreview then runs the completion, and the lease is
 * released after that.
 */
#include "device/communicator_requests.h"

#include <fmt/format.h>

#include <limits>

namespace kz {

namespace {

// The same domain as the other values the framework cannot take (see makeSizeObject).
constexpr const char* kRangeErrorDomain = "ValueOutOfRange";

// For the printed line alone. The switch has no default, so the last return serves a number cast
// to the enum without a matching case; captureSnapshot refuses unknown formats before it describes
// the options.
const char* formatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::webP:
      return "webP";
    case ImageFormat::png:
      return "png";
  }
  return "unknown";
}

std::string describe(const SnapshotOptions& options) {
  return fmt::format("SnapshotOptions(size: ({}, {}), quality: {}, format: {})", options.size.width,
                     options.size.height, options.quality, formatName(options.format));
}

// A snapshot request as the framework takes it.
struct PreviewRequest {
  KZSizeObc size;
  std::int32_t quality = 0;
  std::int32_t format = 0;
};

// Refuses what would not survive the conversion to the framework's integers, instead of passing on a wrapped
// quality or an undefined format number.
platform::Result<PreviewRequest> makePreviewRequest(const SnapshotOptions& options) {
  auto size = makeSizeObject(options.size.width, options.size.height);
  if (!size.ok()) {
    return size.error();
  }
  // Both ends of the range pass: 2147483647 is accepted, 2147483648 is refused, as the cast below
  // would turn it into -2147483648.
  if (options.quality < std::numeric_limits<std::int32_t>::min() ||
      options.quality > std::numeric_limits<std::int32_t>::max()) {
    return platform::Error(kRangeErrorDomain, -1,
                           fmt::format("snapshot quality {} is outside 32 bits", options.quality));
  }
  const auto rawFormat = static_cast<std::int64_t>(options.format);
  if (!imageFormatFromRawValue(rawFormat)) {
    return platform::Error(kRangeErrorDomain, -1, fmt::format("snapshot format {} is unknown", rawFormat));
  }
  return PreviewRequest{size.value(), static_cast<std::int32_t>(options.quality), static_cast<std::int32_t>(rawFormat)};
}

// Only an image without an error makes an info; otherwise the error, or nothing, goes on.
void handOnPreview(DeviceRequests::SnapshotCompletion& completion, const std::string& deviceID,
                   const std::optional<KZImageObc>& image, FrameworkError error, const PrintLine& printLine) {
  // run() is called directly here rather than through reply(), so an empty completion has to be
  // caught first; that also spares the conversion of the image.
  if (!completion) {
    return;
  }
  if (image && !error) {
    completion.run(SnapshotInfo::fromImage(*image, printLine), deviceID, std::nullopt);
  } else {
    completion.run(std::nullopt, deviceID, std::move(error));
  }
}

}  // namespace

void DeviceRequests::captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                                     SnapshotCompletion completion) {
  auto request = makePreviewRequest(options);
  if (!request.ok()) {
    reply(completion, std::nullopt, deviceID, request.error());
    return;
  }
  // The lambda can run after this call has returned, so the ID, the options and the converted
  // request are copied into it. The queue is held by address and must outlive the request.
  leases_->withDeviceLease(deviceID, [queue = &mainQueue_, printLine = printLine_, deviceID, options,
                                      request = request.value(), completion = std::move(completion)](
                                         KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
    if (!device) {
      reply(completion, std::nullopt, deviceID, std::move(error));
      return;
    }
    printLine(communicatorLine("captureSnapshot", ",设备:" + deviceID + ",配置:" + describe(options)));
    // Owning the release keeps the lease until the framework's answer arrives, and the completion
    // runs while the device is still held.
    auto answer = [printLine, deviceID, completion = std::move(completion), release = std::move(release)](
                      std::optional<KZImageObc> image, FrameworkError failure) mutable {
      handOnPreview(completion, deviceID, image, std::move(failure), printLine);
      release();
    };
    device->getPreview(request.size, request.quality, request.format,
                       answerWithin<KZDevice::ImageCompletion>(*queue, std::move(answer)));
  });
}

}  // namespace kz
