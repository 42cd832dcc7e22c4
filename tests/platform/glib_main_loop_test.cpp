#include "platform/glib_main_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <thread>
#include <vector>

namespace kz {
namespace {

TEST(GlibMainLoop, RunsPostsFromOtherThreadsInOrderOnTheMainThread) {
  platform::GlibMainLoop loop;
  std::vector<int> order;
  bool allOnMainThread = true;
  std::thread worker([&] {
    EXPECT_FALSE(loop.isMainThread());
    for (int i = 0; i < 100; ++i) {
      loop.post([&, i] {
        allOnMainThread = allOnMainThread && loop.isMainThread();
        order.push_back(i);
        if (i == 99) {
          loop.quit();
        }
      });
    }
  });
  loop.run();
  worker.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[i], i);
  }
  EXPECT_TRUE(allOnMainThread);
}

TEST(GlibMainLoop, DelayedTaskRunsAfterPostedOnes) {
  platform::GlibMainLoop loop;
  std::vector<std::string> order;
  // Long enough that the delay cannot run out before the post below is made, however slow the build.
  loop.postAfter(platform::seconds(0.2), [&] {
    order.push_back("delayed");
    loop.quit();
  });
  loop.post([&] { order.push_back("posted"); });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "delayed"}));
}

TEST(GlibMainLoop, AGoneLoopLeavesNoSourceOnTheSharedContext) {
  // The shared default context outlives the loop (the GTK host keeps using it): a loop that goes away with a post,
  // a delayed task and a signal handler pending must take all three sources with it.
  int ranAfterDestruction = 0;
  auto gone = std::make_unique<platform::GlibMainLoop>();
  gone->post([&] { ++ranAfterDestruction; });
  gone->postAfter(platform::seconds(0.001), [&] { ++ranAfterDestruction; });
  gone->onSignal(SIGHUP, [&] { ++ranAfterDestruction; });
  gone.reset();

  GMainContext* context = g_main_context_default();
  EXPECT_FALSE(g_main_context_pending(context)) << "the gone loop's post is still attached";

  platform::GlibMainLoop next;
  bool ran = false;
  next.postAfter(platform::seconds(0.01), [&] {
    ran = true;
    next.quit();
  });
  next.run();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranAfterDestruction, 0);
}

}  // namespace
}  // namespace kz
