/*
 * Drives a setter from 0 to 1 with a repeating timer for the steps between and one delayed task
 * for the end. Both reach the shared state through weak pointers, so dropping the handle silences
 * them.
 */
#include "app/tween.h"

#include <algorithm>
#include <chrono>

namespace kz {

Tween::Tween(platform::MainQueue& queue, platform::Duration duration, std::function<void(double)> apply,
             platform::OnceCallback<void()> completion)
    : state_(std::make_shared<State>()) {
  state_->start = queue.clock().now();
  state_->duration = duration;
  state_->apply = std::move(apply);
  state_->completion = std::move(completion);
  state_->apply(0);
  std::weak_ptr<State> weak = state_;
  state_->timer = platform::Timer(queue, std::chrono::milliseconds(16), true, [weak, &queue] {
    auto state = weak.lock();
    if (!state || !state->running) return;
    const double total = std::chrono::duration<double>(state->duration).count();
    const double elapsed = std::chrono::duration<double>(queue.clock().now() - state->start).count();
    // A step at or past the end is left to the delayed task; the total check also avoids dividing
    // by zero.
    if (total > 0 && elapsed < total) state->apply(easeInOut(elapsed / total));
  });
  // The last step lands exactly at the end, whatever the step interval.
  queue.postAfter(duration, [weak] {
    auto state = weak.lock();
    if (!state || !state->running) return;
    state->running = false;
    state->timer.cancel();
    state->apply(1);
    auto completion = std::move(state->completion);
    if (completion) completion.run();
  });
}

void Tween::stop() {
  if (state_) {
    state_->running = false;
    state_->timer.cancel();
  }
  state_.reset();
}

// Two parabolas meeting at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
double Tween::easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

}  // namespace kz
