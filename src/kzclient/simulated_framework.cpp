/*
 * Plays the part of the streaming framework inside the process: devices connect, show a test
 * pattern, report statistics and answer requests from fixed or locally tracked data. Delayed work
 * runs on the main queue after the delays in Timing and holds its device weakly, so a pending step
 * does not keep a device alive. The framework, its clients and their devices share one Shared
 * object with the queue, the log folder and the picture cache. A device's own fields have no lock,
 * so its methods belong on the main queue's thread, where the delayed steps use the same fields.
 */
#include "kzclient/simulated_framework.h"

#include "kzclient/test_pattern.h"
#include "platform/files.h"
#include "platform/utc_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace kz {

namespace {

constexpr const char* kLauncherComponent = "com.android.launcher3/com.android.launcher3.Launcher";
// A game of the bundled key-mapping sample package is in front when a device starts, so key mapping finds plans.
constexpr const char* kSampleGameComponent = "com.kzsample.shooter/com.kzsample.shooter.MainActivity";
constexpr const char* kForegroundQueryMarker = "dumpsys window";
constexpr std::uint32_t kDefaultSnapshotWidth = 720;
constexpr std::uint32_t kDefaultSnapshotHeight = 1280;

}  // namespace

// Clients and devices own this jointly with the framework object and can outlive it. The queue is
// held by reference and must outlive them all.
struct SimulatedFramework::Shared {
  Shared(platform::MainQueue& queue, Timing timing) : queue(queue), timing(timing) {}

  void log(const std::string& message) {
    // Held during the write as well, so lines from several threads do not mix and the folder
    // cannot change halfway.
    std::lock_guard lock(mutex);
    // Until a folder is set, messages are dropped.
    if (logFolder.empty()) {
      return;
    }
    // The simulation's own log is a convenience for whoever watches it: a line that cannot be written is dropped.
    (void)platform::appendToFile(logFolder / "kzclient-simulated.log",
                           platform::utcText(queue.clock().wallNow(), "%Y-%m-%dT%H:%M:%SZ ") + message + '\n');
  }

  void setLogFolder(std::filesystem::path folder) {
    std::lock_guard lock(mutex);
    logFolder = std::move(folder);
  }

  std::filesystem::path logFile() const {
    std::lock_guard lock(mutex);
    return logFolder.empty() ? std::filesystem::path() : logFolder / "kzclient-simulated.log";
  }

  // One picture per size for every view that shows it; it lives as long as some view or caller holds it.
  KZVideoFramePtr testPattern(std::uint32_t width, std::uint32_t height) {
    // Held while the picture is drawn, so two callers asking for the same size at once get the
    // same frame. Being a separate mutex, it does not hold up logging meanwhile.
    std::lock_guard lock(patternMutex);
    // A size seen for the first time gets an empty slot. A slot whose frame has died stays in the
    // map and is filled again below.
    auto& slot = patterns[{width, height}];
    if (auto shared = slot.lock()) {
      return shared;
    }
    auto made = std::make_shared<const KZVideoFrame>(makeTestPatternFrame(width, height));
    slot = made;
    return made;
  }

  platform::MainQueue& queue;
  const Timing timing;
  mutable std::mutex mutex;
  std::filesystem::path logFolder;
  std::mutex patternMutex;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::weak_ptr<const KZVideoFrame>> patterns;
};

namespace {

using Shared = SimulatedFramework::Shared;

// The two rates are atomics and are read without the mutex, which guards the frame and both
// callbacks. Callbacks are copied under the mutex and run after its release, because they may call
// back into the view and std::mutex cannot be locked twice by one thread.
class SimulatedVideoView final : public KZDeviceVideoView {
 public:
  explicit SimulatedVideoView(platform::MainQueue& queue) : queue_(queue) {}

  std::int32_t fps() const override { return fps_.load(); }
  std::int32_t netFps() const override { return netFps_.load(); }

  void setFirstFrameCallback(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    firstFrameCallback_ = std::move(callback);
  }

