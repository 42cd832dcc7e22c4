#include "player/aspect_ratio_window_controller.h"

#include "device/main_thread_bound.h"
#include "foundation/kz_log.h"
#include "platform/json_text.h"
#include "player/player_window_views.h"

#include <algorithm>
#include <sstream>

namespace kz {

namespace {

using platform::ui::Rect;

constexpr const char* kClassName = "AspectRatioWindowController";
constexpr double kInitialVideoWidth = 332.5;
constexpr double kInitialAspectRatio = 0.5625;
constexpr unsigned kStyleMask = platform::ui::kWindowStyleTitled | platform::ui::kWindowStyleClosable |
                                platform::ui::kWindowStyleMiniaturizable | platform::ui::kWindowStyleResizable |
                                platform::ui::kWindowStyleHUD;
constexpr const char* kNotJsonDescription = "内容不是有效的 JSON";

std::string terminatedReasonName(TerminatedReason reason) {
  switch (reason) {
    case TerminatedReason::duplicatedChannel: return "duplicatedChannel";
    case TerminatedReason::invalidAuthorization: return "invalidAuthorization";
    case TerminatedReason::restartingUnavailable: return "restartingUnavailable";
    case TerminatedReason::occupied: return "occupied";
    case TerminatedReason::unknown: break;
  }
  return "unknown";
}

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

// Forwards the stream side to the window, holding it for the duration of each call.
class StreamForwarder final : public CloudPhoneStreamProtocol {
 public:
  explicit StreamForwarder(std::weak_ptr<AspectRatioWindowController> window) : window_(std::move(window)) {}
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
    if (auto window = window_.lock()) {
      call(*window);
    }
  }
  std::weak_ptr<AspectRatioWindowController> window_;
};

}  // namespace

std::shared_ptr<AspectRatioWindowController> AspectRatioWindowController::create(Collaborators collaborators,
                                                                                 std::int64_t deviceID,
                                                                                 std::string deviceName) {
  if (collaborators.application == nullptr) {
    collaborators.application = platform::ui::Application::shared();
  }
  auto& queue = collaborators.mainQueue;
  auto controller = std::shared_ptr<AspectRatioWindowController>(
      new AspectRatioWindowController(std::move(collaborators), deviceID, std::move(deviceName)),
      // Views and window state belong to the main thread: a last release elsewhere hands the destruction over.
      mainThreadDeleter<AspectRatioWindowController>(queue));
  controller->initialize();
  return controller;
}

AspectRatioWindowController::AspectRatioWindowController(Collaborators collaborators, std::int64_t deviceID,
                                                         std::string deviceName)
    : WindowController(platform::ui::Window::make(
          Rect::make(100, 100, kInitialVideoWidth + kColumnWidth,
                     kInitialVideoWidth / kInitialAspectRatio + kBarHeight),
          kStyleMask)),
      collaborators_(std::move(collaborators)) {
  state_.deviceID = deviceID;
  state_.deviceName = std::move(deviceName);
}

AspectRatioWindowController::~AspectRatioWindowController() = default;

void AspectRatioWindowController::initialize() {
  streamHandler_ = std::make_shared<StreamForwarder>(weak_from_this());
  makeParts();
  configureWindow();
  buildViewTree();
  sizing_->applySavedWindowSize();
  panelHost_->setUp();
  registerNotificationObservers();
  idle_->installEventMonitor();
  idle_->refreshCloudPhoneIdleSettings();
  connectCloudPhone();
}

