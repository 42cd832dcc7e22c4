#pragma once

#include "platform/error.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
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

// One document of a view's top frame: every navigation that commits there makes a new one.
struct PageDocument {
  std::uint64_t id = 0;
  std::string url;  // the address it committed with
};

// One value a page posted to a script message handler: the script value as JSON (a posted text stays a JSON
// string) and the address its document gives for itself.
struct ScriptMessage {
  std::string handlerName;
  nlohmann::json body;
  std::string pageURL;
  // The sending document, when it is the one committed last (it stays so while another navigation of the top
  // frame is provisional, until that one commits); nothing for any other sender (a document that has gone).
  std::optional<PageDocument> document;
};

struct NavigationAction {
  std::string url;
  // Whether the top frame navigates; nothing when the engine does not say which frame does. (It says so for a
  // page's navigation only once the new document's response arrives: WebViewClient::webViewDecideTopFrameResponse.)
  std::optional<bool> mainFrame = true;
  // False when the page asked for a new window (a link with a blank target, window.open).
  bool hasTargetFrame = true;
  // The user started it (a click, a key press) rather than a script or a frame loading its own address.
  bool userGesture = false;
  // The view's own load (loadFileURL, loadRequest, loadHTML) rather than one a page started; always the top frame.
  bool viewRequest = false;
  // Which of the user's presses in the view (a button or a key) it came from, counting from 1; 0 when it came from
  // none or the view cannot tell.
  std::uint64_t userAction = 0;
  // That user action began with a press in the top frame's own document, where the engine dispatched it, nothing of
  // it landed in one of its frames (wherever a page moved the focus since), and the top document itself announced
  // this navigation or new window; false also when it came from no press or the view cannot tell.
  bool pressInTopDocument = false;
  // It goes back or forward through the history (a page's history.back(), the view's own way back).
  bool historyNavigation = false;
  // A step through the history that neither the view nor a document that may script the top one asked for: a frame of
  // another origin took it, through one that cannot run scripts.
  bool unasked = false;
  // A step the engine takes itself, while a page a step loaded anew is loading, to bring back what that page's frames
  // held; their own content (srcdoc, data:, blob:) included.
  bool restoringFrame = false;
};

// The domain of the error a load reports when it did not fail but was broken off: the engine cancelled it, a
// navigation policy refused it on the way (a redirect elsewhere) or handed it over (a download, content it cannot
// show). The page that was showing stays.
inline constexpr const char* kLoadInterruptedErrorDomain = "WebViewLoadInterrupted";

// The domain of the error a page call reports when its document no longer shows.
inline constexpr const char* kDocumentGoneErrorDomain = "WebViewDocumentGone";

enum class NavigationPolicy { allow, cancel };

// The response of a new document for the top frame, before that document replaces the one showing.
struct TopFrameResponse {
  std::string url;  // where it came from, after any redirects
  std::string mimeType;
  // The HTTP status; 0 where the address has none (a file).
  int statusCode = 0;
  // It answers the view's own load rather than a navigation a page started.
  bool viewRequest = false;
  // Neither the view (its own load, its own way back) nor the top document asked for it: a frame of another origin
  // may have, one the top document could not script.
  bool unasked = false;
};

// beforeUnload: the page asks whether the user leaves it (its beforeunload handler), with no text of its own.
enum class ScriptDialogKind { alert, confirm, prompt, beforeUnload };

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

// Why the process that ran a view's pages ended.
enum class WebProcessTermination {
  crashed,
  exceededMemoryLimit,
  // The client ended it itself.
  endedByClient,
};

// A page's file field asks for files.
struct FileChooserRequest {
  bool multiple = false;
  // The MIME types the field accepts ("image/png", "image/*"); empty accepts every file.
  std::vector<std::string> mimeTypes;
};

// The chosen files, or nothing when the user cancelled (the page's field keeps what it had).
using FileChooserCompletion = OnceCallback<void(std::optional<std::vector<std::filesystem::path>>)>;

// A page asks to print (window.print()).
struct PrintRequest {
  // Which of the user's presses in the view it came within, counting from 1; 0 when it came within none.
  std::uint64_t userAction = 0;
  // That press is the top document's own (as NavigationAction::pressInTopDocument) and recent enough for the page to
  // act on it.
  bool pressInTopDocument = false;
};

// What a web view reports to its owner, on the main thread.
class WebViewClient {
 public:
  virtual ~WebViewClient() = default;
  virtual void webViewDidReceiveScriptMessage(const ScriptMessage& message) = 0;
  virtual void webViewDidStartNavigation() = 0;
  // The top frame's main resource arrived and its new document replaced the one that showed.
  virtual void webViewDidCommitNavigation() = 0;
  virtual void webViewDidFinishNavigation() = 0;
  virtual void webViewDidFailNavigation(const Error& error, bool provisional) = 0;
  virtual NavigationPolicy webViewDecidePolicy(const NavigationAction& action) = 0;
  // The response of a new document for the top frame arrived before that document replaces the one showing: cancel
  // breaks its navigation off and the one showing stays.
  virtual NavigationPolicy webViewDecideTopFrameResponse(const TopFrameResponse& response) = 0;
  // The page waits until the completion runs; it may run later, on a later turn of the main queue.
  virtual void webViewRunScriptDialog(const ScriptDialog& dialog, ScriptDialogCompletion completion) = 0;
  // Asked before the page's context menu opens; false keeps it closed.
  virtual bool webViewShouldShowContextMenu() = 0;
  // The process that ran the view's pages ended: its document is gone (no document is committed until another one
  // commits) and the view keeps its last picture until something loads.
  virtual void webViewWebProcessTerminated(WebProcessTermination reason) = 0;
  // The page's file field waits until the completion runs; it may run later, on a later turn of the main queue.
  virtual void webViewRunFileChooser(const FileChooserRequest& request, FileChooserCompletion completion) = 0;
  // Asked before the print dialog opens over the view's window; false refuses the page's print.
  virtual bool webViewShouldPrint(const PrintRequest& request) = 0;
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
  // Calls the page's `window.<function>(text)` in that top-frame document only: when another document shows by the
  // time the page would run it, nothing is called and the completion receives an error of kDocumentGoneErrorDomain.
  virtual void callPageFunction(std::uint64_t document, const std::string& function, const std::string& text,
                                ScriptCompletion completion) = 0;
  // The top-frame document committed last; nothing before the first commit.
  virtual std::optional<PageDocument> committedDocument() const = 0;
  // May differ from the committed document's address: it names a provisional navigation's target at once.
  virtual std::optional<std::string> currentURL() const = 0;
  // Goes back through the history to the latest entry of that top-frame document (the one it committed in, or one its
  // own routes added since) still behind the current one, and true; the engine may bring the document back as it was
  // left. False, and nothing happens, when pages replaced its entries or none is behind. A document that loads anew
  // there is a new one.
  virtual bool goBackToDocument(std::uint64_t document) = 0;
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
