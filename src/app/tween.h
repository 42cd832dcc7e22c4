#pragma once

#include "platform/main_queue.h"
#include "platform/once_callback.h"

#include <functional>
#include <memory>

namespace kz {

// Moves a value from 0 to 1 over a duration in main-queue steps (60 a second), eased in and out, handing each step
// to a setter; the completion runs once at the end. Destroying or stopping the handle leaves the value where it is
// and drops the completion. Used for what the view animations do not cover: window alpha and bar values.
class Tween {
 public:
  Tween() = default;
  Tween(platform::MainQueue& queue, platform::Duration duration, std::function<void(double progress)> apply,
        platform::OnceCallback<void()> completion = {});

  bool isRunning() const { return state_ != nullptr && state_->running; }
  void stop();

  static double easeInOut(double t);

 private:
  struct State {
    platform::Timer timer;
    platform::TimePoint start;
    platform::Duration duration{};
    std::function<void(double)> apply;
    platform::OnceCallback<void()> completion;
    bool running = true;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kz