// The parts reach each other through the window, which outlives them; what they post or hand out holds the window.
void AspectRatioWindowController::makeParts() {
  const WindowLifetime lifetime(weak_from_this());
  auto* planStore = collaborators_.keyMappingPlanStore;
  if (planStore == nullptr) {
    unavailablePlanStore_ = makeUnavailablePlanStore();
    planStore = unavailablePlanStore_.get();
  }
  keyMappingViewModel_ = std::make_unique<KeyMappingViewModel>(collaborators_.mainQueue, *planStore);
  // New mappings must not inherit fingers or repeat timers of the ones they replace.
  keyMappingViewModel_->willReplaceAppliedMappings = lifetime.guard([this] { runKeyMappingReleaseSequence(); });
  makeDisplayParts(lifetime);
  makeInputParts(lifetime);
  auto& c = collaborators_;
  gameMatching_ = std::make_unique<KeyMappingGameMatching>(KeyMappingGameMatching::Collaborators{
      state_, *keyMappingViewModel_, *planStore, c.communicator, lifetime,
      {[this] { refreshKeyMappingPanel(); },
       [this](const auto& identifier) { panelHost_->refreshKeyMappingPresetPopup(identifier); }}});
  panelHost_ = std::make_unique<KeyMappingPanelHost>(KeyMappingPanelHost::Collaborators{
      *window(), state_, *keyMappingViewModel_, *planStore, c.mainQueue, c.printLine, c.application, lifetime,
      {[this] { releaseKeyMappingInput(); }, [this](const std::string& id) { releaseKeyMappingItemInput(id); },
       [this] { makeFirstResponder(); }, [this] { updateWindowMinSize(); },
       [this](bool on) { buttons_->showKeyMappingButtonState(on); },
       [this](const platform::ui::View& reference, NormalizedPoint point) {
         return keyMappingViewPoint(reference, point);
       }}});
  idle_ = std::make_unique<CloudPhoneIdleMonitor>(CloudPhoneIdleMonitor::Collaborators{
      *window(), state_, c.communicator, c.mainQueue, c.readSetting, c.application, lifetime,
      {[this]() -> DeviceRealTimeOptions& { return connection_->realTimeOptions(); },
       [this] { connectCloudPhone(); }, [this] { connection_->showReconnectOverlay(); },
       [this] { releaseKeyMappingInput(); },
       [this](const platform::ui::Event& event) { return handleKeyMappingMouseEvent(event); }}});
  connection_ = std::make_unique<CloudPhoneConnection>(CloudPhoneConnection::Collaborators{
      state_, c.communicator, c.readSetting, lifetime,
      {[this] { return isCloudPhoneIdleDisconnectEnabled(); },
       [this] { return std::static_pointer_cast<CloudPhoneEventProtocol>(shared_from_this()); },
       [this] { return streamHandler_; }, [this] { panelHost_->keepKeyMappingOverlayAbovePlayer(); }}});
}

void AspectRatioWindowController::makeDisplayParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  sizing_ = std::make_unique<WindowSizing>(WindowSizing::Collaborators{
      *window(), state_, c.communicator, c.mainQueue, c.readSetting, lifetime,
      {[this] { return isKeyMappingPanelVisible(); }, [this] { panelHost_->scheduleKeyMappingOverlayRefresh(); },
       [this] { updatePingButtonAppearance(); }, [this] { return buttons_->visibleRightButtons().size(); }}});
  buttons_ = std::make_unique<ControlButtons>(ControlButtons::Collaborators{
      *window(), state_, c.communicator, c.activeManager, c.mainQueue, c.pageMessages, c.saveSnapshot, c.application,
      lifetime,
      {[this] { return isKeyMappingPanelVisible(); }, [this](bool visible) { setKeyMappingPanelVisible(visible); },
       [this] { startKeyMappingGameMatching(); },
       [this](bool landscape, bool rotate, double degrees) { sizing_->setOrientation(landscape, rotate, degrees); }}});
  toolbar_ = std::make_unique<PlayerToolbar>(PlayerToolbar::Collaborators{
      *window(), state_, c.communicator, c.activeManager, c.pageMessages, c.application, lifetime});
}

void AspectRatioWindowController::makeInputParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  textInput_ = std::make_unique<PlayerTextInput>(PlayerTextInput::Collaborators{
      *window(), state_, c.communicator, c.activeManager, c.printLine, c.application, lifetime,
      [this](const std::string& command) { return WindowController::doCommand(command); }});
  keyMapping_ = std::make_unique<PlayerKeyMappingInput>(PlayerKeyMappingInput::Collaborators{
      *window(), state_, *keyMappingViewModel_, c.communicator, c.activeManager, c.mainQueue, c.printLine,
      c.application, lifetime,
      {[this] { return isKeyMappingPanelVisible(); }, [this] { return keyMappingOverlayContainer(); }}});
}

