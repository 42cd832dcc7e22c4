/*
 * Follows a second start's request through HandOverAnswering from receive to its final answer. A
 * request that arrives before clientStarted is told to wait and is kept; clientStarted brings the
 * display state and the function that presents a request, and windowsChanged tries the kept ones
 * again. The tests read the outcome from the list of answers each reply has recorded.
 */
#include "app/hand_over_answering.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using platform::HandOver;
using platform::HandOverAnswer;

struct RecordingReply final : platform::HandOverReply {
  // Keeps the answers in order, repeats included, so a request answered twice shows up as an extra
  // entry.
  void answer(HandOverAnswer given) override { answers.push_back(given); }
  std::vector<HandOverAnswer> answers;
};

using Answers = std::vector<HandOverAnswer>;

// A start that arrives before the client has a window hears so and is answered once a window appears.
TEST(HandOverAnswering, AStartBeforeTheWindowIsPromisedItAndShownOnceItExists) {
  HandOverAnswering answering;
  auto early = std::make_shared<RecordingReply>();
  answering.receive({"early-id", ""}, early);
  EXPECT_EQ(early->answers, Answers{HandOverAnswer::waiting});

  bool windowExists = false;
  std::vector<std::string> presented;
  // The return value decides what happens next: false leaves the request waiting, true gets it
  // answered as shown.
  answering.clientStarted(true, [&](const HandOver& request) {
    if (windowExists) presented.push_back(request.startupId);
    return windowExists;
  });
  EXPECT_EQ(early->answers, Answers{HandOverAnswer::waiting}) << "no window yet";

  windowExists = true;
  answering.windowsChanged();
  EXPECT_EQ(early->answers, (Answers{HandOverAnswer::waiting, HandOverAnswer::shown}));
  answering.windowsChanged();
  EXPECT_EQ(early->answers.size(), 2u) << "answered once";

  auto later = std::make_shared<RecordingReply>();
  // A window exists by now, so this request is presented inside receive and never hears waiting.
  answering.receive({"later-id", ""}, later);
  EXPECT_EQ(later->answers, Answers{HandOverAnswer::shown});
  EXPECT_EQ(presented, (std::vector<std::string>{"early-id", "later-id"}));
}

TEST(HandOverAnswering, WithoutADisplayEveryStartHearsThereIsNoWindow) {
  HandOverAnswering answering;
  auto early = std::make_shared<RecordingReply>();
  answering.receive({}, early);
  answering.clientStarted(false, [](const HandOver&) -> bool {
    ADD_FAILURE() << "nothing to present without a display";
    return false;
  });
  auto later = std::make_shared<RecordingReply>();
  answering.receive({}, later);
  // The early request was told to wait before the display state was known, so it hears two
  // answers; the later one gets the final answer at once.
  EXPECT_EQ(early->answers, (Answers{HandOverAnswer::waiting, HandOverAnswer::noDisplay}));
  EXPECT_EQ(later->answers, Answers{HandOverAnswer::noDisplay});
}

TEST(HandOverAnswering, AStartStillWaitingWhenTheClientEndsIsLetGo) {
  HandOverAnswering answering;
  auto waiting = std::make_shared<RecordingReply>();
  answering.receive({}, waiting);
  answering.clientStarted(true, [](const HandOver&) { return false; });
  answering.clientEnded();
  // A count of 1 means the test's own pointer is the last one, so nothing in answering still holds
  // the reply.
  EXPECT_EQ(waiting.use_count(), 1) << "the exchange is dropped, which closes it";
  EXPECT_EQ(waiting->answers, Answers{HandOverAnswer::waiting});
}

}  // namespace
}  // namespace kz
