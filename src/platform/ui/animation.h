#pragma once

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/once_callback.h"

#include <functional>
#include <memory>

namespace kz::platform::ui {

class View;

// A simple animation of a view's alpha or its layer's scale, stepped by a main-queue timer (60 steps a second) with
// ease-in-out timing. Destroying the handle stops it where it is; the completion runs once when it reaches its end.
class Animation {
 public:
  enum class Property { alpha, scale };

  Animation() = default;
  Animation(MainQueue& queue, std::weak_ptr<View> view, Property property, double from, double to, Duration duration,
            OnceCallback<void()> completion = {});
  Animation(Animation&&) noexcept = default;
  Animation& operator=(Animation&&) noexcept = default;

  bool isRunning() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Sets the value at progress 0..1 of the animation (alpha: the view's alpha value; scale: its layer's transform
// about the layer's anchor point).
void applyAnimatedValue(View& view, Animation::Property property, double value);

}  // namespace kz::platform::ui
