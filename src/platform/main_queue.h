#pragma once

#include "platform/clock.h"
#include "platform/once_callback.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace kz::platform {

using Task = OnceCallback<void()>;

// The main thread's run loop as seen by the rest of the client. post and postAfter may be called from any thread;
// tasks run on the main thread, posted tasks in posting order.
class MainQueue {
 public:
  virtual ~MainQueue() = default;

  virtual void post(Task task) = 0;
  virtual void postAfter(Duration delay, Task task) = 0;
  virtual bool isMainThread() const = 0;
  virtual const Clock& clock() const = 0;

  // Runs the task now when called on the main thread, otherwise posts it.
  void runOrPost(Task task);

  // The instance installed for its life with an Installation<MainQueue> (by the client's root, or a test with its
  // own loop); null while none is. Read by the UI hosts and the main-thread check, which the root cannot reach
  // through a constructor.
  static MainQueue* shared();
};

// For entry points that must only ever run on the main thread: a call from elsewhere is a programming error that
// would corrupt main-thread state, so it is reported and the process stops.
void requireMainThread(const MainQueue& queue, const char* function);

// A repeating or one-shot timer on the main queue, created and cancelled on the main thread. Destroying the handle (or calling cancel) stops it; a task that
// was already due but not yet run is dropped.
class Timer {
 public:
  Timer() = default;
  Timer(MainQueue& queue, Duration interval, bool repeats, std::function<void()> action);
  ~Timer();
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel();
  bool isActive() const;

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace kz::platform
