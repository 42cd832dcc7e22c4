/*
 * Plays rows of events against a TopFramePolicy and checks its answers along the way. A row is a
 * name and a list of steps, which are closures run in order on one Engine holding the policy, a
 * clock moved by hand and a history. Presses, announcements and asks go in first, and the answers
 * are checked where a navigation, a response or a print is decided. What the policy remembers from
 * earlier steps decides the later answers, so the order within a row is part of what it tests. One
 * table holds normal use, the other cases where an event must not lend its permission any further.
 */
#include "platform/web/top_frame_policy.h"

#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace kz {
namespace {

using platform::DecidedNavigation;
using platform::FramesOwnStep;
using platform::HistoryEntry;
using platform::StepByOffset;
using platform::StepTarget;
using platform::StepToTopEntry;
using platform::TopFramePolicy;
using namespace std::chrono_literals;

// The first five addresses share one origin and differ in their path; kForeign is of another
// origin. The rows compare whole addresses, so a fragment such as "#/plans" is added where a route
// is meant.
const std::string kIndex = "http://127.0.0.1:5000/index.html";
const std::string kSecond = "http://127.0.0.1:5000/second.html";
const std::string kThird = "http://127.0.0.1:5000/third.html";
const std::string kFrame = "http://127.0.0.1:5000/frame.html";
const std::string kOtherFrame = "http://127.0.0.1:5000/other-frame.html";
const std::string kForeign = "https://elsewhere.example/page.html";

// The policy as the engine adapter drives it, with a history the engine would keep: entries numbered from 1 in order.
struct Engine {
  // Declared before the policy, so it is destroyed after the policy that was built with it.
  testing::FakeRunLoop loop;
  std::unique_ptr<TopFramePolicy> policy;
  std::vector<std::string> addresses;
  // An index from 0 into addresses, without meaning while addresses is empty.
  std::size_t current = 0;

