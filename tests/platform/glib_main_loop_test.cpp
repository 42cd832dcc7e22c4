#include "platform/glib_main_loop.h"

#include <gtest/gtest.h>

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
  loop.postAfter(platform::seconds(0.001), [&] {
    order.push_back("delayed");
    loop.quit();
  });
  loop.post([&] { order.push_back("posted"); });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "delayed"}));
}

}  // namespace
}  // namespace kz