  void setFrameReadyCallback(FrameReadyCallback callback) override {
    std::lock_guard lock(mutex_);
    frameReadyCallback_ = std::move(callback);
  }

  KZVideoFramePtr currentFrame() const override {
    std::lock_guard lock(mutex_);
    return frame_;
  }

  // Shows a new stream's first picture; the first-frame callback runs once per stream. The picture does not
  // change while the stream runs, so nothing more is drawn until the next stream.
  void showFirstFrame(KZVideoFramePtr frame) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      // Stored before the callback runs, so currentFrame() called from inside it already returns
      // the new picture.
      frame_ = frame;
      // Copied rather than moved out: the same callback serves the next stream too.
      callback = firstFrameCallback_;
    }
    if (callback) {
      callback();
    }
    frameSink(queue_)->submit(frame);
    // The view base already shares itself; a second shared-from-this base would leave both unset.
    queue_.post([weak = weak_from_this(), frame = std::move(frame)] {
      // The weak pointer has the type of the view base, hence the cast back. If the view is gone,
      // the null pointer passes through the cast and is caught below.
      auto self = std::static_pointer_cast<SimulatedVideoView>(weak.lock());
      if (!self) {
        return;
      }
      FrameReadyCallback frameReady;
      {
        std::lock_guard lock(self->mutex_);
        // A picture replaced or cleared meanwhile is not announced.
        if (self->frame_ != frame) {
          return;
        }
        frameReady = self->frameReadyCallback_;
      }
      if (frameReady) {
        frameReady(frame);
      }
    });
  }

  void setFigures(std::int32_t fps, std::int32_t netFps) {
    fps_.store(fps);
    netFps_.store(netFps);
  }

  // Resets rates and picture but keeps the callbacks for the next stream. An announcement still
  // queued by showFirstFrame finds that its frame is no longer the current one and returns.
  void clear() {
    setFigures(0, 0);
    frameSink(queue_)->submit(nullptr);
    std::lock_guard lock(mutex_);
    frame_.reset();
  }

 private:
  platform::MainQueue& queue_;
  std::atomic<std::int32_t> fps_{0};
  std::atomic<std::int32_t> netFps_{0};
  mutable std::mutex mutex_;
  KZVideoFramePtr frame_;
  std::function<void()> firstFrameCallback_;
  FrameReadyCallback frameReadyCallback_;
};

class SimulatedAudioPlayer final : public KZDeviceAudioPlayer {};

// Must be owned by a shared_ptr: without one weak_from_this() is empty, so delayed steps would be
// skipped and requests would fail as if the device were closed. Work for one stream carries that
// stream's generation number and does nothing once the number has moved on.
class SimulatedDevice final : public KZDevice, public std::enable_shared_from_this<SimulatedDevice> {
 public:
  SimulatedDevice(std::shared_ptr<Shared> shared, KZDeviceParamsObc params, std::weak_ptr<KZDeviceDelegate> delegate)
      : shared_(std::move(shared)), params_(std::move(params)), delegate_(std::move(delegate)) {}

  // A real service answers a connection after a moment; one without a token it refuses as unauthenticated.
  void scheduleConnection() {
    // Kept out of the constructor because weak_from_this() is still empty there.
    later(shared_->timing.readyDelay, [](SimulatedDevice& self) {
      if (self.closed_) {
        return;
      }
      auto delegate = self.delegate_.lock();
      if (!delegate) {
        return;
      }
      // The token is looked at when the delay ends, so a refreshToken before then decides the
      // outcome. getDeviceParams leaves the token empty; a caller that does not fill it in gets
      // the error.
      if (self.params_.token.empty()) {
        delegate->onError(self.shared_from_this(),
                          platform::Error(SimulatedFramework::kErrorDomain,
                                          SimulatedFramework::kAuthenticationFailureCode, "token rejected"));
      } else {
        delegate->onReady(self.shared_from_this());
      }
    });
  }

  KZDeviceConfig config() const override { return {params_.deviceID, params_.transport}; }

