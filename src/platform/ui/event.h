#pragma once

#include "platform/ui/geometry.h"

namespace kz::platform::ui {

// A pointer event as a view receives it: where it happened, in the window's coordinates.
struct MouseEvent {
  Point locationInWindow;
};

}  // namespace kz::platform::ui
