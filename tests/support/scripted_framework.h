#pragma once

#include "kzclient/kz_client.h"
#include "platform/main_queue.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kz::testing {

// A streaming framework for tests. It records every call with its arguments in order; the test makes each device
// ready, fail, be kicked out, report statistics or a first frame, and decides whether each request is answered at
// once, later (when the test says), on another thread, or never.

struct FrameworkCall {
  std::string target;  // "framework", "client", or the device ID a device was created with
  std::string name;
  nlohmann::json arguments;
};

enum class AnswerMode { immediately, later, onAnotherThread, never };

// What a request answers; each request reads the fields its completion takes. getDeviceParams without parameters
// and without an error answers with parameters naming the requested device.
struct ScriptedAnswer {
  FrameworkError error;
  std::optional<FrameworkDictionary> dictionary;
  std::optional<std::string> text;
  std::optional<KZImageObc> image;
  std::optional<KZTransFileStatusObc> status;
  std::optional<KZDeviceParamsObc> deviceParams;
};

class ScriptedFramework;

class ScriptedVideoView final : public KZDeviceVideoView {
 public:
  std::int32_t fps() const override { return fps_; }
  std::int32_t netFps() const override { return netFps_; }
  void setFirstFrameCallback(std::function<void()> callback) override { firstFrameCallback_ = std::move(callback); }
  void setFrameReadyCallback(FrameReadyCallback) override {}
  KZVideoFramePtr currentFrame() const override { return nullptr; }

  void setFigures(std::int32_t fps, std::int32_t netFps) {
    fps_ = fps;
    netFps_ = netFps;
  }
  void reportFirstFrame() {
    if (firstFrameCallback_) {
      firstFrameCallback_();
    }
  }

 private:
  std::int32_t fps_ = 0;
  std::int32_t netFps_ = 0;
  std::function<void()> firstFrameCallback_;
};

class ScriptedAudioPlayer final : public KZDeviceAudioPlayer {};

class ScriptedDevice final : public KZDevice, public std::enable_shared_from_this<ScriptedDevice> {
 public:
  ScriptedDevice(ScriptedFramework& framework, KZDeviceParamsObc params, std::weak_ptr<KZDeviceDelegate> delegate);

  // What the test makes the device report; each goes straight to the delegate on the calling thread.
  void becomeReady();
  void fail(FrameworkError error);
  void kickOut(std::int64_t reason);
  void reportStatistics(std::optional<FrameworkDictionary> statistics);
  void reportFirstFrame();

  std::shared_ptr<KZDeviceDelegate> eventDelegate() const { return delegate_.lock(); }
  std::shared_ptr<KZDeviceRealPlayDelegate> playDelegate() const { return playDelegate_.lock(); }
  std::shared_ptr<KZDeviceAudioPlayer> audioDelegate() const { return audioDelegate_.lock(); }
  const KZDeviceParamsObc& params() const { return params_; }
  const std::string& currentToken() const { return token_; }
  bool isClosed() const { return closed_; }
  void setRotation(KZRotationObc rotation) { rotation_ = rotation; }
  // What config() reports, when a test needs it to differ from the creation parameters.
  void setConfig(KZDeviceConfig config) { config_ = std::move(config); }

  KZDeviceConfig config() const override { return config_; }
  void close() override;
  void refreshToken(const std::string& token) override;
  void kickoutOther() override;
  void setPlayDelegate(std::weak_ptr<KZDeviceRealPlayDelegate> delegate) override;
  void setAudioDelegate(std::weak_ptr<KZDeviceAudioPlayer> player) override;
  std::int32_t startRealPlay(const KZMediaParamsObc& params, std::shared_ptr<KZDeviceVideoView> render) override;
  std::int32_t stopRealPlay() override;
  void switchIme(std::int32_t type, const std::optional<std::string>& customIme) override;
  KZRotationObc rotation() const override { return rotation_; }
  void touchBegin() override;
  void touchMove(const std::vector<KZTouchObc>& touches) override;
  void touchEnd() override;
  void sendFunctionKey(std::int32_t key, std::int32_t state) override;
  void sendText(const std::string& text) override;
  void sendClipdata(const std::string& text) override;
  void switchVideoQuality(std::uint32_t bitrateKbps) override;
  void mute(bool muted) override;
  void switchSystemLocale(const std::string& locale) override;
  void shake() override;
  void getPreview(const KZSizeObc& size, std::int32_t quality, std::int32_t format,
                  ImageCompletion completion) override;
  void queryDiskDetail(DictionaryCompletion completion) override;
  void getResourceDetail(DictionaryCompletion completion) override;
  void getAppForStart(TextCompletion completion) override;
  void getAppForUninstall(TextCompletion completion) override;
  void sendAdbCommandWithResult(const std::string& line, OutputCompletion completion) override;
  void queryTransFileTask(const std::string& taskID, StatusCompletion completion) override;
  void sendAdbCommand(const std::string& line, ErrorCompletion completion) override;
  void transferFileEx(const KZTransFileParamObc& params, ErrorCompletion completion) override;
  void transferWithUrl(const std::string& url, ErrorCompletion completion) override;
  void installWithUrl(const std::string& url, ErrorCompletion completion) override;

