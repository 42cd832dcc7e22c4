#pragma once

#include "kzclient/kz_values.h"
#include "platform/error.h"
#include "platform/once_callback.h"
#include "platform/result.h"
#include "platform/ui/video_view.h"
#include "platform/ui/view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The streaming framework as the client sees it. Devices are shared objects whose identity is their pointer;
// delegates are held weakly; every delegate callback arrives on the main thread. Request completions are called
// once, on whatever thread the framework chooses.

class KZDevice;
using KZDevicePtr = std::shared_ptr<KZDevice>;
using FrameworkError = std::optional<platform::Error>;
// Dictionaries the framework reports (input-method status, statistics, disk details): a JSON object.
using FrameworkDictionary = nlohmann::json;

// One delegate for all devices; each callback names its device, which may be absent.
class KZDeviceDelegate {
 public:
  virtual ~KZDeviceDelegate() = default;
  virtual void onKickout(const KZDevicePtr& device, std::int64_t reason) = 0;
  virtual void onReady(const KZDevicePtr& /*device*/) {}
  // Code 3 is an authentication failure.
  virtual void onError(const KZDevicePtr& /*device*/, const FrameworkError& /*error*/) {}
  virtual void onExceptionStatus(const KZDevicePtr& /*device*/, std::int64_t /*status*/,
                                 const std::optional<std::string>& /*message*/) {}
  virtual void onScreenSize(const KZDevicePtr& /*device*/, const std::optional<KZSizeObc>& /*size*/) {}
  virtual void onRotation(const KZDevicePtr& /*device*/, KZRotationObc /*rotation*/) {}
  virtual void onIMEStatus(const KZDevicePtr& /*device*/, const std::optional<FrameworkDictionary>& /*ime*/) {}
  virtual void onClipData(const KZDevicePtr& /*device*/, const std::optional<std::string>& /*text*/) {}
  virtual void onPushMsg(const KZDevicePtr& /*device*/, const std::optional<std::string>& /*message*/) {}
  virtual void onFrontPackage(const KZDevicePtr& /*device*/, const std::optional<std::string>& /*package*/) {}
};

class KZDeviceRealPlayDelegate {
 public:
  virtual ~KZDeviceRealPlayDelegate() = default;
  virtual void onRealPlayReady(const KZDevicePtr& /*device*/) {}
  virtual void onRealPlayStreamTimeout(const KZDevicePtr& /*device*/) {}
  virtual void onRealPlayNoOpTimeout(const KZDevicePtr& /*device*/) {}
  virtual void onRealPlayNetStat(const KZDevicePtr& /*device*/, const std::optional<FrameworkDictionary>& /*stat*/) {}
  virtual void onRealPlayError(const KZDevicePtr& /*device*/, const FrameworkError& /*error*/) {}
  virtual void onRealPlayExceptionStatus(const KZDevicePtr& /*device*/, std::int64_t /*status*/,
                                         const std::optional<std::string>& /*message*/) {}
  virtual void onRealPlayNetworkStuck(const KZDevicePtr& /*device*/) {}
  virtual void onRealPlayVideoStreamInfoChanged(const KZDevicePtr& /*device*/,
                                                const std::optional<FrameworkDictionary>& /*info*/) {}
};

// What a touch view reports; the client forwards it to a device.
class KZDeviceTouchDelegate {
 public:
  virtual ~KZDeviceTouchDelegate() = default;
  virtual void touchBegin() = 0;
  virtual void touchMove(const std::vector<KZTouchObc>& touches) = 0;
  virtual void touchEnd() = 0;
};

// A decoded picture, RGBA with 4 bytes per pixel, row after row. A frame is never changed once it is handed out:
// views, callers, the framework and the host's textures share one object (no view copies its pixels), and a new
// picture is a new frame.
using KZVideoFrame = platform::ui::VideoFrame;
using KZVideoFramePtr = std::shared_ptr<const KZVideoFrame>;

// The view a device's stream is drawn into: a video view, so the host shows the pictures handed to its frame sink.
// Its first-frame callback runs once per stream, on any thread.
class KZDeviceVideoView : public platform::ui::VideoView {
 public:
  using FrameReadyCallback = std::function<void(const KZVideoFramePtr& frame)>;

  virtual ~KZDeviceVideoView() = default;
  virtual std::int32_t fps() const = 0;
  virtual std::int32_t netFps() const = 0;
  virtual void setFirstFrameCallback(std::function<void()> callback) = 0;
  // Runs on the main queue for every new picture the view shows.
  virtual void setFrameReadyCallback(FrameReadyCallback callback) = 0;
  // The picture shown now, null before the first frame; the caller may keep it as long as it likes.
  virtual KZVideoFramePtr currentFrame() const = 0;
};

