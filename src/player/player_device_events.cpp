/*
 * Receives a cloud phone's callbacks and turns them into log lines and, for some, into calls on
 * the player window's hooks. They come from two sides: event callbacks arrive directly, while
 * stream callbacks pass through a forwarder that first makes sure the window is still alive.
 * Several handlers that change the window first move themselves to the main queue and start again
 * there from the top. The state written here is small: whether the device's input method is
 * active, and the latest round-trip time.
 */
#include "player/player_device_events.h"

#include "foundation/kz_log.h"
#include "platform/json_text.h"

#include <algorithm>
#include <sstream>

namespace kz {

namespace {

// Log lines carry this name and not that of the class below, so it is the one to search the logs
// for.
constexpr const char* kClassName = "AspectRatioWindowController";
constexpr const char* kNotJsonDescription = "内容不是有效的 JSON";

std::string terminatedReasonName(TerminatedReason reason) {
  switch (reason) {
    case TerminatedReason::duplicatedChannel: return "duplicatedChannel";
    case TerminatedReason::invalidAuthorization: return "invalidAuthorization";
    case TerminatedReason::restartingUnavailable: return "restartingUnavailable";
    case TerminatedReason::occupied: return "occupied";
    case TerminatedReason::unknown: break;
  }
  // Reached for the unknown reason and also for a value outside the listed enumerators.
  return "unknown";
}

// Reads a number from a JSON object and gives the fallback when the value is not an object, the
// key is absent or the type does not fit. The type test is stricter for integers: a "loss" of 2 is
// read as 2.0 when a double is asked for, but an "fps" of 30.0 read as an integer gives the
// fallback, as does the text "30".
template <typename T>
T numberOr(const FrameworkDictionary& info, const char* key, T fallback) {
  if (!info.is_object()) {
    return fallback;
  }
  const auto found = info.find(key);
  if (found == info.end()) {
    return fallback;
  }
  if constexpr (std::is_floating_point_v<T>) {
    return found->is_number() ? found->template get<T>() : fallback;
  } else {
    return found->is_number_integer() ? found->template get<T>() : fallback;
  }
}

// Forwards the stream side to the window's event handling, holding the window for the duration of each call.
class StreamForwarder final : public CloudPhoneStreamProtocol {
 public:
  StreamForwarder(PlayerDeviceEvents& events, WindowLifetime window) : events_(events), window_(std::move(window)) {}
  void didStreamReady(const std::string& id, std::int64_t rotation) override {
    with([&](auto& w) { w.didStreamReady(id, rotation); });
  }
  void didReceiveFirstVideoFrame(const std::string& id, std::int64_t rotation) override {
    with([&](auto& w) { w.didReceiveFirstVideoFrame(id, rotation); });
  }
  void didTimeout(const std::string& id, DeviceTimeoutReason reason) override {
    with([&](auto& w) { w.didTimeout(id, reason); });
  }
  void didUpdateNetworkStatus(const std::string& id, const FrameworkDictionary& info) override {
    with([&](auto& w) { w.didUpdateNetworkStatus(id, info); });
  }
  void didEncounterError(const std::string& id, std::int64_t code) override {
    // The event side has a method of the same name and signature, so the stream's errors and
    // connection updates go to methods with a stream prefix.
    with([&](auto& w) { w.streamDidEncounterError(id, code); });
  }
  void didUpdateConnection(const std::string& id, std::int64_t state,
                           const std::optional<std::string>& message) override {
    with([&](auto& w) { w.streamDidUpdateConnection(id, state, message); });
  }
  void StallDueToPoorNetwork(const std::string& id) override {
    with([&](auto& w) { w.StallDueToPoorNetwork(id); });
  }

