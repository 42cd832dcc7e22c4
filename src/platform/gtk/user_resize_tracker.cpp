/*
 * Turns a run of size changes into one started_ call and one ended_ call. Each change restarts a
 * GLib timeout, and a nonzero timeout_ is the only record that a resize is under way.
 */
#include "platform/gtk/user_resize_tracker.h"

#include <glib.h>

namespace kz::platform::gtk {

UserResizeTracker::UserResizeTracker(Started started, Ended ended, ButtonHeld buttonHeld, unsigned quietMilliseconds)
    : started_(std::move(started)),
      ended_(std::move(ended)),
      buttonHeld_(std::move(buttonHeld)),
      quietMilliseconds_(quietMilliseconds) {}

UserResizeTracker::~UserResizeTracker() {
  if (timeout_ != 0) {
    g_source_remove(timeout_);
  }
}

void UserResizeTracker::sizeChangedByUser(std::optional<ui::Point> pointer) {
  if (timeout_ == 0) {
    started_(pointer);
  } else {
    g_source_remove(timeout_);
  }
  timeout_ = g_timeout_add(quietMilliseconds_, reinterpret_cast<GSourceFunc>(&UserResizeTracker::quietSpellEnded),
                           this);
}

int UserResizeTracker::quietSpellEnded(void* data) {
  auto* self = static_cast<UserResizeTracker*>(data);
  if (self->buttonHeld_()) {
    return G_SOURCE_CONTINUE;  // the drag goes on; look again after another spell
  }
  // Cleared before the callback, so isResizing() is already false inside ended_ and nothing there
  // can remove the source now being dispatched.
  self->timeout_ = 0;
  self->ended_();
  return G_SOURCE_REMOVE;
}

}  // namespace kz::platform::gtk
