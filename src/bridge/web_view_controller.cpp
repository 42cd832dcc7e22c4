/*
 * Hosts the main page's web view, loads its entry file and shows an error page when that cannot be
 * done. viewDidLoad builds the spinner and then the web view, whose first load is delayed on the
 * main queue. Later loads come from the repair notification or from the web view's own reload
 * request, and all of them go through loadWebContent. A missing entry, a missing file and a failed
 * load all end in showErrorPage. Messages from child pages arrive as notifications and are passed
 * on to the page.
 */
#include "bridge/web_view_controller.h"

#include "bridge/message_types.h"
#include "foundation/kz_log.h"
#include "foundation/notification_names.h"

#include <system_error>

namespace kz {
namespace {

namespace ui = platform::ui;

void logWeb(const std::string& text, LogLevel level = LogLevel::info) { KZLog(text, LogTag::web, level); }

}  // namespace

WebViewController::WebViewController(const NativeWebViewEnvironment& environment, MainPageContentSource content,
                                     Native2WebMessageSender* mainPageSender)
    : environment_(environment),
      content_(std::move(content)),
      mainPageSender_(mainPageSender),
      view_(std::make_shared<ui::View>(ui::Rect{{0, 0}, kContentSize})) {
  view_->setWantsLayer(true);
}

WebViewController::~WebViewController() {
  // The web view holds this controller as its delegate and is shared with the view tree, so it may
  // live longer; clearing the delegate keeps it from calling a destroyed object.
  if (webView_) webView_->setDelegate(nullptr);
  logWeb("🗑️ WebViewController 已释放");
}

void WebViewController::viewDidLoad() {
  logWeb("✅ WebViewController viewDidLoad");
  // The spinner must exist first: setupWebView starts it, and createWebView places the web view
  // below it.
  setupLoadingIndicator();
  setupWebView();
}

void WebViewController::setupLoadingIndicator() {
  loadingIndicator_ = ui::ProgressIndicator::makeSpinner();
  loadingIndicator_->setDisplayedWhenStopped(false);
  const ui::Size size{32, 32};
  const ui::Rect bounds = view_->bounds();
  // Kept in the middle of the view as it resizes by its flexible margins on all sides.
  loadingIndicator_->setFrame(ui::Rect{{bounds.origin.x + (bounds.size.width - size.width) / 2,
                                        bounds.origin.y + (bounds.size.height - size.height) / 2},
                                       size});
  loadingIndicator_->setAutoresizingMask(ui::kViewMinXMargin | ui::kViewMaxXMargin | ui::kViewMinYMargin |
                                         ui::kViewMaxYMargin);
  view_->addSubview(loadingIndicator_);
}

void WebViewController::setupWebView() {
  logWeb("🔧 初始化 WebView...");
  loadingIndicator_->startAnimation();
  createWebView();
  childMessageObserver_ =
      platform::ScopedObserver(environment_.notifications, kChildToMainMessageNotification,
                               guard_.wrap([this](const platform::Notification& note) { handleWebViewMessage(note); }));
  // The observer's work is wrapped in the guard, and reloadAfterWebRepair then posts the load, so
  // it runs in a later turn of the main queue and not inside the notification.
  repairObserver_ = platform::ScopedObserver(environment_.notifications, kWebContentDidRepairNotification,
                                             guard_.wrap([this](const platform::Notification&) {
                                               reloadAfterWebRepair();
                                             }));
}

void WebViewController::createWebView() {
  webView_ = std::make_shared<NativeWebView>(view_->bounds(), environment_, mainPageSender_);
  webView_->setAutoresizingMask(ui::kViewWidthSizable | ui::kViewHeightSizable);
  webView_->setDelegate(this);
  // Inserted below the spinner, which would otherwise be covered while the page loads.
  view_->addSubview(webView_, ui::View::Ordering::below, loadingIndicator_.get());
  logWeb("✅ WebView 已创建");
  environment_.mainQueue.postAfter(kFirstLoadDelay, guard_.wrap([this] { loadWebContent(); }));
}

void WebViewController::viewWillAppear(ui::Window& window) {
  window.setFrame(ui::Rect{{0, 0}, kWindowSize}, false);
  window.center();
}

void WebViewController::loadWebContent() {
  // Loads arrive by several routes, so the web view is checked here once for all of them.
  if (!webView_) return;
  // No entry page at all differs from an entry whose file is missing: the first shows the download
  // error if there is one, the second names the path it looked for.
  const std::optional<std::filesystem::path> entry = content_.entryPage();
  if (!entry) {
    logWeb("❌ 无法获取 HTML 路径", LogLevel::error);
    showErrorPage(content_.downloadError().value_or("未找到 Web 入口文件 web/index.html"));
    return;
  }
  const std::string path = entry->string();
  logWeb("📂 加载路径: " + path);
  std::error_code error;
  // The overload with an error code does not throw; if the check itself fails it returns false,
  // and the error page is shown.
  if (std::filesystem::exists(*entry, error)) {
    webView_->loadFile(*entry);
    return;
  }
  logWeb("⚠️ 文件不存在，显示错误页面");
  showErrorPage("Web 入口文件不存在：" + path);
}

void WebViewController::reloadAfterWebRepair() {
  environment_.mainQueue.post(guard_.wrap([this] { loadWebContent(); }));
}

void WebViewController::showErrorPage(const std::string& reason) {
  const std::string folder = content_.versionFolder().string();
  // Tries the download address, then the forced one, then a request to contact staff. An absent
  // address and an empty one are treated alike, because value_or("") makes both empty.
  std::string download = content_.downloadURL().value_or("");
  if (download.empty()) download = content_.forcedDownloadURL().value_or("");
  if (download.empty()) download = "请联系工作人员获取 Web 包";
  if (webView_) webView_->loadHTML(errorPageHTML(reason, download, folder), std::nullopt);
}

std::string WebViewController::errorPageHTML(const std::string& reason, const std::string& downloadText,
                                             const std::string& folderText) {
  // Both texts are escaped because they are placed straight into markup: a folder name containing
  // "<" or "&" would otherwise break the page.
  const std::string hints = "<p class=\"hint\">您也可以自行下载 Web 包：</p>\n<code>" + escapeHTML(downloadText) +
                            "</code>\n<p class=\"hint\">下载后解压，并将解压内容放到以下目录即可正常使用：</p>\n<code>" +
                            escapeHTML(folderText) + "</code>\n";
  // The kz:: prefix is required: without it the name would resolve to this class's own function,
  // which takes three texts and not an ErrorPage.
  return kz::errorPageHTML(ErrorPage{"页面加载失败", "Web 资源没有下载成功，暂时无法打开应用页面。", reason, hints,
                                     "修复 Web 包", "repair-web-content"});
}

void WebViewController::handleWebViewMessage(const platform::Notification& notification) {
  std::optional<Web2NativeMessage> message;
  // A payload that is not an object leaves the message empty and so ends in the same error log as
  // one that fails to parse.
  if (notification.userInfo.is_object()) message = Web2NativeMessage::fromDictionary(notification.userInfo);
  if (!message) {
    logWeb("❌ 无法解析通知数据", LogLevel::error);
    return;
  }
  // Only the type and the data are passed on; other fields of the child's message are not.
  if (webView_) webView_->send(message->type, message->dataDictionary());
}

void WebViewController::didFinishLoading(NativeWebView&, const std::optional<std::string>&) {
  // The spinner belongs to the first load: it is started once in setupWebView, and later reloads
  // do not start it again.
  loadingIndicator_->stopAnimation();
  logWeb("✅ 页面加载完成");
}

void WebViewController::didFailLoading(NativeWebView&, const platform::Error& error) {
  loadingIndicator_->stopAnimation();
  const std::string description = error.localizedDescription();
  logWeb("❌ 加载失败: " + description);
  // The description serves as the reason on the error page, which replaces the failed page in the
  // same web view.
  showErrorPage(description);
}

void WebViewController::reloadContent(NativeWebView&) { loadWebContent(); }

}  // namespace kz
