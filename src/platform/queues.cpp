/*
 * Runs tasks for two kinds of queue, each with a mutex guarding a deque and a condition variable.
 * Callers append under the lock; workers take the front item, release the lock and run it, so a
 * task may itself queue more work. In the serial queue the worker or a calling thread holds the
 * single turn marked by running_. The concurrent queue counts running tasks and starts only the
 * front item, which keeps barriers in their place. Destructors set stopping_ and join, and workers
 * leave only once the deque is empty.
 */
#include "platform/queues.h"

#include <future>

namespace kz::platform {

// worker_ is the last member declared, so the state that work() reads exists before the thread
// starts.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { work(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SerialQueue::async(Task task) {
  // Woken under the lock: once the task may have run, its owner may destroy the queue, condition variable included.
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!running_) {
    wake_.notify_one();  // a running turn takes the task when it ends
  }
}

void SerialQueue::runOrAsync(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (running_ || stopping_ || !tasks_.empty()) {
      tasks_.push_back(std::move(task));
      if (!running_) {
        wake_.notify_one();
      }
      return;
    }
    running_ = true;
  }
  inlineThread_.store(std::this_thread::get_id());
  task.run();
  for (size_t turns = 1;; ++turns) {
    Task next;
    {
      std::lock_guard lock(mutex_);
      // The caller's own task counts as turn 1, so with kInlineTurns at 64 at most 63 queued tasks
      // follow it here before the worker takes over.
      if (tasks_.empty() || turns >= kInlineTurns) {
        // Cleared while the turn is still held: once running_ is false another caller could store
        // its id, and this would wipe it.
        inlineThread_.store(std::thread::id());
        running_ = false;
        if (!tasks_.empty() || stopping_) {
          wake_.notify_one();  // the rest is the worker's, and so is a waiting end
        }
        return;
      }
      next = std::move(tasks_.front());
      tasks_.pop_front();
    }
    next.run();
  }
}

void SerialQueue::sync(Task task) {
  std::promise<void> done;
  auto finished = done.get_future();
  async([&task, &done] {
    task.run();
    done.set_value();
  });
  finished.wait();
}

bool SerialQueue::isCurrent() const {
  const auto self = std::this_thread::get_id();
  return self == worker_.get_id() || self == inlineThread_.load();
}

void SerialQueue::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !running_ && (stopping_ || !tasks_.empty()); });
      if (tasks_.empty()) {
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
    }
    task.run();
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

ConcurrentQueue::ConcurrentQueue(std::string label, unsigned workers) : label_(std::move(label)) {
  for (unsigned i = 0; i < (workers == 0 ? 1 : workers); ++i) {
    workers_.emplace_back([this] { work(); });
  }
}

ConcurrentQueue::~ConcurrentQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void ConcurrentQueue::async(Task task) { enqueue(std::move(task), false); }

void ConcurrentQueue::barrierAsync(Task task) { enqueue(std::move(task), true); }

void ConcurrentQueue::sync(Task task) { runAndWait(std::move(task), false); }

// Calling this from a task of the same queue would wait forever: that task counts in running_, and
// the barrier needs it at 0.
void ConcurrentQueue::barrierSync(Task task) { runAndWait(std::move(task), true); }

void ConcurrentQueue::enqueue(Task task, bool barrier) {
  // Woken under the lock, as in SerialQueue::async.
  std::lock_guard lock(mutex_);
  items_.push_back(Item{std::move(task), barrier});
  wake_.notify_all();
}

void ConcurrentQueue::runAndWait(Task task, bool barrier) {
  std::promise<void> done;
  auto finished = done.get_future();
  enqueue(
      [&task, &done] {
        task.run();
        done.set_value();
      },
      barrier);
  finished.wait();
}

void ConcurrentQueue::work() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      // The front item may start when no barrier runs, and a barrier only when nothing at all runs.
      wake_.wait(lock, [this] {
        if (items_.empty()) {
          return stopping_;
        }
        if (barrierRunning_) {
          return false;
        }
        // With A, B, barrier C and D queued, A and B may run side by side, C waits until running_
        // is back at 0, and D waits behind C.
        return !items_.front().barrier || running_ == 0;
      });
      if (items_.empty()) {
        return;
      }
      item = std::move(items_.front());
      items_.pop_front();
      ++running_;
      barrierRunning_ = item.barrier;
    }
    item.task.run();
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (item.barrier) {
        barrierRunning_ = false;
      }
    }
    // One finished task can free several workers, for instance when a barrier ends with plain
    // tasks behind it.
    wake_.notify_all();
  }
}

}  // namespace kz::platform