// Plays a device's sound; set as a device's audio delegate.
class KZDeviceAudioPlayer {
 public:
  virtual ~KZDeviceAudioPlayer() = default;
};

class KZDevice {
 public:
  using ImageCompletion = platform::OnceCallback<void(std::optional<KZImageObc>, FrameworkError)>;
  using DictionaryCompletion = platform::OnceCallback<void(std::optional<FrameworkDictionary>, FrameworkError)>;
  using TextCompletion = platform::OnceCallback<void(std::optional<std::string>, FrameworkError)>;
  using OutputCompletion = platform::OnceCallback<void(FrameworkError, std::optional<std::string>)>;
  using StatusCompletion = platform::OnceCallback<void(std::optional<KZTransFileStatusObc>, FrameworkError)>;
  using ErrorCompletion = platform::OnceCallback<void(FrameworkError)>;

  virtual ~KZDevice() = default;

  virtual KZDeviceConfig config() const = 0;
  virtual void close() = 0;
  virtual void refreshToken(const std::string& token) = 0;
  virtual void kickoutOther() = 0;
  virtual void setPlayDelegate(std::weak_ptr<KZDeviceRealPlayDelegate> delegate) = 0;
  virtual void setAudioDelegate(std::weak_ptr<KZDeviceAudioPlayer> player) = 0;
  virtual std::int32_t startRealPlay(const KZMediaParamsObc& params, std::shared_ptr<KZDeviceVideoView> render) = 0;
  virtual std::int32_t stopRealPlay() = 0;
  virtual void switchIme(std::int32_t type, const std::optional<std::string>& customIme) = 0;
  virtual KZRotationObc rotation() const = 0;
  virtual void touchBegin() = 0;
  virtual void touchMove(const std::vector<KZTouchObc>& touches) = 0;
  virtual void touchEnd() = 0;
  virtual void sendFunctionKey(std::int32_t key, std::int32_t state) = 0;
  virtual void sendText(const std::string& text) = 0;
  virtual void sendClipdata(const std::string& text) = 0;
  virtual void switchVideoQuality(std::uint32_t bitrateKbps) = 0;
  virtual void mute(bool muted) = 0;
  virtual void switchSystemLocale(const std::string& locale) = 0;
  virtual void shake() = 0;

  // Requests: each completion is called exactly once.
  virtual void getPreview(const KZSizeObc& size, std::int32_t quality, std::int32_t format,
                          ImageCompletion completion) = 0;
  virtual void queryDiskDetail(DictionaryCompletion completion) = 0;
  virtual void getResourceDetail(DictionaryCompletion completion) = 0;
  virtual void getAppForStart(TextCompletion completion) = 0;
  virtual void getAppForUninstall(TextCompletion completion) = 0;
  // The shell line's output comes with the error.
  virtual void sendAdbCommandWithResult(const std::string& line, OutputCompletion completion) = 0;
  virtual void queryTransFileTask(const std::string& taskID, StatusCompletion completion) = 0;
  virtual void sendAdbCommand(const std::string& line, ErrorCompletion completion) = 0;
  virtual void transferFileEx(const KZTransFileParamObc& params, ErrorCompletion completion) = 0;
  virtual void transferWithUrl(const std::string& url, ErrorCompletion completion) = 0;
  virtual void installWithUrl(const std::string& url, ErrorCompletion completion) = 0;
};

class KZClient {
 public:
  using DeviceParamsCompletion = platform::OnceCallback<void(std::optional<KZDeviceParamsObc>, FrameworkError)>;

  virtual ~KZClient() = default;
  virtual void getDeviceParams(const std::string& deviceID, const std::string& uid, const std::string& token,
                               DeviceParamsCompletion completion) = 0;
  // A device created here later gets exactly one onReady or onError through the delegate.
  virtual platform::Result<KZDevicePtr> createDevice(const KZDeviceParamsObc& params,
                                                     std::weak_ptr<KZDeviceDelegate> delegate) = 0;
};

// The framework library itself: its class operations and the objects it makes.
class KZFramework {
 public:
  virtual ~KZFramework() = default;
  // Starts the framework; it writes its own logs into the folder.
  virtual void sdkInit(const std::string& logFolder) = 0;
  virtual void sdkCleanup() = 0;
  virtual std::shared_ptr<KZClient> makeClient(const KZClientParamsObc& params) = 0;
  virtual std::shared_ptr<KZDeviceVideoView> makeVideoView() = 0;
  virtual std::shared_ptr<KZDeviceAudioPlayer> makeAudioPlayer() = 0;
};

}  // namespace kz
