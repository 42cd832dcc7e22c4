#pragma once

#include "platform/once_callback.h"

#include <optional>
#include <string>
#include <vector>

namespace kz::platform {

enum class AlertStyle { informational, warning, critical };

// A modal alert: title, informative text, buttons left to right in the order given (the first is the default), and
// optionally a one-line text field that starts with the given text and has the focus.
struct AlertRequest {
  std::string title;
  std::string informativeText;
  std::vector<std::string> buttons;
  AlertStyle style = AlertStyle::warning;
  std::optional<std::string> textField;
};

// Which button closed the alert (its index in the request) and the text field's final text.
struct AlertResponse {
  int buttonIndex = 0;
  std::string text;
};

// Shows alerts on the main thread; the completion runs once, when the user has answered.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual void present(const AlertRequest& request, OnceCallback<void(AlertResponse)> completion) = 0;
};

}  // namespace kz::platform
