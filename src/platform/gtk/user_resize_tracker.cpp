#include "platform/gtk/user_resize_tracker.h"

#include <glib.h>

namespace kz::platform::gtk {

UserResizeTracker::UserResizeTracker(Started started, Ended ended, unsigned quietMilliseconds)
    : started_(std::move(started)), ended_(std::move(ended)), quietMilliseconds_(quietMilliseconds) {}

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
  self->timeout_ = 0;
  self->ended_();
  return G_SOURCE_REMOVE;
}

}  // namespace kz::platform::gtk
