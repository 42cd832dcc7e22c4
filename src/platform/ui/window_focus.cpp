/*
 * Moves a window into and out of key and main state in two steps. The become and resign calls
 * check whether the move applies and pass it to the Application, with null for giving a state up,
 * or directly to the setters when there is none. The setters change the flag, then tell the
 * delegate and post, so a callback that asks the window already sees the new state.
 */
#include "platform/ui/window_focus.h"

#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/host.h"
#include "platform/ui/main_thread_check.h"
#include "platform/ui/window.h"

namespace kz::platform::ui {

void postWindowNotification(const char* name, const Window& window) {
  const Application* application = Application::shared();
  if (NotificationCenter* center = application ? application->notifications() : nullptr) {
    center->post(name, nlohmann::json{{"windowNumber", window.windowNumber()}});
  }
}

void WindowFocus::becomeKey(bool fromHost) {
  checkMainThread("Window::makeKeyWindow");
  if (!window_.canBecomeKeyWindow()) {
    return;
  }
  // Only a program's request on a visible window that is not yet key goes to the peer; a change
  // the window system reported is not sent back to it.
  if (!fromHost && window_.peer() && window_.isVisible() && !key_) {
    window_.peer()->orderFront(true);
  }
  if (Application* application = Application::shared()) {
    application->windowBecameKey(&window_);
  } else {
    setKey(true);
  }
  // Reached also when the window was key already, so asking again can still make it main.
  if (window_.canBecomeMainWindow()) {
    window_.makeMainWindow();
  }
}

void WindowFocus::becomeMain() {
  checkMainThread("Window::makeMainWindow");
  if (!window_.canBecomeMainWindow()) {
    return;
  }
  if (Application* application = Application::shared()) {
    application->windowBecameMain(&window_);
  } else {
    setMain(true);
  }
}

void WindowFocus::resignKey() {
  // Null below means no window is key at all, so a window that is not key must stop here or it
  // would take the state from another one.
  if (!key_) {
    return;
  }
  if (Application* application = Application::shared()) {
    application->windowBecameKey(nullptr);
  } else {
    setKey(false);
  }
}

void WindowFocus::resignMain() {
  if (!main_) {
    return;
  }
  if (Application* application = Application::shared()) {
    application->windowBecameMain(nullptr);
  } else {
    setMain(false);
  }
}

void WindowFocus::setKey(bool key) {
  if (key == key_) {
    return;
  }
  key_ = key;
  WindowDelegate* delegate = window_.delegate();
  if (key) {
    if (delegate != nullptr) {
      delegate->windowDidBecomeKey(window_);
    }
    postWindowNotification(kWindowDidBecomeKeyNotification, window_);
  } else {
    // Keys and the pointer go elsewhere now: none of their releases will reach this window.
    window_.endHeldInput();
    // Fetched again because ending the input calls the delegate's windowDidLoseInput, which may
    // replace or release the delegate, leaving the earlier pointer stale.
    if (WindowDelegate* current = window_.delegate()) {
      current->windowDidResignKey(window_);
    }
    postWindowNotification(kWindowDidResignKeyNotification, window_);
  }
}

void WindowFocus::setMain(bool main) {
  if (main == main_) {
    return;
  }
  main_ = main;
  WindowDelegate* delegate = window_.delegate();
  if (main) {
    if (delegate != nullptr) {
      delegate->windowDidBecomeMain(window_);
    }
    postWindowNotification(kWindowDidBecomeMainNotification, window_);
  } else if (delegate != nullptr) {
    // Losing main is told to the delegate only; unlike the other three changes it posts no
    // notification.
    delegate->windowDidResignMain(window_);
  }
}

}  // namespace kz::platform::ui
