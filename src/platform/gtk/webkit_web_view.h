#pragma once

#include "platform/clock.h"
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

namespace kz::platform::gtk {

// The web view on WebKitGTK: one WebKitWebView with its own content manager, settings and (ephemeral) network
// session, the page's script message handlers registered by name, and its engine callbacks turned into the
// client's. The widget is the host's to place in a window. Main thread only.
class WebKitWebViewBackend final : public WebView {
 public:
  // A related view shares its web process and network session with the new one.
  WebKitWebViewBackend(const WebViewConfiguration& configuration, bool consoleToStandardOutput, const Clock& clock,
                       WebKitWebView* relatedView = nullptr);

  // How long the engine lets a frame act on a gesture of its own: it forwards a press's gesture to the frame's timers
  // and messages for a second from the press, and to what a fetch() started then answers for ten.
  static constexpr Duration kFrameGestureLifetime = std::chrono::seconds(10);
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

  void evaluate(const std::string& script, const char* world, ScriptCompletion completion);
  NavigationAction navigationFrom(WebKitNavigationAction* action, bool hasTargetFrame);
  // The address of the load just asked for, in the engine's form too, which its navigation will carry.
  void rememberOwnRequest(const std::string& requested);
  // A new top-frame document committed: it gets a number and a fresh token.
  void commitDocument();
  // The relay's envelope as the client's message, with the sender's document when its token is the committed one.
  ScriptMessage judgedMessage(const nlohmann::json& envelope) const;
  // The web process says where input of the user's landed: the top frame's own document or one of its frames.
  void landed(bool inTopDocument);
  bool isTopDocumentsAction() const;
  // The top document announced a navigation to that address, which it starts itself or a frame of its own origin
  // asked of it.
  void announced(const std::string& url);
  // A navigation to that address is being decided: whether it is the one just announced.
  void judgeAnnouncement(const std::string& url, bool viewRequest);
  // A step through the history to that address is being decided: whether it was asked for. False for one a frame of
  // another origin took.
  bool judgeStep(const std::string& url);
  // A document asked for a step: the message's parameter says where it goes.
  void stepAsked(GVariant* target);
  bool goesWhereAsked(WebKitBackForwardListItem* goingTo, const std::string& address) const;
  bool isTopDocumentOfCurrentEntry(const std::string& address) const;
  void recordJudged(const std::string& address, bool asked);
  // Whether the latest navigation decided for that address was announced; the answer is used up by its response.
  bool takeAsked(const std::string& url);
  // The document committed now holds the current history entry; entries no longer in the history are forgotten.
  void rememberEntry(std::uint64_t document);
  // A same-document navigation (pushState, a fragment) added an entry: the committed document's latest.
  void addSameDocumentEntry(WebKitBackForwardListItem* item);
  bool holdForReturn(const nlohmann::json& envelope);
  void releaseHeldMessages();
  // The entry is in the history behind the current one.
  bool isBehind(WebKitBackForwardListItem* item) const;

  struct UnrefEntry {
    void operator()(WebKitBackForwardListItem* item) const;
  };
  using HistoryEntry = std::unique_ptr<WebKitBackForwardListItem, UnrefEntry>;
  // The history entries of the top's own entry at that address: the run of entries at it that lies past the given
  // number of such runs, going that way (-1 back, 1 forward) from the current run; or, for 0, the current run's other
  // entries.
  std::vector<HistoryEntry> entriesOfTopEntry(const std::string& address, int direction, int passed) const;

  WebKitWebView* view_ = nullptr;
  WebViewClient* client_ = nullptr;
  bool stopping_ = false;  // the failure of a load this view stopped itself is not reported
  bool failed_ = false;    // the current load failed: no "finished" follows
  std::uint64_t documentCount_ = 0;
  std::optional<PageDocument> committed_;
  std::string committedToken_;  // empty when the random source failed
  std::string ownRequestURI_;   // until its navigation is decided
  std::string ownRequestText_;
  // The view's own load was allowed and its response has not been decided yet.
  bool ownLoadUnanswered_ = false;
  // The view's own step back to a document was taken and its response, if it loads anew, has not been decided yet.
  bool ownHistoryStepUnanswered_ = false;
  // The engine announces the top document's navigations (without that feature the view cannot tell who asks).
  bool announcesNavigations_ = false;
  static constexpr std::size_t kMaxAnnouncedNavigations = 16;
  static constexpr Duration kAnnouncementLifetime = std::chrono::seconds(1);
  static constexpr std::size_t kMaxJudgedNavigations = 1024;
  // Addresses without their fragment, since the navigation decided last.
  struct Announcement {
    std::string url;
    TimePoint at;
  };
  std::vector<Announcement> announcedNavigations_;
  // The step through the history a document that may script the top one asked for last, until a step goes where it
  // named: one of the entries it may go to (the entry at an offset from where the history was when it asked, or the
  // entries of the top's entry it named), or for a frame's own step the address it brings into that frame while the
  // top document stays.
  struct StepAsk {
    TimePoint at;
    std::vector<HistoryEntry> entries;
    std::string frameAddress;
    std::string topAddress;
  };
  std::optional<StepAsk> stepAsk_;
  // One step through the history that moves several frames is decided frame by frame, right after one another: the
  // ask the first used up covers the others of the same step. When that first one was decided.
  std::optional<TimePoint> stepAllowedAt_;
  HistoryEntry stepAllowedEntry_;  // the entry that step went to
  static constexpr Duration kOneStepsDecisions = std::chrono::milliseconds(250);
  // A step asked for was allowed, and no top-frame document committed since (a frame navigating meanwhile changes
  // nothing about that).
  bool stepUncommitted_ = false;
  // The top-frame document an allowed step brought has not finished loading: its frames come back from the history.
  bool restoringFrames_ = false;
  // For each address decided since the top document committed, whether its latest navigation was announced (a step
  // through the history: asked for).
  std::map<std::string, bool> askedNavigations_;
  // The history entries each document held, in the order it made them (the one it committed in first), while they
  // are in the history, and its token.
  struct DocumentEntry {
    std::vector<HistoryEntry> items;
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
  std::uint64_t userActions_ = 0;
  std::optional<TimePoint> lastPressAt_;
  // Where the current user action landed: unknown until the web process says.
  enum class ActionDocument { unknown, top, frame };
  ActionDocument actionDocument_ = ActionDocument::unknown;
  std::optional<TimePoint> lastFrameInput_;
  const Clock& clock_;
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
