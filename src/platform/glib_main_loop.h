#pragma once

#include "platform/main_queue.h"

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace kz::platform {

// The running client's main loop on GLib's default main context. The thread that creates it is the main thread.
// Other users of that context (the GTK host) outlive it: destroying the loop removes every source it added, so no
// source is left calling into a freed loop, and tasks not yet run are dropped.
class GlibMainLoop final : public MainQueue {
 public:
  explicit GlibMainLoop(const Clock& clock = SystemClock::instance());
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  bool isMainThread() const override;
  const Clock& clock() const override { return clock_; }

  // Runs until quit() is called; quit may be called from any thread or from a task.
  void run();
  void quit();

  // Calls handler on the main thread when the process receives the signal (SIGINT, SIGTERM, SIGHUP).
  void onSignal(int signalNumber, std::function<void()> handler);

 private:
  static int drainPosted(void* self);
  void drainPosted();
  // Attaches the source to the context and keeps it until it is done or the loop goes away.
  void attach(GSource* source);

  const Clock& clock_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::deque<Task> posted_;
  bool drainScheduled_ = false;
  // The sources this loop attached, each with a reference of ours; finished ones are dropped on the next attach.
  std::vector<GSource*> sources_;
};

}  // namespace kz::platform
