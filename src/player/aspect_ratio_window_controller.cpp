/*
 * Builds and wires the window that shows one device, leaving nearly all behaviour to the parts it
 * owns: sizing, buttons, toolbar, text input, key mapping, idle monitoring, connection and device
 * events. The parts do not know each other's types of work directly; mostly they call hooks that
 * lead back through this controller to the part concerned. They are built around the same window,
 * device and shared state. Construction has two phases, because the wiring needs a shared pointer
 * to the controller: create makes the object, then initialize builds the parts, fills the window,
 * registers observers and finally connects.
 */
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
// Width over height, so the first video area is 332.5 wide and 332.5 / 0.5625, about 591, high.
constexpr double kInitialAspectRatio = 0.5625;
constexpr unsigned kStyleMask = platform::ui::kWindowStyleTitled | platform::ui::kWindowStyleClosable |
                                platform::ui::kWindowStyleMiniaturizable | platform::ui::kWindowStyleResizable |
                                platform::ui::kWindowStyleHUD;

}  // namespace

// The only steps that turn a new object into a usable controller are taken here in order.
// initialize must wait until the shared pointer exists: inside the constructor weak_from_this
// would be empty and shared_from_this would throw.
std::shared_ptr<AspectRatioWindowController> AspectRatioWindowController::create(Collaborators collaborators,
                                                                                 std::int64_t deviceID,
                                                                                 std::string deviceName) {
  if (collaborators.application == nullptr) {
    collaborators.application = platform::ui::Application::shared();
  }
  // Named before the construction below, which moves collaborators away; the order in which its
  // arguments are evaluated is not fixed.
  auto& queue = collaborators.mainQueue;
  auto controller = std::shared_ptr<AspectRatioWindowController>(
      new AspectRatioWindowController(std::move(collaborators), deviceID, std::move(deviceName)),
      // Views and window state belong to the main thread: a last release elsewhere hands the destruction over.
      mainThreadDeleter<AspectRatioWindowController>(queue));
  controller->initialize();
  return controller;
}

// Sizes the window for the video plus the button column and the bar, and records which device is
// shown. Anything that needs a shared pointer to the controller is left to initialize.
AspectRatioWindowController::AspectRatioWindowController(Collaborators collaborators, std::int64_t deviceID,
                                                         std::string deviceName)
    : WindowController(
          platform::ui::Window::make(Rect::make(100, 100, kInitialVideoWidth + WindowSizing::kColumnWidth,
                                                kInitialVideoWidth / kInitialAspectRatio + WindowSizing::kBarHeight),
                                     kStyleMask)),
      collaborators_(std::move(collaborators)) {
  state_.shownDevice.deviceID = deviceID;
  state_.shownDevice.deviceName = std::move(deviceName);
}

AspectRatioWindowController::~AspectRatioWindowController() = default;

// The order matters: the window setup and the view tree already call the parts, and the saved size
// is applied once the views are built. Connecting comes last, so that views, observers and the
// event monitor are in place before the device can report anything.
void AspectRatioWindowController::initialize() {
  makeParts();
  configureWindow();
  buildViewTree();
  sizing_->applySavedWindowSize();
  panelHost_->setUp();
  registerNotificationObservers();
  idle_->installEventMonitor();
  idle_->refreshCloudPhoneIdleSettings();
  connection_->connectCloudPhone();
}

