/*
 * Links a controller and its window through the window's raw back pointer and forwards show and
 * close to it, each doing nothing without a window.
 */
#include "platform/ui/window_controller.h"

#include "platform/ui/window.h"

#include <utility>

namespace kz::platform::ui {

WindowController::WindowController(std::shared_ptr<Window> window) : window_(std::move(window)) {
  if (window_) {
    window_->controller_ = this;
  }
}

WindowController::~WindowController() {
  // A controller made later for the same window has replaced the pointer, so only a link that is
  // still this one is cleared.
  if (window_ && window_->controller_ == this) {
    window_->controller_ = nullptr;
  }
}

void WindowController::showWindow() {
  if (window_) {
    window_->makeKeyAndOrderFront();
  }
}

void WindowController::close() {
  if (window_) {
    window_->close();
  }
}

}  // namespace kz::platform::ui
