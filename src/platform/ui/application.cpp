/*
 * Keeps the state shared by a program's windows: which are open, their front-to-back order, which
 * is key and which is main, the event monitors, the cursor hide count and shutdown. Windows report
 * opening, ordering, focus and closing here; the application updates its records first and then
 * calls back into the windows or the host. Windows are held weakly, so a lookup locks a reference
 * and may find nothing. Closing the last window leads to termination when the delegate agrees.
 */
#include "platform/ui/application.h"

#include "platform/ui/main_thread_check.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kz::platform::ui {

Application::Application(WindowHost& host, NotificationCenter* notifications)
    : host_(host), notifications_(notifications) {
  checkMainThread("Application::Application");
  if (SharedInstance<Application>::installed() != nullptr) {
    std::fprintf(stderr, "Application: a second application was set up\n");
    std::abort();
  }
  SharedInstance<Application>::install(this);
}

Application::~Application() {
  // Clears the slot only when it holds this object, so shared() does not return a dangling pointer
  // afterwards.
  if (SharedInstance<Application>::installed() == this) {
    SharedInstance<Application>::install(nullptr);
  }
}

Application* Application::shared() { return SharedInstance<Application>::installed(); }

Screens currentScreens() {
  const Application* application = Application::shared();
  return application != nullptr ? application->screens() : Screens();
}

// The result holds strong references, so callers can loop over it while windows close and windows_
// changes.
std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> result;
  for (const auto& weak : windows_) {
    if (auto window = weak.lock(); window && !window->isClosed()) {
      result.push_back(std::move(window));
    }
  }
  return result;
}

Window* Application::keyWindow() const { return keyWindow_.lock().get(); }

Window* Application::mainWindow() const { return mainWindow_.lock().get(); }

std::shared_ptr<Window> Application::windowWithNumber(int number) const {
  for (const auto& window : windows()) {
    if (window->windowNumber() == number) {
      return window;
    }
  }
  return nullptr;
}

Application::MonitorToken Application::addLocalMonitor(EventMask mask, EventMonitor monitor) {
  checkMainThread("Application::addLocalMonitor");
  // Tokens count up from 1 and are not reused, so a stale token removes nothing.
  const MonitorToken token = nextToken_++;
  // The handler is shared with the copy made in runLocalMonitors, so a monitor that removes itself
  // stays alive until its call returns.
  monitors_.push_back(Monitor{token, mask, std::make_shared<EventMonitor>(std::move(monitor))});
  return token;
}

void Application::removeMonitor(MonitorToken token) {
  checkMainThread("Application::removeMonitor");
  std::erase_if(monitors_, [token](const Monitor& monitor) { return monitor.token == token; });
}

std::optional<Event> Application::runLocalMonitors(const Event& event) {
  // Copied: a monitor may add or remove monitors; a removed one is not called afterwards.
  const auto monitors = monitors_;
  std::optional<Event> current = event;
  for (const auto& monitor : monitors) {
    // Tested against the current event: if a monitor returns another type, later monitors are
    // chosen by that new type.
    if ((monitor.mask & eventMaskFor(current->type)) == 0) {
      continue;
    }
    const bool stillInstalled = std::any_of(monitors_.begin(), monitors_.end(),
                                            [&monitor](const Monitor& now) { return now.token == monitor.token; });
    if (!stillInstalled) {
      continue;
    }
    current = (*monitor.handler)(*current);
    if (!current) {
      return std::nullopt;
    }
  }
  return current;
}

void Application::activate() {
  checkMainThread("Application::activate");
  active_ = true;
  host_.activateApplication();
}

void Application::terminate() {
  checkMainThread("Application::terminate");
  if (terminating_) {
    return;
  }
  // Set before the delegate runs, so a terminate() call from its hook returns at once.
  terminating_ = true;
  if (ApplicationDelegate* delegate = this->delegate()) {
    delegate->applicationWillTerminate();
  }
  host_.terminate();
}

void Application::setMainMenu(std::shared_ptr<Menu> menu) {
  mainMenu_ = std::move(menu);
  host_.setMainMenu(mainMenu_);
}

void Application::hideCursor() {
  // For hide, hide, unhide, unhide the host hears only the first and the last call. Surplus
  // unhides leave the count at 0.
  if (cursorHideCount_++ == 0) {
    host_.setCursorHidden(true);
  }
}

void Application::unhideCursor() {
  if (cursorHideCount_ > 0 && --cursorHideCount_ == 0) {
    host_.setCursorHidden(false);
  }
}

void Application::windowOpened(const std::shared_ptr<Window>& window) {
  std::erase_if(windows_, [](const std::weak_ptr<Window>& weak) { return weak.expired(); });
  // A new window joins at the back until it is ordered front. It is listed before its peer is
  // attached, so lookups made meanwhile can find it.
  windows_.push_back(window);
  window->attachPeer();
}

void Application::windowOrderedFront(Window& window) {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&window](const std::weak_ptr<Window>& weak) { return weak.lock().get() == &window; });
  if (found != windows_.end()) {
    // Moves one entry and keeps the others in order: with C ordered front, A, B, C becomes C, A,
    // B.
    std::rotate(windows_.begin(), found, found + 1);
  }
}

void Application::windowClosed(Window& window) {
  // Removed first, so the closing window is neither a candidate for key nor counted as still open
  // below.
  std::erase_if(windows_, [&window](const std::weak_ptr<Window>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == &window;
  });
  // The front-most visible window that can take the keyboard becomes key, as the toolkit does.
  if (keyWindow() == nullptr) {
    for (const auto& candidate : windows()) {
      if (candidate->isVisible() && candidate->canBecomeKeyWindow()) {
        candidate->makeKeyWindow();
        break;
      }
    }
  }
  if (windows().empty()) {
    if (ApplicationDelegate* delegate = this->delegate();
        delegate != nullptr && delegate->applicationShouldTerminateAfterLastWindowClosed()) {
      terminate();
    }
  }
}

void Application::windowBecameKey(Window* window) {
  auto previous = keyWindow_.lock();
  if (previous.get() == window) {
    return;
  }
  // Recorded before either window is told, so code run from setKey already reads the new key
  // window. The strong reference in previous keeps the old one alive through its call.
  keyWindow_ = window != nullptr ? window->weak_from_this() : std::weak_ptr<Window>();
  if (previous) {
    previous->setKey(false);
  }
  if (window != nullptr) {
    window->setKey(true);
  }
}

// Same order as windowBecameKey, but tracked separately: one window can be main while another is
// key.
void Application::windowBecameMain(Window* window) {
  auto previous = mainWindow_.lock();
  if (previous.get() == window) {
    return;
  }
  mainWindow_ = window != nullptr ? window->weak_from_this() : std::weak_ptr<Window>();
  if (previous) {
    previous->setMain(false);
  }
  if (window != nullptr) {
    window->setMain(true);
  }
}

}  // namespace kz::platform::ui
