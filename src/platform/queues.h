#pragma once

#include "platform/main_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kz::platform {

// A named queue with one worker thread: tasks run one at a time in the order they were added. The destructor
// finishes the tasks already queued, then joins the worker.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(Task task);
  // When the queue is idle, runs the task at once on the calling thread as the queue's own turn, followed by what
  // is queued meanwhile (a bounded number of tasks); otherwise queues it. For a thread that hands over work in
  // small pieces and would otherwise wake the worker for each.
  void runOrAsync(Task task);
  // Runs the task on the queue and waits for it. Must not be called from the queue's own thread.
  void sync(Task task);
  // On the worker, or on the thread running the queue's turn in runOrAsync.
  bool isCurrent() const;

 private:
  static constexpr size_t kInlineTurns = 64;

  void work();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  // A task runs, on the worker or on a caller of runOrAsync.
  bool running_ = false;
  std::atomic<std::thread::id> inlineThread_{};
  std::thread worker_;
};

// A named queue whose tasks may run side by side on a few worker threads. A barrier task waits for every task
// added before it, runs alone, and holds back the tasks added after it until it is done.
class ConcurrentQueue {
 public:
  explicit ConcurrentQueue(std::string label, unsigned workers = 4);
  ~ConcurrentQueue();
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(Task task);
  void barrierAsync(Task task);
  void sync(Task task);
  void barrierSync(Task task);

 private:
  struct Item {
    Task task;
    bool barrier = false;
  };
  void enqueue(Task task, bool barrier);
  void runAndWait(Task task, bool barrier);
  void work();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  unsigned running_ = 0;
  bool barrierRunning_ = false;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kz::platform
