/*
 * Changes the window's style flag and frame between the delegate's will and did calls. The two
 * methods share the saved frame: enter stores it and exit uses it up.
 */
#include "platform/ui/full_screen_transition.h"

#include "platform/ui/window.h"

#include <utility>

namespace kz::platform::ui {

void FullScreenTransition::enter() {
  if (WindowDelegate* delegate = window_.delegate()) {
    delegate->windowWillEnterFullScreen(window_);
  }
  const Screen screen = window_.screen();
  // Must be read before applyFrame below replaces it with the full-screen frame.
  frameBeforeFullScreen_ = window_.frame();
  window_.styleMask_ |= kWindowStyleFullScreen;
  Size content = screen.frame.size;
  // The delegate is fetched again for each call, since an earlier callback may have replaced it.
  if (WindowDelegate* current = window_.delegate()) {
    content = current->windowWillUseFullScreenContentSize(window_, content);
  }
  window_.applyFrame(Rect{screen.frame.origin, content}, true);
  if (WindowDelegate* current = window_.delegate()) {
    current->windowDidEnterFullScreen(window_);
  }
}

void FullScreenTransition::exit() {
  if (WindowDelegate* delegate = window_.delegate()) {
    delegate->windowWillExitFullScreen(window_);
  }
  window_.styleMask_ &= ~static_cast<unsigned>(kWindowStyleFullScreen);
  if (frameBeforeFullScreen_) {
    // Empties the saved frame while applying it, so a second exit moves nothing.
    window_.applyFrame(*std::exchange(frameBeforeFullScreen_, std::nullopt), true);
  }
  if (WindowDelegate* current = window_.delegate()) {
    current->windowDidExitFullScreen(window_);
  }
}

}  // namespace kz::platform::ui