  // Final, as nothing resets closed_: later requests, and those still waiting for their answer,
  // get the "device closed" error, and startRealPlay returns -1. A second call does nothing.
  void close() override {
    if (closed_) {
      return;
    }
    stopRealPlay();
    closed_ = true;
    shared_->log("close " + params_.deviceID);
  }

  void refreshToken(const std::string& token) override { params_.token = token; }
  void kickoutOther() override {}
  void setPlayDelegate(std::weak_ptr<KZDeviceRealPlayDelegate> delegate) override {
    playDelegate_ = std::move(delegate);
  }
  void setAudioDelegate(std::weak_ptr<KZDeviceAudioPlayer> player) override { audioDelegate_ = std::move(player); }

  std::int32_t startRealPlay(const KZMediaParamsObc& params, std::shared_ptr<KZDeviceVideoView> render) override {
    if (closed_) {
      return -1;
    }
    // Ends a running stream first, which clears its view and stops its timer.
    stopRealPlay();
    // A view of another class gives null here. The stream then still reports ready but shows no
    // picture and sends no statistics.
    render_ = std::dynamic_pointer_cast<SimulatedVideoView>(render);
    fps_ = params.fps > 0 ? params.fps : 30;
    // On a new device stopRealPlay has just raised the number from 0 to 1, so the first stream is
    // 2. The next stop makes it 3, and steps that captured 2 no longer match.
    const std::uint64_t stream = ++streamGeneration_;
    // Goes through the queue even without a delay, instead of calling the delegate from within
    // startRealPlay.
    later(platform::Duration::zero(), [stream](SimulatedDevice& self) {
      if (auto delegate = self.livePlayDelegate(stream)) {
        delegate->onRealPlayReady(self.shared_from_this());
      }
    });
    // Copied because params is a reference that may be gone when the step runs.
    const KZSizeObc size = params.captureSize;
    later(shared_->timing.firstFrameDelay, [stream, size](SimulatedDevice& self) {
      // closed_ needs no check of its own: close() goes through stopRealPlay, which raises the
      // generation. No play delegate is needed for the picture either.
      if (self.streamGeneration_ != stream || !self.render_) {
        return;
      }
      // Set before the picture, so a first-frame callback that reads fps() sees the stream's rate
      // instead of 0.
      self.render_->setFigures(self.fps_, self.fps_);
      self.render_->showFirstFrame(self.shared_->testPattern(size.width, size.height));
    });
    // The device owns the timer, so a strong pointer in the callback would form a cycle and keep
    // the device alive.
    statisticsTimer_ = platform::Timer(shared_->queue, shared_->timing.statisticsInterval, true,
                                       [weak = weak_from_this(), stream] {
                                         if (auto self = weak.lock()) {
                                           self->reportStatistics(stream);
                                         }
                                       });
    return 0;
  }

  std::int32_t stopRealPlay() override {
    // Raised even when no stream runs, which is harmless: the number serves for comparison alone.
    ++streamGeneration_;
    statisticsTimer_.cancel();
    if (render_) {
      render_->clear();
      render_.reset();
    }
    return 0;
  }

  // The input and settings calls from here to shake() are accepted without effect, and the
  // rotation stays at 0.
  void switchIme(std::int32_t, const std::optional<std::string>&) override {}
  KZRotationObc rotation() const override { return KZRotationObc::rotation0; }
  void touchBegin() override {}
  void touchMove(const std::vector<KZTouchObc>&) override {}
  void touchEnd() override {}
  void sendFunctionKey(std::int32_t, std::int32_t) override {}
  void sendText(const std::string&) override {}
  void sendClipdata(const std::string&) override {}
  void switchVideoQuality(std::uint32_t) override {}
  void mute(bool) override {}
  void switchSystemLocale(const std::string&) override {}
  void shake() override {}