  // The number is the index plus one, so index 0 is entry 1. Entries with the same address differ
  // by this number alone, which lets a row with kIndex three times still tell them apart.
  HistoryEntry entry(std::size_t index) const { return {index + 1, addresses[index], addresses[index]}; }
  platform::HistoryList history() const {
    platform::HistoryList list;
    // Rows that set no history still ask and decide; entry(current) would read past the end of an
    // empty vector.
    if (addresses.empty()) {
      return list;
    }
    list.current = entry(current);
    // Entries behind are listed nearest first: with current 2 the loop gives index 1, then 0. The
    // test comes before the decrement takes effect in the body, so current 0 gives no entry and
    // the unsigned index is never used after wrapping.
    for (std::size_t index = current; index-- > 0;) {
      list.behind.push_back(entry(index));
    }
    // Nearest first here too: with current 0 and three addresses the list is index 1, then 2.
    for (std::size_t index = current + 1; index < addresses.size(); ++index) {
      list.ahead.push_back(entry(index));
    }
    return list;
  }
};

using Step = std::function<void(Engine&)>;
// The expected verdict of a step or a response: refused stands for facts.unasked being true. In
// viewLoad it is instead the client's answer, which goes into the policy.
enum Verdict { allowed, refused };

// Replaces the whole policy and with it anything it has remembered, so a row puts this step first.
Step withoutAnnouncements() {
  return [](Engine& engine) { engine.policy = std::make_unique<TopFramePolicy>(engine.loop, false); };
}
// The history the engine holds; `current` is the index of its current entry.
Step history(std::vector<std::string> addresses, std::size_t current) {
  // Captures by value, as the steps here do with their arguments: the tables are built before any
  // test runs, and a reference to an argument would dangle by the time the step is called.
  return [=](Engine& engine) {
    engine.addresses = addresses;
    engine.current = current;
  };
}
// The engine points the history at the entry a step goes to before it decides the step.
Step pointAt(std::size_t index) {
  // Moves the index without telling the policy. It has to come after ask(), which hands over the
  // history as it was at the entry being left, and before step(), which names the entry at this
  // index.
  return [=](Engine& engine) { engine.current = index; };
}
// Moves the fake loop's clock, so limits are tested to the millisecond without real waiting: rows
// wait 1001 ms to pass a limit of one second and 251 ms to pass one of 250 ms.
Step wait(platform::Duration duration) {
  return [=](Engine& engine) { engine.loop.advance(duration); };
}
// Starts a new user action. The count begins at 1 in a fresh policy, so the second press() of a
// row is the one gesture() expects as userAction 2.
Step press() {
  return [](Engine& engine) { engine.policy->pressed(); };
}
// Tells in which document a part of the press arrived: false for the button going down, true for
// its release. Until a part is reported the press does not count as the top document's.
Step landInTop(bool release = false) {
  return [=](Engine& engine) { engine.policy->landed(true, release); };
}
// One part in a frame is enough to make the press the frame's, whichever part it is. A release
// reported late belongs to its own press: after press, frame, press, frame release, top, the
// second press is still the top document's.
Step landInFrame(bool release = false) {
  return [=](Engine& engine) { engine.policy->landed(false, release); };
}
constexpr bool kRelease = true;
// An announcement covers the very next decision, within a second, and only for its own address.
// After announce(kSecond), a navigate(kFrame) uses it up, and a following navigate(kSecond) has
// its response refused.
Step announce(const std::string& url) {
  return [=](Engine& engine) { engine.policy->announced(url); };
}
// Covers one print within a second: after one announcement the first print is the top document's
// and a second one is not, though the press is the same.
Step announcePrint() {
  return [](Engine& engine) { engine.policy->printAnnounced(); };
}
// A print the page asks for: whether it comes within a press of the last 5 s (nothing when none), and the top
// document's.
Step print(std::optional<bool> inTopDocument) {
  return [=](Engine& engine) {
    // The policy gives no press once it is older than the 5 s passed here. In the row with waits
    // of 1001 ms and 5 s, the first still finds the press but not the announcement, and after the
    // second, at 6001 ms, there is no press at all.
    const auto press = engine.policy->printDecided(5s);
    // A failed ASSERT leaves this closure, not the row: the steps after it still run and may
    // report failures that follow from this one.
    ASSERT_EQ(press.has_value(), inTopDocument.has_value());
    if (press) {
      EXPECT_EQ(press->inTopDocument, *inTopDocument);
    }
  };
}
// A print the engine asks for before the web process's announcement of it: it waits for the announcement when the
// press landed in the top document, and only then.
Step printBeforeItsAnnouncement(bool waits) {
  return [=](Engine& engine) {
    const auto press = engine.policy->printDecided(5s);
    ASSERT_TRUE(press.has_value());
    EXPECT_FALSE(press->inTopDocument);
    EXPECT_EQ(press->announcementDue, waits);
  };
}
// A move within the document, such as a route, ends both a pending announcement and a pending ask,
// so neither can serve a later navigation.
Step moveWithin() {
  return [](Engine& engine) { engine.policy->movedWithin(); };
}
// For StepToTopEntry the rows count runs of neighbouring entries with one address, leaving out the
// run the page is in. With index, second, index, second, index and the last current, {kSecond, -1,
// 1} passes the run at index 3 and names index 1. Direction 0 stays in the current run. A target
// that does not exist, or is the current entry, permits nothing.
Step ask(StepTarget target) {
  return [=](Engine& engine) { engine.policy->stepAsked(target, engine.history()); };
}
// Forgets announcements, asks and judged navigations. After an allowed step to another document it
// also opens the time in which that document's frames may come back, which finish() or fail()
// closes.
Step commit() {
  return [](Engine& engine) { engine.policy->committed(); };
}
Step finish() {
  return [](Engine& engine) { engine.policy->finishedLoading(); };
}
// Ends the navigation judged for this address, so a later response at it is refused. A failed
// frame load also ends the coming back of frames after a step.
Step fail(const std::string& url) {
  return [=](Engine& engine) { engine.policy->loadFailed(url); };
}
// What the ended process announced or asked must not pass to the next one: the same navigation and
// step are refused afterwards.
Step webProcessEnds() {
  return [](Engine& engine) { engine.policy->webProcessEnded(); };
}
// Permits the view's own step without any ask(). The index stays where it is, so the row adds
// pointAt() itself.
Step ownStepBack() {
  return [](Engine& engine) { engine.policy->ownStepTaken(); };
}
// A navigation that loads a document (the top's or a frame's), without a gesture.
Step navigate(const std::string& url) {
  // Checks nothing here, as the navigation may be a frame's. Whether it was taken for the top
  // document's shows in the respond() that follows.
  return [=](Engine& engine) { engine.policy->navigationDecided({url, DecidedNavigation::Kind::navigation}); };
}
// The view's own load: the address as asked and as the engine made it; allowed or refused by the client.
Step viewLoad(const std::string& requested, const std::string& engineForm, Verdict answer) {
  return [=](Engine& engine) {
    // The order is the engine's: the request is noted, the decision recognises it by the engine's
    // form of the address, and then the client answers. The decision says viewRequest even for a
    // load that is refused; the refusal shows at the response, which is then unasked.
    engine.policy->ownLoadRequested(engineForm, requested);
    const auto facts = engine.policy->navigationDecided({engineForm, DecidedNavigation::Kind::navigation});
    EXPECT_TRUE(facts.viewRequest);
    engine.policy->ownLoadAnswered(answer == allowed);
  };
}
// A navigation with a gesture: whether the press it came from is the top document's, and which press it was.
Step gesture(const std::string& url, bool pressInTopDocument, std::uint64_t userAction,
             DecidedNavigation::Kind kind = DecidedNavigation::Kind::navigation) {
  return [=](Engine& engine) {
    // The third field marks the gesture. The policy credits the top document only when the press
    // landed there and the address was announced, while userAction names the latest press in
    // either case.
    const auto facts = engine.policy->navigationDecided({url, kind, true});
    EXPECT_EQ(facts.pressInTopDocument, pressInTopDocument) << url;
    EXPECT_EQ(facts.userAction, userAction) << url;
    EXPECT_FALSE(facts.viewRequest) << url;
  };
}
// A step through the history decided at the entry the history points at.
Step step(const std::string& url, Verdict verdict, bool restoringFrame = false) {
  return [=](Engine& engine) {
    DecidedNavigation navigation{url, DecidedNavigation::Kind::historyStep};
    // The url may be a frame's while the entry is the top's, because a step in the history can
    // move frames alone. The policy compares the entry with the one asked for, so frames moved by
    // the same step pass together: a second frame 100 ms later is allowed, one after 251 ms is
    // refused.
    navigation.goingTo = engine.entry(engine.current);
    const auto facts = engine.policy->navigationDecided(navigation);
    EXPECT_EQ(facts.unasked, verdict == refused) << "step to " << url << " at entry " << engine.current + 1;
    EXPECT_EQ(facts.restoringFrame, restoringFrame) << url;
  };
}
// The response of a new top-frame document.
Step respond(const std::string& url, Verdict verdict, bool viewRequest = false) {
  return [=](Engine& engine) {
    // A judged navigation answers one response at its address, so a second response there is
    // refused. A later unannounced navigation to the same address replaces the earlier verdict:
    // announce, navigate, navigate, then respond gives refused.
    const auto facts = engine.policy->topFrameResponded(url);
    EXPECT_EQ(facts.unasked, verdict == refused) << "response of " << url;
    EXPECT_EQ(facts.viewRequest, viewRequest) << url;
  };
}

// The name becomes part of the test's name, so it holds letters and digits only and is unique
// within its table.
struct Row {
  const char* name;
  std::vector<Step> steps;
};

// A row shows as its name where the test runner lists it.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The front end's normal use: the view's loads, its own links and reloads, routes, the History and Navigation APIs'
// steps, a second document and the way back, and the frames a page loaded anew brings back.
const std::vector<Row> kNormalUse{
    {"ViewsOwnLoadAnswersAsTheViews", {viewLoad(kIndex, kIndex, allowed), respond(kIndex, allowed, true), commit()}},
    {"ViewsOwnLoadMatchesItsEngineForm",
     {viewLoad("http://127.0.0.1:5000", "http://127.0.0.1:5000/", allowed),
      respond("http://127.0.0.1:5000/", allowed, true)}},
    {"TopDocumentsOwnLinkAndNewWindow",
     {press(), landInTop(), announce(kSecond), gesture(kSecond, true, 1, DecidedNavigation::Kind::newWindow),
      announce(kSecond), gesture(kSecond, true, 1), respond(kSecond, allowed)}},
    {"EachPressIsAnActionOfItsOwn",
     {press(), landInTop(), announce(kForeign), gesture(kForeign, true, 1), press(), landInTop(), announce(kForeign),
      gesture(kForeign, true, 2)}},
    {"FramesBusyBesideCostTheTopsPressNothing",
     {navigate(kFrame), press(), landInTop(), navigate(kFrame), announce(kForeign), gesture(kForeign, true, 1),
      navigate(kFrame), press(), landInTop(), announce(kSecond),
      gesture(kSecond, true, 2, DecidedNavigation::Kind::newWindow)}},
    {"TopsFirstPressAfterAFramesIsTheTops",
     {press(), landInFrame(), landInFrame(kRelease), press(), landInTop(), landInTop(kRelease), announce(kForeign),
      gesture(kForeign, true, 2)}},
    {"FramesReleaseReportedAfterTheTopsNextPressIsItsOwnActions",
     {press(), landInFrame(), press(), landInFrame(kRelease), landInTop(), announce(kForeign),
      gesture(kForeign, true, 2)}},
    {"TopsPrintOnItsPress", {press(), landInTop(), announcePrint(), print(true)}},
    {"TopsPrintOvertakingItsAnnouncement",
     {press(), landInTop(), printBeforeItsAnnouncement(true), announcePrint(), print(true), press(), landInFrame(),
      printBeforeItsAnnouncement(false)}},
    {"WithoutAnnouncementsTheTopsPressCountsForItsNavigations",
     {withoutAnnouncements(), press(), landInTop(), gesture(kForeign, true, 1), announce(kSecond),
      gesture(kSecond, true, 1, DecidedNavigation::Kind::newWindow)}},
    {"ReloadOfTheTopDocument", {history({kIndex}, 0), announce(kIndex), navigate(kIndex), respond(kIndex, allowed)}},
    {"FragmentRouteThenOwnLink",
     {announce(kIndex + "#/plans"), navigate(kIndex + "#/plans"), moveWithin(), announce(kSecond), navigate(kSecond),
      respond(kSecond, allowed)}},
    {"BackAmongPushedRoutes",
     {history({kIndex, kIndex, kIndex}, 2), ask(StepByOffset{-1}), pointAt(1), step(kIndex, allowed), moveWithin()}},
    {"BackToTheFirstDocumentRestoresItsFrames",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), pointAt(0), step(kIndex, allowed),
      respond(kIndex, allowed), commit(), step("about:srcdoc", allowed, true), step(kFrame, allowed, true), finish(),
      step(kFrame, refused)}},
    {"ForwardToTheSecondDocument",
     {history({kIndex, kSecond}, 0), ask(StepByOffset{1}), pointAt(1), step(kSecond, allowed),
      respond(kSecond, allowed)}},
    {"GoTwoBack",
     {history({kIndex, kSecond, kThird}, 2), ask(StepByOffset{-2}), pointAt(0), step(kIndex, allowed),
      respond(kIndex, allowed)}},
    {"NavigationApiBackToTheRunOfRoutes",
     {history({kIndex, kIndex, kIndex, kSecond}, 3), ask(StepToTopEntry{kIndex, -1, 0}), pointAt(1),
      step(kIndex, allowed), respond(kIndex, allowed)}},
    {"NavigationApiStepWithinTheCurrentRun",
     {history({kIndex, kIndex, kIndex}, 2), ask(StepToTopEntry{kIndex, 0, 0}), pointAt(0), step(kIndex, allowed)}},
    {"NavigationApiBackPastRoutesAtThePagesAddress",
     {history({kSecond, kIndex, kIndex}, 2), ask(StepToTopEntry{kSecond, -1, 0}), pointAt(0),
      step(kSecond, allowed)}},
    {"NavigationApiBackToAnEarlierRunOfThePagesAddress",
     {history({kIndex, kSecond, kIndex, kIndex}, 3), ask(StepToTopEntry{kIndex, -1, 0}), pointAt(2),
      step(kIndex, refused), pointAt(0), step(kIndex, allowed)}},
    {"NavigationApiCountsTheRunsItPasses",
     {history({kIndex, kSecond, kIndex, kSecond, kIndex}, 4), ask(StepToTopEntry{kSecond, -1, 1}), pointAt(1),
      step(kSecond, allowed)}},
    {"ViewsOwnWayBackNeedsNoAsk",
     {history({kIndex, kSecond}, 1), ownStepBack(), pointAt(0), step(kIndex, allowed), respond(kIndex, allowed)}},
    {"OneStepMovesEachFrameItTakesBack",
     {history({kIndex, kIndex}, 1), ask(StepByOffset{-1}), pointAt(0), step(kFrame, allowed), wait(100ms),
      step(kOtherFrame, allowed)}},
    {"FramesOwnNavigationApiStep",
     {history({kIndex, kIndex}, 1), ask(FramesOwnStep{kFrame + "#b"}), pointAt(0), step(kFrame + "#a", allowed)}},
    {"WithoutAnnouncementsEverythingIsTheTops",
     {withoutAnnouncements(), history({kIndex, kSecond}, 1), navigate(kSecond), respond(kSecond, allowed),
      pointAt(0), step(kIndex, allowed), respond(kThird, allowed)}},
    {"JudgedAddressesMakeRoomWithTheTopsLast",
     {announce(kSecond), navigate(kSecond),
      [](Engine& engine) {
        // None of these 1100 different addresses was announced. They come between the top
        // document's navigation to kSecond and its response, whose verdict has to survive them.
        for (int index = 0; index < 1100; ++index) {
          engine.policy->navigationDecided({kForeign + "?" + std::to_string(index)});
        }
      },
      respond(kSecond, allowed)}},
};

