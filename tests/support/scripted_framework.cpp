/*
 * Plays the device framework for tests, with no real device behind it. Device and client methods
 * turn their arguments into JSON and hand them to ScriptedFramework, which logs them under mutex_;
 * a call that takes a completion also looks up the answer scripted for its name, delivered at
 * once, later, from another thread or not at all. The script is read when the request arrives, so
 * a test sets it beforehand, then reads the log, releases held answers or drives a device's
 * delegates directly. Devices and clients call back into the framework by reference, so it must
 * outlive their use.
 */
#include "support/scripted_framework.h"

#include <algorithm>
#include <utility>

namespace kz::testing {

namespace {

nlohmann::json describe(const KZSizeObc& size) { return {{"width", size.width}, {"height", size.height}}; }

nlohmann::json describe(const KZMediaParamsObc& params) {
  nlohmann::json json = {{"videoType", params.videoType},       {"bitrateKbps", params.bitrateKbps},
                         {"fps", params.fps},                   {"captureSize", describe(params.captureSize)},
                         {"clientSize", describe(params.clientSize)}, {"mute", params.mute}};
  // The optional timeouts get a key only when set, so a test can tell an unset timeout from one of
  // zero.
  if (params.noOpTimeout) {
    json["noOpTimeout"] = *params.noOpTimeout;
  }
  if (params.noStreamTimeout) {
    json["noStreamTimeout"] = *params.noStreamTimeout;
  }
  return json;
}

nlohmann::json describe(const KZDeviceParamsObc& params) {
  return {{"deviceID", params.deviceID}, {"ipAddress", params.ipAddress}, {"port", params.port},
          {"uid", params.uid},           {"transport", params.transport},  {"token", params.token}};
}

}  // namespace

// config_ and token_ read params_, not params, which has already been moved from; this relies on
// params_ being declared before them in the class.
ScriptedDevice::ScriptedDevice(ScriptedFramework& framework, KZDeviceParamsObc params,
                               std::weak_ptr<KZDeviceDelegate> delegate)
    : framework_(framework),
      params_(std::move(params)),
      config_{params_.deviceID, params_.transport},
      token_(params_.token),
      delegate_(std::move(delegate)) {}

// Calls the delegate synchronously on the test's thread. An expired delegate makes this a silent
// no-op, and shared_from_this needs the device to be owned by a shared_ptr, as createDevice makes
// it.
void ScriptedDevice::becomeReady() {
  if (auto delegate = delegate_.lock()) {
    delegate->onReady(shared_from_this());
  }
}

void ScriptedDevice::fail(FrameworkError error) {
  if (auto delegate = delegate_.lock()) {
    delegate->onError(shared_from_this(), error);
  }
}

void ScriptedDevice::kickOut(std::int64_t reason) {
  if (auto delegate = delegate_.lock()) {
    delegate->onKickout(shared_from_this(), reason);
  }
}

// Statistics go to the play delegate, not the one given at construction, so nothing is reported
// until setPlayDelegate has been called with a live object.
void ScriptedDevice::reportStatistics(std::optional<FrameworkDictionary> statistics) {
  if (auto delegate = playDelegate_.lock()) {
    delegate->onRealPlayNetStat(shared_from_this(), statistics);
  }
}

// Reaches the view last passed to startRealPlay, which stopRealPlay does not drop. With no view,
// or one that is not a ScriptedVideoView, the cast gives null and nothing happens.
void ScriptedDevice::reportFirstFrame() {
  if (auto view = std::dynamic_pointer_cast<ScriptedVideoView>(render_)) {
    view->reportFirstFrame();
  }
}

// The device ID becomes the target of the log entry, which is how calls from several devices are
// told apart in one log.
void ScriptedDevice::record(const std::string& name, nlohmann::json arguments) {
  framework_.record(params_.deviceID, name, std::move(arguments));
}

void ScriptedDevice::close() {
  closed_ = true;
  record("close");
}

void ScriptedDevice::refreshToken(const std::string& token) {
  token_ = token;
  record("refreshToken", {{"token", token}});
}

void ScriptedDevice::kickoutOther() { record("kickoutOther"); }

void ScriptedDevice::setPlayDelegate(std::weak_ptr<KZDeviceRealPlayDelegate> delegate) {
  playDelegate_ = std::move(delegate);
  // Logs whether the delegate is alive at this moment, so clearing it with an empty weak_ptr shows
  // up as "set": false.
  record("setPlayDelegate", {{"set", !playDelegate_.expired()}});
}

void ScriptedDevice::setAudioDelegate(std::weak_ptr<KZDeviceAudioPlayer> player) {
  audioDelegate_ = std::move(player);
  record("setAudioDelegate", {{"set", !audioDelegate_.expired()}});
}

// The view is kept for reportFirstFrame but left out of the log, which holds only the media
// parameters. Starting never fails here.
std::int32_t ScriptedDevice::startRealPlay(const KZMediaParamsObc& params, std::shared_ptr<KZDeviceVideoView> render) {
  render_ = std::move(render);
  record("startRealPlay", describe(params));
  return 0;
}

std::int32_t ScriptedDevice::stopRealPlay() {
  record("stopRealPlay");
  return 0;
}

void ScriptedDevice::switchIme(std::int32_t type, const std::optional<std::string>& customIme) {
  // A missing customIme is logged as JSON null, so the key is present either way, unlike the
  // optional timeouts.
  record("switchIme", {{"type", type}, {"customIme", customIme ? nlohmann::json(*customIme) : nlohmann::json()}});
}

void ScriptedDevice::touchBegin() { record("touchBegin"); }

// One call makes one entry however many fingers it carries: two touches give a single touchMove
// whose "touches" array has two elements.
void ScriptedDevice::touchMove(const std::vector<KZTouchObc>& touches) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& touch : touches) {
    list.push_back({{"index", touch.index}, {"x", touch.x}, {"y", touch.y}});
  }
  record("touchMove", {{"touches", list}});
}