// The parts reach each other through the window, which outlives them; what they post or hand out holds the window.
void AspectRatioWindowController::makeParts() {
  const WindowLifetime lifetime(weak_from_this());
  auto* planStore = collaborators_.keyMappingPlanStore;
  // Without a store from the caller a substitute is made. The member owns it, because the view
  // model and the key mapping parts work with it long after this method returns.
  if (planStore == nullptr) {
    unavailablePlanStore_ = makeUnavailablePlanStore();
    planStore = unavailablePlanStore_.get();
  }
  keyMappingViewModel_ = std::make_unique<KeyMappingViewModel>(collaborators_.mainQueue, *planStore);
  // New mappings must not inherit fingers or repeat timers of the ones they replace.
  keyMappingViewModel_->willReplaceAppliedMappings =
      lifetime.guard([this] { keyMapping_->runKeyMappingReleaseSequence(); });
  // Hooks look up a part's pointer when they run, not when they are made, so idle_ can name
  // connection_, which is created last. What is dereferenced directly, such as *idle_ or
  // *keyMappingViewModel_, must already exist. For the same reason no part may call a hook from
  // its constructor unless the part behind it has been made.
  auto& c = collaborators_;
  // First: the other parts ask it whether the device was disconnected for being idle.
  idle_ = std::make_unique<CloudPhoneIdleMonitor>(CloudPhoneIdleMonitor::Collaborators{
      .window = *window(),
      .shownDevice = state_.shownDevice,
      .device = device_,
      .mainQueue = c.mainQueue,
      .readSetting = c.readSetting,
      .application = c.application,
      .lifetime = lifetime,
      .hooks = {
          .realTimeOptions = [this]() -> DeviceRealTimeOptions& { return connection_->realTimeOptions(); },
          .reconnectCloudPhone =
              [this] {
                // Follows the order of a user's reconnect click, rotation before connection, but
                // does not note a user reconnect and always connects afresh.
                sizing_->syncRotationAfterReconnect();
                connection_->connectCloudPhone();
              },
          .showReconnectOverlay = [this] { connection_->showReconnectOverlay(); },
          .releaseKeyMappingInput = [this] { releaseKeyMappingInput(); },
          .handleKeyMappingMouseEvent =
              [this](const platform::ui::Event& event) { return keyMapping_->handleKeyMappingMouseEvent(event); }}});
  makeDisplayParts(lifetime);
  makeInputParts(lifetime);
  makeKeyMappingParts(lifetime, *planStore);
  makeDeviceParts(lifetime);
}

// Creates sizing_, buttons_ and toolbar_. The first two depend on each other: sizing_ needs the
// number of visible right-hand buttons, while buttons_ asks sizing_ to change the orientation.
// Hooks in both directions let either be built first. Both buttons_ and toolbar_ take *idle_, so
// idle_ has to come before this call.
void AspectRatioWindowController::makeDisplayParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  // The button count is worked out anew at each call, so sizing_ follows changes in which buttons
  // are visible without being told of them.
  sizing_ = std::make_unique<WindowSizing>(WindowSizing::Collaborators{
      .window = *window(),
      .shownDevice = state_.shownDevice,
      .viewModel = state_.viewModel,
      .views = state_.views,
      .device = device_,
      .mainQueue = c.mainQueue,
      .readSetting = c.readSetting,
      .lifetime = lifetime,
      .hooks = {.isKeyMappingPanelVisible = [this] { return panelHost_->isKeyMappingPanelVisible(); },
                .scheduleKeyMappingOverlayRefresh = [this] { panelHost_->scheduleKeyMappingOverlayRefresh(); },
                .updatePingButtonAppearance = [this] { buttons_->updatePingButtonAppearance(); },
                .rightButtonCount = [this] { return buttons_->visibleRightButtons().size(); }}});
  // Whether the key mapping panel shows is asked of panelHost_ and changed through it. In the
  // other direction panelHost_ sets the button's look through its setKeyMappingButtonState hook,
  // so a change to one side has to keep both paths working.
  buttons_ = std::make_unique<ControlButtons>(ControlButtons::Collaborators{
      .window = *window(),
      .shownDevice = state_.shownDevice,
      .viewModel = state_.viewModel,
      .views = state_.views,
      .idle = *idle_,
      .device = device_,
      .activeManager = c.activeManager,
      .mainQueue = c.mainQueue,
      .pageMessages = c.pageMessages,
      .saveSnapshot = c.saveSnapshot,
      .application = c.application,
      .resources = c.resources,
      .lifetime = lifetime,
      .hooks = {.isKeyMappingPanelVisible = [this] { return panelHost_->isKeyMappingPanelVisible(); },
                .setKeyMappingPanelVisible = [this](bool visible) { panelHost_->setKeyMappingPanelVisible(visible); },
                .startKeyMappingGameMatching = [this] { gameMatching_->startKeyMappingGameMatching(); },
                .setOrientation = [this](bool landscape, bool rotate,
                                         double degrees) { sizing_->setOrientation(landscape, rotate, degrees); }}});
  toolbar_ = std::make_unique<PlayerToolbar>(PlayerToolbar::Collaborators{.window = *window(),
                                                                          .shownDevice = state_.shownDevice,
                                                                          .viewModel = state_.viewModel,
                                                                          .idle = *idle_,
                                                                          .device = device_,
                                                                          .activeManager = c.activeManager,
                                                                          .pageMessages = c.pageMessages,
                                                                          .application = c.application,
                                                                          .lifetime = lifetime});
}

