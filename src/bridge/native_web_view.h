#pragma once

#include "bridge/inspector_gate.h"
#include "bridge/installed_front_end.h"
#include "bridge/native2web_message_sender.h"
#include "bridge/web2native_message_processor.h"
#include "foundation/notification_names.h"
#include "foundation/web2native_message_handler.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/services.h"
#include "platform/ui/view.h"
#include "platform/weak_guard.h"
#include "platform/web/web_view.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kz {

class NativeWebView;


// The handlers a web view registers for its page, one fresh instance per view. Each maker receives the view, whose
// replySender() answers that page; a maker left empty leaves its types without a handler.
struct PageHandlerFactory {
  using Maker = std::function<std::shared_ptr<Web2NativeMessageHandler>(NativeWebView& view)>;
  Maker log;
  Maker webCrypto;
  Maker window;
  Maker cloudphone;
  Maker setting;
  Maker install;
  Maker deviceApplication;
  Maker macroRecord;
};

// What every web view host shares; owned by the application.
struct NativeWebViewEnvironment {
  platform::WebViewFactory& webViews;
  platform::MainQueue& mainQueue;
  platform::NotificationCenter& notifications;
  platform::ui::AlertPresenter& alerts;
  const InspectorGate& inspectorGate;
  const InstalledFrontEnd& frontEnd;
  const PageHandlerFactory& handlers;
  // Opens addresses of other sites in the user's browser.
  platform::ui::Workspace& workspace;
  // Answers a page's file field.
  platform::ui::OpenPanel& openPanel;
  // The view that shows a web view's own widget inside the model tree (the desktop host's native widget view);
  // empty where nothing is drawn, as without a display.
  std::function<std::shared_ptr<platform::ui::View>(platform::WebView&)> placement;
};

// The domain of the failure reported when a page that may not show in the top frame got there.
inline constexpr const char* kLoadRefusedErrorDomain = "NativeWebViewLoadRefused";

class NativeWebViewDelegate {
 public:
  virtual ~NativeWebViewDelegate() = default;
  virtual void didFinishLoading(NativeWebView& view, const std::optional<std::string>& url) = 0;
  virtual void didFailLoading(NativeWebView& view, const platform::Error& error) = 0;
  // Loads the view's content again from its start, as when it was first shown: the process that ran its page ended,
  // or the user asked to try again after that. Empty by default on purpose: a delegate without content of its own
  // (one that only watches loads) has nothing to load, and the view keeps what it shows. The main window and the
  // pop-up, which own their content, load it again.
  virtual void reloadContent(NativeWebView& /*view*/) {}
};

// Hosts one page of the installed front end: builds its web view, hands the page's messages to this view's own
// handlers, answers its script dialogs with native alerts and its file fields with the client's chooser, decides its
// prints, keeps other sites out of it and switches the inspector and the context menu with the inspector gate. Main
// thread only.
class NativeWebView final : public platform::ui::View, private platform::WebViewClient {
 public:
  static constexpr const char* kHandlerNames[] = {"nativeHandler", "web2native", "native2web"};
  static constexpr platform::Duration kLoadTimeout = std::chrono::seconds(60);
  // How long after the front end loaded again in place of a refused document a refusal still counts as its own
  // frame replacing it as it loads.
  static constexpr platform::Duration kReloadSettleTime = std::chrono::seconds(1);
  // The page's process ending again this soon after it ended before shows the error page in place of loading the
  // content once more, so a page that ends its process as it loads does not load on and on.
  static constexpr platform::Duration kRepeatedEndTime = std::chrono::seconds(30);
  // What the error page after a repeated end posts when the user asks to try again.
  static constexpr const char* kTryAgainMessageType = "reload-web-content";

  // The main window's view passes the application's shared sender, which it then points at its own page; pop-ups
  // pass none.
  NativeWebView(platform::ui::Rect frame, const NativeWebViewEnvironment& environment,
                Native2WebMessageSender* mainPageSender = nullptr);
  ~NativeWebView() override;

  // Held weakly; the owner clears it before it goes away.
  void setDelegate(NativeWebViewDelegate* delegate) { delegate_ = delegate; }

