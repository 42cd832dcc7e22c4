#pragma once

#include "platform/error.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform {

// Page messages nest no deeper than this; deeper ones are refused before parsing, because writing such a value back
// out, as the log lines do, would recurse once per level.
inline constexpr std::size_t kMaxPageMessageNesting = 128;

// How a web view is made; fixed for its lifetime.
struct WebViewConfiguration {
  bool javaScriptEnabled = true;
  bool mediaPlaybackRequiresUserGesture = false;
  // Cookies, local storage and caches last only as long as the process.
  bool ephemeralWebsiteData = true;
  bool developerExtrasEnabled = false;
  // The names under which the page reaches `window.webkit.messageHandlers`, in registration order.
  std::vector<std::string> scriptMessageHandlerNames;
};

// One value a page posted to a script message handler: the script value as JSON (a posted text stays a JSON
// string), and the address of the page that was showing when it arrived.
struct ScriptMessage {
  std::string handlerName;
  nlohmann::json body;
  std::string pageURL;
};

struct NavigationAction {
  std::string url;
  // Whether the top frame navigates; nothing when the engine does not say which frame does.
  std::optional<bool> mainFrame = true;
  // False when the page asked for a new window (a link with a blank target, window.open).
  bool hasTargetFrame = true;
  // The user started it (a click, a key press) rather than a script or a frame loading its own address.
  bool userGesture = false;
};

// The domain of the error a load reports when it did not fail but was broken off: the engine cancelled it, a
// navigation policy refused it on the way (a redirect elsewhere) or handed it over (a download, content it cannot
// show). The page that was showing stays.
inline constexpr const char* kLoadInterruptedErrorDomain = "WebViewLoadInterrupted";

enum class NavigationPolicy { allow, cancel };

enum class ScriptDialogKind { alert, confirm, prompt };

struct ScriptDialog {
  ScriptDialogKind kind = ScriptDialogKind::alert;
  std::string message;
  std::string defaultText;  // prompt only
};

// confirmed: the first button was chosen; text: the prompt's answer when confirmed.
struct ScriptDialogAnswer {
  bool confirmed = false;
  std::optional<std::string> text;
};

using ScriptDialogCompletion = OnceCallback<void(ScriptDialogAnswer)>;

// What a web view reports to its owner, on the main thread.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  virtual void webViewDidReceiveScriptMessage(const ScriptMessage& message) = 0;
  virtual void webViewDidStartNavigation() = 0;
  virtual void webViewDidFinishNavigation() = 0;
  virtual void webViewDidFailNavigation(const Error& error, bool provisional) = 0;
  virtual NavigationPolicy webViewDecidePolicy(const NavigationAction& action) = 0;
  // The page waits until the completion runs; it may run later, on a later turn of the main queue.
  virtual void webViewRunScriptDialog(const ScriptDialog& dialog, ScriptDialogCompletion completion) = 0;
  // Asked before the page's context menu opens; false keeps it closed.
  virtual bool webViewShouldShowContextMenu() = 0;
};

// One embedded browser page. Lives on the main thread.
class WebView {
 public:
  // The script's result as JSON (null when it gave nothing) or the page's error.
  using ScriptCompletion = OnceCallback<void(Result<nlohmann::json>)>;

  virtual ~WebView() = default;

  // Null detaches the client; nothing is reported after that.
  virtual void setClient(WebViewClient* client) = 0;
  // A file URL, with read access to the folder (and everything under it).
  virtual void loadFileURL(const std::string& url, const std::filesystem::path& readAccessFolder) = 0;
  virtual void loadRequest(const std::string& url) = 0;
  virtual void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) = 0;
  virtual void stopLoading() = 0;
  virtual void evaluateScript(const std::string& script, ScriptCompletion completion) = 0;
  virtual std::optional<std::string> currentURL() const = 0;
  // The inspector switch: whether the page may be inspected with the developer tools.
  virtual void setInspectable(bool inspectable) = 0;
  virtual bool isInspectable() const = 0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  virtual std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace kz::platform
