#pragma once

#include "platform/ui/event.h"
#include "platform/ui/view.h"

#include <memory>
#include <vector>

namespace kz::platform::ui {

class Window;

// Takes a window's pointer events to its views: a mouse down goes to the view under the pointer, which keeps the
// drag and the up; moves, enters and exits update the tracking areas the pointer is inside of.
class PointerRouter {
 public:
  explicit PointerRouter(Window& window) : window_(window) {}
  PointerRouter(const PointerRouter&) = delete;
  PointerRouter& operator=(const PointerRouter&) = delete;

  // A pointer event of an open window, in the window's coordinates: the application's local monitors see it first
  // and may change or swallow it.
  void handle(const Event& event);
  // Forgets the drag and the areas the pointer was inside of, as a closing window does.
  void reset();
  // Ends a drag in progress: its view is told it is cancelled, and the up that may still come reaches nobody.
  void cancelDrag();

 private:
  struct TrackedArea {
    std::weak_ptr<View> owner;
    const View* ownerAddress;
    TrackingArea area;
  };

  void dispatch(const Event& event);
  void mouseDown(const Event& event);
  void dragOrUp(const Event& event);
  void updateTracking(const Event& event);
  View* viewUnderPointer(const Event& event) const;

  Window& window_;
  std::weak_ptr<View> mouseDownTarget_;
  std::vector<TrackedArea> pointerInside_;
};

}  // namespace kz::platform::ui
