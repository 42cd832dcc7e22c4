#pragma once

#include "platform/main_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kz::testing {

// A main queue and clock for tests: time moves only when the test says so. Tasks run on the test's thread, in
// deadline order; tasks with equal deadlines run in posting order. Other threads may post at any time.
class FakeRunLoop final : public platform::MainQueue, public platform::Clock {
 public:
  FakeRunLoop();

  void post(platform::Task task) override;
  void postAfter(platform::Duration delay, platform::Task task) override;
  bool isMainThread() const override;
  const platform::Clock& clock() const override { return *this; }

  platform::TimePoint now() const override;
  platform::WallTime wallNow() const override;
  void setWallNow(platform::WallTime time);

  // Runs every task that is due now, including tasks those tasks post for now. Returns how many ran.
  size_t runUntilIdle();
  // Runs the one task that is due first, if any: a single main-queue turn.
  bool runOneTurn();
  // Moves time forward by the duration, running each task due on the way at its own deadline.
  void advance(platform::Duration duration);
  // Runs due tasks, waiting for posts from other threads, until the condition holds. Fails the calling test and
  // returns false when another thread has not posted for the safety limit.
  bool runUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds safetyLimit = std::chrono::seconds(20));

  size_t pendingCount() const;

 private:
  struct Entry {
    platform::TimePoint deadline;
    std::uint64_t sequence;
    platform::Task task;
  };
  bool runNextDue(platform::TimePoint limit);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Entry> entries_;
  std::uint64_t nextSequence_ = 0;
  platform::TimePoint now_;
  platform::WallTime wallAtStart_;
  platform::TimePoint monotonicAtWallSet_;
  std::thread::id mainThread_;
};

}  // namespace kz::testing
