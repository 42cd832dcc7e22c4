#pragma once

#include "platform/ui/geometry.h"

#include <functional>
#include <optional>

namespace kz::platform::gtk {

// GTK 4 does not tell a window when the user starts or stops dragging its border. A size the program did not ask
// for starts a live resize; a quiet spell without another such size ends it, once the pointer's button is up (a
// busy machine may pass a quiet spell between two steps of one drag).
class UserResizeTracker {
 public:
  using Started = std::function<void(std::optional<ui::Point> pointer)>;
  using Ended = std::function<void()>;
  using ButtonHeld = std::function<bool()>;

  UserResizeTracker(Started started, Ended ended, ButtonHeld buttonHeld, unsigned quietMilliseconds = 250);
  ~UserResizeTracker();
  UserResizeTracker(const UserResizeTracker&) = delete;
  UserResizeTracker& operator=(const UserResizeTracker&) = delete;

  // The window took a size it was not asked for; `pointer` is where the pointer is, when known.
  void sizeChangedByUser(std::optional<ui::Point> pointer);
  bool isResizing() const { return timeout_ != 0; }

 private:
  static int quietSpellEnded(void* data);

  Started started_;
  Ended ended_;
  ButtonHeld buttonHeld_;
  unsigned quietMilliseconds_;
  unsigned timeout_ = 0;
};

}  // namespace kz::platform::gtk
