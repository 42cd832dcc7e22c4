#pragma once

namespace kz::platform::ui {

class Window;

// Posts one of the window notifications, with the window's number, on the application's notification centre when
// there is one.
void postWindowNotification(const char* name, const Window& window);

// Whether a window is the key window (it gets the keyboard) and the main window, and the moves into and out of
// either. While an Application is set up it keeps which window is key and main and calls setKey and setMain on
// the windows that gain or lose it; without one the window sets its own state.
class WindowFocus {
 public:
  explicit WindowFocus(Window& window) : window_(window) {}
  WindowFocus(const WindowFocus&) = delete;
  WindowFocus& operator=(const WindowFocus&) = delete;

  bool isKey() const { return key_; }
  bool isMain() const { return main_; }
  // A program (or, fromHost, the window system) makes the window key; a main-capable window becomes main too.
  void becomeKey(bool fromHost);
  void becomeMain();
  // Gives up key or main state, if held.
  void resignKey();
  void resignMain();
  // The new state, told to the delegate and posted; nothing when it is the state already.
  void setKey(bool key);
  void setMain(bool main);

 private:
  Window& window_;
  bool key_ = false;
  bool main_ = false;
};

}  // namespace kz::platform::ui
