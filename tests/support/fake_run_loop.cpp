/*
 * Simulates a main queue and its clock without real waiting for time to pass. Posting stores a
 * task with a deadline, and one shared step picks the earliest due entry, moves the clock and runs
 * it; the pumping methods differ in the limit they pass and when they stop. One mutex guards
 * entries and clock, since other threads may post.
 */
#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kz::testing {

FakeRunLoop::FakeRunLoop()
    : now_(platform::TimePoint{} + std::chrono::hours(1)),
      wallAtStart_(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(9)),
      monotonicAtWallSet_(now_),
      mainThread_(std::this_thread::get_id()) {}

void FakeRunLoop::post(platform::Task task) { postAfter(platform::Duration::zero(), std::move(task)); }

void FakeRunLoop::postAfter(platform::Duration delay, platform::Task task) {
  {
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, and the sequence number settles ties between equal
    // deadlines.
    entries_.push_back(Entry{now_ + std::max(delay, platform::Duration::zero()), nextSequence_++, std::move(task)});
  }
  posted_.notify_all();
}

bool FakeRunLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

platform::TimePoint FakeRunLoop::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

platform::WallTime FakeRunLoop::wallNow() const {
  std::lock_guard lock(mutex_);
  // If the wall time was set to 09:00 and the clock has since advanced 5 minutes, this gives
  // 09:05.
  return wallAtStart_ + std::chrono::duration_cast<platform::WallTime::duration>(now_ - monotonicAtWallSet_);
}

void FakeRunLoop::setWallNow(platform::WallTime time) {
  std::lock_guard lock(mutex_);
  wallAtStart_ = time;
  monotonicAtWallSet_ = now_;
}

bool FakeRunLoop::runNextDue(platform::TimePoint limit) {
  platform::Task task;
  {
    std::lock_guard lock(mutex_);
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
    });
    if (next == entries_.end() || next->deadline > limit) {
      return false;
    }
    // The maximum keeps time from running backwards when an entry is overdue.
    now_ = std::max(now_, next->deadline);
    task = std::move(next->task);
    entries_.erase(next);
  }
  // Runs unlocked, because a task may post or read the clock, and both take this non-recursive
  // mutex.
  task.run();
  return true;
}

size_t FakeRunLoop::runUntilIdle() {
  size_t count = 0;
  while (runNextDue(now())) {
    ++count;
  }
  return count;
}

bool FakeRunLoop::runOneTurn() { return runNextDue(now()); }

void FakeRunLoop::advance(platform::Duration duration) {
  // The target is fixed up front. Advancing 10 ms with a task at 3 ms that posts another 4 ms
  // later runs both, at 3 and 7.
  const platform::TimePoint target = now() + duration;
  while (runNextDue(target)) {
  }
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, target);
}

bool FakeRunLoop::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds safetyLimit) {
  for (;;) {
    runUntilIdle();
    if (condition()) {
      return true;
    }
    std::unique_lock lock(mutex_);
    // The predicate checks the entries under the lock, so a post that arrived just before the wait
    // is not missed. A delayed post does not end the wait, since time stands still here.
    const bool gotPost = posted_.wait_for(lock, safetyLimit, [this] {
      return std::any_of(entries_.begin(), entries_.end(), [this](const Entry& e) { return e.deadline <= now_; });
    });
    if (!gotPost) {
      ADD_FAILURE() << "FakeRunLoop::runUntil: nothing was posted within the safety limit";
      return false;
    }
  }
}

size_t FakeRunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kz::testing