void ScriptedDevice::touchEnd() { record("touchEnd"); }

void ScriptedDevice::sendFunctionKey(std::int32_t key, std::int32_t state) {
  record("sendFunctionKey", {{"key", key}, {"state", state}});
}

void ScriptedDevice::sendText(const std::string& text) { record("sendText", {{"text", text}}); }
void ScriptedDevice::sendClipdata(const std::string& text) { record("sendClipdata", {{"text", text}}); }
void ScriptedDevice::switchVideoQuality(std::uint32_t bitrateKbps) {
  record("switchVideoQuality", {{"bitrateKbps", bitrateKbps}});
}
void ScriptedDevice::mute(bool muted) { record("mute", {{"muted", muted}}); }
void ScriptedDevice::switchSystemLocale(const std::string& locale) { record("switchSystemLocale", {{"locale", locale}}); }
void ScriptedDevice::shake() { record("shake"); }

// The completion moves into the lambda, which the framework holds until the answer is due; the
// lambda is mutable because running the completion changes it. The other requests below follow the
// same pattern, each picking the answer fields its completion expects.
void ScriptedDevice::getPreview(const KZSizeObc& size, std::int32_t quality, std::int32_t format,
                                ImageCompletion completion) {
  framework_.request(params_.deviceID, "getPreview", {{"size", describe(size)}, {"quality", quality}, {"format", format}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.image, answer.error);
                     });
}

void ScriptedDevice::queryDiskDetail(DictionaryCompletion completion) {
  framework_.request(params_.deviceID, "queryDiskDetail", nlohmann::json::object(),
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.dictionary, answer.error);
                     });
}

void ScriptedDevice::getResourceDetail(DictionaryCompletion completion) {
  framework_.request(params_.deviceID, "getResourceDetail", nlohmann::json::object(),
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.dictionary, answer.error);
                     });
}

void ScriptedDevice::getAppForStart(TextCompletion completion) {
  framework_.request(params_.deviceID, "getAppForStart", nlohmann::json::object(),
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.text, answer.error);
                     });
}

void ScriptedDevice::getAppForUninstall(TextCompletion completion) {
  framework_.request(params_.deviceID, "getAppForUninstall", nlohmann::json::object(),
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.text, answer.error);
                     });
}

void ScriptedDevice::sendAdbCommandWithResult(const std::string& line, OutputCompletion completion) {
  framework_.request(params_.deviceID, "sendAdbCommandWithResult", {{"line", line}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       // This completion takes the error first and the text second, the reverse of
                       // the text queries above.
                       completion.run(answer.error, answer.text);
                     });
}

