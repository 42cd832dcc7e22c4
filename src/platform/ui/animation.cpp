/*
 * Moves a view's alpha or layer scale from one value to another on a repeating main-queue timer.
 * The constructor applies the start value at once; each tick then works out progress from the
 * clock, not from a count of ticks, so late ticks skip ahead instead of stretching the animation.
 * The handle owns the shared state, and the state owns the timer.
 */
#include "platform/ui/animation.h"

#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kz::platform::ui {

struct Animation::State {
  MainQueue& queue;
  std::weak_ptr<View> view;
  Property property;
  double from;
  double to;
  Duration duration;
  TimePoint start;
  OnceCallback<void()> completion;
  Timer timer;
  bool running = true;
};

namespace {

// Ease-in-out: slow at both ends, as the toolkit's default timing.
double eased(double progress) { return (1 - std::cos(progress * std::numbers::pi)) / 2; }

constexpr auto kStep = std::chrono::microseconds(16667);

}  // namespace

void applyAnimatedValue(View& view, Animation::Property property, double value) {
  switch (property) {
    case Animation::Property::alpha:
      view.setAlphaValue(value);
      break;
    case Animation::Property::scale:
      // The layer must be asked for first, since the next line dereferences it.
      view.setWantsLayer(true);
      view.layer()->setTransform(AffineTransform::scale(value, value));
      view.setNeedsDisplay(true);
      break;
  }
}

Animation::Animation(MainQueue& queue, std::weak_ptr<View> view, Property property, double from, double to,
                     Duration duration, OnceCallback<void()> completion)
    : state_(std::make_shared<State>(State{queue, std::move(view), property, from, to, duration,
                                           queue.clock().now(), std::move(completion), Timer(), true})) {
  if (auto target = state_->view.lock()) {
    applyAnimatedValue(*target, property, from);
  }
  // The state owns the timer that holds this step, so a strong pointer here would form a cycle and
  // keep both alive after the handle is gone.
  std::weak_ptr<State> weakState = state_;
  auto step = [weakState] {
    auto state = weakState.lock();
    if (!state || !state->running) {
      return;
    }
    const auto elapsed = state->queue.clock().now() - state->start;
    // A zero or negative duration counts as finished on the first tick, which also avoids dividing
    // by zero.
    const double progress =
        state->duration.count() <= 0
            ? 1.0
            : std::clamp(std::chrono::duration<double>(elapsed) / std::chrono::duration<double>(state->duration), 0.0,
                         1.0);
    auto target = state->view.lock();
    // From 0 to 1 over 200 ms, the tick at 50 ms has progress 0.25 and sets about 0.146.
    if (target) {
      applyAnimatedValue(*target, state->property, state->from + (state->to - state->from) * eased(progress));
    }
    // A view that has gone ends the animation early, and the completion still runs. Running is
    // cleared first, so the completion already sees the animation as ended.
    if (progress >= 1.0 || !target) {
      state->running = false;
      state->timer.cancel();
      if (state->completion) {
        state->completion.run();
      }
    }
  };
  state_->timer = Timer(queue, std::chrono::duration_cast<Duration>(kStep), true, step);
}

bool Animation::isRunning() const { return state_ && state_->running; }

// Leaves the view at its last value and does not run the completion; does nothing on an empty
// handle.
void Animation::stop() {
  if (state_) {
    state_->running = false;
    state_->timer.cancel();
  }
}

}  // namespace kz::platform::ui
