#pragma once

#include "platform/web/web_view.h"

#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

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
  std::optional<std::string> currentURL() const override;
  void setInspectable(bool inspectable) override;
  bool isInspectable() const override;

 private:
  struct Signals;
  friend struct Signals;

  WebKitWebView* view_ = nullptr;
  WebViewClient* client_ = nullptr;
  bool stopping_ = false;  // the failure of a load this view stopped itself is not reported
  bool failed_ = false;    // the current load failed: no "finished" follows
  // Cleared before the view is released, so engine callbacks still queued find no backend.
  std::shared_ptr<WebKitWebViewBackend*> self_;
};

class WebKitWebViewFactory final : public WebViewFactory {
 public:
  // consoleToStandardOutput: the page's console messages are printed (tests, development).
  explicit WebKitWebViewFactory(bool consoleToStandardOutput = false)
      : consoleToStandardOutput_(consoleToStandardOutput) {}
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
