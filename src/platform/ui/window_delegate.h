#pragma once

#include "platform/ui/geometry.h"

namespace kz::platform::ui {

class Window;

// Names of the window notifications posted on the shared notification centre; the user information carries
// "windowNumber".
inline constexpr const char* kWindowDidBecomeKeyNotification = "WindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidResignKeyNotification = "WindowDidResignKeyNotification";
inline constexpr const char* kWindowDidBecomeMainNotification = "WindowDidBecomeMainNotification";
inline constexpr const char* kWindowWillCloseNotification = "WindowWillCloseNotification";

// What a window tells its delegate. Every method has a default, so a delegate overrides only what it needs.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;

  virtual void windowDidBecomeKey(Window&) {}
  virtual void windowDidResignKey(Window&) {}
  virtual void windowDidBecomeMain(Window&) {}
  virtual void windowDidResignMain(Window&) {}
  // The window stopped taking the user's input: it is closing, hidden, minimised, no longer key, or lost the
  // pointer. Whatever the delegate holds pressed on the user's behalf ends now. May come more than once in a row.
  virtual void windowDidLoseInput(Window&) {}
  // Asked only for the user's close (the close button, performClose); false keeps the window open.
  virtual bool windowShouldClose(Window&) { return true; }
  virtual void windowWillClose(Window&) {}
  // Asked while the user resizes: the frame size the window should take instead of the proposed one.
  virtual Size windowWillResize(Window&, Size proposedFrameSize) { return proposedFrameSize; }
  virtual void windowDidResize(Window&) {}
  virtual void windowDidMove(Window&) {}
  virtual void windowWillStartLiveResize(Window&) {}
  virtual void windowDidEndLiveResize(Window&) {}
  virtual void windowWillEnterFullScreen(Window&) {}
  virtual void windowDidEnterFullScreen(Window&) {}
  virtual void windowWillExitFullScreen(Window&) {}
  virtual void windowDidExitFullScreen(Window&) {}
  virtual Size windowWillUseFullScreenContentSize(Window&, Size proposedSize) { return proposedSize; }
  virtual void windowDidMiniaturize(Window&) {}
  virtual void windowDidDeminiaturize(Window&) {}
};

}  // namespace kz::platform::ui
