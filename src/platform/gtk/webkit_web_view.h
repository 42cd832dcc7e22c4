#pragma once

#include "platform/web/web_view.h"

#include <filesystem>
#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;

namespace kz::platform::gtk {

// The web view on WebKitGTK: one WebKitWebView with its own content manager, settings and (ephemeral) network
// session, the page's script message handlers registered by name, and its engine callbacks turned into the
// client's. The widget is the host's to place in a window. Main thread only.
class WebKitWebViewBackend final : public WebView {
 public:
  // A related view shares its web process and network session with the new one.
  WebKitWebViewBackend(const WebViewConfiguration& configuration, bool consoleToStandardOutput,
                       WebKitWebView* relatedView = nullptr);
  ~WebKitWebViewBackend() override;
  WebKitWebViewBackend(const WebKitWebViewBackend&) = delete;
  WebKitWebViewBackend& operator=(const WebKitWebViewBackend&) = delete;

  GtkWidget* widget() const;

  void setClient(WebViewClient* client) override { client_ = client; }
  void loadFileURL(const std::string& url, const std::filesystem::path& readAccessFolder) override;
  void loadRequest(const std::string& url) override;
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) override;
  void stopLoading() override;
  void evaluateScript(const std::string& script, ScriptCompletion completion) override;
  void callPageFunction(std::uint64_t document, const std::string& function, const std::string& text,
                        ScriptCompletion completion) override;
  std::optional<PageDocument> committedDocument() const override { return committed_; }
  std::optional<std::string> currentURL() const override;
  std::optional<std::string> backURL() const override;
  void goBack() override;
  void setInspectable(bool inspectable) override;
  bool isInspectable() const override;

 private:
  struct Signals;
  friend struct Signals;

  void evaluate(const std::string& script, const char* world, ScriptCompletion completion);
  NavigationAction navigationFrom(WebKitNavigationAction* action, bool hasTargetFrame);
  // The address of the load just asked for, in the engine's form too, which its navigation will carry.
  void rememberOwnRequest(const std::string& requested);
  // A new top-frame document committed: it gets a number and a fresh token.
  void commitDocument();
  // The relay's envelope as the client's message, with the sender's document when its token is the committed one.
  ScriptMessage judgedMessage(const nlohmann::json& envelope) const;

  WebKitWebView* view_ = nullptr;
  WebViewClient* client_ = nullptr;
  bool stopping_ = false;  // the failure of a load this view stopped itself is not reported
  bool failed_ = false;    // the current load failed: no "finished" follows
  std::uint64_t documentCount_ = 0;
  std::optional<PageDocument> committed_;
  std::string committedToken_;  // empty when the random source failed
  std::string ownRequestURI_;   // until its navigation is decided
  std::string ownRequestText_;
  std::uint64_t userActions_ = 0;
  // The last press or release landed in the top frame's own document.
  bool pressInTopDocument_ = false;
  // Cleared before the view is released, so engine callbacks still queued find no backend.
  std::shared_ptr<WebKitWebViewBackend*> self_;
};

class WebKitWebViewFactory final : public WebViewFactory {
 public:
  // extensionFolder: the web process extension's (Folders::webProcessExtensions); the first factory's serves every web
  // process the client starts. consoleToStandardOutput: the page's console messages are printed (tests,
  // development).
  explicit WebKitWebViewFactory(const std::filesystem::path& extensionFolder, bool consoleToStandardOutput = false);
  ~WebKitWebViewFactory() override;
  WebKitWebViewFactory(const WebKitWebViewFactory&) = delete;
  WebKitWebViewFactory& operator=(const WebKitWebViewFactory&) = delete;

  // Starts a web process now, in a hidden view with an empty page, so that the first web view made with
  // process-lifetime website data finds it running rather than starting one when its page loads.
  void startWebProcess();

  std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;

 private:
  bool consoleToStandardOutput_;
  WebKitWebView* warmView_ = nullptr;
  bool warmViewTaken_ = false;
};

}  // namespace kz::platform::gtk
