/*
 * Pins down the timing and threading rules of the run loop, timers, weak guards and task queues.
 * The fake loop's clock moves only when a test advances it, so timer tests need no real waiting
 * and can name exact deadlines. The queue tests use real threads instead, and order them with
 * promises, a mutex and synchronous calls rather than with sleeps. Results from a worker come back
 * by posting to the loop, which the test's thread then runs.
 */
#include "platform/main_queue.h"
#include "platform/queues.h"
#include "platform/weak_guard.h"
#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kz {
namespace {

using platform::seconds;
using testing::FakeRunLoop;

TEST(FakeRunLoop, RunsByDeadlineThenPostingOrder) {
  FakeRunLoop loop;
  std::vector<std::string> order;
  loop.postAfter(seconds(2), [&] { order.push_back("b1"); });
  loop.postAfter(seconds(1), [&] { order.push_back("a"); });
  loop.postAfter(seconds(2), [&] { order.push_back("b2"); });
  loop.post([&] { order.push_back("now"); });

  // The clock has not moved, so only the task posted without a delay is due.
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"now"}));
  // One advance passes both deadlines: "a" at 1 s runs before "b1" although it was posted later,
  // and the two tasks due at 2 s keep their posting order.
  loop.advance(seconds(5));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "a", "b1", "b2"}));
}

TEST(FakeRunLoop, DeadlineBoundaryAndClockAtEachTask) {
  FakeRunLoop loop;
  const auto start = loop.now();
  platform::TimePoint ranAt{};
  bool ran = false;
  loop.postAfter(seconds(2.0), [&] {
    ran = true;
    ranAt = loop.now();
  });

  // The two steps, 1.999 s and 0.001 s, add up to the deadline exactly, so a task is due at its
  // deadline and not just after it.
  loop.advance(seconds(1.999));
  EXPECT_FALSE(ran);
  loop.advance(seconds(0.001));
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranAt - start, seconds(2.0));
  EXPECT_EQ(loop.now() - start, seconds(2.0));
}

TEST(FakeRunLoop, TasksPostedDuringAdvanceRunWhenDue) {
  FakeRunLoop loop;
  const auto start = loop.now();
  std::vector<double> times;
  auto record = [&] { times.push_back(std::chrono::duration<double>(loop.now() - start).count()); };
  loop.postAfter(seconds(1), [&] {
    record();
    loop.postAfter(seconds(1), record);   // due at 2 s, inside the advance
    loop.postAfter(seconds(10), record);  // due at 11 s, outside it
    loop.post(record);                    // due at 1 s
  });
  // The task at 1 s records 1, the one it posts without delay records 1 again, and the one delayed
  // by a second records 2. So the clock stops at each deadline instead of jumping to 3 s, and only
  // the task due at 11 s is left pending.
  loop.advance(seconds(3));
  EXPECT_EQ(times, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(loop.pendingCount(), 1u);
}

TEST(FakeRunLoop, WallClockIsSettableAndMovesWithTime) {
  FakeRunLoop loop;
  const platform::WallTime base = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};
  loop.setWallNow(base);
  loop.advance(seconds(90));
  EXPECT_EQ(loop.wallNow() - base, std::chrono::seconds(90));
}

TEST(Timer, RepeatsUntilDestroyedAndOneShotFiresOnce) {
  FakeRunLoop loop;
  int repeating = 0;
  int oneShot = 0;
  auto timer = std::make_unique<platform::Timer>(loop, seconds(15), true, [&] { ++repeating; });
  platform::Timer once(loop, seconds(15), false, [&] { ++oneShot; });

  // The deadlines are 15, 30 and 45 s, and the last falls on the end of the advance, which makes
  // three.
  loop.advance(seconds(45));
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(oneShot, 1);
  EXPECT_FALSE(once.isActive());

  timer.reset();
  loop.advance(seconds(45));
  EXPECT_EQ(repeating, 3);
}

TEST(Timer, ActionMayCancelItsOwnTimer) {
  FakeRunLoop loop;
  int fired = 0;
  // The timer is declared first and assigned afterwards so that the action can refer to it.
  // Cancelling from inside the action must leave the running closure usable and stop the
  // rescheduling, or five seconds would give five calls.
  platform::Timer timer;
  timer = platform::Timer(loop, seconds(1), true, [&] {
    ++fired;
    timer.cancel();
  });
  loop.advance(seconds(5));
  EXPECT_EQ(fired, 1);
}

