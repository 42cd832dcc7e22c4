// Mouse side of key-mapping input: the trigger finger, mouse look with a captured pointer, and mouse buttons and
// wheel steps matched like keys.
#include "device/views/cloud_phone_player_view.h"
#include "keymapping/windows_key_table.h"
#include "player/aspect_ratio_window_controller.h"

namespace kz {

using platform::ui::Event;

// True means a mapping used the event. The checks run in order: this window's events only, the
// action gate open, no text input method active and the mapping panel closed. Only then is the
// event turned into an action and handed to the handler for its kind.
bool AspectRatioWindowController::handleKeyMappingMouseEvent(const Event& event) {
  if (event.windowNumber != window()->windowNumber() || !passesKeyMappingActionGate() || isIMEInputActive_ ||
      isKeyMappingPanelVisible()) {
    return false;
  }
  // During mouse look the pointer is locked, so its location says nothing about the player.
  // Testing it then could lose movements or a trigger release.
  if (!keyMappingInput_.isMouseLookActive && !isKeyMappingEventInPlayer(event)) {
    return false;
  }
  const auto action = keyMappingMouseAction(event);
  switch (action.kind) {
    case KeyMappingMouseAction::Kind::trigger: return handleMouseTrigger(action.pressed);
    case KeyMappingMouseAction::Kind::buttonKey: return handleMouseButtonKey(action.windowsKey, action.pressed);
    case KeyMappingMouseAction::Kind::look: return updateMouseLook(event);
    case KeyMappingMouseAction::Kind::none: break;
  }
  return false;
}

bool AspectRatioWindowController::isKeyMappingEventInPlayer(const Event& event) const {
  auto player = collaborators_.communicator.playerView(std::to_string(deviceID_));
  // The event is in window coordinates and the bounds are in the player's own, so the point is
  // converted first.
  return player && player->bounds().contains(player->convertPointFromWindow(event.locationInWindow));
}

// In view mode the look lasts as long as the key is held; in the other case each new press
// switches it on or off. Every event of the drag key returns true, repeats and releases included.
bool AspectRatioWindowController::handleMouseLookKey(WindowsKeyCode windowsKey, bool keyDown, bool isRepeat) {
  const auto& drag = keyMappingViewModel_->appliedMouseConfiguration.drag;
  if (!drag || drag->windowsKey != windowsKey) {
    return false;
  }
  auto& input = keyMappingInput_;
  if (!keyDown) {
    input.isMouseLookKeyPressed = false;
    // Outside view mode a release only readies the key again: press begins the look, release
    // leaves it running, the next press ends it.
    if (drag->mode == ImportedMouseConfiguration::DragMode::view) {
      endMouseLook();
    }
    return true;
  }
  // Both tests are needed: endMouseLook clears the pressed flag while the key may still be down,
  // and then only isRepeat keeps a held key from starting the look again.
  if (isRepeat || input.isMouseLookKeyPressed) {
    return true;
  }
  input.isMouseLookKeyPressed = true;
  if (drag->mode == ImportedMouseConfiguration::DragMode::view || !input.isMouseLookActive) {
    // A copy: beginning may not change the configuration, but it is the view model's to change.
    const auto look = *drag;
    beginMouseLook(look);
  } else {
    endMouseLook();
  }
  return true;
}

void AspectRatioWindowController::beginMouseLook(const ImportedMouseConfiguration::Drag& drag) {
  auto& input = keyMappingInput_;
  if (input.isMouseLookActive) {
    return;
  }
  // Without a free finger nothing has changed yet: the pointer stays free and a later press can
  // try again.
  const auto index = input.freeTouchIndex();
  if (!index) {
    return;
  }
  input.isMouseLookActive = true;
  // The index is kept so that later moves and the final release address the same finger that goes
  // down here.
  input.activeMouseLookTouchIndex = index;
  input.mouseLookPoint = drag.normalizedPoint;
  collaborators_.communicator.simulateTouchDown(std::to_string(deviceID_), keyMappingTouchPoint(drag.normalizedPoint),
                                                *index);
  if (!input.isMouseCursorCaptured) {
    setMouseCursorCaptured(true);
  }
}

// Turns pointer deltas into movement of the look finger. The point is kept normalized and
// converted to a touch point only when sent; the player's size goes into the step calculation.
bool AspectRatioWindowController::updateMouseLook(const Event& event) {
  auto& input = keyMappingInput_;
  const auto& drag = keyMappingViewModel_->appliedMouseConfiguration.drag;
  if (!input.isMouseLookActive || !drag || !input.activeMouseLookTouchIndex || !input.mouseLookPoint) {
    return false;
  }
  auto player = collaborators_.communicator.playerView(std::to_string(deviceID_));
  if (!player) {
    return false;
  }
  const auto next = nextMouseLookPoint(*input.mouseLookPoint, *drag, event.deltaX, event.deltaY, player->bounds().size);
  if (!next) {
    // The finger stays where it is on the device; the next movement carries on from the centre.
    input.mouseLookPoint = drag->normalizedPoint;
    return true;
  }
  input.mouseLookPoint = next;
  collaborators_.communicator.simulateTouchMove(std::to_string(deviceID_), keyMappingTouchPoint(*next),
                                                *input.activeMouseLookTouchIndex);
  return true;
}

// Lifts both fingers and frees the pointer. Each part checks its own state, so a second call sends
// no further touch.
void AspectRatioWindowController::endMouseLook() {
  auto& input = keyMappingInput_;
  const auto& mouse = keyMappingViewModel_->appliedMouseConfiguration;
  const std::string id = std::to_string(deviceID_);
  auto& communicator = collaborators_.communicator;
  // The trigger finger must go up here: once the look is inactive, handleMouseTrigger refuses the
  // button's release and the finger would stay down.
  if (input.activeMouseTriggerTouchIndex && mouse.triggerPoint) {
    communicator.simulateTouchUp(id, keyMappingTouchPoint(*mouse.triggerPoint), *input.activeMouseTriggerTouchIndex);
  }
  input.activeMouseTriggerTouchIndex.reset();
  if (input.activeMouseLookTouchIndex) {
    // The finger goes up where it last was, or at the configured centre if no point is kept.
    std::optional<NormalizedPoint> point = input.mouseLookPoint;
    if (!point && mouse.drag) {
      point = mouse.drag->normalizedPoint;
    }
    if (point) {
      communicator.simulateTouchUp(id, keyMappingTouchPoint(*point), *input.activeMouseLookTouchIndex);
    }
  }
  input.activeMouseLookTouchIndex.reset();
  input.mouseLookPoint.reset();
  input.isMouseLookActive = false;
  input.isMouseLookKeyPressed = false;
  // Begin and end both test the flag before changing it, so hiding and showing the cursor stay
  // paired.
  if (input.isMouseCursorCaptured) {
    setMouseCursorCaptured(false);
  }
}

void AspectRatioWindowController::setMouseCursorCaptured(bool captured) {
  keyMappingInput_.isMouseCursorCaptured = captured;
  if (captured) {
    // Movement must arrive without a button held; nothing turns this off again.
    window()->setAcceptsMouseMovedEvents(true);
  }
  // The locked pointer stays put and reports movement as deltas only.
  window()->setPointerLocked(captured);
  if (auto* application = platform::ui::Application::shared()) {
    if (captured) {
      application->hideCursor();
    } else {
      application->unhideCursor();
    }
  }
}

// The trigger works only during mouse look. Otherwise it returns false and no finger moves; during
// the look every press and release counts as used, even when no finger is free.
bool AspectRatioWindowController::handleMouseTrigger(bool pressed) {
  auto& input = keyMappingInput_;
  const auto& triggerPoint = keyMappingViewModel_->appliedMouseConfiguration.triggerPoint;
  if (!input.isMouseLookActive || !triggerPoint) {
    return false;
  }
  const auto point = keyMappingTouchPoint(*triggerPoint);
  const std::string id = std::to_string(deviceID_);
  if (!pressed) {
    if (input.activeMouseTriggerTouchIndex) {
      collaborators_.communicator.simulateTouchUp(id, point, *input.activeMouseTriggerTouchIndex);
      input.activeMouseTriggerTouchIndex.reset();
    }
    return true;
  }
  // A second press keeps the finger already down. Taking a new index would lose the old one and
  // with it the matching release.
  if (input.activeMouseTriggerTouchIndex) {
    return true;
  }
  if (const auto index = input.freeTouchIndex()) {
    input.activeMouseTriggerTouchIndex = index;
    collaborators_.communicator.simulateTouchDown(id, point, *index);
  }
  return true;
}

// The button is matched through the same lookup as a key, with kNoMacKeyCode in the Mac field and
// its Windows code to tell it apart.
bool AspectRatioWindowController::handleMouseButtonKey(WindowsKeyCode windowsKey, bool pressed) {
  const CapturedKey key{mouse_key::kNoMacKeyCode, windowsKey, windowsKeyDisplayName(windowsKey)};
  const auto match = keyMappingViewModel_->matchSingleKey(key);
  if (!match) {
    return false;
  }
  // A move mapping follows the button down and up. Other types are tapped once on the press, and
  // their release is used up without effect.
  if (match->mapping.type == KeyMappingType::move) {
    if (pressed) {
      pressMoveKeyMapping(match->mapping, match->direction);
    } else {
      releaseMoveKeyMapping(match->mapping, match->direction);
    }
  } else if (pressed) {
    tapKeyMapping(match->mapping);
  }
  return true;
}

}  // namespace kz