void ScriptedDevice::queryTransFileTask(const std::string& taskID, StatusCompletion completion) {
  framework_.request(params_.deviceID, "queryTransFileTask", {{"taskID", taskID}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.status, answer.error);
                     });
}

void ScriptedDevice::sendAdbCommand(const std::string& line, ErrorCompletion completion) {
  framework_.request(params_.deviceID, "sendAdbCommand", {{"line", line}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.error);
                     });
}

void ScriptedDevice::transferFileEx(const KZTransFileParamObc& params, ErrorCompletion completion) {
  nlohmann::json arguments = {{"type", params.type}, {"url", params.url}, {"taskID", params.taskID}};
  // As with the media timeouts, an absent filename or timeout leaves its key out of the log.
  if (params.filename) {
    arguments["filename"] = *params.filename;
  }
  if (params.timeoutMS) {
    arguments["timeoutMS"] = *params.timeoutMS;
  }
  framework_.request(params_.deviceID, "transferFileEx", arguments,
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.error);
                     });
}

void ScriptedDevice::transferWithUrl(const std::string& url, ErrorCompletion completion) {
  framework_.request(params_.deviceID, "transferWithUrl", {{"url", url}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.error);
                     });
}

void ScriptedDevice::installWithUrl(const std::string& url, ErrorCompletion completion) {
  framework_.request(params_.deviceID, "installWithUrl", {{"url", url}},
                     [completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       completion.run(answer.error);
                     });
}

void ScriptedClient::getDeviceParams(const std::string& deviceID, const std::string& uid, const std::string& token,
                                     DeviceParamsCompletion completion) {
  framework_.request("client", "getDeviceParams", {{"deviceID", deviceID}, {"uid", uid}, {"token", token}},
                     [deviceID, completion = std::move(completion)](const ScriptedAnswer& answer) mutable {
                       auto params = answer.deviceParams;
                       // An answer with neither parameters nor an error still succeeds, with
                       // default parameters carrying the requested ID: asking for "d1" yields
                       // deviceID "d1". A scripted error leaves the parameters empty, and scripted
                       // parameters pass through unchanged.
                       if (!params && !answer.error) {
                         params = KZDeviceParamsObc{};
                         params->deviceID = deviceID;
                       }
                       completion.run(params, answer.error);
                     });
}

// The call is logged before its outcome is chosen, so failed creations are counted too. A queued
// failure is taken before the no-device flag is looked at: with one of each set, the first call
// returns the error, the second a null device and the third a real one.
platform::Result<KZDevicePtr> ScriptedClient::createDevice(const KZDeviceParamsObc& params,
                                                           std::weak_ptr<KZDeviceDelegate> delegate) {
  auto arguments = describe(params);
  arguments["delegate"] = !delegate.expired();
  framework_.record("client", "createDevice", arguments);
  if (auto failure = framework_.takeCreateDeviceFailure()) {
    return *failure;
  }
  if (framework_.takeNoDeviceCreate()) {
    // A successful result that holds a null pointer, a different case for the caller than an
    // error.
    return KZDevicePtr();
  }
  auto device = std::make_shared<ScriptedDevice>(framework_, params, std::move(delegate));
  framework_.deviceCreated(device);
  return KZDevicePtr(device);
}

ScriptedFramework::ScriptedFramework(platform::MainQueue* queue) : queue_(queue) {}

ScriptedFramework::~ScriptedFramework() {
  if (ownThread_) {
    {
      // Set under the lock so that the loop cannot check the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(ownThread_->mutex);
      ownThread_->stopping = true;
    }
    ownThread_->changed.notify_all();
    ownThread_->thread.join();
  }
  // Destroying a joinable std::thread ends the process, so each answer thread is waited for here;
  // an answer that blocks also blocks the destructor.
  for (auto& thread : answerThreads_) {
    thread.join();
  }
}

// From this call on, answers scripted as immediate run on one dedicated thread, in request order.
// Calling it again does nothing. ownThread_ is assigned before the thread starts because the loop
// dereferences it straight away.
void ScriptedFramework::answerOnOwnThread() {
  if (!ownThread_) {
    ownThread_ = std::make_unique<OwnThread>();
    ownThread_->thread = std::thread([this] { answerOnOwnThreadLoop(); });
  }
}

