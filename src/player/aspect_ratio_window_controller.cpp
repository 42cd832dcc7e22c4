#include "player/aspect_ratio_window_controller.h"

#include "platform/main_thread_bound.h"
#include "foundation/kz_log.h"
#include "platform/json_text.h"
#include "platform/ui/layout_constraint.h"

#include <algorithm>
#include <sstream>

namespace kz {

namespace {

using platform::ui::Color;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::Rect;
using platform::ui::View;

constexpr const char* kClassName = "AspectRatioWindowController";
constexpr double kInitialVideoWidth = 332.5;
constexpr double kInitialAspectRatio = 0.5625;
constexpr unsigned kStyleMask = platform::ui::kWindowStyleTitled | platform::ui::kWindowStyleClosable |
                                platform::ui::kWindowStyleMiniaturizable | platform::ui::kWindowStyleResizable |
                                platform::ui::kWindowStyleHUD;
constexpr std::int64_t kIdleOperationTimeout = 180;
const Color kWindowBackground = Color::calibratedWhite(0.93, 1);
constexpr const char* kNotJsonDescription = "内容不是有效的 JSON";
const Color kReconnectInk = Color::calibratedWhite(0.08, 1);

// Each event of the window's own input: clicks, drags, moves, key presses, modifier changes and scrolls.
constexpr platform::ui::EventMask kMonitoredEvents = 0xE4014FE;

std::shared_ptr<View> makeLayerView() {
  auto view = std::make_shared<View>();
  view->setWantsLayer(true);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  return view;
}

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

bool mutedFromSetting(const std::optional<std::string>& value) { return value != "off"; }

std::shared_ptr<AspectRatioWindowController> AspectRatioWindowController::create(Collaborators collaborators,
                                                                                 std::int64_t deviceID,
                                                                                 std::string deviceName) {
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
      collaborators_(std::move(collaborators)),
      deviceID_(deviceID),
      deviceName_(std::move(deviceName)) {}

AspectRatioWindowController::~AspectRatioWindowController() {
  if (eventMonitor_) {
    if (auto* application = platform::ui::Application::shared()) {
      application->removeMonitor(*eventMonitor_);
    }
  }
}

void AspectRatioWindowController::initialize() {
  streamHandler_ = std::make_shared<StreamForwarder>(weak_from_this());
  setUpKeyMapping();
  configureWindow();
  buildViewTree();
  if (const auto saved = savedWindowSize(viewModel_.isLandscape)) {
    window()->setMinSize({});
    setFrameSizeKeepingOrigin(*saved);
    updateWindowMinSize();
  }
  setUpKeyMappingPanel();
  registerNotificationObservers();
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();
  installEventMonitor();
  refreshCloudPhoneIdleSettings();
  connectCloudPhone();
}

void AspectRatioWindowController::configureWindow() {
  window()->setTitle(deviceName_);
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
  content->setWantsLayer(true);
  mainViewportContainer_ = makeLayerView();
  mainViewportContainer_->layer()->setBackgroundColor(Color::calibratedWhite(0, 1));
  mainView_ = makeLayerView();
  rightButtonsContainer_ = makeLayerView();
  bottomButtonsContainer_ = makeLayerView();
  keyMappingPanel_ = makeLayerView();
  keyMappingPanel_->layer()->setBackgroundColor(kWindowBackground);
  keyMappingPanel_->setHidden(true);

  content->addSubview(mainViewportContainer_);
  mainViewportContainer_->addSubview(mainView_);
  content->addSubview(rightButtonsContainer_);
  content->addSubview(bottomButtonsContainer_);
  content->addSubview(keyMappingPanel_);
  buildConnectionOverlay();

  auto& viewport = *mainViewportContainer_;
  auto& column = *rightButtonsContainer_;
  auto& bar = *bottomButtonsContainer_;
  auto& panel = *keyMappingPanel_;
  keyMappingPanelWidthConstraint_ = LayoutConstraint::make(panel, LayoutAttribute::width, 0);
  // Our constraint facility resolves sibling views one after the other in subview order, so an edge that meets a
  // later sibling (the column, the bar, the closed panel) is tied to the content view by that sibling's size.
  LayoutConstraint::activate({
      LayoutConstraint::make(viewport, LayoutAttribute::left, *content, LayoutAttribute::left),
      LayoutConstraint::make(viewport, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(viewport, LayoutAttribute::right, *content, LayoutAttribute::right, -kColumnWidth),
      LayoutConstraint::make(viewport, LayoutAttribute::bottom, *content, LayoutAttribute::bottom, kBarHeight),
      LayoutConstraint::make(column, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(column, LayoutAttribute::right, *content, LayoutAttribute::right),
      LayoutConstraint::make(column, LayoutAttribute::width, kColumnWidth),
      LayoutConstraint::make(column, LayoutAttribute::bottom, *content, LayoutAttribute::bottom, kBarHeight),
      LayoutConstraint::make(bar, LayoutAttribute::left, *content, LayoutAttribute::left),
      LayoutConstraint::make(bar, LayoutAttribute::bottom, *content, LayoutAttribute::bottom),
      LayoutConstraint::make(bar, LayoutAttribute::right, column, LayoutAttribute::right),
      LayoutConstraint::make(bar, LayoutAttribute::height, kBarHeight),
      LayoutConstraint::make(panel, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(panel, LayoutAttribute::bottom, *content, LayoutAttribute::bottom),
      LayoutConstraint::make(panel, LayoutAttribute::right, *content, LayoutAttribute::right),
      keyMappingPanelWidthConstraint_,
  });
  // The video's own constraints depend on full screen: fill mode until then.
  updateMainViewConstraints();
  buildControlButtons();
  layoutControlButtons();
  updatePingButtonAppearance();
}

void AspectRatioWindowController::buildConnectionOverlay() {
  overlay_ = std::make_shared<View>(mainViewportContainer_->bounds());
  overlay_->setHidden(true);
  overlay_->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  overlay_->setWantsLayer(true);
  overlay_->layer()->setBackgroundColor(Color::calibratedWhite(0, 1));
  mainViewportContainer_->addSubview(overlay_, View::Ordering::above, mainView_.get());

  auto background = platform::ui::ImageView::make("cloudphone_loading_background");
  background->setFrame(overlay_->bounds());
  background->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  background->setImageScaling(platform::ui::ImageView::Scaling::axesIndependently);
  background->setWantsLayer(true);
  overlay_->addSubview(background);

  spinner_ = platform::ui::ProgressIndicator::makeSpinner();
  spinner_->setControlSize(platform::ui::ProgressIndicator::ControlSize::large);
  spinner_->setDisplayedWhenStopped(false);
  spinner_->setTranslatesAutoresizingMaskIntoConstraints(false);
  overlay_->addSubview(spinner_);

  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  reconnectButton_ = platform::ui::Button::make("Reconnect", [weak](auto&) {
    if (auto self = weak.lock()) {
      self->reconnectCloudPhoneClick();
    }
  });
  auto& button = *reconnectButton_;
  button.setHidden(true);
  button.setBordered(false);
  const auto font = platform::ui::Font::system(15, platform::ui::font_weight::kSemibold);
  button.setFont(font);
  button.setContentTintColor(kReconnectInk);
  button.setAttributedTitle(platform::ui::AttributedString{"Reconnect", kReconnectInk, font});
  button.setWantsLayer(true);
  auto& layer = *button.layer();
  layer.setBackgroundColor(Color::calibratedWhite(1, 1));
  layer.setCornerRadius(8);
  layer.setBorderWidth(3);
  layer.setBorderColor(Color::calibratedRGB(0.61, 0.46, 0.93, 1));
  layer.setShadow(platform::ui::Shadow{Color::calibratedRGB(0.22, 0.08, 0.55, 1), 0.28, {0, -2}, 10});
  button.setTranslatesAutoresizingMaskIntoConstraints(false);
  overlay_->addSubview(reconnectButton_);

  LayoutConstraint::activate({
      LayoutConstraint::make(*spinner_, LayoutAttribute::centerX, *overlay_, LayoutAttribute::centerX),
      LayoutConstraint::make(*spinner_, LayoutAttribute::centerY, *overlay_, LayoutAttribute::centerY),
      LayoutConstraint::make(*spinner_, LayoutAttribute::width, 36),
      LayoutConstraint::make(*spinner_, LayoutAttribute::height, 36),
      LayoutConstraint::make(button, LayoutAttribute::centerX, *overlay_, LayoutAttribute::centerX),
      LayoutConstraint::make(button, LayoutAttribute::centerY, *overlay_, LayoutAttribute::centerY),
      LayoutConstraint::make(button, LayoutAttribute::width, 136),
      LayoutConstraint::make(button, LayoutAttribute::height, 44),
  });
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
    self.retitleControlButtons();
    self.updatePingButtonAppearance();
    self.refreshQualityLabels();
  });
  observe("reduce-bitrate-mode", [](auto& self) { self.refreshCloudPhoneIdleSettings(); });
  collaborators_.activeManager.setActiveDevice(deviceID_);
}

void AspectRatioWindowController::installEventMonitor() {
  auto* application = platform::ui::Application::shared();
  if (eventMonitor_ || application == nullptr) {
    return;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  eventMonitor_ = application->addLocalMonitor(
      kMonitoredEvents, [weak](const platform::ui::Event& event) -> std::optional<platform::ui::Event> {
        auto self = weak.lock();
        if (!self) {
          return event;
        }
        self->noteCloudPhoneInteraction(event);
        if (self->handleKeyMappingMouseEvent(event)) {
          return std::nullopt;
        }
        return event;
      });
}

const DeviceRealTimeOptions& AspectRatioWindowController::realTimeOptions() {
  if (!realTimeOptions_) {
    DeviceRealTimeOptions options;
    options.displaySize = {720, 1280};
    options.videoQuality = VideoQuality::p480;
    options.codecFormat = CodecFormat::H265;
    options.fps = 30;
    options.streamTimeout = 15;
    options.operationTimeout = 0;
    options.connectType = DeviceConnectType::udp;
    options.muted = true;
    realTimeOptions_ = options;
  }
  return *realTimeOptions_;
}

void AspectRatioWindowController::connectCloudPhone() {
  showConnectingOverlay();
  const std::string id = std::to_string(deviceID_);
  const bool muted = mutedFromSetting(collaborators_.readSetting(SettingsKey::cloudphoneMuted));
  realTimeOptions();
  auto& options = *realTimeOptions_;
  options.videoQuality = selectedVideoQuality_;
  options.codecFormat = CodecFormat::H265;
  options.operationTimeout = isCloudPhoneIdleDisconnectEnabled_ ? kIdleOperationTimeout : 0;
  options.connectType = DeviceConnectType::udp;
  options.muted = muted;
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // Whether the transport changed does not matter: play is requested either way.
  collaborators_.communicator.setConnectType(id, DeviceConnectType::udp, [weak, id](bool) {
    if (auto self = weak.lock()) {
      self->handleConnectTypeResult(id);
    }
  });
}

void AspectRatioWindowController::handleConnectTypeResult(const std::string& rememberedDeviceID) {
  // The window moved to another device meanwhile: that device has its own connect.
  if (!isOwnDevice(rememberedDeviceID)) {
    return;
  }
  auto& communicator = collaborators_.communicator;
  communicator.startRealTimePlay(rememberedDeviceID, *realTimeOptions_,
                                 std::static_pointer_cast<CloudPhoneEventProtocol>(shared_from_this()),
                                 streamHandler_, mainView_);
  keepKeyMappingOverlayAbovePlayer();
  communicator.setKeyboard(DeviceKeyboardType::external, rememberedDeviceID);
  // The reply has no use in the window; the request keeps the device's lease rules as every connect has.
  communicator.fetchDiskInfo(rememberedDeviceID, nullptr);
}

void AspectRatioWindowController::reconnectCloudPhoneClick() {
  isCloudPhoneDisconnectedForIdle_ = false;
  shouldSyncRotationAfterReconnect_ = true;
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();
  if (hasPlayerView()) {
    restartCloudPhonePlay();
  } else {
    connectCloudPhone();
  }
  window()->makeFirstResponder(this);
}

void AspectRatioWindowController::restartCloudPhonePlay() {
  // A device error can leave the play running: the device layer would refuse a second one for the device ("设备渲染
  // 代理已存在。") and no first frame would ever come. The old play stops first; a lease keeps the device meanwhile,
  // so only its play is renewed.
  const std::string id = std::to_string(deviceID_);
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  collaborators_.communicator.withDeviceLease(id, [weak, id](KZDevicePtr, FrameworkError, auto release) mutable {
    if (auto self = weak.lock(); self && self->isOwnDevice(id)) {
      self->collaborators_.communicator.stopRealTimePlay(id);
      self->connectCloudPhone();
    }
    release();
  });
}

void AspectRatioWindowController::hideConnectionOverlay() {
  overlay_->setHidden(true);
  reconnectButton_->setHidden(true);
  spinner_->stopAnimation();
}

void AspectRatioWindowController::showConnectingOverlay() {
  overlay_->setHidden(false);
  reconnectButton_->setHidden(true);
  spinner_->startAnimation();
}

void AspectRatioWindowController::showReconnectOverlay() {
  overlay_->setHidden(false);
  reconnectButton_->setHidden(false);
  spinner_->stopAnimation();
}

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
  if (!isOwnDevice(deviceID)) {
    return;
  }
  auto self = shared_from_this();
  showReconnectOverlay();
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
  if (!isOwnDevice(deviceID) ||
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
  if (newState.imeActive == isIMEInputActive_) {
    return;
  }
  isIMEInputActive_ = newState.imeActive;
  if (!isIMEInputActive_) {
    return;
  }
  auto self = shared_from_this();
  // The device's input method takes the keys now: nothing held by key mapping may stay pressed on the device.
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
  clearPressedKeyMappingKeys();
}

void AspectRatioWindowController::didCopyText(const std::string& deviceID, const std::string& copiedText) {
  print("callback.didCopyText,device:" + deviceID);
  if (copiedText.empty()) {
    return;
  }
  auto* application = platform::ui::Application::shared();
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
  if (!isOwnDevice(deviceID) ||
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
  viewModel_.currentRTT = rtt;
  refreshPingAppearanceUnlessLiveResizing();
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
