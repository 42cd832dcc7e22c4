/*
 * Runs or posts tasks depending on the calling thread, and builds timers out of delayed tasks. A
 * Timer handle owns its State, while each posted task holds only a weak reference, so dropping the
 * handle stops the timer. A repeating timer is a chain in which each task posts the next.
 */
#include "platform/main_queue.h"

#include "platform/shared_instance.h"

#include <functional>
#include <iostream>

namespace kz::platform {

void MainQueue::runOrPost(Task task) {
  if (isMainThread()) {
    task.run();
  } else {
    post(std::move(task));
  }
}

MainQueue* MainQueue::shared() { return SharedInstance<MainQueue>::installed(); }

void requireMainThread(const MainQueue& queue, const char* function) {
  if (!queue.isMainThread()) {
    std::cerr << function << " must be called on the main thread" << std::endl;
    std::abort();
  }
}

struct Timer::State {
  MainQueue* queue = nullptr;
  Duration interval{};
  bool repeats = false;
  bool active = true;
  std::function<void()> action;
};

Timer::Timer(MainQueue& queue, Duration interval, bool repeats, std::function<void()> action)
    : state_(std::make_shared<State>()) {
  state_->queue = &queue;
  state_->interval = interval;
  state_->repeats = repeats;
  state_->action = std::move(action);
  schedule(state_);
}

Timer::~Timer() { cancel(); }

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    // The moved timer keeps running, since its posted task refers to the State and not to the
    // handle.
    state_ = std::move(other.state_);
  }
  return *this;
}

void Timer::cancel() {
  if (state_) {
    state_->active = false;
    state_.reset();
  }
}

bool Timer::isActive() const { return state_ && state_->active; }

void Timer::schedule(const std::shared_ptr<State>& state) {
  std::weak_ptr<State> weak = state;
  state->queue->postAfter(state->interval, [weak] {
    auto strong = weak.lock();
    if (!strong || !strong->active) {
      return;
    }
    // Posting the next round before the action keeps the action's running time out of the
    // interval.
    if (strong->repeats) {
      schedule(strong);
    } else {
      // Cleared first, so isActive() is already false inside a one-shot action.
      strong->active = false;
    }
    // Copy the action: it may destroy the timer that owns it.
    auto action = strong->action;
    action();
  });
}

}  // namespace kz::platform
