#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kz::platform {

// An entry of a view's history. The same entry keeps its number for as long as it is in the history.
struct HistoryEntry {
  std::uint64_t id = 0;
  std::string address;          // the top document's address there; empty when the engine has none
  std::string originalAddress;  // the address first asked for there, before any redirect
};

// A view's history around its current entry.
struct HistoryList {
  std::vector<HistoryEntry> behind;  // the nearest first
  std::optional<HistoryEntry> current;
  std::vector<HistoryEntry> ahead;  // the nearest first
  // The entry that many entries back (negative) or forward from the current one.
  const HistoryEntry* at(int offset) const;
};

// Where a document asked the history to step.
// A step of the History API: its offset from the current entry.
struct StepByOffset {
  int offset = 0;
};
// A step of the Navigation API through the top document's entries: the address of the entry it goes to, the direction
// from the run of entries at the current entry's address (-1 back, 1 forward, 0 within that run) and how many runs of
// entries at that address lie between.
struct StepToTopEntry {
  std::string address;
  int direction = 0;
  int passed = 0;
};
// A step of the Navigation API through a frame's own entries: the address it brings into that frame.
struct FramesOwnStep {
  std::string address;
};
using StepTarget = std::variant<std::monostate, StepByOffset, StepToTopEntry, FramesOwnStep>;

// A navigation the engine asks about.
struct DecidedNavigation {
  enum class Kind {
    navigation,  // one that loads a document into a frame (a link, a form, a script, a reload)
    historyStep, // a step back or forward through the history
    newWindow,   // a new window asked for: nothing is judged but the gesture
  };
  std::string url;
  Kind kind = Kind::navigation;
  bool userGesture = false;
  bool redirect = false;
  // For a step: the entry the history already points at, the one the step goes to.
  std::optional<HistoryEntry> goingTo = std::nullopt;
};

// What the client needs to know about a navigation to decide it.
struct NavigationFacts {
  bool viewRequest = false;           // the view's own load
  bool unasked = false;               // a step nobody that may script the top document asked for
  bool restoringFrame = false;        // a step the engine takes to bring back the frames of a page a step loaded anew
  bool pressInTopDocument = false;    // its gesture is that of a press of the user's in the top document
  std::uint64_t userAction = 0;       // the press its gesture came from, counting from 1; 0 for none
};

// What the client needs to know about the response of a new top-frame document.
struct ResponseFacts {
  bool viewRequest = false;  // it answers the view's own load
  bool unasked = false;      // neither the view nor the top document asked for it
};

// The rule of who may send the top frame of a web view to another document, or step its history: the view itself,
// the top document, and a frame of its own origin may; a frame of another origin may not. The user's press counts as
// the top document's only for what the top document itself announced (a navigation, a new window, a print, a step it
// asked for), and only where the press landed there. The engine adapter turns the engine's calls into these events, in
// the order the engine makes them, and the client decides each navigation and response on the facts answered.
// Engine-free; time comes from the clock. Main thread only.
class TopFramePolicy {
 public:
  // announcesNavigations: the engine announces the top document's navigations and history steps. Without that
  // feature it cannot tell who asks, and every navigation counts as the top document's.
  TopFramePolicy(const Clock& clock, bool announcesNavigations);

  // How long an announcement or an ask for a step counts for the navigation decided next.
  static constexpr Duration kAnnouncementLifetime = std::chrono::seconds(1);
  // How long after an allowed step the engine's decisions for the other frames that step moves count with it.
  static constexpr Duration kOneStepsDecisions = std::chrono::milliseconds(250);

