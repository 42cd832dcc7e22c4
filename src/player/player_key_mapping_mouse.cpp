// Mouse side of key-mapping input: the trigger finger, mouse look with a captured pointer, and mouse buttons and
// wheel steps matched like keys.
#include "device/views/cloud_phone_player_view.h"
#include "keymapping/windows_key_table.h"
#include "player/player_key_mapping_input.h"

namespace kz {

using platform::ui::Event;

// Returns true only when the mapping took the event. The refusals come before the event is
// classified, so another window's event, a closed action gate, an active IME or an open mapping
// panel leaves touch state as it was.
bool PlayerKeyMappingInput::handleKeyMappingMouseEvent(const Event& event) {
  if (event.windowNumber != c_.window.windowNumber() || !passesKeyMappingActionGate() || c_.shownDevice.isIMEInputActive ||
      c_.hooks.isKeyMappingPanelVisible()) {
    return false;
  }
  // Mouse look skips the bounds test because a locked pointer no longer says where the user aims.
  // If look began with the pointer outside the player, the test would turn away every movement.
  if (!input_.isMouseLookActive && !isKeyMappingEventInPlayer(event)) {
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

bool PlayerKeyMappingInput::isKeyMappingEventInPlayer(const Event& event) const {
  auto player = c_.device.playerView(c_.shownDevice.deviceIDText());
  return player && player->bounds().contains(player->convertPointFromWindow(event.locationInWindow));
}

// In view mode the look lasts while the key is held; in any other mode one press starts it and the
// next press ends it. The configured key returns true even when nothing changes, so its repeats
// and releases count as handled.
bool PlayerKeyMappingInput::handleMouseLookKey(WindowsKeyCode windowsKey, bool keyDown, bool isRepeat) {
  const auto& drag = c_.viewModel.appliedMouseConfiguration.drag;
  if (!drag || drag->windowsKey != windowsKey) {
    return false;
  }
  auto& input = input_;
  if (!keyDown) {
    input.isMouseLookKeyPressed = false;
    if (drag->mode == ImportedMouseConfiguration::DragMode::view) {
      endMouseLook();
    }
    return true;
  }
  // Without this, auto-repeat of a held key would switch the look on and off in toggle mode.
  if (isRepeat || input.isMouseLookKeyPressed) {
    return true;
  }
  input.isMouseLookKeyPressed = true;
  if (drag->mode == ImportedMouseConfiguration::DragMode::view || !input.isMouseLookActive) {
    // A copy: beginning may not change the configuration, but it is the view model's to change.
    const auto look = *drag;
    beginMouseLook(look);
  } else {
    // Ending the look also clears isMouseLookKeyPressed, so while the key stays down only isRepeat
    // keeps it from starting a new look.
    endMouseLook();
  }
  return true;
}

// Puts a finger down at the drag's centre, then captures the pointer. With no free touch index
// nothing changes here, and since the key already counts as pressed, the next try needs a release
// and a new press.
void PlayerKeyMappingInput::beginMouseLook(const ImportedMouseConfiguration::Drag& drag) {
  auto& input = input_;
  if (input.isMouseLookActive) {
    return;
  }
  const auto index = input.freeTouchIndex();
  if (!index) {
    return;
  }
  input.isMouseLookActive = true;
  input.activeMouseLookTouchIndex = index;
  input.mouseLookPoint = drag.normalizedPoint;
  c_.device.simulateTouchDown(c_.shownDevice.deviceIDText(), keyMappingTouchPoint(drag.normalizedPoint),
                                                *index);
  if (!input.isMouseCursorCaptured) {
    setMouseCursorCaptured(true);
  }
}

// Turns pointer movement into a drag of the look finger. The last normalized point is the starting
// position for each step, so it must be stored whenever a move is sent.
bool PlayerKeyMappingInput::updateMouseLook(const Event& event) {
  auto& input = input_;
  const auto& drag = c_.viewModel.appliedMouseConfiguration.drag;
  if (!input.isMouseLookActive || !drag || !input.activeMouseLookTouchIndex || !input.mouseLookPoint) {
    return false;
  }
  auto player = c_.device.playerView(c_.shownDevice.deviceIDText());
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
  c_.device.simulateTouchMove(c_.shownDevice.deviceIDText(), keyMappingTouchPoint(*next),
                                                *input.activeMouseLookTouchIndex);
  return true;
}

// Lifts both fingers before forgetting their indexes, since a touch-up needs the index its
// touch-down used. With no look active it sends no touches and only resets state.
void PlayerKeyMappingInput::endMouseLook() {
  auto& input = input_;
  const auto& mouse = c_.viewModel.appliedMouseConfiguration;
  const std::string id = c_.shownDevice.deviceIDText();
  auto& device = c_.device;
  // The trigger finger has to go up here: once the look is inactive handleMouseTrigger refuses
  // events, so a later button release could no longer lift it.
  if (input.activeMouseTriggerTouchIndex && mouse.triggerPoint) {
    device.simulateTouchUp(id, keyMappingTouchPoint(*mouse.triggerPoint), *input.activeMouseTriggerTouchIndex);
  }
  input.activeMouseTriggerTouchIndex.reset();
  if (input.activeMouseLookTouchIndex) {
    std::optional<NormalizedPoint> point = input.mouseLookPoint;
    if (!point && mouse.drag) {
      point = mouse.drag->normalizedPoint;
    }
    if (point) {
      device.simulateTouchUp(id, keyMappingTouchPoint(*point), *input.activeMouseLookTouchIndex);
    }
  }
  input.activeMouseLookTouchIndex.reset();
  input.mouseLookPoint.reset();
  input.isMouseLookActive = false;
  input.isMouseLookKeyPressed = false;
  if (input.isMouseCursorCaptured) {
    setMouseCursorCaptured(false);
  }
}

// The mouse-look callers test isMouseCursorCaptured first, which pairs each hideCursor with one
// unhideCursor. Without an application the pointer is still locked but stays visible.
void PlayerKeyMappingInput::setMouseCursorCaptured(bool captured) {
  input_.isMouseCursorCaptured = captured;
  if (captured) {
    // Movement must arrive without a button held; nothing turns this off again.
    c_.window.setAcceptsMouseMovedEvents(true);
  }
  // The locked pointer stays put and reports movement as deltas only.
  c_.window.setPointerLocked(captured);
  if (auto* application = c_.application) {
    if (captured) {
      application->hideCursor();
    } else {
      application->unhideCursor();
    }
  }
}

// Works only during mouse look with a configured trigger point. A second press while the finger is
// down, a release without a finger and a press with no free index all return true and send
// nothing.
bool PlayerKeyMappingInput::handleMouseTrigger(bool pressed) {
  auto& input = input_;
  const auto& triggerPoint = c_.viewModel.appliedMouseConfiguration.triggerPoint;
  if (!input.isMouseLookActive || !triggerPoint) {
    return false;
  }
  const auto point = keyMappingTouchPoint(*triggerPoint);
  const std::string id = c_.shownDevice.deviceIDText();
  if (!pressed) {
    if (input.activeMouseTriggerTouchIndex) {
      c_.device.simulateTouchUp(id, point, *input.activeMouseTriggerTouchIndex);
      input.activeMouseTriggerTouchIndex.reset();
    }
    return true;
  }
  if (input.activeMouseTriggerTouchIndex) {
    return true;
  }
  if (const auto index = input.freeTouchIndex()) {
    input.activeMouseTriggerTouchIndex = index;
    c_.device.simulateTouchDown(id, point, *index);
  }
  return true;
}

// Mouse buttons have no Mac key code, so the placeholder code is passed and the Windows key
// carries the identity.
bool PlayerKeyMappingInput::handleMouseButtonKey(WindowsKeyCode windowsKey, bool pressed) {
  const CapturedKey key{mouse_key::kNoMacKeyCode, windowsKey, windowsKeyDisplayName(windowsKey)};
  const auto match = c_.viewModel.matchSingleKey(key);
  if (!match) {
    return false;
  }
  // A move mapping follows the button down and up. Any other type is tapped on the press, so
  // holding the button gives one tap, and its release is taken without further action.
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