void ScriptedFramework::answerOnOwnThreadLoop() {
  auto& own = *ownThread_;
  std::unique_lock lock(own.mutex);
  while (true) {
    // An empty queue after this wait can only mean stopping. Answers still queued when stopping is
    // set are delivered first.
    own.changed.wait(lock, [&] { return own.stopping || !own.answers.empty(); });
    if (own.answers.empty()) {
      return;  // stopping, with every answer delivered
    }
    auto answer = std::move(own.answers.front());
    own.answers.pop_front();
    // Marked before the lock is released: the queue may already be empty while the answer runs,
    // and waitForOwnThread would otherwise return too early.
    own.busy = true;
    // The answer runs unlocked, since its completion may make another request, which locks this
    // same mutex to queue its answer.
    lock.unlock();
    answer.run();
    lock.lock();
    own.busy = false;
    // The loop and waitForOwnThread share this condition variable; this wakes a waiter once the
    // queue is empty and nothing is running.
    own.changed.notify_all();
  }
}

// Blocks until each queued answer has finished running, not just left the queue. It must not be
// called from such an answer: busy would stay true and the wait would never end.
void ScriptedFramework::waitForOwnThread() {
  if (!ownThread_) {
    return;
  }
  auto& own = *ownThread_;
  std::unique_lock lock(own.mutex);
  own.changed.wait(lock, [&] { return own.answers.empty() && !own.busy; });
}

void ScriptedFramework::sdkInit(const std::string& logFolder) { record("framework", "sdkInit", {{"logFolder", logFolder}}); }

void ScriptedFramework::sdkCleanup() { record("framework", "sdkCleanup", nlohmann::json::object()); }

std::shared_ptr<KZClient> ScriptedFramework::makeClient(const KZClientParamsObc& params) {
  record("framework", "makeClient", {{"appKey", params.appKey}, {"isOversea", params.isOversea}});
  auto client = std::make_shared<ScriptedClient>(*this, params);
  // Taken only after record, which locks mutex_ itself. A later client replaces this one as the
  // result of client().
  std::lock_guard lock(mutex_);
  client_ = client;
  return client;
}

std::shared_ptr<KZDeviceVideoView> ScriptedFramework::makeVideoView() { return std::make_shared<ScriptedVideoView>(); }

std::shared_ptr<KZDeviceAudioPlayer> ScriptedFramework::makeAudioPlayer() {
  return std::make_shared<ScriptedAudioPlayer>();
}

// Returns a copy, so a test can walk the log while other threads go on adding to it.
std::vector<FrameworkCall> ScriptedFramework::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedFramework::callNames(const std::string& target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_) {
    if (call.target == target) {
      names.push_back(call.name);
    }
  }
  return names;
}

// Counts the name over all targets, so calls from different devices add up.
size_t ScriptedFramework::countCalls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const FrameworkCall& call) { return call.name == name; }));
}

// Empties only the log; scripts, held requests and devices stay as they are.
void ScriptedFramework::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::shared_ptr<ScriptedDevice>> ScriptedFramework::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::shared_ptr<ScriptedDevice> ScriptedFramework::device(const std::string& deviceID) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest, so after a device has been created twice under one ID the latest is
  // returned. A device that was closed is still found.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
    if ((*it)->params().deviceID == deviceID) {
      return *it;
    }
  }
  return nullptr;
}

std::shared_ptr<ScriptedClient> ScriptedFramework::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

// The script stays in force for each later request of that name until it is replaced. Requests
// already held keep the answer they were given on arrival.
void ScriptedFramework::script(const std::string& request, AnswerMode mode, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  scripts_[request] = Script{mode, std::move(answer)};
}

// Failures queue up, each used by one createDevice call, oldest first.
void ScriptedFramework::failNextCreateDevice(platform::Error error) {
  std::lock_guard lock(mutex_);
  createDeviceFailures_.push_back(std::move(error));
}

// A flag rather than a count: setting it twice before a creation still affects only one.
void ScriptedFramework::returnNoDeviceFromNextCreate() {
  std::lock_guard lock(mutex_);
  noDeviceOnNextCreate_ = true;
}

bool ScriptedFramework::takeNoDeviceCreate() {
  std::lock_guard lock(mutex_);
  return std::exchange(noDeviceOnNextCreate_, false);
}

// Counts requests held by AnswerMode::later; those scripted as never are kept elsewhere and do not
// appear.
size_t ScriptedFramework::pendingCount(const std::string& request) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(pending_.begin(), pending_.end(), [&](const Pending& pending) { return pending.name == request; }));
}