  // The view loads an address itself: as asked, and in the engine's form, which its navigation will carry.
  void ownLoadRequested(const std::string& engineForm, const std::string& requested);
  // The view steps back through its history itself.
  void ownStepTaken() { ownHistoryStepUnanswered_ = true; }
  // The user pressed a button or a key in the view.
  void pressed();
  // A press or a release of the user's landed in the top document or in one of its frames.
  void landed(bool inTopDocument, bool release);
  // The top document announced a navigation to that address, or a new window it asks for there.
  void announced(const std::string& url);
  // The top document asked to print.
  void printAnnounced() { printAnnouncedAt_ = clock_.now(); }
  // The top document moved within itself (a fragment, a route): what it announced or asked before went no further.
  void movedWithin();
  // A document that may script the top one asked for a step; the history as it stands when the ask arrives.
  void stepAsked(const StepTarget& target, const HistoryList& history);
  NavigationFacts navigationDecided(const DecidedNavigation& navigation);
  // The client answered the view's own load.
  void ownLoadAnswered(bool allowed) { ownLoadUnanswered_ = allowed; }
  ResponseFacts topFrameResponded(const std::string& url);
  void committed();
  void finishedLoading() { restoringFrames_ = false; }
  // The load failed; failingURL: its address where the engine says.
  void loadFailed(const std::optional<std::string>& failingURL);
  // The web process ended: nothing its documents asked for, announced or pressed counts for the documents the next
  // load brings, and the view's own load of them is judged as a first one.
  void webProcessEnded();

  // The press a print the page asks for comes within: the user's last press, when it is at most `lifetime` old. It is
  // the top document's when it landed there and the top document announced that print just before.
  struct Press {
    std::uint64_t userAction = 0;
    bool inTopDocument = false;  // as NavigationFacts::pressInTopDocument
    // The press landed in the top document and its announcement of the print has not arrived yet: the engine's print
    // request can overtake the web process's message. Decide again once printAnnounced() comes.
    bool announcementDue = false;
  };
  std::optional<Press> printDecided(Duration lifetime);

 private:
  struct Announcement {
    std::string url;
    TimePoint at;
  };
  struct StepAsk {
    TimePoint at;
    std::vector<std::uint64_t> entries;
    std::string frameAddress;
    std::string topAddress;
  };

  bool isViewRequest(const DecidedNavigation& navigation);
  bool judgeAnnouncement(const std::string& url, bool viewRequest);
  bool takeAnnouncement(const std::string& url);
  bool judgeStep(const std::string& url, const std::optional<HistoryEntry>& goingTo);
  bool goesWhereAsked(const std::optional<HistoryEntry>& goingTo, const std::string& address) const;
  void recordJudged(const std::string& address, bool asked);
  bool takeAsked(const std::string& url);

  const Clock& clock_;
  const bool announcesNavigations_;
  std::string ownRequestURI_;  // until its navigation is decided
  std::string ownRequestText_;
  // The view's own load was allowed and its response has not been decided yet.
  bool ownLoadUnanswered_ = false;
  // The view's own step back was taken and its response, if it loads anew, has not been decided yet.
  bool ownHistoryStepUnanswered_ = false;
  static constexpr std::size_t kMaxAnnouncedNavigations = 16;
  static constexpr std::size_t kMaxJudgedNavigations = 1024;
  // Addresses without their fragment, since the navigation decided last.
  std::vector<Announcement> announcedNavigations_;
  // The step through the history a document that may script the top one asked for last, until a step goes where it
  // named: one of the entries it may go to (the entry at an offset from where the history was when it asked, or the
  // entries of the top's entry it named), or for a frame's own step the address it brings into that frame while the
  // top document stays.
  std::optional<StepAsk> stepAsk_;
  // One step through the history that moves several frames is decided frame by frame, right after one another: the
  // ask the first used up covers the others of the same step. When that first one was decided, and the entry it went
  // to.
  std::optional<TimePoint> stepAllowedAt_;
  std::uint64_t stepAllowedEntry_ = 0;
  // A step asked for was allowed, and no top-frame document committed since (a frame navigating meanwhile changes
  // nothing about that).
  bool stepUncommitted_ = false;
  // The top-frame document an allowed step brought has not finished loading: its frames come back from the history.
  bool restoringFrames_ = false;
  // For each address decided since the top document committed, whether its latest navigation was announced (a step
  // through the history: asked for).
  std::map<std::string, bool> askedNavigations_;
  std::uint64_t userActions_ = 0;
  // Where the current user action landed: unknown until the web process says.
  enum class ActionDocument { unknown, top, frame };
  ActionDocument actionDocument_ = ActionDocument::unknown;
  bool actionPressLanded_ = false;
  std::optional<TimePoint> lastPressAt_;
  std::optional<TimePoint> printAnnouncedAt_;
};

}  // namespace kz::platform
