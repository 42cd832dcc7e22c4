#include "platform/dispatch/continue_on_main.h"

#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kz {
namespace {

struct Owner : std::enable_shared_from_this<Owner> {
  std::vector<std::string> seen;
  std::thread::id seenOn;
};

// A completion called on a thread of its own reaches its owner on the main thread, with its arguments, and only
// when the owner still lives at that point.
TEST(ContinueOnMain, CarriesTheArgumentsToTheMainThreadWhileTheOwnerLives) {
  testing::FakeRunLoop loop;
  auto owner = std::make_shared<Owner>();
  std::function<void(std::string, int)> completion =
      platform::continueOnMain(loop, owner->weak_from_this(), [](Owner& self, std::string text, int number) {
        self.seen.push_back(text + std::to_string(number));
        self.seenOn = std::this_thread::get_id();
      });
  std::thread([completion] { completion("answer ", 7); }).join();
  EXPECT_TRUE(owner->seen.empty()) << "ran on the finishing thread";
  loop.runUntilIdle();
  EXPECT_EQ(owner->seen, std::vector<std::string>{"answer 7"});
  EXPECT_EQ(owner->seenOn, std::this_thread::get_id());
}

TEST(ContinueOnMain, DropsTheTaskWhenTheOwnerIsGoneBeforeItsTurn) {
  testing::FakeRunLoop loop;
  auto token = std::make_shared<int>(0);
  int runs = 0;
  auto completion = platform::continueOnMain(loop, token, [&runs](int) { ++runs; });
  completion(1);
  platform::postWhileAlive(loop, std::weak_ptr<void>(token), [&runs] { ++runs; });
  token.reset();
  loop.runUntilIdle();
  EXPECT_EQ(runs, 0);
  // A token that lives lets both through.
  token = std::make_shared<int>(0);
  platform::continueOnMain(loop, token, [&runs](int) { ++runs; })(1);
  platform::postWhileAlive(loop, std::weak_ptr<void>(token), [&runs] { ++runs; });
  loop.runUntilIdle();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace kz
