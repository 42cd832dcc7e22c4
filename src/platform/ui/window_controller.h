#pragma once

#include "platform/ui/responder.h"

#include <memory>

namespace kz::platform::ui {

class Window;

// Owns a window and is its controller (the window's next responder); subclasses are usually also its delegate.
class WindowController : public Responder {
 public:
  explicit WindowController(std::shared_ptr<Window> window);
  ~WindowController() override;

  const std::shared_ptr<Window>& window() const { return window_; }
  // Shows the window and makes it key.
  void showWindow();
  void close();

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace kz::platform::ui