  void loadURL(const std::string& url);
  void loadFile(const std::filesystem::path& path);
  // A path that may end in "#fragment".
  void loadLocalFile(const std::string& pathAndFragment);
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL);
  // Sends one message to this view's page only.
  void send(const std::string& type, const nlohmann::json& dictionary);

  // Answers this view's page.
  Native2WebMessageSender& replySender() { return replySender_; }
  Web2NativeMessageProcessor& processor() { return processor_; }
  platform::WebView& webView() { return *webView_; }
  const platform::WebViewConfiguration& configuration() const { return configuration_; }

 private:
  void setupWebView();
  void registerHandlers();
  void placeWebView();
  void applyInspectorGate();
  void handleWebViewDebugModeDidChange();
  void reportFailure(const platform::Error& error, const char* prefix);
  void loadRequestWithTimeout(const std::string& url);
  // The committed top-frame document when it is the client's own page.
  std::optional<std::uint64_t> frontEndDocument() const;
  // A page of the front end, or the document this view's own HTML load made (its error page).
  bool isClientsOwnPage(const platform::PageDocument& document) const;
  Native2WebMessageSender::DocumentChoice frontEndDocumentChoice();
  static bool isFramesOwnContent(const std::string& url, const std::string& scheme);
  static bool isHTMLDocument(const platform::TopFrameResponse& response);
  void settleReloadedFrontEnd();
  bool mayOpenBrowser(const platform::NavigationAction& action);
  platform::NavigationPolicy openNewWindowHere(const platform::NavigationAction& action);
  void reportRefusedOwnLoad(const std::string& url);
  // Shows the front-end document that committed last again, in place of what a frame put into the top frame.
  void returnToFrontEnd(const std::string& refusedURL);
  void forgetEndedDocument();
  void showEndedProcessPage(const std::string& reason);
  // The message is the try-again of the error page this view showed after its page's process ended.
  bool asksToTryAgain(const platform::ScriptMessage& message) const;

  void webViewDidReceiveScriptMessage(const platform::ScriptMessage& message) override;
  void webViewDidStartNavigation() override;
  void webViewDidCommitNavigation() override;
  void webViewDidFinishNavigation() override;
  void webViewDidFailNavigation(const platform::Error& error, bool provisional) override;
  platform::NavigationPolicy webViewDecidePolicy(const platform::NavigationAction& action) override;
  platform::NavigationPolicy webViewDecideTopFrameResponse(const platform::TopFrameResponse& response) override;
  void webViewRunScriptDialog(const platform::ScriptDialog& dialog,
                              platform::ScriptDialogCompletion completion) override;
  bool webViewShouldShowContextMenu() override;
  void webViewWebProcessTerminated(platform::WebProcessTermination reason) override;
  void webViewRunFileChooser(const platform::FileChooserRequest& request,
                             platform::FileChooserCompletion completion) override;
  bool webViewShouldPrint(const platform::PrintRequest& request) override;

  const NativeWebViewEnvironment& environment_;
  NativeWebViewDelegate* delegate_ = nullptr;
  platform::WebViewConfiguration configuration_;
  std::shared_ptr<platform::WebView> webView_;
  Web2NativeMessageProcessor processor_;
  Native2WebMessageSender replySender_;
  // The front-end document whose message this view accepted last: replies go there and nowhere else.
  std::optional<std::uint64_t> askingDocument_;
  // This view's own HTML load was allowed and has not committed yet.
  bool ownHTMLLoading_ = false;
  // The document that load made.
  std::optional<std::uint64_t> ownHTMLDocument_;
  // The front-end document that committed last, and its address.
  std::optional<std::uint64_t> lastFrontEndDocument_;
  std::string lastFrontEndURL_;
  // This view loaded the front end's address again in place of a refused document, and which document that made.
  bool reloadingFrontEnd_ = false;
  std::optional<std::uint64_t> reloadedFrontEnd_;
  platform::Timer reloadSettling_;
  // Addresses (without query or fragment) whose document committed in the top frame and was refused there.
  std::set<std::string> refusedInTopFrame_;
  platform::Timer loadTimeout_;
  // When the page's process last ended on its own.
  std::optional<platform::TimePoint> lastProcessEnd_;
  // The user action that last opened the browser, and the one that last opened the print dialog.
  std::uint64_t browserOpenedFor_ = 0;
  std::uint64_t printedFor_ = 0;
  platform::ScopedObserver debugModeObserver_;
  platform::WeakGuard weakGuard_;  // last: posted dialogs and URL changes end quietly once the view is gone
};

}  // namespace kz