void AspectRatioWindowController::makeInputParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  // passCommandOn names the base class explicitly, which bypasses any override of doCommand in
  // this class. An unqualified call could lead a command that textInput_ passes on straight back
  // to it.
  textInput_ = std::make_unique<PlayerTextInput>(PlayerTextInput::Collaborators{
      .window = *window(),
      .shownDevice = state_.shownDevice,
      .idle = *idle_,
      .device = device_,
      .activeManager = c.activeManager,
      .printLine = c.printLine,
      .application = c.application,
      .lifetime = lifetime,
      .passCommandOn = [this](const std::string& command) { return WindowController::doCommand(command); }});
  // The overlay container is fetched from panelHost_ on each use; panelHost_ does not exist yet
  // when this part is made.
  keyMapping_ = std::make_unique<PlayerKeyMappingInput>(PlayerKeyMappingInput::Collaborators{
      .window = *window(),
      .shownDevice = state_.shownDevice,
      .views = state_.views,
      .idle = *idle_,
      .viewModel = *keyMappingViewModel_,
      .device = device_,
      .activeManager = c.activeManager,
      .mainQueue = c.mainQueue,
      .printLine = c.printLine,
      .application = c.application,
      .lifetime = lifetime,
      .hooks = {.isKeyMappingPanelVisible = [this] { return panelHost_->isKeyMappingPanelVisible(); },
                .keyMappingOverlayContainer = [this] { return panelHost_->keyMappingOverlayContainer(); }}});
}

// Takes the store that makeParts settled on. The pointer in collaborators_ may be null, so new
// parts added here should use the parameter too. Both parts share that store and the view model,
// and gameMatching_ has panelHost_ refresh the panel and its preset popup.
void AspectRatioWindowController::makeKeyMappingParts(const WindowLifetime& lifetime, KeyMappingPlanStore& planStore) {
  auto& c = collaborators_;
  gameMatching_ = std::make_unique<KeyMappingGameMatching>(KeyMappingGameMatching::Collaborators{
      .shownDevice = state_.shownDevice,
      .viewModel = *keyMappingViewModel_,
      .planStore = planStore,
      .device = device_,
      .lifetime = lifetime,
      .hooks = {.refreshKeyMappingPanel = [this] { panelHost_->refreshKeyMappingPanel(); },
                .refreshKeyMappingPresetPopup =
                    [this](const auto& identifier) { panelHost_->refreshKeyMappingPresetPopup(identifier); }}});
  // The panel touches many areas, so its hooks reach keyMapping_ for releasing input and
  // converting points, sizing_ for the minimum size and live resizing, and buttons_ for the panel
  // button's state.
  panelHost_ = std::make_unique<KeyMappingPanelHost>(KeyMappingPanelHost::Collaborators{
      .window = *window(),
      .views = state_.views,
      .viewModel = *keyMappingViewModel_,
      .planStore = planStore,
      .mainQueue = c.mainQueue,
      .printLine = c.printLine,
      .application = c.application,
      .lifetime = lifetime,
      .hooks = {
          .releaseKeyMappingInput = [this] { releaseKeyMappingInput(); },
          .releaseKeyMappingItemInput = [this](const std::string& id) { keyMapping_->releaseKeyMappingItemInput(id); },
          .makeControllerFirstResponder = [this] { makeFirstResponder(); },
          .updateWindowMinSize = [this] { sizing_->updateWindowMinSize(); },
          .setKeyMappingButtonState = [this](bool on) { buttons_->showKeyMappingButtonState(on); },
          .keyMappingViewPoint =
              [this](const platform::ui::View& reference, NormalizedPoint point) {
                return keyMapping_->keyMappingViewPoint(reference, point);
              },
          .isWindowLiveResizing = [this] { return sizing_->isWindowLiveResizing(); }}});
}

