#include "player/aspect_ratio_window_controller.h"

#include "platform/main_thread_bound.h"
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
  auto& c = collaborators_;
  // First: the other parts ask it whether the device was disconnected for being idle.
  idle_ = std::make_unique<CloudPhoneIdleMonitor>(CloudPhoneIdleMonitor::Collaborators{
      *window(), state_, device_, c.mainQueue, c.readSetting, c.application, lifetime,
      {[this]() -> DeviceRealTimeOptions& { return connection_->realTimeOptions(); },
       [this] {
         sizing_->syncRotationAfterReconnect();
         connectCloudPhone();
       },
       [this] { connection_->showReconnectOverlay(); }, [this] { releaseKeyMappingInput(); },
       [this](const platform::ui::Event& event) { return handleKeyMappingMouseEvent(event); }}});
  makeDisplayParts(lifetime);
  makeInputParts(lifetime);
  gameMatching_ = std::make_unique<KeyMappingGameMatching>(KeyMappingGameMatching::Collaborators{
      state_, *keyMappingViewModel_, *planStore, device_, lifetime,
      {[this] { refreshKeyMappingPanel(); },
       [this](const auto& identifier) { panelHost_->refreshKeyMappingPresetPopup(identifier); }}});
  panelHost_ = std::make_unique<KeyMappingPanelHost>(KeyMappingPanelHost::Collaborators{
      *window(), state_, *keyMappingViewModel_, *planStore, c.mainQueue, c.printLine, c.application, lifetime,
      {[this] { releaseKeyMappingInput(); }, [this](const std::string& id) { releaseKeyMappingItemInput(id); },
       [this] { makeFirstResponder(); }, [this] { updateWindowMinSize(); },
       [this](bool on) { buttons_->showKeyMappingButtonState(on); },
       [this](const platform::ui::View& reference, NormalizedPoint point) {
         return keyMappingViewPoint(reference, point);
       },
       [this] { return sizing_->isWindowLiveResizing(); }}});
  connection_ = std::make_unique<CloudPhoneConnection>(CloudPhoneConnection::Collaborators{
      state_, device_, c.readSetting, lifetime,
      {[this] { return isCloudPhoneIdleDisconnectEnabled(); },
       [this] { return std::static_pointer_cast<CloudPhoneEventProtocol>(shared_from_this()); },
       [this] { return streamHandler(); }, [this] { panelHost_->keepKeyMappingOverlayAbovePlayer(); },
       [this](bool covered) { panelHost_->setKeyMappingMarkersCovered(covered); }}});
  events_ = std::make_unique<PlayerDeviceEvents>(PlayerDeviceEvents::Collaborators{
      state_, c.mainQueue, c.printLine, c.systemLog, c.application, lifetime,
      {[this] { connection_->showReconnectOverlay(); }, [this] { hideConnectionOverlay(); },
       [this](std::int64_t index) { rotationForOrientationIndex(index); },
       [this] {
         keyMapping_->runKeyMappingReleaseSequence();
         keyMapping_->clearPressedKeyMappingKeys();
       },
       [this] { sizing_->refreshPingAppearanceUnlessLiveResizing(); }}});
}

void AspectRatioWindowController::makeDisplayParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  sizing_ = std::make_unique<WindowSizing>(WindowSizing::Collaborators{
      *window(), state_, device_, c.mainQueue, c.readSetting, lifetime,
      {[this] { return isKeyMappingPanelVisible(); }, [this] { panelHost_->scheduleKeyMappingOverlayRefresh(); },
       [this] { updatePingButtonAppearance(); }, [this] { return buttons_->visibleRightButtons().size(); }}});
  buttons_ = std::make_unique<ControlButtons>(ControlButtons::Collaborators{
      *window(), state_, *idle_, device_, c.activeManager, c.mainQueue, c.pageMessages, c.saveSnapshot, c.application,
      lifetime,
      {[this] { return isKeyMappingPanelVisible(); }, [this](bool visible) { setKeyMappingPanelVisible(visible); },
       [this] { startKeyMappingGameMatching(); },
       [this](bool landscape, bool rotate, double degrees) { sizing_->setOrientation(landscape, rotate, degrees); }}});
  toolbar_ = std::make_unique<PlayerToolbar>(PlayerToolbar::Collaborators{
      *window(), state_, *idle_, device_, c.activeManager, c.pageMessages, c.application, lifetime});
}

void AspectRatioWindowController::makeInputParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  textInput_ = std::make_unique<PlayerTextInput>(PlayerTextInput::Collaborators{
      *window(), state_, *idle_, device_, c.activeManager, c.printLine, c.application, lifetime,
      [this](const std::string& command) { return WindowController::doCommand(command); }});
  keyMapping_ = std::make_unique<PlayerKeyMappingInput>(PlayerKeyMappingInput::Collaborators{
      *window(), state_, *idle_, *keyMappingViewModel_, device_, c.activeManager, c.mainQueue, c.printLine,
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
  idle_->noteUserReconnect();
  sizing_->syncRotationAfterReconnect();
  if (idle_->hasPlayerView()) {
    connection_->restartCloudPhonePlay();
  } else {
    connectCloudPhone();
  }
  makeFirstResponder();
}

void AspectRatioWindowController::makeFirstResponder() { window()->makeFirstResponder(this); }

void AspectRatioWindowController::close() { WindowController::close(); }

}  // namespace kz
