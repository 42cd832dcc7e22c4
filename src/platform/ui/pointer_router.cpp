/*
 * Routes a window's pointer events to its views. Events pass the local monitors first, then
 * dispatch sorts them by type. A press picks the view under the pointer and remembers it, and
 * drags and releases follow that view wherever the pointer goes. Moves, drags, releases and window
 * crossings also recompute which tracking areas contain the pointer; the difference from the
 * previous set yields the entered and exited calls.
 */
#include "platform/ui/pointer_router.h"

#include "platform/ui/application.h"
#include "platform/ui/local_monitors.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <utility>

namespace kz::platform::ui {

namespace {

// The options are tried in order. A window that is not key falls through to the later options, but
// the active-application option decides outright, and without an application it counts as active.
bool isTrackingAreaActive(const TrackingArea& area, const Window& window, const Responder* firstResponder) {
  if ((area.options & kTrackingActiveAlways) != 0) {
    return true;
  }
  if ((area.options & kTrackingActiveInKeyWindow) != 0 && window.isKeyWindow()) {
    return true;
  }
  if ((area.options & kTrackingActiveInActiveApp) != 0) {
    const Application* application = Application::shared();
    return application == nullptr || application->isActive();
  }
  if ((area.options & kTrackingActiveWhenFirstResponder) != 0) {
    return firstResponder == area.owner;
  }
  return false;
}

// The part of a view's bounds that its ancestors leave visible, in its own coordinates.
Rect visibleRect(const View& view) {
  Rect visible = view.bounds();
  for (const View* ancestor = view.superview(); ancestor != nullptr; ancestor = ancestor->superview()) {
    const Rect clip = view.convertRect(ancestor->bounds(), ancestor);
    const double minX = std::max(visible.minX(), clip.minX());
    const double minY = std::max(visible.minY(), clip.minY());
    const double maxX = std::min(visible.maxX(), clip.maxX());
    const double maxY = std::min(visible.maxY(), clip.maxY());
    // A view spanning x 0 to 100 under a clip from 40 to 200 keeps x 40 and width 60. Without
    // overlap, say a clip from 120, the width would be -20 and is held at 0.
    visible = Rect::make(minX, minY, std::max(0.0, maxX - minX), std::max(0.0, maxY - minY));
  }
  return visible;
}

bool isShown(const View& view) {
  for (const View* step = &view; step != nullptr; step = step->superview()) {
    if (step->isHidden()) {
      return false;
    }
  }
  return true;
}

// Parents come before their subviews, and a hidden view leaves out its whole subtree. The areas
// are copied, so the list does not depend on the views' own lists staying unchanged.
void collectTrackingAreas(View& view, std::vector<std::pair<View*, TrackingArea>>& areas) {
  if (view.isHidden()) {
    return;
  }
  for (const auto& area : view.trackingAreas()) {
    areas.emplace_back(&view, area);
  }
  for (const auto& subview : view.subviews()) {
    collectTrackingAreas(*subview, areas);
  }
}

}  // namespace

void PointerRouter::handle(const Event& incoming) {
  // Holds a shared-owned window until the event is done, since a monitor or handler may drop the
  // last other reference to it.
  const auto self = window_.weak_from_this().lock();
  if (auto event = passLocalMonitors(window_, incoming, Application::shared())) {
    dispatch(*event);
  }
}

// Forgets the state without telling the views: no exit or cancel is sent.
void PointerRouter::reset() {
  pointerInside_.clear();
  mouseDownTarget_.reset();
}

// The target is emptied before the call, so a nested cancel finds nothing and the view hears of it
// once. Later drags reach no view until the next press.
void PointerRouter::cancelDrag() {
  const auto target = std::exchange(mouseDownTarget_, {}).lock();
  if (target) {
    target->mouseCancelled();
  }
}

View* PointerRouter::viewUnderPointer(const Event& event) const {
  const auto& contentView = window_.contentView();
  return contentView ? contentView->hitTest(event.locationInWindow) : nullptr;
}

void PointerRouter::dispatch(const Event& event) {
  switch (event.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
      mouseDown(event);
      return;
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged:
    case EventType::otherMouseDragged:
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
      dragOrUp(event);
      return;
    case EventType::mouseMoved:
      // Tracking is updated first, so entered and exited calls precede the first responder's move.
      updateTracking(event);
      if (window_.acceptsMouseMovedEvents()) {
        window_.firstResponder()->mouseMoved(event);
      }
      return;
    case EventType::mouseEntered:
    case EventType::mouseExited:
      updateTracking(event);
      return;
    case EventType::scrollWheel:
      if (View* target = viewUnderPointer(event)) {
        target->scrollWheel(event);
      } else {
        window_.scrollWheel(event);
      }
      return;
    default:
      return;
  }
}

void PointerRouter::mouseDown(const Event& event) {
  if (!window_.isKeyWindow() && event.type == EventType::leftMouseDown) {
    window_.makeKeyWindow();
  }
  View* target = viewUnderPointer(event);
  // Kept weakly: the view may go away during the drag that follows.
  mouseDownTarget_ = target != nullptr ? target->weak_from_this() : std::weak_ptr<View>();
  if (target != nullptr && event.type == EventType::leftMouseDown && target->acceptsFirstResponder()) {
    // Done before the press is delivered, so the view already has had its chance to become first
    // responder when it handles the press.
    window_.makeFirstResponder(target);
  }
  Responder* responder = target != nullptr ? static_cast<Responder*>(target) : &window_;
  // An unowned view (no weak reference possible) still gets its down; the drag falls back to hit testing.
  responder->dispatch(event);
}

void PointerRouter::dragOrUp(const Event& event) {
  const bool up = event.type == EventType::leftMouseUp || event.type == EventType::rightMouseUp ||
                  event.type == EventType::otherMouseUp;
  auto target = mouseDownTarget_.lock();
  // Cleared before the release is delivered, so a cancelDrag from within the handler does not also
  // cancel a finished drag. The locked pointer keeps the view alive meanwhile.
  if (up) {
    mouseDownTarget_.reset();
  }
  if (target) {
    target->dispatch(event);
  }
  updateTracking(event);
}

// Works in two phases: first sort the areas into entered, moved and exited, then call the views.
void PointerRouter::updateTracking(const Event& event) {
  // When the pointer leaves the window no area counts as inside, so those held before all end up
  // in the exited list.
  const bool pointerLeftWindow = event.type == EventType::mouseExited;
  std::vector<std::pair<View*, TrackingArea>> areas;
  if (const auto& contentView = window_.contentView()) {
    collectTrackingAreas(*contentView, areas);
  }
  const Responder* responder = window_.firstResponder();
  std::vector<TrackedArea> inside;
  std::vector<std::pair<View*, TrackingArea>> entered;
  std::vector<std::pair<View*, TrackingArea>> moved;
  for (auto& [view, area] : areas) {
    if (!isTrackingAreaActive(area, window_, responder) || !isShown(*view)) {
      continue;
    }
    const Rect rect = (area.options & kTrackingInVisibleRect) != 0 ? visibleRect(*view) : area.rect;
    // A null view stands for window coordinates; the point must be in the view's own, as both
    // rectangles are.
    const Point point = view->convertPoint(event.locationInWindow, nullptr);
    if (pointerLeftWindow || !rect.contains(point)) {
      continue;
    }
    // An area is recognised by its view's address and its own value, so a changed area counts as
    // left and entered anew.
    const bool wasInside = std::any_of(pointerInside_.begin(), pointerInside_.end(),
                                       [&view = view, &area = area](const TrackedArea& tracked) {
      return tracked.ownerAddress == view && tracked.area == area;
    });
    inside.push_back(TrackedArea{view->weak_from_this(), view, area});
    if (!wasInside) {
      entered.emplace_back(view, area);
    } else {
      moved.emplace_back(view, area);
    }
  }
  std::vector<TrackedArea> exited;
  for (const auto& tracked : pointerInside_) {
    const bool stillInside = std::any_of(inside.begin(), inside.end(), [&](const TrackedArea& now) {
      return now.ownerAddress == tracked.ownerAddress && now.area == tracked.area;
    });
    if (!stillInside) {
      exited.push_back(tracked);
    }
  }
  // Stored before the callbacks, so a handler that causes another update compares against the new
  // set and does not repeat these crossings.
  pointerInside_ = inside;
  for (const auto& tracked : exited) {
    // Exits go out before entries. The weak reference drops the exit of a view that has gone away
    // since the pointer entered it.
    auto owner = tracked.owner.lock();
    if (owner && (tracked.area.options & kTrackingMouseEnteredAndExited) != 0) {
      // The triggering event may be a drag or a release, so the copy takes the crossing's type and
      // keeps the location.
      Event exit = event;
      exit.type = EventType::mouseExited;
      owner->mouseExited(exit);
    }
  }
  for (auto& [view, area] : entered) {
    if ((area.options & kTrackingMouseEnteredAndExited) != 0) {
      Event enter = event;
      enter.type = EventType::mouseEntered;
      view->mouseEntered(enter);
    }
  }
  if (event.type == EventType::mouseMoved) {
    for (auto& [view, area] : moved) {
      // An area entered by this very event gets no move as well. The first responder is left out
      // because dispatch sends it the move itself when the window accepts moved events.
      if ((area.options & kTrackingMouseMoved) != 0 && view != responder) {
        view->mouseMoved(event);
      }
    }
  }
}

}  // namespace kz::platform::ui
