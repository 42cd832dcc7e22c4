/*
 * Takes the client from launch to exit: it writes the start settings, chooses a web package, and
 * either opens the main window at once or shows a launch window first and cross-fades from it.
 * Control runs from applicationDidFinishLaunching through fetchVersionInfo or useLocalWebContent
 * to showMainWindowNow or showLaunchWindow. Callbacks hold the delegate weakly, so one that
 * arrives after its destruction does nothing. launchWindow_ and isTransitioning_ carry the state
 * between the steps of a transition. The free functions at the top hold rules that need no
 * delegate.
 */
#include "app/app_delegate.h"

#include "app/command_processor.h"
#include "foundation/kz_log.h"
#include "foundation/locale_codes.h"
#include "webcontent/web_content_path_manager.h"

#include <algorithm>
#include <any>
#include <cctype>

namespace kz {
namespace {

namespace ui = platform::ui;

void logApp(const std::string& text, LogLevel level = LogLevel::info) { KZLog(text, LogTag::app, level); }
void logWindow(const std::string& text) { KZLog(text, LogTag::window, LogLevel::info); }

std::string lowercased(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A stored value is written back unchanged; otherwise the made one.
void writeKeepingStored(SettingsManager& settings, SettingsKey key, const std::string& made) {
  settings.set(settings.string(key).value_or(made), key);
}

}  // namespace

// Two kinds of keys are written: the machine address, ids and versions are overwritten at every
// start, while the locale keys and the sort flag keep what is already stored.
void applyInitialSettings(SettingsManager& settings, const LaunchFacts& facts) {
  settings.set(facts.macAddress.value_or("0"), SettingsKey::macAddress);
  const std::string language = preferredLanguageCode(facts.preferredLanguages);
  const std::string region = preferredRegionCode(facts.preferredLanguages).value_or("CN");
  writeKeepingStored(settings, SettingsKey::frontendSysLocale, language);
  // Language "en" with region "US" gives "en-US"; when no region is found, the "CN" above makes it
  // "en-CN".
  writeKeepingStored(settings, SettingsKey::frontendSysLocaleCloudPhone, language + "-" + region);
  writeKeepingStored(settings, SettingsKey::defaultSystemLanguage, language);
  settings.set("8888", SettingsKey::pcId);
  settings.set("22000", SettingsKey::pcChannelid);
  settings.set("22001", SettingsKey::pcPchannelid);
  settings.set(facts.numericVersion, SettingsKey::nVersion);
  settings.set(facts.clientVersion.empty() ? "1.0.0" : facts.clientVersion, SettingsKey::clientVersion);
  if (!settings.string(SettingsKey::batchCloundphonePositionSort)) {
    settings.set("true", SettingsKey::batchCloundphonePositionSort);
  }
}

void applyStoredLanguage(const SettingsManager& settings, LanguageManager& language) {
  // An absent setting goes in as an empty string, which leaves the choice of language to
  // languageForLocaleSetting.
  language.setLanguage(
      LanguageManager::languageForLocaleSetting(settings.string(SettingsKey::frontendSysLocale).value_or("")));
}

bool serviceAddressConfigured(const std::string& address) {
  std::string_view host = address;
  if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  // This cut has to come before the search for '@', since an '@' in the path or query would
  // otherwise be taken for the end of the user info.
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t userInfo = host.rfind('@'); userInfo != std::string_view::npos) host.remove_prefix(userInfo + 1);
  // An IPv6 literal in brackets contains colons itself, so it is left whole. A port left behind it
  // does no harm, as the name is only tested for being empty or a placeholder.
  if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
  std::string name = lowercased(std::string(host));
  while (!name.empty() && name.back() == '.') name.pop_back();
  // The leading dot restricts the match to a whole label: "a.invalid" is a placeholder,
  // "notinvalid" is not.
  const std::string reserved = ".invalid";
  const bool placeholder =
      name == "invalid" || (name.size() > reserved.size() && name.ends_with(reserved));
  return !name.empty() && !placeholder;
}

std::optional<ForceInfo> pickForceInfo(const VersionResponse& document, const std::string& runningVersion) {
  const std::vector<ForceInfo> none;
  // Both branches are const lvalues of the same type, so candidates refers to the document's own
  // list without copying it. The empty list needs a name so that it lives as long as the
  // reference.
  const auto& candidates =
      document.newPC && document.newPC->forceInfo ? *document.newPC->forceInfo : none;
  for (const auto& candidate : candidates) {
    // An entry without a version never equals a string, and of several matching entries the first
    // wins.
    if (candidate.pcClientVersion == runningVersion) return candidate;
  }
  logApp("⚠️ 未找到当前客户端版本 " + runningVersion + " 对应的 forceInfo", LogLevel::warning);
  // back() is undefined on an empty vector, so this test must stay ahead of it.
  if (candidates.empty()) return std::nullopt;
  return candidates.back();
}

AppDelegate::AppDelegate(Collaborators collaborators) : c_(std::move(collaborators)) {}

AppDelegate::~AppDelegate() {
  // Others may share the window and keep it beyond the delegate, so it is told to forget the
  // delegate.
  if (window_) window_->setDelegate({});
}

// Wraps a step so that it runs only while the delegate exists; the locked pointer keeps it alive
// until the step ends. The delegate must already be owned by a shared_ptr, otherwise
// weak_from_this is empty and every wrapped step silently does nothing.
std::function<void()> AppDelegate::weakly(std::function<void(AppDelegate&)> step) {
  return [weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  };
}

void AppDelegate::applicationDidFinishLaunching() {
  c_.startServices(ServiceStartHooks{
      .afterErrorReporting = weakly([](AppDelegate& self) {
        // The order counts: applyStoredLanguage reads the locale key that this call fills in on a
        // first start.
        applyInitialSettings(self.c_.settings(), self.c_.launchFacts());
        // Written just above from the system's language when none was stored.
        applyStoredLanguage(self.c_.settings(), self.c_.language());
        self.c_.createUpdateManager();
      }),
      // The local server's completion may come from its queue.
      .servicesReady = [queue = &c_.mainQueue, next = weakly([](AppDelegate& self) {
                          // Without a service, the version request is skipped entirely and the
                          // choice falls on packages already on the machine.
                          if (self.c_.serviceConfigured) {
                            self.fetchVersionInfo();
                          } else {
                            self.useLocalWebContent();
                          }
                        })] { queue->post(next); }});
  // The services exist now; the local server's answer and the version decision come later.
  if (c_.prepareMainContent) c_.prepareMainContent();
}

void AppDelegate::useLocalWebContent() {
  logApp("ℹ️ 未配置服务地址，跳过版本请求，使用本地 Web 包");
  const auto saved = c_.settings().string(SettingsKey::webVersion);
  // The built-in package is tried only if the saved version is missing or not installed, because
  // || stops at the first success.
  if ((saved && installedEntryPage(*saved)) || (c_.useBundledWebContent && c_.useBundledWebContent())) {
    showMainWindowNow();
    return;
  }
  // Nothing local to show: the launch window reports the failure as it does after a failed download.
  showLaunchWindow(c_.defaultWebPackageAddress, kDefaultWebVersion);
}

void AppDelegate::fetchVersionInfo() {
  c_.requestVersion([weak = weak_from_this()](NetworkResult<VersionResponse> result) {
    if (auto self = weak.lock()) self->handleVersionResponse(std::move(result));
  });
}

void AppDelegate::handleVersionResponse(NetworkResult<VersionResponse> result) {
  // A failed request still leads to a window: the saved version if it is installed, else the
  // launch window with the default package.
  if (!result.ok()) {
    logApp("⚠️ 获取 Web 版本失败，尝试使用已保存版本或下载默认 Web 包: " + result.error().errorDescription(),
           LogLevel::warning);
    c_.mainQueue.post(weakly([](AppDelegate& self) { self.useSavedWebVersion(); }));
    return;
  }
  const VersionResponse& document = result.value();
  // The document is a reference into result, which lives until this function returns.
  c_.checkClientUpdateQuietly(document);
  // There is no entry only when the desktop section or its list is missing or empty; a version
  // mismatch alone still yields the last entry.
  if (auto entry = pickForceInfo(document, c_.runningVersion)) {
    prepareWebContent(*entry);
  } else {
    showLaunchWindow(c_.defaultWebPackageAddress, kDefaultWebVersion);
  }
}

std::optional<std::filesystem::path> AppDelegate::installedEntryPage(const std::string& version) const {
  // Every lookup in this class passes through here, so a version taken from the document or the
  // settings is sanitised first. Callers save and hand on the string as it was.
  return c_.installedEntryPage(sanitizeWebVersion(version));
}

void AppDelegate::prepareWebContent(const ForceInfo& entry) {
  // Kept whichever branch follows, so currentForceInfo() also reports an entry whose package could
  // not be used.
  currentForceInfo_ = entry;
  const std::string version = entry.pcClientWebVersion.value_or(kEntryVersionFallback);
  if (installedEntryPage(version)) {
    // From now on this is the version useSavedWebVersion tries when a later request fails.
    c_.settings().set(version, SettingsKey::webVersion);
    showMainWindowNow();
    return;
  }
  if (entry.pcClientWebDownload && !entry.pcClientWebDownload->empty()) {
    logApp("📥 本地未找到目标 Web 版本 " + version + "，开始下载");
    showLaunchWindow(*entry.pcClientWebDownload, version);
    return;
  }
  // Without an address the version cannot be fetched: the client still shows a window, as after a failed request.
  logApp("❌ Web 版本 " + version + " 没有可用下载地址", LogLevel::error);
  useSavedWebVersion();
}

void AppDelegate::useSavedWebVersion() {
  // With nothing saved, "0.0.1" is looked up like any other version; if it is not installed, the
  // launch window gets the default package as "0.7.09".
  const std::string version = c_.settings().string(SettingsKey::webVersion).value_or(kSavedVersionFallback);
  if (installedEntryPage(version)) {
    showMainWindowNow();
  } else {
    showLaunchWindow(c_.defaultWebPackageAddress, kDefaultWebVersion);
  }
}

// Builds the window with its content but does not show it. The caller must order it front, raise
// its alpha and store it in window_.
std::shared_ptr<ui::Window> AppDelegate::makeMainWindow() {
  logWindow("🔨 创建主窗口");
  auto window = ui::Window::make(ui::Rect{{0, 0}, kMainContentSize}, ui::kWindowStyleTitled | ui::kWindowStyleClosable |
                                                                         ui::kWindowStyleMiniaturizable |
                                                                         ui::kWindowStyleResizable);
  window->setTitle("Tessaly");
  window->setDelegate(weak_from_this());
  window->setContentView(std::make_shared<ui::View>(ui::Rect{{0, 0}, kMainContentSize}));
  window->center();
  window->setMinSize(kMainMinSize);
  // Starts fully transparent because both ways of showing it fade it in; without a fade it would
  // stay invisible.
  window->setAlphaValue(0);
  // The returned owner keeps the content alive, so it is held in a member beside the window.
  windowContent_ = c_.installMainContent(*window);
  logWindow("✅ 主窗口已创建（未显示）");
  return window;
}

void AppDelegate::showMainWindowNow() {
  auto window = makeMainWindow();
  // The fade holds the window weakly and so does not prolong its life; the tween is a member so
  // that it outlasts this call.
  mainFade_ = Tween(c_.mainQueue, kMainFadeIn, [window = std::weak_ptr(window)](double t) {
    if (auto shown = window.lock()) shown->setAlphaValue(t);
  });
  window->makeKeyAndOrderFront();
  window_ = std::move(window);
}

void AppDelegate::showLaunchWindow(const std::string& address, const std::string& version) {
  // Only one launch window may exist, and none may open while a transition runs, since both would
  // share launchWindow_ and launchViewController_.
  if (launchWindow_ || isTransitioning_) {
    logApp("⚠️ 启动窗口已存在，忽略重复展示", LogLevel::warning);
    return;
  }
  logApp("🎬 显示启动窗口");
  // The content made ahead shows a package that is about to be replaced.
  if (c_.dropPreparedMainContent) c_.dropPreparedMainContent();
  auto window = ui::Window::make(ui::Rect{{0, 0}, LaunchViewController::kSize}, ui::kWindowStyleBorderless);
  // With no border and a clear background, nothing should show outside the rounded corners given
  // to the content below.
  window->setBackgroundColor(ui::Color::calibratedWhite(0, 0));
  window->setLevel(ui::kWindowLevelFloating);
  window->center();
  launchViewController_ = c_.makeLaunchScreen();
  // Address, version and completion handler are all set before view() and viewDidAppear() are
  // called, so the screen has them when it appears.
  launchViewController_->urlString = address;
  launchViewController_->webVersion = version;
  launchViewController_->completionHandler = [queue = &c_.mainQueue,
                                              next = weakly([](AppDelegate& self) { self.transitionToMainWindow(); })] {
    // Only posts, so the transition starts from the main queue and not inside the launch screen's
    // own call.
    queue->post(next);
  };
  const auto& content = launchViewController_->view();
  // Comes first because the next two calls work on the view's layer; the mask is what clips the
  // content to the corner radius.
  content->setWantsLayer(true);
  content->layer()->setCornerRadius(kLaunchCornerRadius);
  content->layer()->setMasksToBounds(true);
  window->setContentView(content);
  window->makeKeyAndOrderFront();
  launchWindow_ = std::move(window);
  launchViewController_->viewDidAppear();
  logApp("✅ 启动窗口已显示");
}

void AppDelegate::transitionToMainWindow() {
  if (isTransitioning_) {
    logApp("⚠️ 过渡已在进行中", LogLevel::warning);
    return;
  }
  // Stays set through the delay and the cross-fade until cleanupLaunchWindow clears it, so a
  // second completion cannot build a second main window.
  isTransitioning_ = true;
  logApp("🎬 开始过渡到主窗口");
  auto window = makeMainWindow();
  // The callback holds the main window strongly because window_ is not set until performTransition
  // has run. The window is built before the delay, so its content exists, still invisible, during
  // those 500 ms.
  c_.mainQueue.postAfter(kTransitionDelay, [weak = weak_from_this(), window] {
    if (auto self = weak.lock()) self->performTransition(window);
  });
}

void AppDelegate::performTransition(std::shared_ptr<ui::Window> mainWindow) {
  logWindow("🎬 执行过渡动画");
  // The window is still at alpha 0, so bringing it to the front does not yet cover the launch
  // window.
  mainWindow->makeKeyAndOrderFront();
  c_.mainQueue.post([weak = weak_from_this(), mainWindow] {
    auto self = weak.lock();
    if (!self) return;
    std::weak_ptr<ui::Window> launch = self->launchWindow_;
    std::weak_ptr<ui::Window> main = mainWindow;
    // The two alphas always add up to 1: at t = 0.25 the launch window is at 0.75 and the main
    // window at 0.25. Both are held weakly, so a window that is already gone is skipped.
    self->crossFade_ = Tween(
        self->c_.mainQueue, kCrossFade,
        [launch, main](double t) {
          if (auto window = launch.lock()) window->setAlphaValue(1 - t);
          if (auto window = main.lock()) window->setAlphaValue(t);
        },
        [queue = &self->c_.mainQueue, done = self->weakly([](AppDelegate& me) {
           // Posted, so that the launch window is torn down after the tween's completion call has
           // returned.
           me.cleanupLaunchWindow();
           logWindow("✅ 过渡完成");
         })] { queue->post(done); });
    self->window_ = mainWindow;
  });
}

void AppDelegate::cleanupLaunchWindow() {
  logWindow("🧹 清理启动窗口");
  // A repeated call ends here, as the first one has moved the window out of the member.
  if (!launchWindow_) return;
  // The faded-out window goes away quietly; the main window is open, so this is not the last window closing.
  auto launch = std::move(launchWindow_);
  launch->orderOut();
  launch->close();
  // Released only after the window is closed, because that window shows the controller's view.
  launchViewController_.reset();
  isTransitioning_ = false;
  logWindow("✅ 启动窗口已清理");
}

bool AppDelegate::windowShouldClose(ui::Window& window) {
  // Case does not matter: "min" and "MIN" both minimise. Any other value, or none, ends the
  // application.
  if (lowercased(c_.settings().string(SettingsKey::closePanel).value_or("")) == "min") {
    window.miniaturize();
  } else {
    c_.terminate();
  }
  // Refuses the close in both cases: the window either stays, minimised, or goes down with the
  // application.
  return false;
}

void AppDelegate::applicationWillTerminate() {
  // The call may come more than once, for instance again from ClientRoot::shutdown; the flag lets
  // stopServices run a single time.
  if (terminated_) return;
  terminated_ = true;
  c_.stopServices();
  logApp("🛑 应用即将退出");
}

// Sends the same request as the launch does, but hands over the whole result, failures included,
// and leaves the web package and the windows alone.
void AppDelegate::checkForUpdates() {
  c_.requestVersion([weak = weak_from_this()](NetworkResult<VersionResponse> result) {
    if (auto self = weak.lock()) self->c_.checkClientUpdateManually(result);
  });
}

void AppDelegate::newWindow() { c_.newPlayerWindow(); }

void AppDelegate::setAspectRatio(const ui::MenuItem& sender) {
  // The pointer form of any_cast gives null for an empty object or another type instead of
  // throwing. The type must match exactly, so the menu has to store an AspectRatio and not its
  // text.
  const auto* ratio = std::any_cast<CommandProcessor::AspectRatio>(&sender.representedObject());
  if (ratio == nullptr) return;
  CommandProcessor::sendAspectRatioCommand(c_.notifications, *ratio, 0);
}

std::shared_ptr<ui::Menu> AppDelegate::makeMainMenu() {
  auto menu = std::make_shared<ui::Menu>();
  auto application = std::make_shared<ui::Menu>("Tessaly");
  application->addItem("检查更新...", [weak = weak_from_this()](ui::MenuItem&) {
    if (auto self = weak.lock()) self->checkForUpdates();
  });
  auto file = std::make_shared<ui::Menu>("文件");
  file->addItem("新建窗口", [weak = weak_from_this()](ui::MenuItem&) {
    if (auto self = weak.lock()) self->newWindow();
  }, "n");
  auto ratios = std::make_shared<ui::Menu>("宽高比");
  for (const auto ratio : CommandProcessor::kAllAspectRatios) {
    // addItem returns a reference to the new item, which receives its ratio below. The handler
    // reads the ratio from the sender, so the same code serves every entry.
    auto& item = ratios->addItem(std::string(CommandProcessor::rawValue(ratio)),
                                 [weak = weak_from_this()](ui::MenuItem& sender) {
                                   if (auto self = weak.lock()) self->setAspectRatio(sender);
                                 });
    item.setRepresentedObject(ratio);
  }
  for (const auto& submenu : {application, file, ratios}) {
    // Each submenu's own title becomes the caption of the item that opens it, and the list order
    // is the order in the menu bar.
    menu->addItem(submenu->title()).setSubmenu(submenu);
  }
  return menu;
}

}  // namespace kz
