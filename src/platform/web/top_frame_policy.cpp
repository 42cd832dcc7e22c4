#include "platform/web/top_frame_policy.h"

#include <algorithm>
#include <utility>

namespace kz::platform {

namespace {

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// The top's entries of one address in a row, with the entries a frame's navigations added at that address, are one
// run of history entries: past the current run, the run of the address that the count names; or, within the current
// run, its other entries.
std::vector<std::uint64_t> entriesOfTopEntry(const HistoryList& history, const StepToTopEntry& step) {
  const auto addressAt = [&history](int offset) -> std::optional<std::string> {
    const HistoryEntry* entry = history.at(offset);
    return entry != nullptr && !entry->address.empty() ? std::optional<std::string>(entry->address) : std::nullopt;
  };
  const auto entryAt = [&history](int offset) { return history.at(offset)->id; };
  const std::string& address = step.address;
  const int direction = step.direction;
  int passed = step.passed;
  std::vector<std::uint64_t> run;
  const std::optional<std::string> current = addressAt(0);
  if (!current || direction < -1 || direction > 1) {
    return run;
  }
  if (direction == 0) {
    for (const int way : {-1, 1}) {
      for (int offset = way; *current == address && addressAt(offset) == address; offset += way) {
        run.push_back(entryAt(offset));
      }
    }
    return run;
  }
  int offset = direction;
  while (addressAt(offset) == current) {
    offset += direction;
  }
  for (std::optional<std::string> at = addressAt(offset); at; at = addressAt(offset)) {
    if (*at != address) {
      offset += direction;
      continue;
    }
    for (; addressAt(offset) == address; offset += direction) {
      run.push_back(entryAt(offset));
    }
    if (passed-- == 0) {
      return run;
    }
    run.clear();
  }
  return run;
}

}  // namespace

const HistoryEntry* HistoryList::at(int offset) const {
  if (offset == 0) {
    return current ? &*current : nullptr;
  }
  const auto& side = offset < 0 ? behind : ahead;
  const std::size_t index = static_cast<std::size_t>(offset < 0 ? -offset : offset) - 1;
  return current && index < side.size() ? &side[index] : nullptr;
}

TopFramePolicy::TopFramePolicy(const Clock& clock, bool announcesNavigations)
    : clock_(clock), announcesNavigations_(announcesNavigations) {}

void TopFramePolicy::ownLoadRequested(const std::string& engineForm, const std::string& requested) {
  ownRequestURI_ = engineForm;
  ownRequestText_ = requested;
}

// Each press is one user action; whatever it starts carries its number. Where it lands the web process says next,
// before the page acts on it; until then it counts as a frame's.
void TopFramePolicy::pressed() {
  ++userActions_;
  actionDocument_ = ActionDocument::unknown;
  actionPressLanded_ = false;
  lastPressAt_ = clock_.now();
}

// A frame that runs inside the press (a message the top document posted it, its focus moving) prints as the window's
// print too: only the top document's own call, announced, counts as the top's.
std::optional<TopFramePolicy::Press> TopFramePolicy::printDecided(Duration lifetime) {
  const TimePoint now = clock_.now();
  const bool announced = printAnnouncedAt_ && now - *printAnnouncedAt_ <= kAnnouncementLifetime;
  printAnnouncedAt_.reset();
  if (!lastPressAt_ || now - *lastPressAt_ > lifetime) {
    return std::nullopt;
  }
  const bool inTopDocument = actionDocument_ == ActionDocument::top;
  return Press{userActions_, announced && inTopDocument, !announced && inTopDocument};
}

// Once anything of a user action lands in a frame (its press or its release), the action is the frame's, wherever
// the rest of it lands. It says nothing about the user's later presses: whatever a frame does later on its own
// press's gesture (its timers, what its fetch() answers) the top document never announces. The web process reports
// what it dispatched in order, but after the view saw the input: a release before the press of the action is the
// previous action's, landing late.
void TopFramePolicy::landed(bool inTopDocument, bool release) {
  if (release && !actionPressLanded_) {
    return;
  }
  actionPressLanded_ = true;
  if (!inTopDocument) {
    actionDocument_ = ActionDocument::frame;
  } else if (actionDocument_ == ActionDocument::unknown) {
    actionDocument_ = ActionDocument::top;
  }
}

// The engine asks about an announced navigation at once, in the same turn of the web process. So an announcement
// counts only for the navigation decided next, and only briefly: one the document gave up (its own script cancelled
// it, or turned it into a move within the page) lends nothing to a frame's later try at the same address.
void TopFramePolicy::announced(const std::string& url) {
  if (announcedNavigations_.size() >= kMaxAnnouncedNavigations) {
    announcedNavigations_.erase(announcedNavigations_.begin());
  }
  announcedNavigations_.push_back({withoutFragment(url), clock_.now()});
}

void TopFramePolicy::movedWithin() {
  announcedNavigations_.clear();  // what it announced before went no further
  stepAsk_.reset();               // the step asked for was within the page
  stepAllowedAt_.reset();
}

// Where the history points when the ask arrives is where the step starts: the engine moves it for a step only after
// the document asked. A step that names no entry there (nothing behind, nothing ahead) leaves nothing asked.
void TopFramePolicy::stepAsked(const StepTarget& target, const HistoryList& history) {
  stepAsk_.reset();
  StepAsk ask{clock_.now(), {}, "", ""};
  if (const auto* byOffset = std::get_if<StepByOffset>(&target)) {
    if (const HistoryEntry* entry = history.at(byOffset->offset)) {
      ask.entries.push_back(entry->id);
    }
  } else if (const auto* toTopEntry = std::get_if<StepToTopEntry>(&target)) {
    ask.entries = entriesOfTopEntry(history, *toTopEntry);
  } else if (const auto* framesOwn = std::get_if<FramesOwnStep>(&target)) {
    if (history.current && !history.current->address.empty()) {
      ask.frameAddress = withoutFragment(framesOwn->address);
      ask.topAddress = withoutFragment(history.current->address);
    }
  }
  if (!ask.entries.empty() || !ask.frameAddress.empty()) {
    stepAsk_ = std::move(ask);
  }
}

// The engine does not say which document a navigation's gesture came from: a frame the top document posts a message
// to, or whose focus a press moves, acts inside that press, and a frame's timers act on its own press after the user
// went on to the top document. So a press counts as the top document's only for what the top document announced
// (a new window included) or asked for (a step) just before.
NavigationFacts TopFramePolicy::navigationDecided(const DecidedNavigation& navigation) {
  NavigationFacts facts;
  facts.viewRequest = isViewRequest(navigation);
  bool topDocumentsOwn = false;
  if (navigation.kind == DecidedNavigation::Kind::historyStep) {
    facts.restoringFrame = restoringFrames_;
    topDocumentsOwn = judgeStep(navigation.url, navigation.goingTo);
    facts.unasked = !topDocumentsOwn;
  } else if (navigation.kind == DecidedNavigation::Kind::navigation) {
    topDocumentsOwn = judgeAnnouncement(navigation.url, facts.viewRequest);
  } else {
    topDocumentsOwn = takeAnnouncement(navigation.url);
  }
  if (navigation.userGesture) {
    facts.userAction = userActions_;
    facts.pressInTopDocument = topDocumentsOwn && actionDocument_ == ActionDocument::top;
  }
  return facts;
}

// The view's own load is the first navigation to the address the engine made of it when it was asked.
bool TopFramePolicy::isViewRequest(const DecidedNavigation& navigation) {
  const bool own = !ownRequestURI_.empty() && (navigation.url == ownRequestURI_ || navigation.url == ownRequestText_);
  if (navigation.kind == DecidedNavigation::Kind::newWindow || !own || navigation.userGesture || navigation.redirect) {
    return false;
  }
  ownRequestURI_.clear();
  ownRequestText_.clear();
  return true;
}

// Each navigation decided is the top document's own when the announcement just before it names its address; its
// response, whenever it comes, is judged by the latest navigation decided for that address. Without the feature that
// announces them, every navigation counts as the top document's, as the engine cannot tell. The top document's own
// navigation, or the view's, takes the place of a step still on its way; a frame's does not.
bool TopFramePolicy::judgeAnnouncement(const std::string& url, bool viewRequest) {
  const bool topDocumentsOwn = takeAnnouncement(url) || !announcesNavigations_;
  if (topDocumentsOwn || viewRequest) {
    stepUncommitted_ = false;
    stepAllowedAt_.reset();
  }
  recordJudged(withoutFragment(url), topDocumentsOwn);
  return topDocumentsOwn;
}

// Whether the announcement just before names that address; each counts for the navigation decided next only.
bool TopFramePolicy::takeAnnouncement(const std::string& url) {
  const std::string address = withoutFragment(url);
  const TimePoint now = clock_.now();
  const bool announced = std::any_of(announcedNavigations_.begin(), announcedNavigations_.end(), [&](const auto& made) {
    return made.url == address && now - made.at <= kAnnouncementLifetime;
  });
  announcedNavigations_.clear();
  return announced;
}

// A step through the history is asked for just before the engine takes it, by the view itself (its way back, whoever
// the document showing is) or by a document that may script the top one; the engine announces it to the top document
// only after it asked about it. The engine points the history at the entry a step goes to before it decides the step,
// so an ask counts for the next step that goes where it named (with each frame that step moves, decided right after
// it), and for a second at most: a frame's step elsewhere takes nothing from it. One there was no room for
// (history.back() on the first entry) names no entry and counts for nothing; one whose step stayed within the page
// ends there. A page the step loads anew restores its frames as steps of their own, until it has loaded. A
// decision counts with the one before it only while the history still points at that entry; and as a step that moves
// the top document moves nothing else, never when it moves the top document: either is another step, a frame's.
bool TopFramePolicy::judgeStep(const std::string& url, const std::optional<HistoryEntry>& goingTo) {
  if (restoringFrames_) {
    return true;
  }
  const TimePoint now = clock_.now();
  const std::string address = withoutFragment(url);
  const std::uint64_t goingToId = goingTo ? goingTo->id : 0;
  // While a step is decided, a decision at the address of the top document of the entry it goes to moves that
  // document; one of a frame's is at the frame's address.
  bool movesTopDocument = false;
  for (const std::string* uri : {goingTo ? &goingTo->address : nullptr, goingTo ? &goingTo->originalAddress : nullptr}) {
    movesTopDocument = movesTopDocument || (uri != nullptr && !uri->empty() && withoutFragment(*uri) == address);
  }
  const bool askedNow = stepAsk_ && now - stepAsk_->at <= kAnnouncementLifetime && goesWhereAsked(goingTo, address);
  const bool sameStep = stepAllowedAt_ && now - *stepAllowedAt_ <= kOneStepsDecisions &&
                        stepAllowedEntry_ == goingToId && !movesTopDocument;
  const bool asked = ownHistoryStepUnanswered_ || !announcesNavigations_ || askedNow || sameStep;
  if (askedNow) {
    stepAllowedAt_ = now;
    stepAllowedEntry_ = goingToId;
    stepAsk_.reset();
  }
  stepUncommitted_ = stepUncommitted_ || asked;
  recordJudged(address, asked);
  return asked;
}

// A step named by its entries goes to one of them. A frame's own step goes where that frame's document is the one
// decided and the top document stays.
bool TopFramePolicy::goesWhereAsked(const std::optional<HistoryEntry>& goingTo, const std::string& address) const {
  if (!stepAsk_->entries.empty()) {
    return goingTo && std::find(stepAsk_->entries.begin(), stepAsk_->entries.end(), goingTo->id) !=
                          stepAsk_->entries.end();
  }
  return stepAsk_->frameAddress == address && goingTo && !goingTo->address.empty() &&
         withoutFragment(goingTo->address) == stepAsk_->topAddress;
}

void TopFramePolicy::recordJudged(const std::string& address, bool asked) {
  if (askedNavigations_.size() >= kMaxJudgedNavigations && !askedNavigations_.contains(address)) {
    // Frames that navigate on and on make room: a navigation of the top document's own waiting for its response
    // goes last.
    const auto unasked = std::find_if(askedNavigations_.begin(), askedNavigations_.end(),
                                      [](const auto& judged) { return !judged.second; });
    askedNavigations_.erase(unasked != askedNavigations_.end() ? unasked : askedNavigations_.begin());
  }
  askedNavigations_[address] = asked;
}

// Whether the latest navigation decided for that address was announced; the answer is used up by its response.
bool TopFramePolicy::takeAsked(const std::string& url) {
  const auto found = askedNavigations_.find(withoutFragment(url));
  if (found == askedNavigations_.end()) {
    return !announcesNavigations_;
  }
  const bool asked = found->second;
  askedNavigations_.erase(found);
  return asked;
}

ResponseFacts TopFramePolicy::topFrameResponded(const std::string& url) {
  ResponseFacts facts;
  facts.viewRequest = std::exchange(ownLoadUnanswered_, false);
  const bool ownHistoryStep = std::exchange(ownHistoryStepUnanswered_, false);
  facts.unasked = !facts.viewRequest && !ownHistoryStep && !takeAsked(url);
  return facts;
}

void TopFramePolicy::committed() {
  ownLoadUnanswered_ = false;
  ownHistoryStepUnanswered_ = false;
  announcedNavigations_.clear();
  askedNavigations_.clear();
  stepAsk_.reset();
  stepAllowedAt_.reset();
  restoringFrames_ = std::exchange(stepUncommitted_, false);
}

void TopFramePolicy::loadFailed(const std::optional<std::string>& failingURL) {
  if (failingURL) {
    askedNavigations_.erase(withoutFragment(*failingURL));  // that navigation is over, whoever asked for it
  }
  ownLoadUnanswered_ = false;
  ownHistoryStepUnanswered_ = false;
  stepUncommitted_ = false;
  stepAllowedAt_.reset();
  restoringFrames_ = false;
}

void TopFramePolicy::webProcessEnded() {
  ownRequestURI_.clear();
  ownRequestText_.clear();
  ownLoadUnanswered_ = false;
  ownHistoryStepUnanswered_ = false;
  announcedNavigations_.clear();
  stepAsk_.reset();
  stepAllowedAt_.reset();
  stepAllowedEntry_ = 0;
  stepUncommitted_ = false;
  restoringFrames_ = false;
  askedNavigations_.clear();
  actionDocument_ = ActionDocument::unknown;
  actionPressLanded_ = false;
  lastPressAt_.reset();
  printAnnouncedAt_.reset();
}

}  // namespace kz::platform