// Delivers the oldest held request of that name, with the answer scripted when it arrived, on the
// calling thread. Returns false when none is held.
bool ScriptedFramework::answerPending(const std::string& request) {
  auto pending = takePending(request);
  if (!pending) {
    return false;
  }
  pending->deliver.run(pending->answer);
  return true;
}

// The answer passed here takes the place of the one stored with the request, so a test can decide
// the outcome at the last moment.
bool ScriptedFramework::answerPending(const std::string& request, const ScriptedAnswer& answer) {
  auto pending = takePending(request);
  if (!pending) {
    return false;
  }
  pending->deliver.run(answer);
  return true;
}

// Only removes the request under the lock; the caller runs it after the lock is gone, so its
// completion is free to call back into the framework.
std::optional<ScriptedFramework::Pending> ScriptedFramework::takePending(const std::string& request) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.name == request; });
  if (it == pending_.end()) {
    return std::nullopt;
  }
  Pending pending = std::move(*it);
  pending_.erase(it);
  return pending;
}

void ScriptedFramework::record(const std::string& target, const std::string& name, nlohmann::json arguments) {
  std::lock_guard lock(mutex_);
  calls_.push_back(FrameworkCall{target, name, std::move(arguments)});
}

// The call is logged before any answer is delivered, so a completion that inspects the log already
// finds its own request there.
void ScriptedFramework::request(const std::string& target, const std::string& name, nlohmann::json arguments,
                                platform::OnceCallback<void(const ScriptedAnswer&)> deliver) {
  record(target, name, std::move(arguments));
  // A name without a script keeps this default-constructed one.
  Script script;
  {
    std::lock_guard lock(mutex_);
    if (auto it = scripts_.find(name); it != scripts_.end()) {
      // Copied, not moved, so the script serves the next request too. The lock ends before the
      // switch because an immediate answer may run the completion right here, and that may make a
      // new request.
      script = it->second;
    }
  }
  switch (script.mode) {
    case AnswerMode::immediately:
      if (ownThread_) {
        {
          std::lock_guard lock(ownThread_->mutex);
          ownThread_->answers.push_back(
              [deliver = std::move(deliver), answer = std::move(script.answer)]() mutable { deliver.run(answer); });
        }
        ownThread_->changed.notify_all();
      } else {
        deliver.run(script.answer);
      }
      break;
    case AnswerMode::later: {
      std::lock_guard lock(mutex_);
      pending_.push_back(Pending{name, std::move(script.answer), std::move(deliver)});
      break;
    }
    // Each such answer gets its own thread, so their order is not fixed. They are joined only in
    // the destructor, and what the completion uses must live until it has run.
    case AnswerMode::onAnotherThread: {
      std::lock_guard lock(mutex_);
      answerThreads_.emplace_back(
          [deliver = std::move(deliver), answer = std::move(script.answer)]() mutable { deliver.run(answer); });
      break;
    }
    case AnswerMode::never: {
      // Kept, never called: the caller's completion is not destroyed behind its back either.
      std::lock_guard lock(mutex_);
      unanswered_.push_back(std::move(deliver));
      break;
    }
  }
}

std::optional<platform::Error> ScriptedFramework::takeCreateDeviceFailure() {
  std::lock_guard lock(mutex_);
  if (createDeviceFailures_.empty()) {
    return std::nullopt;
  }
  auto error = std::move(createDeviceFailures_.front());
  createDeviceFailures_.pop_front();
  return error;
}

// The framework keeps a strong reference to each created device, so devices() and device() still
// find it after the code under test has let it go.
void ScriptedFramework::deviceCreated(const std::shared_ptr<ScriptedDevice>& device) {
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
  }
  // Readiness is posted to the queue instead of being signalled here, where createDevice has not
  // yet returned the device to its caller. With no queue or the option off, the test calls
  // becomeReady itself.
  if (readyOnNextTurn_ && queue_) {
    // The weak pointer keeps a task still waiting in the queue from extending the device's life;
    // if the device is gone by then, the task does nothing.
    queue_->post([weak = std::weak_ptr<ScriptedDevice>(device)] {
      if (auto device = weak.lock()) {
        device->becomeReady();
      }
    });
  }
}

}  // namespace kz::testing