  void getPreview(const KZSizeObc& size, std::int32_t quality, std::int32_t, ImageCompletion completion) override {
    // Only WebP can be encoded here, so every picture is delivered as WebP and says so.
    answer(std::move(completion), [size, quality](SimulatedDevice&, ImageCompletion done) {
      // Each side falls back separately: a request for 0 by 640 gives a picture of 720 by 640. No
      // running stream is needed.
      auto frame = makeTestPatternFrame(size.width == 0 ? kDefaultSnapshotWidth : size.width,
                                        size.height == 0 ? kDefaultSnapshotHeight : size.height);
      auto encoded = encodeWebP(frame, quality);
      if (!encoded.ok()) {
        done.run(std::nullopt, encoded.error());
        return;
      }
      KZImageObc image;
      // Taken from the drawn frame, so the caller sees the size after the fallback and not the
      // zeros it passed.
      image.size = {frame.width, frame.height};
      image.format = 1;
      image.imageData = std::move(encoded).value();
      done.run(std::move(image), std::nullopt);
    });
  }

  void queryDiskDetail(DictionaryCompletion completion) override {
    answer(std::move(completion), [](SimulatedDevice&, DictionaryCompletion done) {
      // Keep the figures consistent: used and free add up to total, 12 + 52 = 64 times 2^30.
      done.run(FrameworkDictionary{{"total", 68719476736LL}, {"used", 12884901888LL}, {"free", 55834574848LL}},
               std::nullopt);
    });
  }

  void getResourceDetail(DictionaryCompletion completion) override {
    answer(std::move(completion), [](SimulatedDevice&, DictionaryCompletion done) {
      done.run(FrameworkDictionary{{"cpu", 8}, {"memory", 8192}, {"cpuUsage", 12.5}, {"memoryUsage", 41.0}},
               std::nullopt);
    });
  }

  void getAppForStart(TextCompletion completion) override {
    answer(std::move(completion), [](SimulatedDevice&, TextCompletion done) {
      // The two literals join into one JSON array, handed over as text that the caller has to
      // parse.
      done.run(R"([{"package":"com.android.settings","name":"Settings"},)"
               R"({"package":"com.android.chrome","name":"Chrome"}])",
               std::nullopt);
    });
  }

  void getAppForUninstall(TextCompletion completion) override {
    answer(std::move(completion), [](SimulatedDevice&, TextCompletion done) {
      done.run(R"([{"package":"com.android.chrome","name":"Chrome"}])", std::nullopt);
    });
  }

  void sendAdbCommandWithResult(const std::string& line, OutputCompletion completion) override {
    // The line is captured by value and carried out when the answer is due, not when it is sent.
    // If the device is closed before then, the line has no effect.
    answer(std::move(completion), [line](SimulatedDevice& self, OutputCompletion done) {
      done.run(std::nullopt, self.runShellLine(line));
    });
  }

  void queryTransFileTask(const std::string&, StatusCompletion completion) override {
    answer(std::move(completion), [](SimulatedDevice&, StatusCompletion done) {
      // Every task ID gets the same report: 100 percent downloaded, with 1200 and 800 as the
      // download and install times.
      done.run(KZTransFileStatusObc{2, 1200, 100.0, 800}, std::nullopt);
    });
  }

  void sendAdbCommand(const std::string& line, ErrorCompletion completion) override {
    answer(std::move(completion), [line](SimulatedDevice& self, ErrorCompletion done) {
      // The output is dropped, but the call still matters: a launch sent this way changes the app
      // in front.
      self.runShellLine(line);
      done.run(std::nullopt);
    });
  }

  void transferFileEx(const KZTransFileParamObc&, ErrorCompletion completion) override { succeed(std::move(completion)); }
  void transferWithUrl(const std::string&, ErrorCompletion completion) override { succeed(std::move(completion)); }
  void installWithUrl(const std::string&, ErrorCompletion completion) override { succeed(std::move(completion)); }

 private:
  // For steps nobody waits for: if the device is gone, the step is silently skipped. Otherwise the
  // locked pointer keeps the device alive until the step returns.
  template <typename F>
  void later(platform::Duration delay, F step) {
    shared_->queue.postAfter(delay, [weak = weak_from_this(), step = std::move(step)]() mutable {
      if (auto self = weak.lock()) {
        step(*self);
      }
    });
  }

