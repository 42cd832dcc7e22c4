/*
 * Fills in the window number on a copy, leaving the caller's event untouched.
 */
#include "platform/ui/local_monitors.h"

#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace kz::platform::ui {

std::optional<Event> passLocalMonitors(const Window& window, const Event& incoming, Application* application) {
  if (window.isClosed()) {
    return std::nullopt;
  }
  Event event = incoming;
  event.windowNumber = window.windowNumber();
  if (application == nullptr) {
    return event;
  }
  auto passed = application->runLocalMonitors(event);
  // A monitor may close the window, so even an event it let through is dropped then.
  if (!passed || window.isClosed()) {
    return std::nullopt;
  }
  return passed;
}

}  // namespace kz::platform::ui
