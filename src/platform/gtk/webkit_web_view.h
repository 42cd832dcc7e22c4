#pragma once

#include "platform/clock.h"
#include "platform/web/top_frame_policy.h"
#include "platform/web/web_view.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;
typedef struct _GVariant GVariant;
typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace kz::platform::gtk {

// The web view on WebKitGTK: one WebKitWebView with its own content manager, settings and (ephemeral) network
// session, the page's script message handlers registered by name, and its engine callbacks turned into the
// client's. The widget is the host's to place in a window. Main thread only.
class WebKitWebViewBackend final : public WebView {
 public:
  // A related view shares its web process and network session with the new one.
  WebKitWebViewBackend(const WebViewConfiguration& configuration, bool consoleToStandardOutput, const Clock& clock,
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
  bool goBackToDocument(std::uint64_t document) override;
  void setInspectable(bool inspectable) override;
  bool isInspectable() const override;

 private:
  struct Signals;
  friend struct Signals;
  // The page's file field and print (webkit_web_view_surfaces.cpp).
  struct Surfaces;
  friend struct Surfaces;
  void connectSurfaces();
  // The top document announced a print: a print waiting for that is decided now.
  void printAnnounced();
  void dropWaitingPrint();

  void evaluate(const std::string& script, const char* world, ScriptCompletion completion);
  NavigationAction navigationFrom(WebKitNavigationAction* action, DecidedNavigation::Kind kind);
  // The address of the load just asked for, in the engine's form too, which its navigation will carry.
  void rememberOwnRequest(const std::string& requested);
  // A new top-frame document committed: it gets a number and a fresh token.
  void commitDocument();
  // The relay's envelope as the client's message, with the sender's document when its token is the committed one.
  ScriptMessage judgedMessage(const nlohmann::json& envelope) const;
  // A document asked for a step: the message's parameter says where it goes.
  void stepAsked(GVariant* target);
  // The document committed now holds the current history entry; entries no longer in the history are forgotten.
  void rememberEntry(std::uint64_t document);
  // A same-document navigation (pushState, a fragment) added an entry: the committed document's latest.
  void addSameDocumentEntry(WebKitBackForwardListItem* item);
  bool holdForReturn(const nlohmann::json& envelope);
  void releaseHeldMessages();
  // The entry is in the history behind the current one.
  bool isBehind(WebKitBackForwardListItem* item) const;
  // The web process ended: its documents, and whatever they asked for, are gone.
  void webProcessEnded(WebProcessTermination reason);

  struct UnrefEntry {
    void operator()(WebKitBackForwardListItem* item) const;
  };
  using EntryRef = std::unique_ptr<WebKitBackForwardListItem, UnrefEntry>;

  WebKitWebView* view_ = nullptr;
  WebViewClient* client_ = nullptr;
  bool stopping_ = false;  // the failure of a load this view stopped itself is not reported
  bool failed_ = false;    // the current load failed: no "finished" follows
  std::uint64_t documentCount_ = 0;
  std::optional<PageDocument> committed_;
  std::string committedToken_;  // empty when the random source failed
  // Who may send the top frame elsewhere or step its history: fed with what the engine reports.
  TopFramePolicy topFrame_;
  // A print asked for on the user's press in the top document before that document's announcement of it arrived,
  // and the timer that refuses it when the announcement does not come.
  WebKitPrintOperation* waitingPrint_ = nullptr;
  unsigned waitingPrintTimer_ = 0;  // a GLib source
  // The history entries each document held, in the order it made them (the one it committed in first), while they
  // are in the history, and its token.
  struct DocumentEntry {
    std::vector<EntryRef> items;
    std::string token;
  };
  std::map<std::uint64_t, DocumentEntry> documentEntries_;
  // The document the view is going back to.
  std::uint64_t returningTo_ = 0;
  // A navigation of the top frame to another document started and has not committed or failed yet.
  bool loadInFlight_ = false;
  // Since that navigation started, its response arrived: its document is a new one, not one kept from before.
  bool answeredSinceStart_ = false;
  static constexpr std::size_t kMaxHeldMessages = 256;
  std::vector<nlohmann::json> heldMessages_;
  // Cleared before the view is released, so engine callbacks still queued find no backend.
  std::shared_ptr<WebKitWebViewBackend*> self_;
};

class WebKitWebViewFactory final : public WebViewFactory {
 public:
  // extensionFolder: the web process extension's (Folders::webProcessExtensions); the first factory's serves every web
  // process the client starts. consoleToStandardOutput: the page's console messages are printed (tests,
  // development).
  // clock: the time that bounds how long a frame may act on a gesture of its own.
  explicit WebKitWebViewFactory(const std::filesystem::path& extensionFolder, bool consoleToStandardOutput = false,
                                const Clock& clock = SystemClock::instance());
  ~WebKitWebViewFactory() override;
  WebKitWebViewFactory(const WebKitWebViewFactory&) = delete;
  WebKitWebViewFactory& operator=(const WebKitWebViewFactory&) = delete;

  // Starts a web process now, in a hidden view with an empty page, so that the first web view made with
  // process-lifetime website data finds it running rather than starting one when its page loads.
  void startWebProcess();

  std::shared_ptr<WebView> createWebView(const WebViewConfiguration& configuration) override;

 private:
  bool consoleToStandardOutput_;
  const Clock& clock_;
  WebKitWebView* warmView_ = nullptr;
  bool warmViewTaken_ = false;
};

}  // namespace kz::platform::gtk