void AspectRatioWindowController::configureWindow() {
  window()->setTitle(state_.deviceName);
  window()->setDelegate(std::static_pointer_cast<platform::ui::WindowDelegate>(shared_from_this()));
  window()->setReleasedWhenClosed(false);
  updateWindowMinSize();
  setupToolbar();
  // The minimum is a frame size: the toolbar made the frame's decoration taller.
  updateWindowMinSize();
}

void AspectRatioWindowController::setupToolbar() {
  auto toolbar = std::make_shared<platform::ui::Toolbar>(kToolbarIdentifier);
  toolbar->setDelegate(std::static_pointer_cast<platform::ui::ToolbarDelegate>(shared_from_this()));
  toolbar->setDisplayMode(platform::ui::Toolbar::DisplayMode::iconOnly);
  toolbar->setAllowsUserCustomization(false);
  window()->setToolbar(toolbar);
  window()->setToolbarStyle(platform::ui::ToolbarStyle::unifiedCompact);
  refreshInputSyncToolbarItem();
}

void AspectRatioWindowController::buildViewTree() {
  const auto& content = window()->contentView();
  if (!content) {
    return;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  state_.views = buildPlayerWindowViews(*content, [weak] {
    if (auto self = weak.lock()) {
      self->reconnectCloudPhoneClick();
    }
  });
  // The video's own constraints depend on full screen: fill mode until then.
  sizing_->updateMainViewConstraints();
  buttons_->buildControlButtons();
  buttons_->layoutControlButtons();
  updatePingButtonAppearance();
}

void AspectRatioWindowController::registerNotificationObservers() {
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  auto observe = [&](const char* name, std::function<void(AspectRatioWindowController&)> handler) {
    observers_.emplace_back(collaborators_.notifications, name, [weak, handler](const platform::Notification&) {
      if (auto self = weak.lock()) {
        handler(*self);
      }
    });
  };
  // The idle settings are read again on a change of the mode.
  observers_.emplace_back(collaborators_.notifications, "aspectRatioCommand",
                          [weak](const platform::Notification& notification) {
                            if (auto self = weak.lock()) {
                              self->handleAspectRatioCommand(notification);
                            }
                          });
  observe("languageDidChange", [](auto& self) {
    self.buttons_->retitleControlButtons();
    self.updatePingButtonAppearance();
    self.toolbar_->refreshQualityLabels();
  });
  observe("reduce-bitrate-mode", [](auto& self) { self.idle_->refreshCloudPhoneIdleSettings(); });
  collaborators_.activeManager.setActiveDevice(state_.deviceID);
}

void AspectRatioWindowController::reconnectCloudPhoneClick() {
  state_.isCloudPhoneDisconnectedForIdle = false;
  state_.shouldSyncRotationAfterReconnect = true;
  idle_->restartIdleClock();
  if (idle_->hasPlayerView()) {
    connection_->restartCloudPhonePlay();
  } else {
    connectCloudPhone();
  }
  makeFirstResponder();
}

void AspectRatioWindowController::makeFirstResponder() { window()->makeFirstResponder(this); }

void AspectRatioWindowController::close() { WindowController::close(); }

bool AspectRatioWindowController::redispatchToMain(std::function<void(AspectRatioWindowController&)> task) {
  if (collaborators_.mainQueue.isMainThread()) {
    return false;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  collaborators_.mainQueue.post([weak, task = std::move(task)] {
    if (auto self = weak.lock()) {
      task(*self);
    }
  });
  return true;
}

// ---- Event side ----

void AspectRatioWindowController::didLoseControl(const std::string& deviceID, TerminatedReason reason) {
  KZLog(std::string(kClassName) + ".callback.didLoseControl,device:" + deviceID + ",reason:" +
            terminatedReasonName(reason),
        LogTag::video, LogLevel::warning);
}

void AspectRatioWindowController::didAdd(const std::string& deviceID, bool successfully) {
  print(std::string(kClassName) + ".callback.didAdd,device:" + deviceID + ",successfully:" +
        (successfully ? "true" : "false"));
}

void AspectRatioWindowController::didEncounterError(const std::string& deviceID, std::int64_t code) {
  if (!state_.isOwnDevice(deviceID)) {
    return;
  }
  auto self = shared_from_this();
  connection_->showReconnectOverlay();
  print(std::string(kClassName) + ".callback.didEncounterError,device:" + deviceID + ",code:" + std::to_string(code));
}

void AspectRatioWindowController::didUpdateConnection(const std::string& deviceID, std::int64_t state,
                                                      const std::optional<std::string>& message) {
  print(std::string(kClassName) + ".callback.didUpdateConnection,device:" + deviceID + ",state:" +
        std::to_string(state) + ",message:" + message.value_or("nil"));
}

void AspectRatioWindowController::didUpdateScreenSize(const std::string& deviceID, double width, double height) {
  std::ostringstream size;
  size << "(" << width << ", " << height << ")";
  print(std::string(kClassName) + ".callback.didUpdateScreenSize,device:" + deviceID + ",newSize:" + size.str());
}

void AspectRatioWindowController::didUpdateOrientation(const std::string& deviceID, std::int64_t rotatedType) {
  if (!state_.isOwnDevice(deviceID) ||
      redispatchToMain([deviceID, rotatedType](auto& self) { self.didUpdateOrientation(deviceID, rotatedType); })) {
    return;
  }
  auto self = shared_from_this();
  print(std::string(kClassName) + ".callback.didUpdateOrientation,device:" + deviceID +
        ",rotatedType:" + std::to_string(rotatedType));
  rotationForOrientationIndex(rotatedType);
}

void AspectRatioWindowController::didUpdateKeyboardState(const std::string& deviceID,
                                                         const DeviceKeyboardState& newState) {
  print("callback.didUpdateKeyboardState,device:" + deviceID + ",newState:imeActive=" +
        (newState.imeActive ? "true" : "false") + ",show=" + (newState.show ? "true" : "false"));
  if (redispatchToMain([deviceID, newState](auto& self) { self.didUpdateKeyboardState(deviceID, newState); })) {
    return;
  }
  if (newState.imeActive == state_.isIMEInputActive) {
    return;
  }
  state_.isIMEInputActive = newState.imeActive;
  if (!state_.isIMEInputActive) {
    return;
  }
  auto self = shared_from_this();
  // The device's input method takes the keys now: nothing held by key mapping may stay pressed on the device.
  keyMapping_->runKeyMappingReleaseSequence();
  keyMapping_->clearPressedKeyMappingKeys();
}

void AspectRatioWindowController::didCopyText(const std::string& deviceID, const std::string& copiedText) {
  print("callback.didCopyText,device:" + deviceID);
  if (copiedText.empty()) {
    return;
  }
  auto* application = collaborators_.application;
  if (application == nullptr) {
    return;
  }
  application->pasteboard().clearContents();
  application->pasteboard().setString(copiedText);
}

void AspectRatioWindowController::didReceivePushMessage(const std::string& deviceID,
                                                        const std::optional<std::string>& message) {
  auto& systemLog = collaborators_.systemLog;
  if (!message || message->empty()) {
    systemLog("收到来自设备 " + deviceID + " 的空通知");
    return;
  }
  const auto object = platform::parseJson(*message);
  if (object.is_discarded()) {
    systemLog("解析设备 " + deviceID + " 的通知失败: " + kNotJsonDescription + "，原始内容: " + *message);
    return;
  }
  if (!object.is_object()) {
    systemLog("设备 " + deviceID + " 的通知JSON格式不正确: " + *message);
    return;
  }
  const auto type = numberOr<std::int64_t>(object, "type", -1);
  const auto found = object.find("desc");
  const std::string desc = found != object.end() && found->is_string() ? found->get<std::string>() : "未知通知";
  systemLog("收到设备 " + deviceID + " 的通知 - 类型: " + std::to_string(type) + ", 描述: " + desc);
  if (type == 11) {
    KZLog("系统初始化中,请稍后再连", LogTag::video, LogLevel::warning);
  } else if (type == 6) {
    KZLog("重启中，请稍后重新连接设备", LogTag::video, LogLevel::warning);
  }
}

// ---- Stream side ----

void AspectRatioWindowController::didStreamReady(const std::string& deviceID, std::int64_t rotation) {
  KZLog(std::string(kClassName) + ".callback.rt.didStreamReady,device:" + deviceID + ", rotation: " +
            std::to_string(rotation),
        LogTag::video, LogLevel::info);
}

void AspectRatioWindowController::didReceiveFirstVideoFrame(const std::string& deviceID, std::int64_t rotation) {
  if (!state_.isOwnDevice(deviceID) ||
      redispatchToMain([deviceID, rotation](auto& self) { self.didReceiveFirstVideoFrame(deviceID, rotation); })) {
    return;
  }
  KZLog(std::string(kClassName) + ".callback.rt.didReceiveFirstVideoFrame,device:" + deviceID + ", rotation: " +
            std::to_string(rotation),
        LogTag::video, LogLevel::info);
  hideConnectionOverlay();
  rotationForOrientationIndex(rotation);
}

void AspectRatioWindowController::didTimeout(const std::string& deviceID, DeviceTimeoutReason reason) {
  KZLog(std::string(kClassName) + ".callback.rt.didTimeout,device:" + deviceID + ",networkInfo:" +
            (reason == DeviceTimeoutReason::stream ? "stream" : "inactivity"),
        LogTag::video, LogLevel::warning);
}

void AspectRatioWindowController::didUpdateNetworkStatus(const std::string& deviceID,
                                                         const FrameworkDictionary& networkInfo) {
  KZLog(std::string(kClassName) + ".callback.rt.didUpdateNetworkStatus,device:" + deviceID + ",networkInfo:" +
            platform::jsonText(networkInfo),
        LogTag::video, LogLevel::info);
  const auto fps = numberOr<std::int64_t>(networkInfo, "fps", 0);
  const auto loss = numberOr<double>(networkInfo, "loss", 0);
  const auto rtt = std::clamp<std::int64_t>(numberOr<std::int64_t>(networkInfo, "rtt", 0), 0, 999);
  const auto netFps = numberOr<std::int64_t>(networkInfo, "netFps", 0);
  KZLog("设备 " + deviceID + " 网络状态：", LogTag::video, LogLevel::info);
  std::ostringstream line;
  line << "视频帧率：" << fps << "fps | 丢包率：" << loss << "% | 延迟：" << rtt << "ms | 传输帧率：" << netFps << "fps";
  KZLog(line.str(), LogTag::video, LogLevel::info);
  state_.viewModel.currentRTT = rtt;
  sizing_->refreshPingAppearanceUnlessLiveResizing();
}

void AspectRatioWindowController::streamDidEncounterError(const std::string& deviceID, std::int64_t code) {
  print("云手机出现了错误，错误码：" + std::to_string(code) + "。");
  print(std::string(kClassName) + ".callback.rt.didEncounterError,device:" + deviceID + ",code:" +
        std::to_string(code));
}

void AspectRatioWindowController::streamDidUpdateConnection(const std::string& deviceID, std::int64_t state,
                                                            const std::optional<std::string>& message) {
  print(std::string(kClassName) + ".callback.rt.didUpdateConnection,device:" + deviceID + ",state:" +
        std::to_string(state) + ",message:" + message.value_or("nil"));
}

void AspectRatioWindowController::StallDueToPoorNetwork(const std::string& deviceID) {
  print(std::string(kClassName) + ".callback.rt.StallDueToPoorNetwork,device:" + deviceID);
}

}  // namespace kz