// Creates the connection and the receiver of the device's events, which need each other:
// connection_ gets its stream handler from events_, and events_ shows or hides the overlay through
// connection_. Neither hook may run until both exist, which is why connecting waits until
// initialize has finished the rest.
void AspectRatioWindowController::makeDeviceParts(const WindowLifetime& lifetime) {
  auto& c = collaborators_;
  // The event handler is the controller itself, handed out as a shared pointer: whoever keeps it
  // also keeps the controller and all its parts alive.
  connection_ = std::make_unique<CloudPhoneConnection>(CloudPhoneConnection::Collaborators{
      .shownDevice = state_.shownDevice,
      .views = state_.views,
      .device = device_,
      .readSetting = c.readSetting,
      .lifetime = lifetime,
      .hooks = {
          .isCloudPhoneIdleDisconnectEnabled = [this] { return idle_->isCloudPhoneIdleDisconnectEnabled(); },
          .eventHandler = [this] { return std::static_pointer_cast<CloudPhoneEventProtocol>(shared_from_this()); },
          .streamHandler = [this] { return events_->streamHandler(); },
          .keepKeyMappingOverlayAbovePlayer = [this] { panelHost_->keepKeyMappingOverlayAbovePlayer(); },
          .setKeyMappingMarkersCovered = [this](bool covered) { panelHost_->setKeyMappingMarkersCovered(covered); }}});
  events_ = std::make_unique<PlayerDeviceEvents>(PlayerDeviceEvents::Collaborators{
      .shownDevice = state_.shownDevice,
      .viewModel = state_.viewModel,
      .mainQueue = c.mainQueue,
      .printLine = c.printLine,
      .systemLog = c.systemLog,
      .application = c.application,
      .lifetime = lifetime,
      .hooks = {
          .showReconnectOverlay = [this] { connection_->showReconnectOverlay(); },
          .hideConnectionOverlay = [this] { connection_->hideConnectionOverlay(); },
          .rotationForOrientationIndex = [this](std::int64_t index) { sizing_->rotationForOrientationIndex(index); },
          .yieldKeysToDeviceInputMethod =
              [this] {
                // Goes further than the release before a change of mappings: after the release
                // sequence the pressed keys are cleared as well.
                keyMapping_->runKeyMappingReleaseSequence();
                keyMapping_->clearPressedKeyMappingKeys();
              },
          .refreshPingAppearance = [this] { sizing_->refreshPingAppearanceUnlessLiveResizing(); }}});
}

// Needs sizing_ to exist and the controller to be owned by a shared pointer, since it registers
// itself as the window's delegate.
void AspectRatioWindowController::configureWindow() {
  window()->setTitle(state_.shownDevice.deviceName);
  window()->setDelegate(std::static_pointer_cast<platform::ui::WindowDelegate>(shared_from_this()));
  // The parts were built with *window() and may still use it after the window closes, so closing
  // must not release it.
  window()->setReleasedWhenClosed(false);
  sizing_->updateWindowMinSize();
  setupToolbar();
  // The minimum is a frame size: the toolbar made the frame's decoration taller.
  sizing_->updateWindowMinSize();
}

