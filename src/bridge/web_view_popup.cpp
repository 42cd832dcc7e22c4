/*
 * Opens pop-up windows that each host one web view, and keeps a table so that a second request for
 * the same key reuses the open window. The manager derives a key from a page location, looks it
 * up, and either raises the existing window or has a controller built and shown on a later turn of
 * the main queue. The controller loads its page from the config, passes messages from the main
 * page on to its own page, and reports the closing of its window through onClose. That report
 * leads back to the manager, which drops the table entry in a posted task.
 */
#include "bridge/web_view_popup.h"

#include "foundation/kz_log.h"
#include "foundation/notification_names.h"

namespace kz {

namespace ui = platform::ui;

// Setup is kept out of the constructor because setupWindow calls weak_from_this, which is empty
// until a shared pointer owns the object. The window must come before the web view, which takes
// its size from the content view, and loadContent needs the web view.
std::shared_ptr<WebViewPopupController> WebViewPopupController::make(const WebViewPopupEnvironment& environment,
                                                                     WebViewPopupConfig config) {
  auto controller = std::make_shared<WebViewPopupController>(environment, std::move(config));
  controller->setupWindow();
  controller->setupWebView();
  controller->loadContent();
  return controller;
}

WebViewPopupController::WebViewPopupController(const WebViewPopupEnvironment& environment, WebViewPopupConfig config)
    : environment_(environment), config_(std::move(config)) {
  unsigned style = ui::kWindowStyleTitled | ui::kWindowStyleClosable | ui::kWindowStyleMiniaturizable;
  if (config_.resizable) style |= ui::kWindowStyleResizable;
  if (!config_.showTitleBar) style |= ui::kWindowStyleFullSizeContentView;
  window_ = ui::Window::make(ui::Rect{{0, 0}, {config_.width, config_.height}}, style);
}

WebViewPopupController::~WebViewPopupController() {
  // The web view is shared and may outlive this controller, while the delegate is the plain
  // pointer set in setupWebView, so it is cleared here.
  if (webView_) webView_->setDelegate(nullptr);
}

void WebViewPopupController::setupWindow() {
  // Without a title bar the content fills its area and no title is shown.
  window_->setTitle(config_.showTitleBar ? config_.title : std::string());
  window_->setBackgroundColor(config_.backgroundColor);
  window_->center();
  window_->setReleasedWhenClosed(false);
  window_->setDelegate(weak_from_this());
}

void WebViewPopupController::setupWebView() {
  const ui::Rect bounds = window_->contentView()->bounds();
  webView_ = std::make_shared<NativeWebView>(bounds, environment_.webViews);
  webView_->setAutoresizingMask(ui::kViewWidthSizable | ui::kViewHeightSizable);
  webView_->setDelegate(this);
  window_->contentView()->addSubview(webView_);
  mainMessageObserver_ = platform::ScopedObserver(
      environment_.webViews.notifications, kMainToChildMessageNotification,
      guard_.wrap([this](const platform::Notification& notification) { handleWebViewMessage(notification); }));
}

// The first source set wins: url, then htmlString, then localFilePath; with none set nothing is
// loaded. It also serves reloadContent, so a reload starts again from the config and not from the
// page reached since.
void WebViewPopupController::loadContent() {
  if (config_.url) {
    webView_->loadURL(*config_.url);
  } else if (config_.htmlString) {
    webView_->loadHTML(*config_.htmlString, std::nullopt);
  } else if (config_.localFilePath) {
    const std::string& path = *config_.localFilePath;
    // The server's address is preferred; the file is loaded directly when no lookup is installed
    // or the lookup has no address for the path.
    const auto served = environment_.webContentURL ? environment_.webContentURL(path) : std::nullopt;
    if (served) {
      webView_->loadURL(*served);
    } else {
      webView_->loadLocalFile(path);
    }
  }
}

void WebViewPopupController::handleWebViewMessage(const platform::Notification& notification) {
  std::optional<Web2NativeMessage> message;
  if (notification.userInfo.is_object()) message = Web2NativeMessage::fromDictionary(notification.userInfo);
  if (!message) {
    environment_.printLine("❌ 无法解析通知数据");
    return;
  }
  environment_.printLine("handleWebViewMessage " + config_.title + " - " + message->description());
  if (webView_) webView_->send(message->type, message->dataDictionary());
}

void WebViewPopupController::close() { window_->close(); }

void WebViewPopupController::windowWillClose(ui::Window&) {
  KZLog("🚪 弹窗即将关闭", LogTag::window, LogLevel::info);
  if (onClose) onClose();
}

void WebViewPopupController::didFinishLoading(NativeWebView&, const std::optional<std::string>& url) {
  environment_.printLine("✅ 弹窗 WebView 加载完成: " + url.value_or("unknown"));
}

void WebViewPopupController::didFailLoading(NativeWebView&, const platform::Error& error) {
  // The text is copied out now because the error is only a reference and the alert is built in a
  // posted task.
  const std::string description = error.localizedDescription();
  environment_.printLine("❌ 弹窗 WebView 加载失败: " + description);
  environment_.webViews.mainQueue.post(guard_.wrap([this, description] {
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = "加载失败";
    alert.informativeText = description;
    alert.buttons = {"确定"};
    // Over the pop-up whose page failed: the other windows of the client stay free.
    environment_.webViews.alerts.present(alert, window_.get(), [](ui::AlertResponse) {});
  }));
}

// For "index.html#/settings?id=3" the piece is "/settings?id=3" and the key "/settings". A second
// "#" also ends the piece, "a.html?x=1" gives "a.html", and a location ending in its only "#"
// gives an empty key.
std::string WebViewPopupManager::popupKey(const std::string& location) {
  std::string piece = location;
  const size_t hash = location.find('#');
  if (hash != std::string::npos) {
    const size_t next = location.find('#', hash + 1);
    piece = location.substr(hash + 1, next == std::string::npos ? std::string::npos : next - hash - 1);
  }
  return piece.substr(0, piece.find('?'));
}

std::shared_ptr<WebViewPopupController> WebViewPopupManager::open(const std::string& key, const std::string& location,
                                                                  const WebViewPopupConfig& config,
                                                                  std::function<void()> closeCallback) {
  // On a hit the existing controller keeps its own config and onClose; the config and
  // closeCallback passed in are not used.
  if (const auto existing = activePopups_.find(key); existing != activePopups_.end()) {
    printKeyAndLocation("⚠️ 弹窗已存在，不重复打开", key, location);
    bringToFront(existing->second);
    return existing->second;
  }
  auto controller = WebViewPopupController::make(environment_, config);
  activePopups_[key] = controller;
  // The caller may hold the controller longer than the manager lives, so the token is tested
  // before anything is reached through this. The caller's callback runs in either case.
  controller->onClose = [this, alive = guard_.token(), key, closeCallback = std::move(closeCallback)] {
    if (!alive.expired()) {
      environment_.webViews.mainQueue.post(guard_.wrap([this, key] { removePopup(key); }));
    }
    if (closeCallback) closeCallback();
  };
  // The guard covers the manager and the weak pointer covers the window; if either is gone by
  // then, nothing is shown.
  environment_.webViews.mainQueue.post(guard_.wrap([window = std::weak_ptr<ui::Window>(controller->window()), this] {
    if (const auto shown = window.lock()) {
      shown->center();
      shown->makeKeyAndOrderFront();
      if (environment_.activateApplication) environment_.activateApplication();
    }
  }));
  printKeyAndLocation("✅ 新建弹窗", key, location);
  return controller;
}

std::shared_ptr<WebViewPopupController> WebViewPopupManager::openLocalPage(const std::string& localFilePath,
                                                                           const std::string& title, double width,
                                                                           double height) {
  WebViewPopupConfig config;
  config.title = title;
  config.width = width;
  config.height = height;
  config.localFilePath = localFilePath;
  // The key is only the route, so two files with the same route share one pop-up, while the config
  // keeps the full location for loading.
  return open(popupKey(localFilePath), localFilePath, config);
}

void WebViewPopupManager::bringToFront(const std::shared_ptr<WebViewPopupController>& controller) {
  environment_.webViews.mainQueue.post(guard_.wrap([window = std::weak_ptr<ui::Window>(controller->window()), this] {
    if (const auto shown = window.lock()) {
      shown->makeKeyAndOrderFront();
      if (environment_.activateApplication) environment_.activateApplication();
    }
  }));
}

// The key must not be a reference into the table entry or its controller, since it is still
// printed after the erase; the posted task passes its own copy.
void WebViewPopupManager::removePopup(const std::string& key) {
  activePopups_.erase(key);
  environment_.printLine("🚪 弹窗已关闭并移除");
  environment_.printLine("   标识符: " + key);
}

void WebViewPopupManager::printKeyAndLocation(const std::string& headline, const std::string& key,
                                              const std::string& location) {
  environment_.printLine(headline);
  environment_.printLine("   标识符: " + key);
  environment_.printLine("   路径: " + location);
}

}  // namespace kz