 private:
  template <typename F>
  void with(F&& call) {
    // The strong reference keeps the window alive even when the registry drops it inside the call.
    if (const auto window = window_.lock()) {
      call(events_);
    }
  }
  // Not owned. It is used only after the window has been locked, so the events object must live as
  // long as the window does.
  PlayerDeviceEvents& events_;
  WindowLifetime window_;
};

}  // namespace

// The forwarder stores the reference to this object and calls nothing yet, so passing it during
// construction works. It reads the lifetime from c_, since the argument has been moved from by
// then; c_ must therefore stay declared before streamHandler_.
PlayerDeviceEvents::PlayerDeviceEvents(Collaborators collaborators)
    : c_(std::move(collaborators)), streamHandler_(std::make_shared<StreamForwarder>(*this, c_.lifetime)) {}

// ---- Event side ----

void PlayerDeviceEvents::didLoseControl(const std::string& deviceID, TerminatedReason reason) {
  KZLog(std::string(kClassName) + ".callback.didLoseControl,device:" + deviceID + ",reason:" +
            terminatedReasonName(reason),
        LogTag::video, LogLevel::warning);
}

void PlayerDeviceEvents::didAdd(const std::string& deviceID, bool successfully) {
  print(std::string(kClassName) + ".callback.didAdd,device:" + deviceID + ",successfully:" +
        (successfully ? "true" : "false"));
}

void PlayerDeviceEvents::didEncounterError(const std::string& deviceID, std::int64_t code) {
  if (!c_.shownDevice.isOwnDevice(deviceID)) {
    return;
  }
  // The hook may lead to the window being let go. The strong reference keeps it until this
  // function returns, so the lines after the hook still run on a living object.
  const auto hold = c_.lifetime.lock();
  c_.hooks.showReconnectOverlay();
  print(std::string(kClassName) + ".callback.didEncounterError,device:" + deviceID + ",code:" + std::to_string(code));
}

void PlayerDeviceEvents::didUpdateConnection(const std::string& deviceID, std::int64_t state,
                                                      const std::optional<std::string>& message) {
  print(std::string(kClassName) + ".callback.didUpdateConnection,device:" + deviceID + ",state:" +
        std::to_string(state) + ",message:" + message.value_or("nil"));
}

void PlayerDeviceEvents::didUpdateScreenSize(const std::string& deviceID, double width, double height) {
  std::ostringstream size;
  size << "(" << width << ", " << height << ")";
  print(std::string(kClassName) + ".callback.didUpdateScreenSize,device:" + deviceID + ",newSize:" + size.str());
}

void PlayerDeviceEvents::didUpdateOrientation(const std::string& deviceID, std::int64_t rotatedType) {
  // The order matters: an event of another device is dropped at once and never queued. Off the
  // main thread the second test queues a copy of the call and returns true, which ends this one.
  // The queued call repeats the device test, because the window may show another device by then,
  // and goes on past it on the main thread.
  if (!c_.shownDevice.isOwnDevice(deviceID) ||
      redispatchToMain([deviceID, rotatedType](auto& self) { self.didUpdateOrientation(deviceID, rotatedType); })) {
    return;
  }
  const auto hold = c_.lifetime.lock();
  print(std::string(kClassName) + ".callback.didUpdateOrientation,device:" + deviceID +
        ",rotatedType:" + std::to_string(rotatedType));
  c_.hooks.rotationForOrientationIndex(rotatedType);
}

void PlayerDeviceEvents::didUpdateKeyboardState(const std::string& deviceID,
                                                         const DeviceKeyboardState& newState) {
  print("callback.didUpdateKeyboardState,device:" + deviceID + ",newState:imeActive=" +
        (newState.imeActive ? "true" : "false") + ",show=" + (newState.show ? "true" : "false"));
  if (redispatchToMain([deviceID, newState](auto& self) { self.didUpdateKeyboardState(deviceID, newState); })) {
    return;
  }
  // Only a change goes further. For reports of false, true, true, false, starting from false, the
  // hook below runs once, at the first true.
  if (newState.imeActive == c_.shownDevice.isIMEInputActive) {
    return;
  }
  // Stored before the hook runs, so code reached from the hook already sees the new state.
  c_.shownDevice.isIMEInputActive = newState.imeActive;
  if (!c_.shownDevice.isIMEInputActive) {
    return;
  }
  const auto hold = c_.lifetime.lock();
  // The device's input method takes the keys now: nothing held by key mapping may stay pressed on the device.
  c_.hooks.yieldKeysToDeviceInputMethod();
}

void PlayerDeviceEvents::didCopyText(const std::string& deviceID, const std::string& copiedText) {
  // Names the device but leaves the copied text out of the log.
  print("callback.didCopyText,device:" + deviceID);
  // An empty copy leaves the user's pasteboard as it was.
  if (copiedText.empty()) {
    return;
  }
  auto* application = c_.application;
  if (application == nullptr) {
    return;
  }
  // The old contents are cleared before the new text is written, so no other format of an earlier
  // copy remains beside it.
  application->pasteboard().clearContents();
  application->pasteboard().setString(copiedText);
}

// Checks the message in stages, each with its own log line and return: missing or empty, not JSON,
// JSON but not an object. The text [1], for example, parses but stops at the third stage. Past
// these, a message always yields one line with its type and description.
void PlayerDeviceEvents::didReceivePushMessage(const std::string& deviceID,
                                                        const std::optional<std::string>& message) {
  auto& systemLog = c_.systemLog;
  if (!message || message->empty()) {
    systemLog("收到来自设备 " + deviceID + " 的空通知");
    return;
  }
  const auto object = platform::parseJson(*message);
  // A parse failure shows as a discarded value here, so it has to be tested before the value is
  // used.
  if (object.is_discarded()) {
    systemLog("解析设备 " + deviceID + " 的通知失败: " + kNotJsonDescription + "，原始内容: " + *message);
    return;
  }
  if (!object.is_object()) {
    systemLog("设备 " + deviceID + " 的通知JSON格式不正确: " + *message);
    return;
  }
  // A missing or non-integer type becomes −1, which matches neither of the types tested below.
  const auto type = numberOr<std::int64_t>(object, "type", -1);
  const auto found = object.find("desc");
  const std::string desc = found != object.end() && found->is_string() ? found->get<std::string>() : "未知通知";
  systemLog("收到设备 " + deviceID + " 的通知 - 类型: " + std::to_string(type) + ", 描述: " + desc);
  // These two types add a warning to the video log on top of the line above; other types stop at
  // that line.
  if (type == 11) {
    KZLog("系统初始化中,请稍后再连", LogTag::video, LogLevel::warning);
  } else if (type == 6) {
    KZLog("重启中，请稍后重新连接设备", LogTag::video, LogLevel::warning);
  }
}

// ---- Stream side ----

void PlayerDeviceEvents::didStreamReady(const std::string& deviceID, std::int64_t rotation) {
  KZLog(std::string(kClassName) + ".callback.rt.didStreamReady,device:" + deviceID + ", rotation: " +
            std::to_string(rotation),
        LogTag::video, LogLevel::info);
}

void PlayerDeviceEvents::didReceiveFirstVideoFrame(const std::string& deviceID, std::int64_t rotation) {
  if (!c_.shownDevice.isOwnDevice(deviceID) ||
      redispatchToMain([deviceID, rotation](auto& self) { self.didReceiveFirstVideoFrame(deviceID, rotation); })) {
    return;
  }
  KZLog(std::string(kClassName) + ".callback.rt.didReceiveFirstVideoFrame,device:" + deviceID + ", rotation: " +
            std::to_string(rotation),
        LogTag::video, LogLevel::info);
  // The connection overlay goes away at the first frame, not when the stream reports ready, so it
  // covers the wait until there is a picture to show.
  c_.hooks.hideConnectionOverlay();
  c_.hooks.rotationForOrientationIndex(rotation);
}

// Any reason other than stream is logged as inactivity.
void PlayerDeviceEvents::didTimeout(const std::string& deviceID, DeviceTimeoutReason reason) {
  KZLog(std::string(kClassName) + ".callback.rt.didTimeout,device:" + deviceID + ",networkInfo:" +
            (reason == DeviceTimeoutReason::stream ? "stream" : "inactivity"),
        LogTag::video, LogLevel::warning);
}

void PlayerDeviceEvents::didUpdateNetworkStatus(const std::string& deviceID,
                                                         const FrameworkDictionary& networkInfo) {
  // A playing device reports every second: at the default level these lines would bury everything else.
  KZLog(std::string(kClassName) + ".callback.rt.didUpdateNetworkStatus,device:" + deviceID + ",networkInfo:" +
            platform::jsonText(networkInfo),
        LogTag::video, LogLevel::verbose);
  // A field that is absent or of the wrong type counts as 0, so an incomplete report still gives a
  // full line.
  const auto fps = numberOr<std::int64_t>(networkInfo, "fps", 0);
  const auto loss = numberOr<double>(networkInfo, "loss", 0);
  // Held within 0 to 999, so it has at most three digits: 1500 becomes 999 and −5 becomes 0. The
  // log line below and the view model both get the limited value, while the raw one appears in the
  // JSON logged above.
  const auto rtt = std::clamp<std::int64_t>(numberOr<std::int64_t>(networkInfo, "rtt", 0), 0, 999);
  const auto netFps = numberOr<std::int64_t>(networkInfo, "netFps", 0);
  KZLog("设备 " + deviceID + " 网络状态：", LogTag::video, LogLevel::verbose);
  std::ostringstream line;
  line << "视频帧率：" << fps << "fps | 丢包率：" << loss << "% | 延迟：" << rtt << "ms | 传输帧率：" << netFps << "fps";
  KZLog(line.str(), LogTag::video, LogLevel::verbose);
  // Set before the hook, so that a refresh reading the view model finds the new value. Frame rates
  // and loss go no further than the log.
  c_.viewModel.currentRTT = rtt;
  c_.hooks.refreshPingAppearance();
}

// Stream errors are only logged; the reconnect overlay is raised by the event side's error
// callback.
void PlayerDeviceEvents::streamDidEncounterError(const std::string& deviceID, std::int64_t code) {
  print("云手机出现了错误，错误码：" + std::to_string(code) + "。");
  print(std::string(kClassName) + ".callback.rt.didEncounterError,device:" + deviceID + ",code:" +
        std::to_string(code));
}

void PlayerDeviceEvents::streamDidUpdateConnection(const std::string& deviceID, std::int64_t state,
                                                            const std::optional<std::string>& message) {
  print(std::string(kClassName) + ".callback.rt.didUpdateConnection,device:" + deviceID + ",state:" +
        std::to_string(state) + ",message:" + message.value_or("nil"));
}

void PlayerDeviceEvents::StallDueToPoorNetwork(const std::string& deviceID) {
  print(std::string(kClassName) + ".callback.rt.StallDueToPoorNetwork,device:" + deviceID);
}

// Returns false on the main thread, where the caller simply carries on. Elsewhere it queues the
// task and returns true, and the caller must then return at once, or the work would be done twice.
// The task runs after the caller has returned, so it has to capture its arguments by value.
bool PlayerDeviceEvents::redispatchToMain(std::function<void(PlayerDeviceEvents&)> task) {
  if (c_.mainQueue.isMainThread()) {
    return false;
  }
  // The closure holds a bare pointer to this object, so the guard ties it to the window's
  // lifetime.
  c_.mainQueue.post(c_.lifetime.guard([this, task = std::move(task)] { task(*this); }));
  return true;
}

}  // namespace kz