  // Answers a request after the answer delay; a closed or vanished device answers with an error, never not at all.
  template <typename Completion, typename F>
  void answer(Completion completion, F produce) {
    shared_->queue.postAfter(shared_->timing.answerDelay, [weak = weak_from_this(), completion = std::move(completion),
                                                           produce = std::move(produce)]() mutable {
      auto self = weak.lock();
      // Tested when the answer is due, so a request made just before close() also ends with the
      // error.
      if (!self || self->closed_) {
        failRequest(std::move(completion));
        return;
      }
      produce(*self, std::move(completion));
    });
  }

  // Static, like the overloads below, because the device may no longer exist when a request fails.
  static platform::Error closedError() { return platform::Error(SimulatedFramework::kErrorDomain, 1, "device closed"); }
  // One overload per completion type lets the answer template pick the right argument order at
  // compile time; OutputCompletion takes the error first, the others that carry a value take it
  // last.
  static void failRequest(ImageCompletion done) { done.run(std::nullopt, closedError()); }
  static void failRequest(DictionaryCompletion done) { done.run(std::nullopt, closedError()); }
  static void failRequest(TextCompletion done) { done.run(std::nullopt, closedError()); }
  static void failRequest(OutputCompletion done) { done.run(closedError(), std::nullopt); }
  static void failRequest(StatusCompletion done) { done.run(std::nullopt, closedError()); }
  static void failRequest(ErrorCompletion done) { done.run(closedError()); }

  void succeed(ErrorCompletion completion) {
    answer(std::move(completion), [](SimulatedDevice&, ErrorCompletion done) { done.run(std::nullopt); });
  }

  // Keeps track of the app in front, so the foreground query answers what was last launched.
  std::string runShellLine(const std::string& line) {
    static const std::string launch = "am start ";
    // The marker may stand anywhere in the line, so a query with further arguments or a pipe
    // matches too. A query leaves the app in front unchanged.
    if (line.find(kForegroundQueryMarker) != std::string::npos) {
      // {0} puts the same component into both lines, and the doubled braces print as single ones.
      return fmt::format("  mCurrentFocus=Window{{5f0c2a1 u0 {0}}}\n  mFocusedApp=ActivityRecord{{9e31b7 u0 {0} t12}}\n",
                         foregroundComponent_);
    }
    if (line == "input keyevent 3" || line.find("android.intent.category.HOME") != std::string::npos) {
      foregroundComponent_ = kLauncherComponent;
    } else if (line.rfind(launch, 0) == 0 && line.find('/') != std::string::npos &&
               line.find(' ', launch.size()) == std::string::npos) {
      // Reached by the bare form alone: "am start a.b/.C" stores "a.b/.C". A line with a further
      // space, such as "am start -n a.b/.C", changes nothing.
      foregroundComponent_ = line.substr(launch.size());
    }
    return {};
  }

  // Null when the stream has been stopped or replaced, the device is closed, or the delegate is
  // gone, so callers need this one test before reporting.
  std::shared_ptr<KZDeviceRealPlayDelegate> livePlayDelegate(std::uint64_t stream) const {
    return streamGeneration_ == stream && !closed_ ? playDelegate_.lock() : nullptr;
  }

  void reportStatistics(std::uint64_t stream) {
    auto delegate = livePlayDelegate(stream);
    if (!delegate || !render_) {
      return;
    }
    // Not reset between streams, so the pattern goes on where the last stream left it.
    ++statisticsTick_;
    // Makes the received rate waver: at 30 fps, ticks 1, 2 and 3 give 29, 28 and 30. The rtt below
    // runs from 18 to 24 in the same way.
    const std::int32_t netFps = fps_ - static_cast<std::int32_t>(statisticsTick_ % 3);
    render_->setFigures(fps_, netFps);
    delegate->onRealPlayNetStat(shared_from_this(), FrameworkDictionary{{"fps", fps_},
                                                                        {"netFps", netFps},
                                                                        {"rtt", 18 + statisticsTick_ % 7},
                                                                        {"loss", 0.0}});
  }

