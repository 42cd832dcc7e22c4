/*
 * Turns work handed in from different threads into GLib sources on the default context, so it runs
 * where the loop is turned. post() queues tasks behind one shared idle source, while postAfter()
 * and onSignal() create a source per call whose heap data is freed by its destroy notify. All of
 * them go through attach(), which records the source in sources_ so the destructor can remove what
 * is left. mutex_ guards posted_, drainScheduled_ and sources_.
 */
#include "platform/glib_main_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <chrono>

namespace kz::platform {

namespace {

struct DelayedTask {
  Task task;
};

gboolean runDelayed(gpointer data) {
  auto* delayed = static_cast<DelayedTask*>(data);
  if (delayed->task) {
    delayed->task.run();
  }
  return G_SOURCE_REMOVE;
}

void deleteDelayed(gpointer data) { delete static_cast<DelayedTask*>(data); }

struct SignalHandler {
  std::function<void()> handler;
};

gboolean runSignalHandler(gpointer data) {
  static_cast<SignalHandler*>(data)->handler();
  // Keeps the source attached, so the handler runs again on a later signal.
  return G_SOURCE_CONTINUE;
}

void deleteSignalHandler(gpointer data) { delete static_cast<SignalHandler*>(data); }

}  // namespace

GlibMainLoop::GlibMainLoop(const Clock& clock)
    : clock_(clock),
      context_(g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)),
      mainThread_(std::this_thread::get_id()) {}

GlibMainLoop::~GlibMainLoop() {
  // Emptied into a local first, because destroying a source deletes its task or handler, and their
  // destructors should not run while mutex_ is held.
  std::vector<GSource*> sources;
  {
    std::lock_guard lock(mutex_);
    sources.swap(sources_);
  }
  for (GSource* source : sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibMainLoop::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    schedule = !drainScheduled_;
    drainScheduled_ = true;
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busy default-priority sources could hold
    // posted tasks back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GlibMainLoop::drainPosted, this, nullptr);
    attach(source);
  }
}

int GlibMainLoop::drainPosted(void* self) {
  static_cast<GlibMainLoop*>(self)->drainPosted();
  return G_SOURCE_REMOVE;
}

void GlibMainLoop::drainPosted() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(posted_);
    // Cleared under the same lock as the swap, so no task is left without a wake-up. If A and B
    // are queued, one source runs both; a C posted by A lands in the emptied queue and schedules a
    // new source for a later dispatch.
    drainScheduled_ = false;
  }
  for (auto& task : batch) {
    task.run();
  }
}

void GlibMainLoop::postAfter(Duration delay, Task task) {
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  // The cast truncates, so a delay under one millisecond counts as 0 and joins the posted queue in
  // order.
  if (milliseconds <= 0) {
    post(std::move(task));
    return;
  }
  GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds));
  g_source_set_callback(source, runDelayed, new DelayedTask{std::move(task)}, deleteDelayed);
  attach(source);
}

bool GlibMainLoop::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void GlibMainLoop::run() { g_main_loop_run(loop_); }

void GlibMainLoop::quit() { g_main_loop_quit(loop_); }

void GlibMainLoop::onSignal(int signalNumber, std::function<void()> handler) {
  GSource* source = g_unix_signal_source_new(signalNumber);
  g_source_set_callback(source, runSignalHandler, new SignalHandler{std::move(handler)}, deleteSignalHandler);
  attach(source);
}

void GlibMainLoop::attach(GSource* source) {
  std::lock_guard lock(mutex_);
  std::erase_if(sources_, [](GSource* kept) {
    if (!g_source_is_destroyed(kept)) {
      return false;
    }
    g_source_unref(kept);
    return true;
  });
  // Our reference (from creation) is kept: the source is only read after it is destroyed, never freed under us.
  sources_.push_back(source);
  g_source_attach(source, context_);
}

}  // namespace kz::platform