 private:
  void record(const std::string& name, nlohmann::json arguments = nlohmann::json::object());

  ScriptedFramework& framework_;
  const KZDeviceParamsObc params_;
  KZDeviceConfig config_;
  std::string token_;
  std::weak_ptr<KZDeviceDelegate> delegate_;
  std::weak_ptr<KZDeviceRealPlayDelegate> playDelegate_;
  std::weak_ptr<KZDeviceAudioPlayer> audioDelegate_;
  std::shared_ptr<KZDeviceVideoView> render_;
  KZRotationObc rotation_ = KZRotationObc::rotation0;
  bool closed_ = false;
};

class ScriptedClient final : public KZClient {
 public:
  ScriptedClient(ScriptedFramework& framework, KZClientParamsObc params) : framework_(framework), params_(params) {}

  const KZClientParamsObc& params() const { return params_; }

  void getDeviceParams(const std::string& deviceID, const std::string& uid, const std::string& token,
                       DeviceParamsCompletion completion) override;
  platform::Result<KZDevicePtr> createDevice(const KZDeviceParamsObc& params,
                                             std::weak_ptr<KZDeviceDelegate> delegate) override;

 private:
  ScriptedFramework& framework_;
  const KZClientParamsObc params_;
};

class ScriptedFramework final : public KZFramework {
 public:
  // With a queue, devices can be made ready on the next main-queue turn after their creation.
  explicit ScriptedFramework(platform::MainQueue* queue = nullptr);
  ~ScriptedFramework() override;
  ScriptedFramework(const ScriptedFramework&) = delete;
  ScriptedFramework& operator=(const ScriptedFramework&) = delete;

  void sdkInit(const std::string& logFolder) override;
  void sdkCleanup() override;
  std::shared_ptr<KZClient> makeClient(const KZClientParamsObc& params) override;
  std::shared_ptr<KZDeviceVideoView> makeVideoView() override;
  std::shared_ptr<KZDeviceAudioPlayer> makeAudioPlayer() override;

  std::vector<FrameworkCall> calls() const;
  // The names of the calls made on one target, in order.
  std::vector<std::string> callNames(const std::string& target) const;
  size_t countCalls(const std::string& name) const;
  void clearCalls();

  std::vector<std::shared_ptr<ScriptedDevice>> devices() const;
  // The latest device created for the ID, null when none was.
  std::shared_ptr<ScriptedDevice> device(const std::string& deviceID) const;
  std::shared_ptr<ScriptedClient> client() const;

  // How requests of that name are answered from now on (all devices and the client).
  void script(const std::string& request, AnswerMode mode, ScriptedAnswer answer = {});
  // The next createDevice call returns this error and no device.
  void failNextCreateDevice(platform::Error error);
  // The next createDevice call reports success but returns no device.
  void returnNoDeviceFromNextCreate();
  void setReadyOnNextTurn(bool ready) { readyOnNextTurn_ = ready; }
  // From now on requests scripted to answer at once are answered on the framework's own thread, one after the other
  // in request order, as the real framework does. The callers' completions then run off the main thread, where the
  // thread sanitizer sees what they touch.
  void answerOnOwnThread();
  // Waits until the framework's own thread has delivered every answer handed to it so far.
  void waitForOwnThread();

  size_t pendingCount(const std::string& request) const;
  // Answers the oldest request of that name that is waiting (mode `later`) with its scripted answer or the one
  // given. False when none waits.
  bool answerPending(const std::string& request);
  bool answerPending(const std::string& request, const ScriptedAnswer& answer);

  // Used by the scripted client and devices.
  void record(const std::string& target, const std::string& name, nlohmann::json arguments);
  void request(const std::string& target, const std::string& name, nlohmann::json arguments,
               platform::OnceCallback<void(const ScriptedAnswer&)> deliver);
  std::optional<platform::Error> takeCreateDeviceFailure();
  bool takeNoDeviceCreate();
  void deviceCreated(const std::shared_ptr<ScriptedDevice>& device);

 private:
  struct Script {
    AnswerMode mode = AnswerMode::immediately;
    ScriptedAnswer answer;
  };
  struct Pending {
    std::string name;
    ScriptedAnswer answer;
    platform::OnceCallback<void(const ScriptedAnswer&)> deliver;
  };
  std::optional<Pending> takePending(const std::string& request);
  void answerOnOwnThreadLoop();

  // The framework's own thread and the answers waiting for it.
  struct OwnThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<platform::Task> answers;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
  };

  platform::MainQueue* queue_;
  mutable std::mutex mutex_;
  std::vector<FrameworkCall> calls_;
  std::map<std::string, Script> scripts_;
  std::deque<Pending> pending_;
  std::vector<platform::OnceCallback<void(const ScriptedAnswer&)>> unanswered_;
  std::deque<platform::Error> createDeviceFailures_;
  bool noDeviceOnNextCreate_ = false;
  std::vector<std::shared_ptr<ScriptedDevice>> devices_;
  std::shared_ptr<ScriptedClient> client_;
  std::vector<std::thread> answerThreads_;
  bool readyOnNextTurn_ = false;
  std::unique_ptr<OwnThread> ownThread_;
};

}  // namespace kz::testing