// The delegate is set before the toolbar goes onto the window, so it is there as soon as items are
// asked for. The input sync item is refreshed last, once the toolbar is attached.
void AspectRatioWindowController::setupToolbar() {
  auto toolbar = std::make_shared<platform::ui::Toolbar>(PlayerToolbar::kToolbarIdentifier);
  toolbar->setDelegate(std::static_pointer_cast<platform::ui::ToolbarDelegate>(shared_from_this()));
  toolbar->setDisplayMode(platform::ui::Toolbar::DisplayMode::iconOnly);
  toolbar->setAllowsUserCustomization(false);
  window()->setToolbar(toolbar);
  window()->setToolbarStyle(platform::ui::ToolbarStyle::unifiedCompact);
  refreshInputSyncToolbarItem();
}

void AspectRatioWindowController::buildViewTree() {
  // With no content view nothing is built and state_.views stays as it was; initialize still
  // carries on with its later steps.
  const auto& content = window()->contentView();
  if (!content) {
    return;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // Parts were given state_.views while it was still empty, and this assignment fills it. Layout
  // and button calls therefore have to follow it. The click handler holds the controller weakly,
  // because a shared pointer stored in the controller's own views could keep it alive for good.
  state_.views = buildPlayerWindowViews(*content, [weak] {
    if (auto self = weak.lock()) {
      self->reconnectCloudPhoneClick();
    }
  });
  // The video's own constraints depend on full screen: fill mode until then.
  sizing_->updateMainViewConstraints();
  buttons_->buildControlButtons();
  buttons_->layoutControlButtons();
  buttons_->updatePingButtonAppearance();
}

void AspectRatioWindowController::registerNotificationObservers() {
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // Wraps a handler so that it runs only while the controller still exists, and holds it alive for
  // the length of the call. The handler is captured by value because the observer outlives this
  // method.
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
                            // Registered without the observe helper, because this handler needs
                            // the notification itself and the helper does not pass it on.
                            if (auto self = weak.lock()) {
                              self->sizing_->handleAspectRatioCommand(notification);
                            }
                          });
  observe("languageDidChange", [](auto& self) {
    self.buttons_->retitleControlButtons();
    self.buttons_->updatePingButtonAppearance();
    self.toolbar_->refreshQualityLabels();
  });
  observe("reduce-bitrate-mode", [](auto& self) { self.idle_->refreshCloudPhoneIdleSettings(); });
  // Makes this window's device the active one as soon as the window is set up, before connecting
  // has begun.
  collaborators_.activeManager.setActiveDevice(deviceID());
}

// Handles the user's reconnect click from the player views. The idle monitor is told first, then
// the rotation is brought in line, and only then does playback restart or connect.
void AspectRatioWindowController::reconnectCloudPhoneClick() {
  idle_->noteUserReconnect();
  sizing_->syncRotationAfterReconnect();
  // With a player view already there, its playback is restarted; otherwise there is nothing to
  // restart and a full connection is made, as at startup.
  if (idle_->hasPlayerView()) {
    connection_->restartCloudPhonePlay();
  } else {
    connection_->connectCloudPhone();
  }
  // The click may have moved the keyboard focus, so the controller takes it back.
  makeFirstResponder();
}

void AspectRatioWindowController::makeFirstResponder() { window()->makeFirstResponder(this); }

void AspectRatioWindowController::close() { WindowController::close(); }

// Dereferences every part, so it is valid only after initialize; create runs that before it
// returns the controller.
AspectRatioWindowController::Parts AspectRatioWindowController::partsForTesting() {
  return {.state = state_,
          .keyMappingViewModel = *keyMappingViewModel_,
          .sizing = *sizing_,
          .buttons = *buttons_,
          .toolbar = *toolbar_,
          .textInput = *textInput_,
          .keyMapping = *keyMapping_,
          .gameMatching = *gameMatching_,
          .panelHost = *panelHost_,
          .idle = *idle_,
          .connection = *connection_,
          .events = *events_};
}

}  // namespace kz
