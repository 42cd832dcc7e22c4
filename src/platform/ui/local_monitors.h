#pragma once

#include "platform/ui/event.h"

#include <optional>

namespace kz::platform::ui {

class Application;
class Window;

// A window's event stamped with its number and passed through the application's local monitors, which may change
// or swallow it; none when the window is closed, before or by a monitor. Without an application it passes as it is.
std::optional<Event> passLocalMonitors(const Window& window, const Event& incoming, Application* application);

}  // namespace kz::platform::ui