  std::shared_ptr<Shared> shared_;
  KZDeviceParamsObc params_;
  std::weak_ptr<KZDeviceDelegate> delegate_;
  std::weak_ptr<KZDeviceRealPlayDelegate> playDelegate_;
  std::weak_ptr<KZDeviceAudioPlayer> audioDelegate_;
  // Keeps the view alive while the stream runs; stopRealPlay lets go of it.
  std::shared_ptr<SimulatedVideoView> render_;
  platform::Timer statisticsTimer_;
  std::int32_t fps_ = 30;
  std::uint64_t streamGeneration_ = 0;
  std::uint64_t statisticsTick_ = 0;
  std::string foregroundComponent_ = kSampleGameComponent;
  bool closed_ = false;
};

class SimulatedClient final : public KZClient {
 public:
  explicit SimulatedClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void getDeviceParams(const std::string& deviceID, const std::string&, const std::string&,
                       DeviceParamsCompletion completion) override {
    // The uid, token and transport keep their defaults, and the uid and token passed in are
    // ignored.
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    // An address from the documentation range: nothing is ever sent there.
    params.ipAddress = "192.0.2.10";
    params.port = 9000;
    // The step captures neither the client nor its Shared, so the answer arrives even if the
    // client is gone by then.
    shared_->queue.postAfter(shared_->timing.answerDelay,
                             [params, completion = std::move(completion)]() mutable { completion.run(params, std::nullopt); });
  }

  platform::Result<KZDevicePtr> createDevice(const KZDeviceParamsObc& params,
                                             std::weak_ptr<KZDeviceDelegate> delegate) override {
    // The ID is the one field checked. A failure is returned directly, with no device, no delegate
    // callback and no log line.
    if (params.deviceID.empty()) {
      return platform::Error(SimulatedFramework::kErrorDomain, 2, "invalid device parameters");
    }
    auto device = std::make_shared<SimulatedDevice>(shared_, params, std::move(delegate));
    device->scheduleConnection();
    shared_->log(fmt::format("createDevice {} transport={}", params.deviceID, params.transport));
    return KZDevicePtr(device);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

SimulatedFramework::SimulatedFramework(platform::MainQueue& queue) : SimulatedFramework(queue, Timing{}) {}

SimulatedFramework::SimulatedFramework(platform::MainQueue& queue, Timing timing)
    : shared_(std::make_shared<Shared>(queue, timing)) {}

SimulatedFramework::~SimulatedFramework() = default;

void SimulatedFramework::sdkInit(const std::string& logFolder) {
  // The folder is set before the first message so that "sdkInit" lands in it. If it cannot be
  // created, the earlier setting stays, and without one the message is dropped.
  if (platform::createFolders(logFolder).ok()) {
    shared_->setLogFolder(logFolder);
  }
  shared_->log("sdkInit");
}

// Leaves the log folder set and existing devices running.
void SimulatedFramework::sdkCleanup() { shared_->log("sdkCleanup"); }

std::shared_ptr<KZClient> SimulatedFramework::makeClient(const KZClientParamsObc&) {
  return std::make_shared<SimulatedClient>(shared_);
}

// Devices draw into views of this class alone, so a view meant for startRealPlay has to come from
// here.
std::shared_ptr<KZDeviceVideoView> SimulatedFramework::makeVideoView() {
  return std::make_shared<SimulatedVideoView>(shared_->queue);
}

std::shared_ptr<KZDeviceAudioPlayer> SimulatedFramework::makeAudioPlayer() {
  return std::make_shared<SimulatedAudioPlayer>();
}

// Empty until sdkInit has set a folder; the file itself need not exist yet, since failed writes
// are ignored.
std::filesystem::path SimulatedFramework::logFile() const { return shared_->logFile(); }

}  // namespace kz