// What a frame of another origin tries, and what a frame's press does: none of it is the top document's.
const std::vector<Row> kActingFrames{
    {"RefusedOwnLoadLendsItsResponseNothing",
     {viewLoad(kIndex, kIndex, refused), respond(kIndex, refused)}},
    {"GesturedNavigationIsNeverTheViewsOwnLoad",
     {[](Engine& engine) { engine.policy->ownLoadRequested(kIndex, kIndex); }, press(), landInTop(),
      gesture(kIndex, false, 1), respond(kIndex, refused)}},
    {"RedirectIsNeverTheViewsOwnLoad",
     {[](Engine& engine) {
        // The request is noted for the very address decided next, so the fourth field alone, the
        // redirect, keeps the navigation from being taken for the view's load.
        engine.policy->ownLoadRequested(kIndex, kIndex);
        EXPECT_FALSE(engine.policy->navigationDecided({kIndex, DecidedNavigation::Kind::navigation, false, true})
                         .viewRequest);
      }}},
    {"UnannouncedNavigationOfTheTop", {navigate(kSecond), respond(kSecond, refused)}},
    {"AnnouncementLastsASecond", {announce(kSecond), wait(1001ms), navigate(kSecond), respond(kSecond, refused)}},
    {"AnnouncementCountsForTheNextDecisionOnly",
     {announce(kSecond), navigate(kFrame), navigate(kSecond), respond(kSecond, refused)}},
    {"AnnouncementEndsWithAMoveWithin",
     {announce(kSecond), moveWithin(), navigate(kSecond), respond(kSecond, refused)}},
    {"AnnouncedNavigationAnswersOneResponse",
     {announce(kSecond), navigate(kSecond), respond(kSecond, allowed), respond(kSecond, refused)}},
    {"FailedLoadEndsItsNavigation",
     {announce(kSecond), navigate(kSecond), fail(kSecond), respond(kSecond, refused)}},
    {"FramesRetryAfterTheTopsNavigationJudgesTheResponse",
     {announce(kSecond), navigate(kSecond), navigate(kSecond), respond(kSecond, refused)}},
    {"AnEndedWebProcessLeavesNothingAnnouncedOrAsked",
     {history({kIndex, kSecond}, 1), announce(kThird), ask(StepByOffset{-1}), webProcessEnds(), navigate(kThird),
      respond(kThird, refused), pointAt(0), step(kIndex, refused)}},
    {"CommitForgetsWhatWasAnnounced",
     {announce(kSecond), navigate(kSecond), commit(), respond(kSecond, refused)}},
    {"ForeignFramesStep", {history({kIndex, kSecond}, 1), pointAt(0), step(kIndex, refused)}},
    {"FramesStepElsewhereTakesNothingFromTheAsk",
     {history({kIndex, kSecond, kThird}, 2), ask(StepByOffset{-1}), pointAt(0), step(kIndex, refused), pointAt(1),
      step(kSecond, allowed)}},
    {"AskLastsASecond",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), wait(1001ms), pointAt(0), step(kIndex, refused)}},
    {"AskWithoutRoomNamesNothing",
     {history({kIndex, kSecond}, 0), ask(StepByOffset{-1}), pointAt(1), step(kSecond, refused)}},
    {"AskToTheCurrentEntryNamesNothing",
     {history({kSecond, kIndex}, 1), ask(StepToTopEntry{kIndex, 0, 0}), pointAt(0), step(kSecond, refused)}},
    {"NavigationApiAskNamesTheVeryEntry",
     {history({kSecond, kIndex, kThird, kIndex}, 3), ask(StepToTopEntry{kSecond, -1, 0}), pointAt(1),
      step(kIndex, refused), pointAt(0), step(kSecond, allowed)}},
    {"AskEndsWithAMoveWithin",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), moveWithin(), pointAt(0), step(kIndex, refused)}},
    {"CommitForgetsTheAsk",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), commit(), pointAt(0), step(kIndex, refused)}},
    {"StepsDecisionsCountTogetherFor250ms",
     {history({kIndex, kIndex}, 1), ask(StepByOffset{-1}), pointAt(0), step(kFrame, allowed), wait(251ms),
      step(kOtherFrame, refused)}},
    {"DecisionAfterTheStepThatMovesTheTopIsAnotherStep",
     {history({kIndex, kIndex}, 1), ask(StepByOffset{-1}), pointAt(0), step(kFrame, allowed), step(kIndex, refused)}},
    {"DecisionAtAnotherEntryIsAnotherStep",
     {history({kIndex, kIndex, kIndex}, 2), ask(StepByOffset{-1}), pointAt(1), step(kFrame, allowed), pointAt(0),
      step(kOtherFrame, refused)}},
    {"FramesOwnStepOnlyWhileTheTopStays",
     {history({kSecond, kIndex}, 1), ask(FramesOwnStep{kFrame}), pointAt(0), step(kFrame, refused)}},
    {"TopsNavigationReplacesAStepOnItsWay",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), pointAt(0), step(kIndex, allowed), announce(kThird),
      navigate(kThird), respond(kThird, allowed), commit(), step(kFrame, refused)}},
    {"FramesNavigationLeavesAStepOnItsWay",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), pointAt(0), step(kIndex, allowed), navigate(kFrame),
      respond(kIndex, allowed), commit(), step(kFrame, allowed, true)}},
    {"FailedLoadEndsTheFramesComingBack",
     {history({kIndex, kSecond}, 1), ask(StepByOffset{-1}), pointAt(0), step(kIndex, allowed), commit(),
      fail(kFrame), step(kFrame, refused)}},
    {"PressNotYetReportedIsAFrames", {press(), announce(kForeign), gesture(kForeign, false, 1)}},
    {"PressWithAnyPartInAFrameIsTheFrames",
     {press(), landInTop(), landInFrame(kRelease), announce(kForeign), gesture(kForeign, false, 1), press(),
      landInFrame(), landInTop(kRelease), announce(kForeign), gesture(kForeign, false, 2)}},
    // A frame the top document's press posts a message to, or whose focus it moves, acts inside that press.
    {"FramesNavigationInsideTheTopsPress", {press(), landInTop(), gesture(kForeign, false, 1)}},
    {"FramesNewWindowInsideTheTopsPress",
     {press(), landInTop(), gesture(kSecond, false, 1, DecidedNavigation::Kind::newWindow)}},
    {"AnnouncementOfAnotherAddressLendsNothing",
     {press(), landInTop(), announce(kSecond), gesture(kForeign, false, 1, DecidedNavigation::Kind::newWindow)}},
    {"NewWindowAnnouncementCountsForTheNextDecisionOnly",
     {press(), landInTop(), announce(kSecond), navigate(kFrame),
      gesture(kSecond, false, 1, DecidedNavigation::Kind::newWindow), announce(kSecond), wait(1001ms),
      gesture(kSecond, false, 1, DecidedNavigation::Kind::newWindow)}},
    // Its timers and what its fetch() answers act on the frame's own press after the user went on to the top.
    {"FramesLateActOnItsOwnPress",
     {press(), landInFrame(), wait(1500ms), press(), landInTop(), gesture(kForeign, false, 2),
      gesture(kSecond, false, 2, DecidedNavigation::Kind::newWindow)}},
    {"PrintComesWithinTheTopsAnnouncedPrintOnly",
     {print(std::nullopt), press(), landInTop(), print(false), announcePrint(), print(true), print(false),
      announcePrint(), wait(1001ms), print(false), wait(5s), print(std::nullopt), press(), landInFrame(),
      announcePrint(), print(false)}},
    {"NavigationWithoutGestureCarriesNoPress", {press(), landInTop(), [](Engine& engine) {
                                                  // The gesture flag keeps its default, so the press
                                                  // that has just landed in the top document is not
                                                  // reported: userAction stays 0, although that press
                                                  // has number 1.
                                                  const auto facts = engine.policy->navigationDecided({kForeign});
                                                  EXPECT_FALSE(facts.pressInTopDocument);
                                                  EXPECT_EQ(facts.userAction, 0u);
                                                }}},
};

class TopFramePolicyRule : public ::testing::TestWithParam<Row> {};

TEST_P(TopFramePolicyRule, AnswersEachEventAsTheRuleSays) {
  Engine engine;
  // The steps use the policy without a null check, so it has to exist before the first one. A new
  // engine for each row also restarts the count of presses, on which the expected userAction
  // numbers rest.
  engine.policy = std::make_unique<TopFramePolicy>(engine.loop, true);
  for (const Step& step : GetParam().steps) {
    step(engine);
  }
}

// Replaces the default numbering, so a failing row is listed and can be filtered by its name.
std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// The prefixes keep the two tables apart in the test names, so a row name may occur in both
// without a clash.
INSTANTIATE_TEST_SUITE_P(NormalUse, TopFramePolicyRule, ::testing::ValuesIn(kNormalUse), rowName);
INSTANTIATE_TEST_SUITE_P(ActingFrames, TopFramePolicyRule, ::testing::ValuesIn(kActingFrames), rowName);

}  // namespace
}  // namespace kz