TEST(WeakGuard, DropsCallbacksAfterOwnerIsGone) {
  FakeRunLoop loop;
  int calls = 0;
  {
    platform::WeakGuard guard;
    loop.post(guard.wrap([&] { ++calls; }));
    loop.runUntilIdle();
    // Wrapped while the guard lives but run after it is gone: the loop still holds the task, and
    // the wrapper skips the call.
    loop.post(guard.wrap([&] { ++calls; }));
  }
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST(SerialQueue, RunsInOrderOffTheMainThreadAndHandsResultsBack) {
  FakeRunLoop loop;
  platform::SerialQueue queue("com.kzcloud.test.serial");
  std::vector<int> ranOnWorker;
  std::vector<int> deliveredOnMain;
  std::atomic<bool> anyOnMainThread{false};
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      if (loop.isMainThread()) {
        anyOnMainThread = true;
      }
      ranOnWorker.push_back(i);  // only the one worker touches it
      loop.post([&, i] { deliveredOnMain.push_back(i); });
    });
  }
  // Runs the loop on this thread, the only one that touches deliveredOnMain, until the worker has
  // handed back all 50 results.
  ASSERT_TRUE(loop.runUntil([&] { return deliveredOnMain.size() == 50; }));
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) {
    expected[i] = i;
  }
  EXPECT_FALSE(anyOnMainThread);
  EXPECT_EQ(deliveredOnMain, expected);
  // An empty synchronous task returns only after the tasks queued before it, so ranOnWorker can be
  // read without a lock.
  queue.sync([] {});
  EXPECT_EQ(ranOnWorker, expected);
}

// An idle queue's turn is taken on the caller's thread, with what is queued meanwhile; a busy one queues the task.
TEST(SerialQueue, RunOrAsyncTakesAnIdleQueuesTurnOnTheCallerAndQueuesBehindABusyOne) {
  platform::SerialQueue queue("com.kzcloud.test.inline");
  std::vector<int> order;
  std::thread::id ranOn;
  bool currentInside = false;
  queue.runOrAsync([&] {
    ranOn = std::this_thread::get_id();
    currentInside = queue.isCurrent();
    order.push_back(1);
    // Queued while the caller holds the turn, this runs after the current task but before
    // runOrAsync returns, which is why the order is checked without waiting.
    queue.async([&] { order.push_back(2); });
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(currentInside);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  queue.async([&, released] {
    started.set_value();
    released.wait();
    order.push_back(3);
  });
  // Without this wait the queue might still look idle, and the next runOrAsync could take the turn
  // here instead of queuing.
  started.get_future().wait();
  std::thread::id laterOn;
  queue.runOrAsync([&] {
    laterOn = std::this_thread::get_id();
    order.push_back(4);
  });
  // A default thread id stands for no thread. The worker is held in the task before, so nothing
  // can be writing laterOn while it is read.
  EXPECT_EQ(laterOn, std::thread::id()) << "the busy queue ran it at once";
  release.set_value();
  queue.sync([] {});
  EXPECT_NE(laterOn, std::this_thread::get_id());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ConcurrentQueue, BarrierRunsAloneAfterEarlierTasks) {
  platform::ConcurrentQueue queue("com.kzcloud.test.concurrent", 4);
  std::mutex mutex;
  int running = 0;
  int finishedBeforeBarrier = 0;
  bool barrierSawOthersRunning = false;
  int seenByBarrier = -1;
  for (int i = 0; i < 20; ++i) {
    queue.async([&] {
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      // Yielding between the two locked sections lets tasks overlap, so running can rise above one
      // and a barrier that did not wait could be caught.
      std::this_thread::yield();
      std::lock_guard lock(mutex);
      --running;
      ++finishedBeforeBarrier;
    });
  }
  // The barrier must find running at 0 and all 20 earlier tasks finished. The call is synchronous,
  // so the values it stores can be read afterwards without the mutex.
  queue.barrierSync([&] {
    std::lock_guard lock(mutex);
    barrierSawOthersRunning = running != 0;
    seenByBarrier = finishedBeforeBarrier;
  });
  EXPECT_FALSE(barrierSawOthersRunning);
  EXPECT_EQ(seenByBarrier, 20);
}

}  // namespace
}  // namespace kz
