#include "bridge/native_web_view.h"

#include "bridge/error_page.h"
#include "foundation/log_redaction.h"
#include "foundation/kz_log.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/json_text.h"
#include "platform/web/web_url.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace kz {

namespace fs = std::filesystem;

namespace {

void logWeb(const std::string& text, LogLevel level) { KZLog(text, LogTag::web, level); }

// Read apart from the URL parser, which refuses addresses without a host part (data:, blob:).
std::string schemeOf(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

std::string withoutQueryOrFragment(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// "debug-change-url": lets a developer point the page at another address. It only works while the inspector gate
// is open, so a released build cannot be steered elsewhere by a page message.
class DebugChangeURLMessageHandler final : public Web2NativeMessageHandler {
 public:
  DebugChangeURLMessageHandler(NativeWebView& view, std::weak_ptr<void> viewAlive, platform::MainQueue& mainQueue,
                               const InspectorGate& gate)
      : view_(view), viewAlive_(std::move(viewAlive)), mainQueue_(mainQueue), gate_(gate) {}

  void handle(const Web2NativeMessage& message) override {
    if (!gate_.isWebDebugModeEnabled()) {
      logWeb("⚠️ debug-change-url 仅在调试模式下可用", LogLevel::warning);
      return;
    }
    const auto data = message.dataDictionary();
    auto member = data.find("url");
    const std::string url = member != data.end() && member->is_string() ? trimmed(member->get<std::string>()) : "";
    if (url.empty()) {
      logWeb("❌ debug-change-url 缺少有效的 data.url", LogLevel::error);
      return;
    }
    platform::postWhileAlive(mainQueue_, viewAlive_, [view = &view_, url] { view->loadURL(url); });
  }

 private:
  NativeWebView& view_;
  std::weak_ptr<void> viewAlive_;
  platform::MainQueue& mainQueue_;
  const InspectorGate& gate_;
};

}  // namespace

NativeWebView::NativeWebView(platform::ui::Rect frame, const NativeWebViewEnvironment& environment,
                             Native2WebMessageSender* mainPageSender)
    : platform::ui::View(frame), environment_(environment) {
  setupWebView();
  registerHandlers();
  placeWebView();
  if (mainPageSender != nullptr) {
    mainPageSender->setWebView(webView_, frontEndDocumentChoice());
  }
}

NativeWebView::~NativeWebView() {
  if (webView_) {
    webView_->setClient(nullptr);
  }
}

void NativeWebView::setupWebView() {
  configuration_.javaScriptEnabled = true;
  configuration_.mediaPlaybackRequiresUserGesture = false;
  configuration_.ephemeralWebsiteData = true;
  if (environment_.inspectorGate.isWebDebugModeEnabled()) {
    configuration_.developerExtrasEnabled = true;
    logWeb("✅ 已启用开发者工具", LogLevel::info);
  }
  configuration_.scriptMessageHandlerNames.assign(std::begin(kHandlerNames), std::end(kHandlerNames));
  webView_ = environment_.webViews.createWebView(configuration_);
  webView_->setClient(this);
  replySender_.setWebView(webView_, [this](const platform::WebView&) { return askingDocument_; });
  applyInspectorGate();
  debugModeObserver_ = platform::ScopedObserver(environment_.notifications, kWebViewDebugModeDidChangeNotification,
                                                weakGuard_.wrap([this](const platform::Notification&) {
                                                  handleWebViewDebugModeDidChange();
                                                }));
  logWeb("✅ WKWebView 创建成功", LogLevel::info);
}

void NativeWebView::placeWebView() {
  if (!environment_.placement) {
    return;
  }
  auto shown = environment_.placement(*webView_);
  shown->setFrame(bounds());
  shown->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  addSubview(std::move(shown));
}

void NativeWebView::registerHandlers() {
  using Type = Web2NativeMessageType;
  struct Registration {
    const PageHandlerFactory::Maker* maker;
    std::vector<Type> types;
  };
  const auto& makers = environment_.handlers;
  const Registration order[] = {
      {&makers.log, {Type::writeLocalLog, Type::requestUploadLog, Type::openLog}},
      {&makers.webCrypto, {Type::encrypt, Type::decrypt}},
      {&makers.window,
       {Type::windowMin, Type::windowMax, Type::windowNormal, Type::windowClose, Type::changeWndSize,
        Type::showWindFrame, Type::shieldTitleDbclick, Type::requestCanOpenPrev, Type::requestCanOpenMaxPrev,
        Type::requestHasOpenPrev, Type::startUpdate, Type::downloadUpdate, Type::openUpload, Type::startUpload,
        Type::closeUpload, Type::requestUploadDelItem, Type::requestFileurlIsexist, Type::repairWebContent,
        Type::openBrowser, Type::requestOpenNewWindow, Type::fromChildToMain, Type::fromMainToChild}},
      {&makers.cloudphone,
       {Type::addCloundphone, Type::updataToken, Type::requestDeleteCloundphone, Type::cloudphoneOpen,
        Type::cloudphoneOpenAtExist, Type::closeAllCloudphone, Type::closeSelectCloudphone,
        Type::moreCloudphoneOpen, Type::batchRequestPreview, Type::localPreviewPath,
        Type::requestPasteToCloudphone, Type::requestAdb, Type::batchControl, Type::batchControlStatus}},
      {&makers.setting, {Type::set, Type::get, Type::macGet}},
      {&makers.install, {Type::batchRequestInstall, Type::queryTransfileTask}},
      {&makers.deviceApplication, {Type::requestDeivceApplication, Type::controlDeivceApplication}},
      {&makers.macroRecord,
       {Type::requestStartMacroRecord, Type::requestStartMacroCommand, Type::requestStopMacroCommand}},
  };
  for (const auto& registration : order) {
    if (!*registration.maker) {
      continue;
    }
    auto handler = (*registration.maker)(*this);
    for (Type type : registration.types) {
      processor_.registerHandler(type, handler);
    }
  }
  processor_.registerHandler(Type::debugChangeUrl,
                             std::make_shared<DebugChangeURLMessageHandler>(*this, weakGuard_.token(),
                                                                            environment_.mainQueue,
                                                                            environment_.inspectorGate));
}

void NativeWebView::applyInspectorGate() {
  if (environment_.inspectorGate.isWebDebugModeEnabled()) {
    webView_->setInspectable(true);
    logWeb("✅ 已启用 Web Inspector", LogLevel::info);
  } else {
    webView_->setInspectable(false);
    logWeb("✅ 已关闭 Web Inspector", LogLevel::info);
  }
}

void NativeWebView::handleWebViewDebugModeDidChange() { applyInspectorGate(); }

// MARK: - Loading

void NativeWebView::loadURL(const std::string& url) {
  auto parts = platform::parseUrl(url);
  if (!parts) {
    logWeb("❌ 无效的 URL: " + url, LogLevel::error);
    return;
  }
  logWeb("🌐 加载 URL: " + url, LogLevel::info);
  if (parts->scheme == "file") {
    webView_->loadFileURL(url, fs::path(parts->path).parent_path());
    return;
  }
  loadRequestWithTimeout(url);
}

void NativeWebView::loadRequestWithTimeout(const std::string& url) {
  webView_->loadRequest(url);
  // The web engine has no time-out of its own for a page request.
  loadTimeout_ = platform::Timer(environment_.mainQueue, kLoadTimeout, false, weakGuard_.wrap([this] {
    webView_->stopLoading();
    reportFailure(platform::Error("NSURLErrorDomain", -1001, "请求超时。"), "❌ 加载失败: ");
  }));
}

void NativeWebView::loadFile(const fs::path& path) {
  logWeb("📂 加载本地文件: " + path.string(), LogLevel::info);
  webView_->loadFileURL(platform::fileUrlFromPath(path), fs::absolute(path).parent_path());
}

void NativeWebView::loadLocalFile(const std::string& pathAndFragment) {
  const auto hash = pathAndFragment.find('#');
  const std::string path = pathAndFragment.substr(0, hash);
  std::string fragment;
  if (hash != std::string::npos) {
    const auto next = pathAndFragment.find('#', hash + 1);
    fragment = "#" + pathAndFragment.substr(hash + 1, next == std::string::npos ? std::string::npos : next - hash - 1);
  }
  std::error_code error;
  if (!fs::exists(path, error)) {
    logWeb("❌ 文件不存在: " + path, LogLevel::error);
    return;
  }
  logWeb("📂 加载本地文件: " + path + fragment, LogLevel::info);
  const std::string url = platform::fileUrlFromPath(path) + fragment;
  if (!platform::parseUrl(url)) {
    logWeb("❌ 无效的 URL: " + url, LogLevel::error);
    return;
  }
  webView_->loadFileURL(url, fs::absolute(path).parent_path());
}

void NativeWebView::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  std::optional<std::string> base;
  if (baseURL && platform::parseUrl(*baseURL)) {
    base = baseURL;
  }
  logWeb("📄 加载 HTML 字符串", LogLevel::info);
  webView_->loadHTML(html, base);
}

bool NativeWebView::isClientsOwnPage(const platform::PageDocument& document) const {
  return environment_.frontEnd.isFrontEndPage(document.url) || document.id == ownHTMLDocument_;
}

std::optional<std::uint64_t> NativeWebView::frontEndDocument() const {
  auto document = webView_->committedDocument();
  if (!document || !isClientsOwnPage(*document)) {
    return std::nullopt;
  }
  return document->id;
}

// The sender may outlive this view (the main page's is the application's): once the view is gone it chooses none.
Native2WebMessageSender::DocumentChoice NativeWebView::frontEndDocumentChoice() {
  return [this, alive = weakGuard_.token()](const platform::WebView&) -> std::optional<std::uint64_t> {
    return alive.expired() ? std::nullopt : frontEndDocument();
  };
}

void NativeWebView::send(const std::string& type, const nlohmann::json& dictionary) {
  const auto text = Native2WebMessage{type, std::nullopt, dictionary, std::nullopt}.jsonString();
  if (!text) {
    logWeb("❌ 消息序列化失败", LogLevel::error);
    return;
  }
  const auto document = frontEndDocument();
  if (!document) {
    logWeb("⚠️ 页面已更换，消息未发送: " + type, LogLevel::warning);
    return;
  }
  webView_->callPageFunction(*document, kReceiveNativeMessageFunction, *text,
                             [type, dictionary](platform::Result<nlohmann::json> result) {
    if (!result) {
      logWeb("❌ native2web 调用失败: " + result.error().localizedDescription(), LogLevel::error);
      return;
    }
    auto shown = makeReceiveNativeMessageScript(
        Native2WebMessage{type, std::nullopt, redactedPayload(type, dictionary), std::nullopt});
    logWeb("✅ native2web 发送成功: " + boundedForLog(shown.value_or("")), LogLevel::info);
  });
}

// MARK: - Web view callbacks

void NativeWebView::webViewDidReceiveScriptMessage(const platform::ScriptMessage& message) {
  // Judged by the sending document, not by what the view shows: while a navigation is provisional the view already
  // names its target, and the document that still runs may be anything.
  const auto& document = message.document;
  const bool ownAddress = document && (environment_.frontEnd.isFrontEndPage(message.pageURL) ||
                                       (document->id == ownHTMLDocument_ && message.pageURL == document->url));
  if (!ownAddress || !isClientsOwnPage(*document)) {
    logWeb("⚠️ 已拒绝非本地前端页面的消息: " + message.pageURL, LogLevel::warning);
    return;
  }
  askingDocument_ = document->id;
  if (asksToTryAgain(message)) {
    logWeb("🔄 重新加载页面", LogLevel::info);
    if (delegate_ != nullptr) {
      delegate_->reloadContent(*this);
    }
    return;
  }
  const auto& body = message.body;
  if (body.is_string()) {
    const auto& text = body.get_ref<const std::string&>();
    if (platform::jsonNestsDeeperThan(text, platform::kMaxPageMessageNesting)) {
      logWeb("⚠️ Web 消息嵌套过深，已丢弃", LogLevel::warning);
      return;
    }
    processor_.processJSONString(text);
  } else if (body.is_object()) {
    // Script objects always have text keys, so only an empty object is left to refuse.
    if (body.empty()) {
      logWeb("⚠️ Web 消息对象为空或包含无效 key，已丢弃", LogLevel::warning);
      return;
    }
    processor_.processDictionary(body);
  } else {
    logWeb(std::string("⚠️ 无效消息类型: ") + body.type_name(), LogLevel::warning);
  }
}

void NativeWebView::webViewDidStartNavigation() { logWeb("🚀 开始加载", LogLevel::info); }

// The page request answered: the time-out only waits for that, not for every image of the page. A page the top
// frame may not hold that committed all the same (the engine asks about no response of a frame's own content, such
// as srcdoc, and cannot say which frame it navigates) already reaches no handler and receives nothing; the front end
// it replaced comes back at once.
void NativeWebView::webViewDidCommitNavigation() {
  loadTimeout_.cancel();
  const bool ownHTML = std::exchange(ownHTMLLoading_, false);
  const auto document = webView_->committedDocument();
  if (!document) {
    return;
  }
  if (environment_.frontEnd.isFrontEndPage(document->url)) {
    lastFrontEndDocument_ = document->id;
    lastFrontEndURL_ = document->url;
    if (std::exchange(reloadingFrontEnd_, false)) {
      reloadedFrontEnd_ = document->id;
    }
    return;
  }
  if (ownHTML && document->url == "about:blank") {
    ownHTMLDocument_ = document->id;
    return;
  }
  logWeb("⚠️ 已阻止加载: " + document->url, LogLevel::warning);
  refusedInTopFrame_.insert(withoutQueryOrFragment(document->url));
  // Nothing of it loads further, and the way back starts once the engine has finished reporting this commit.
  webView_->stopLoading();
  environment_.mainQueue.post(weakGuard_.wrap([this, refused = document->url] { returnToFrontEnd(refused); }));
}

// Back through the history to the front end's document where its entry is still there, so the engine may bring it
// back as it was; else (a page replaced the entry) its address loads again. Without a front end to go back to, or
// when the one loaded again was replaced while it loaded (a frame of its own does it: loading it once more would
// never end), the owner shows its error page.
void NativeWebView::returnToFrontEnd(const std::string& refusedURL) {
  if (!lastFrontEndDocument_ || lastFrontEndDocument_ == reloadedFrontEnd_) {
    if (delegate_ != nullptr) {
      delegate_->didFailLoading(*this, platform::Error(kLoadRefusedErrorDomain, 1, "已阻止加载: " + refusedURL));
    }
    return;
  }
  if (webView_->goBackToDocument(*lastFrontEndDocument_)) {
    logWeb("↩️ 返回前端页面: " + lastFrontEndURL_, LogLevel::info);
    return;
  }
  reloadingFrontEnd_ = true;
  loadURL(lastFrontEndURL_);
}

void NativeWebView::webViewDidFinishNavigation() {
  loadTimeout_.cancel();
  settleReloadedFrontEnd();
  auto url = webView_->currentURL();
  logWeb("✅ 加载完成: " + url.value_or("unknown"), LogLevel::info);
  if (delegate_ != nullptr) {
    delegate_->didFinishLoading(*this, url);
  }
}

// The front end loaded again counts as replaced while it loads only until a moment after it finished: a refusal
// after that is a page's new try, answered as the first one was.
void NativeWebView::settleReloadedFrontEnd() {
  const auto document = webView_->committedDocument();
  if (!reloadedFrontEnd_ || !document || document->id != *reloadedFrontEnd_) {
    return;
  }
  reloadSettling_ = platform::Timer(environment_.mainQueue, kReloadSettleTime, false,
                                    weakGuard_.wrap([this] { reloadedFrontEnd_.reset(); }));
}

void NativeWebView::webViewDidFailNavigation(const platform::Error& error, bool provisional) {
  if (error.domain == platform::kLoadInterruptedErrorDomain) {
    // Broken off rather than failed: the page that was showing stays, so no error page replaces it.
    loadTimeout_.cancel();
    logWeb("⚠️ 加载已中断: " + error.localizedDescription(), LogLevel::warning);
    return;
  }
  reportFailure(error, provisional ? "❌ 临时加载失败: " : "❌ 加载失败: ");
}

void NativeWebView::reportFailure(const platform::Error& error, const char* prefix) {
  loadTimeout_.cancel();
  logWeb(prefix + error.localizedDescription(), LogLevel::error);
  if (delegate_ != nullptr) {
    delegate_->didFailLoading(*this, error);
  }
}

// Only the front end's pages, and HTML this view loads itself (its error page), may show in the top frame.
// Frames may hold what they like, except other sites, files outside the front end, front-end addresses that hold no
// document and empty pages; since the engine does not always say which frame navigates, a frame's own content
// (data:, srcdoc, blob:) and any front-end response pass here, and the top frame refuses what is not its own once the
// response arrives.
platform::NavigationPolicy NativeWebView::webViewDecidePolicy(const platform::NavigationAction& action) {
  if (action.unasked) {
    logWeb("⚠️ 已阻止加载: " + action.url, LogLevel::warning);
    return platform::NavigationPolicy::cancel;
  }
  const std::string scheme = schemeOf(action.url);
  const bool web = scheme == "http" || scheme == "https";
  const bool ownHTML = action.viewRequest && action.url == "about:blank";
  const bool frontEnd = (scheme == "http" || scheme == "file") &&
                        (action.viewRequest ? environment_.frontEnd.isFrontEndPage(action.url)
                                            : environment_.frontEnd.canHoldDocument(action.url));
  if (frontEnd && !action.hasTargetFrame) {
    return openNewWindowHere(action);
  }
  if (ownHTML) {
    ownHTMLLoading_ = true;
  }
  if (frontEnd || ownHTML) {
    return platform::NavigationPolicy::allow;
  }
  const bool topFrame = action.viewRequest || action.mainFrame.value_or(false) || !action.hasTargetFrame;
  // Going through the history (a frame's history.forward()) never re-enters an entry the top frame was refused, and
  // an address that got into the top frame once, where the engine does not say which frame asks, is refused from
  // then on, so a frame trying it again and again does not take the front end away each time. A page loaded anew by
  // a step gets back what its frames held.
  const bool refusedBefore = refusedInTopFrame_.contains(withoutQueryOrFragment(action.url));
  const bool framesOwnStep = !action.historyNavigation || action.restoringFrame;
  if (!topFrame && framesOwnStep && !refusedBefore && isFramesOwnContent(action.url, scheme)) {
    return platform::NavigationPolicy::allow;
  }
  if (action.viewRequest) {
    // Refused on the way: no engine event follows, so its time-out stops now.
    loadTimeout_.cancel();
  }
  // The client's own local server is never another site, whatever path names it.
  if (web && !environment_.frontEnd.isLocalServerAddress(action.url) && mayOpenBrowser(action)) {
    logWeb("🌐 在浏览器中打开: " + action.url, LogLevel::info);
    environment_.workspace.openURL(action.url);
  } else {
    logWeb("⚠️ 已阻止加载: " + action.url, LogLevel::warning);
    if (action.viewRequest) reportRefusedOwnLoad(action.url);
  }
  return platform::NavigationPolicy::cancel;
}

// A new window is never made: a front-end page the user asked for in the top document opens in this view. One a
// frame asks for (it may open pop-ups but not navigate the top frame) opens nowhere.
platform::NavigationPolicy NativeWebView::openNewWindowHere(const platform::NavigationAction& action) {
  if (!action.userGesture || !action.pressInTopDocument) {
    logWeb("⚠️ 已阻止加载: " + action.url, LogLevel::warning);
    return platform::NavigationPolicy::cancel;
  }
  if (schemeOf(action.url) == "file") {
    webView_->loadFileURL(action.url, fs::path(platform::parseUrl(action.url)->path).parent_path());
  } else {
    loadRequestWithTimeout(action.url);
  }
  return platform::NavigationPolicy::cancel;
}

// A frame's own content: the engine never shows data: in the top frame for a page; a blob: that reaches the top
// frame is refused when its response arrives, and srcdoc, which has no response, as it commits.
bool NativeWebView::isFramesOwnContent(const std::string& url, const std::string& scheme) {
  return scheme == "data" || scheme == "blob" || url == "about:srcdoc";
}

// Of the about: addresses only the view's own HTML may show in the top frame. Everything else that replaces the
// document showing, whoever asked (a page, a new window opened here, the view's own load), must be an HTML document of
// the front end that is there: a script would show as text, the local server's error as its own page. The view's own
// load refused while no page of the client shows (the first one) ends in the error page; otherwise what shows stays.
// A page nobody the client trusts asked for (a frame of another origin sending the top frame on) never replaces the
// one showing, even a page of the front end.
platform::NavigationPolicy NativeWebView::webViewDecideTopFrameResponse(const platform::TopFrameResponse& response) {
  const bool pageOfTheFrontEnd =
      environment_.frontEnd.isFrontEndPage(response.url) && isHTMLDocument(response) && !response.unasked;
  if (pageOfTheFrontEnd || (ownHTMLLoading_ && response.url == "about:blank")) {
    return platform::NavigationPolicy::allow;
  }
  logWeb("⚠️ 已阻止加载: " + response.url, LogLevel::warning);
  if (response.viewRequest) {
    reportRefusedOwnLoad(response.url);
  }
  return platform::NavigationPolicy::cancel;
}

// The view's own load refused while no page of the front end shows fails as a load does, so its owner shows why (the
// main window its error page, a pop-up its alert); a front end that shows stays as it was.
void NativeWebView::reportRefusedOwnLoad(const std::string& url) {
  if (frontEndDocument()) {
    return;
  }
  // Reported once the engine has finished breaking the load off.
  environment_.mainQueue.post(weakGuard_.wrap([this, url] {
    reportFailure(platform::Error(kLoadRefusedErrorDomain, 2, "已阻止加载: " + url), "❌ 加载失败: ");
  }));
}

bool NativeWebView::isHTMLDocument(const platform::TopFrameResponse& response) {
  const bool answered = response.statusCode == 0 || (response.statusCode >= 200 && response.statusCode < 300);
  return answered && (response.mimeType == "text/html" || response.mimeType == "application/xhtml+xml");
}

// Another site goes to the browser only when the user asked for it in the top document, and one press opens it
// once, however many links a page's handler clicks.
bool NativeWebView::mayOpenBrowser(const platform::NavigationAction& action) {
  if (!action.userGesture || !action.pressInTopDocument || action.userAction == 0 ||
      action.userAction == browserOpenedFor_) {
    return false;
  }
  browserOpenedFor_ = action.userAction;
  return true;
}

void NativeWebView::webViewRunScriptDialog(const platform::ScriptDialog& dialog,
                                           platform::ScriptDialogCompletion completion) {
  using Alert = platform::ui::Alert;
  Alert alert;
  switch (dialog.kind) {
    case platform::ScriptDialogKind::alert:
      alert = {Alert::Style::informational, "提示", dialog.message, {"确定"}, std::nullopt};
      break;
    case platform::ScriptDialogKind::confirm:
      alert = {Alert::Style::informational, "确认", dialog.message, {"确定", "取消"}, std::nullopt};
      break;
    case platform::ScriptDialogKind::prompt:
      alert = {Alert::Style::warning, "输入", dialog.message, {"确定", "取消"}, Alert::TextField{dialog.defaultText, ""}};
      break;
    case platform::ScriptDialogKind::beforeUnload:
      // The engine gives no text of the page's own here.
      alert = {Alert::Style::warning, "离开此页面？", "页面上所做的更改可能不会保存。", {"离开", "留在此页"},
               std::nullopt};
      break;
  }
  const auto kind = dialog.kind;
  // Shown on a later turn, after the engine's callback has returned; the page waits for the answer.
  environment_.mainQueue.post(weakGuard_.wrap([this, alert = std::move(alert), kind,
                                               completion = std::move(completion)]() mutable {
    environment_.alerts.present(alert, window(), [kind, completion = std::move(completion)](
                                                      platform::ui::AlertResponse response) mutable {
      const bool first = response.buttonReturn == platform::ui::kAlertFirstButtonReturn;
      platform::ScriptDialogAnswer answer{kind == platform::ScriptDialogKind::alert || first, std::nullopt};
      if (kind == platform::ScriptDialogKind::prompt && first) {
        answer.text = std::move(response.text);
      }
      std::move(completion)(std::move(answer));
    });
  }));
}

// A process the client ended itself (as it lets a view go) leaves nothing to recover. One that crashed or ran out of
// memory took the page with it: the owner loads its content again; should it end again soon after, the page
// probably ends it as it loads, and the error page, whose button tries again, takes its place.
void NativeWebView::webViewWebProcessTerminated(platform::WebProcessTermination reason) {
  if (reason == platform::WebProcessTermination::endedByClient) {
    return;
  }
  const std::string why = reason == platform::WebProcessTermination::exceededMemoryLimit ? "页面进程内存超限"
                                                                                          : "页面进程崩溃";
  forgetEndedDocument();
  const platform::TimePoint now = environment_.mainQueue.clock().now();
  const bool again = lastProcessEnd_ && now - *lastProcessEnd_ < kRepeatedEndTime;
  lastProcessEnd_ = now;
  if (again) {
    logWeb("❌ 页面进程再次结束（" + why + "），显示错误页面", LogLevel::error);
    showEndedProcessPage(why);
    return;
  }
  logWeb("❌ 页面进程已结束（" + why + "），重新加载页面", LogLevel::error);
  if (delegate_ != nullptr) {
    delegate_->reloadContent(*this);
  }
}

// Nothing of the ended page answers any more: no reply goes to it and no load of it is waited for.
void NativeWebView::forgetEndedDocument() {
  askingDocument_.reset();
  ownHTMLLoading_ = false;
  reloadingFrontEnd_ = false;
  reloadedFrontEnd_.reset();
  reloadSettling_.cancel();
  loadTimeout_.cancel();
}

void NativeWebView::showEndedProcessPage(const std::string& reason) {
  loadHTML(errorPageHTML(ErrorPage{"页面已停止运行", "页面进程意外结束，页面暂时无法显示。", reason, "", "重新加载",
                                   kTryAgainMessageType}),
           std::nullopt);
}

bool NativeWebView::asksToTryAgain(const platform::ScriptMessage& message) const {
  if (!lastProcessEnd_ || !message.document || message.document->id != ownHTMLDocument_) {
    return false;
  }
  const nlohmann::json body = message.body.is_string()
                                  ? platform::parseJson(message.body.get_ref<const std::string&>())
                                  : message.body;
  const auto type = body.is_object() ? body.find("type") : body.end();
  return type != body.end() && *type == kTryAgainMessageType;
}

bool NativeWebView::webViewShouldShowContextMenu() { return environment_.inspectorGate.isWebDebugModeEnabled(); }

// The client's own chooser over this view's window, holding that window alone; the field gets nothing when the user
// cancels or the window goes.
void NativeWebView::webViewRunFileChooser(const platform::FileChooserRequest& request,
                                          platform::FileChooserCompletion completion) {
  platform::ui::OpenPanelOptions options;
  options.allowsMultipleSelection = request.multiple;
  options.allowedMimeTypes = request.mimeTypes;
  options.title = request.multiple ? "选择文件（可多选）" : "选择文件";
  // Shown on a later turn, after the engine's callback has returned; the page waits for the answer.
  environment_.mainQueue.post(weakGuard_.wrap([this, options = std::move(options),
                                               completion = std::move(completion)]() mutable {
    environment_.openPanel.begin(options, window(), std::move(completion));
  }));
}

// A page prints only on the user's press in its own top document, once a press, as it opens the browser.
bool NativeWebView::webViewShouldPrint(const platform::PrintRequest& request) {
  if (!request.pressInTopDocument || request.userAction == 0 || request.userAction == printedFor_) {
    logWeb("⚠️ 已阻止打印：并非用户在页面上的操作", LogLevel::warning);
    return false;
  }
  printedFor_ = request.userAction;
  logWeb("🖨️ 打开打印对话框", LogLevel::info);
  return true;
}

}  // namespace kz
