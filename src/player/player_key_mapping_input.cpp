/*
 * Turns keyboard events into simulated touches on the shown device. An event passes the entry
 * gate, the mouse-look key gets the first chance at it, and the view model then matches it to a
 * mapping. A matched move mapping holds one finger and drags it as directions come and go; other
 * mappings tap at once and repeat by timer until the key is released. Timers, fingers and held
 * directions live in input_ under the mapping's id, so a release must name the same id as its
 * press. Points start normalised, are placed in a reference view and are then carried through the
 * main and player views into the touch view.
 */
#include "device/views/cloud_phone_player_view.h"
#include "player/player_key_mapping_input.h"

#include <algorithm>

namespace kz {

namespace {

using platform::ui::Event;
using platform::ui::EventType;
using platform::ui::Point;
using platform::ui::View;

// The same code goes into the error of each request that has a completion, so callers can't tell
// the requests apart by it.
constexpr int kUnavailableStoreCode = 1;

// Stands in when the window was made without a plan store: every plan request answers that none can be had.
class UnavailablePlanStore final : public KeyMappingPlanStore {
 public:
  void loadKeyMappingPlans(std::string, PlansCompletion completion) override { completion.run(unavailable()); }
  // Selecting has no completion to report to, so the request ends here without an answer.
  void selectPlan(std::string, ImportedKeyMappingPlan) override {}
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion completion) override {
    completion.run(unavailable());
  }
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion completion) override {
    completion.run(unavailable());
  }
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DeletionCompletion completion) override {
    completion.run(unavailable());
  }

 private:
  static platform::Error unavailable() { return {"KeyMappingPlanStore", kUnavailableStoreCode, "方案存储不可用"}; }
};


// The Windows key that a modifier's flag stands for is held in the event's flags.
bool isModifierKeyDown(WindowsKeyCode windowsKey, const Event& event) {
  return KeyMappingViewModel::isModifierDown(windowsKey, event);
}

}  // namespace

std::unique_ptr<KeyMappingPlanStore> makeUnavailablePlanStore() { return std::make_unique<UnavailablePlanStore>(); }

// c_ keeps references to the views, view model, device and main queue, so those must outlive this
// object. Repeat timers are guarded by the window's lifetime instead.
PlayerKeyMappingInput::PlayerKeyMappingInput(Collaborators collaborators) : c_(std::move(collaborators)) {}

// ---- Gates and points ----

bool PlayerKeyMappingInput::passesKeyMappingEntryGate() const {
  // The open key-mapping panel keeps keys away from the device, except while a capture waits,
  // because the key being assigned has to reach the view model. Idle disconnection and active
  // input-method typing block even a capture here.
  if (c_.idle.isCloudPhoneDisconnectedForIdle() || c_.shownDevice.isIMEInputActive) {
    return false;
  }
  return !c_.hooks.isKeyMappingPanelVisible() || c_.viewModel.pendingKeyCapture.has_value();
}

// Presses, taps and single releases ask this themselves, since the state can change between a key
// down and a later timer tick. releaseAllKeyMappingTouches doesn't ask, so held fingers can still
// be lifted once another device is the active one.
bool PlayerKeyMappingInput::passesKeyMappingActionGate() const {
  return c_.activeManager.activeDeviceID() == c_.shownDevice.deviceID && !c_.idle.isCloudPhoneDisconnectedForIdle();
}

// The returned pointer owns nothing: the shared pointer to the overlay ends with this call, so the
// view must be kept alive elsewhere while the result is used.
const View* PlayerKeyMappingInput::keyMappingReferenceView() const {
  if (auto overlay = c_.hooks.keyMappingOverlayContainer()) {
    return overlay.get();
  }
  return c_.views.mainView.get();
}

// Gives no point when the device has no player view or that player has no touch view. With a
// reference view 600 high, a view point at y 100 becomes y 500 before the first conversion.
std::optional<Point> PlayerKeyMappingInput::touchViewPoint(const View& view, Point viewPoint) const {
  auto player = c_.device.playerView(c_.shownDevice.deviceIDText());
  if (!player || !player->touchView()) {
    return std::nullopt;
  }
  // View points are measured from the top-left corner; views count y from the bottom.
  const Point bottomUp{viewPoint.x, view.bounds().size.height - viewPoint.y};
  // Each conversion names the view its point comes from, so the steps must stay in this order:
  // reference view, main view, player view, touch view.
  const Point inMain = c_.views.mainView->convertPoint(bottomUp, &view);
  const Point inPlayer = player->convertPoint(inMain, c_.views.mainView.get());
  return player->touchView()->convertPoint(inPlayer, player.get());
}

KeyMappingViewPoints PlayerKeyMappingInput::keyMappingViewPoint(const View& view, NormalizedPoint point) const {
  KeyMappingViewPoints points;
  points.viewPoint = clampedViewPoint(point, view.bounds().size).viewPoint;
  points.touchViewPoint = touchViewPoint(view, points.viewPoint);
  if (points.touchViewPoint) {
    // A touch point exists only if the player and its touch view were found, which is why both are
    // used here without another check. The conversion now runs outwards, from the touch view to
    // the player and then the main view.
    auto player = c_.device.playerView(c_.shownDevice.deviceIDText());
    points.playerViewPoint = player->convertPoint(*points.touchViewPoint, player->touchView().get());
    points.mainViewPoint = c_.views.mainView->convertPoint(*points.playerViewPoint, player.get());
  }
  return points;
}

Point PlayerKeyMappingInput::keyMappingTouchPoint(NormalizedPoint point) const {
  const View* view = keyMappingReferenceView();
  if (view == nullptr) {
    return {};
  }
  const auto viewPoint = clampedViewPoint(point, view->bounds().size).viewPoint;
  // Without a player view the device layer finds none either and sends nothing.
  return touchViewPoint(*view, viewPoint).value_or(viewPoint);
}

// With an empty direction set this is the pad's resting point, where a press first puts the finger
// down and a full release lifts it.
Point PlayerKeyMappingInput::moveTargetPoint(const KeyMappingItem& item,
                                                   const std::set<KeyMappingDirection>& directions) const {
  return keyMappingTouchPoint(moveKeyMappingPoint(item, directions));
}

// ---- Keys ----

bool PlayerKeyMappingInput::handleKeyMappingKeyDown(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = c_.viewModel;
  // A waiting capture skips mouse look, so the mouse-look key can itself be captured as a
  // mapping's key.
  if (!model.pendingKeyCapture) {
    const auto windowsKey = KeyMappingViewModel::windowsKeyForEvent(event);
    if (windowsKey && handleMouseLookKey(*windowsKey, true, event.isARepeat)) {
      return true;
    }
  }
  const auto result = model.handleKeyDown(event);
  // An unmatched key may still be logged, but returning false leaves it to the caller's further
  // key routing.
  if (std::holds_alternative<KeyMappingKeyDownResult::None>(result.value)) {
    if (auto line = keyMappingKeyEventLine(nullptr)) {
      print(*line);
    }
    return false;
  }
  // Results other than a match, such as a captured key, count as consumed without touching the
  // device. The match is performed as a hold, because the key up is what ends it.
  if (const auto* matched = std::get_if<KeyMappingKeyDownResult::Matched>(&result.value)) {
    if (auto line = keyMappingKeyEventLine(&matched->match.mapping)) {
      print(*line);
    }
    performKeyMappingMatch(matched->match, false);
  }
  return true;
}

bool PlayerKeyMappingInput::handleKeyMappingKeyUp(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = c_.viewModel;
  // Mirrors the key down, so the mouse-look key's release goes to the same handler that took its
  // press.
  if (!model.pendingKeyCapture) {
    const auto windowsKey = KeyMappingViewModel::windowsKeyForEvent(event);
    if (windowsKey && handleMouseLookKey(*windowsKey, false, false)) {
      return true;
    }
  }
  const auto result = model.handleKeyUp(event);
  if (std::holds_alternative<KeyMappingKeyUpResult::None>(result.value)) {
    return false;
  }
  if (const auto* matched = std::get_if<KeyMappingKeyUpResult::Matched>(&result.value)) {
    releaseKeyMappingMatch(matched->match);
  }
  return true;
}

bool PlayerKeyMappingInput::handleKeyMappingFlagsChanged(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = c_.viewModel;
  const auto& drag = model.appliedMouseConfiguration.drag;
  if (!model.pendingKeyCapture && drag) {
    const auto windowsKey = KeyMappingViewModel::windowsKeyForEvent(event);
    // A flags-changed event doesn't say whether the key went down or up, so that is read from the
    // event's flags. Other modifiers go on to the view model.
    if (windowsKey && *windowsKey == drag->windowsKey) {
      return handleMouseLookKey(*windowsKey, isModifierKeyDown(*windowsKey, event), false);
    }
  }
  const auto result = model.handleModifierChange(event);
  using Result = KeyMappingModifierChangeResult;
  if (std::holds_alternative<Result::None>(result.value)) {
    if (auto line = keyMappingKeyEventLine(nullptr)) {
      print(*line);
    }
    return false;
  }
  if (const auto* pressed = std::get_if<Result::Pressed>(&result.value)) {
    if (auto line = keyMappingKeyEventLine(&pressed->match.mapping)) {
      print(*line);
    }
    performKeyMappingMatch(pressed->match, false);
  } else if (const auto* tapped = std::get_if<Result::Tapped>(&result.value)) {
    if (auto line = keyMappingKeyEventLine(&tapped->match.mapping)) {
      print(*line);
    }
    // A tapped modifier gets no later release event to act on, so the press and its end are both
    // carried out now.
    performKeyMappingMatch(tapped->match, true);
  } else if (const auto* released = std::get_if<Result::Released>(&result.value)) {
    releaseKeyMappingMatch(released->match);
  }
  return true;
}

bool PlayerKeyMappingInput::captureKeyForKeyMapping(const Event& event) {
  auto& model = c_.viewModel;
  if (!model.pendingKeyCapture) {
    return false;
  }
  if (event.type == EventType::flagsChanged) {
    // While a capture waits, modifier changes belong to it whatever it makes of them.
    model.captureModifierKey(event);
    return true;
  }
  // Unlike the modifier branch, a key down that the view model doesn't capture is reported as not
  // taken.
  return std::holds_alternative<KeyMappingKeyDownResult::Captured>(model.handleKeyDown(event).value);
}

void PlayerKeyMappingInput::performKeyMappingMatch(const KeyMappingMatch& match, bool tapOnce) {
  const auto& mapping = match.mapping;
  if (mapping.type == KeyMappingType::move) {
    // For a single tap of a pad the press and release follow directly: the finger goes down, moves
    // in the direction and, if no other direction is held, lifts again.
    pressMoveKeyMapping(mapping, match.direction);
    if (tapOnce) {
      releaseMoveKeyMapping(mapping, match.direction);
    }
  } else if (tapOnce) {
    tapKeyMapping(mapping);
  } else {
    startTapKeyMapping(mapping);
  }
}

void PlayerKeyMappingInput::releaseKeyMappingMatch(const KeyMappingMatch& match) {
  if (match.mapping.type == KeyMappingType::move) {
    releaseMoveKeyMapping(match.mapping, match.direction);
  } else {
    stopTapKeyMapping(match.mapping.id);
  }
}

// ---- Taps ----

void PlayerKeyMappingInput::startTapKeyMapping(const KeyMappingItem& item) {
  // A running timer means the key is already held, so auto-repeated key downs neither tap again
  // nor start a second timer.
  if (!passesKeyMappingActionGate() || input_.activeTapKeyMappingTimers.contains(item.id)) {
    return;
  }
  tapKeyMapping(item);
  // The timer taps the point the item had at key down, whatever editing does to it meanwhile.
  input_.activeTapKeyMappingTimers.emplace(
      item.id, platform::Timer(c_.mainQueue, kTapKeyMappingRepeatInterval, true, c_.lifetime.guard([this, item] {
        // The gate can close between ticks, for instance when another device becomes active. The
        // timer then ends itself without waiting for a key up.
        if (!passesKeyMappingActionGate()) {
          stopTapKeyMapping(item.id);
          return;
        }
        tapKeyMapping(item);
      })));
}

void PlayerKeyMappingInput::stopTapKeyMapping(const std::string& mappingID) {
  auto& timers = input_.activeTapKeyMappingTimers;
  const auto found = timers.find(mappingID);
  // An id without a timer is fine, which lets releaseKeyMappingItemInput call this for move
  // mappings too.
  if (found == timers.end()) {
    return;
  }
  // Moved out first: the tick that ends its own timer is still running inside it.
  platform::Timer timer = std::move(found->second);
  timers.erase(found);
  timer.cancel();
}

void PlayerKeyMappingInput::tapKeyMapping(const KeyMappingItem& item) {
  if (!passesKeyMappingActionGate()) {
    return;
  }
  // The normalised point is converted anew for each tap, so repeats follow a resized view even
  // though the timer keeps its own copy of the item.
  c_.device.simulateTap(c_.shownDevice.deviceIDText(), keyMappingTouchPoint(item.normalizedPoint));
}

// ---- Movement pads ----

void PlayerKeyMappingInput::pressMoveKeyMapping(const KeyMappingItem& item,
                                                      std::optional<KeyMappingDirection> direction) {
  if (!passesKeyMappingActionGate()) {
    return;
  }
  auto& input = input_;
  // Recorded before a finger is looked for, and kept as a set, so repeated key downs of one
  // direction add nothing.
  if (direction) {
    input.activeMoveKeyMappingDirections[item.id].insert(*direction);
  }
  const auto directions = input.currentMoveKeyMappingDirections(item.id, direction);
  const std::string id = c_.shownDevice.deviceIDText();
  auto& device = c_.device;
  // A pad uses one finger however many directions are held. If up is held and right is pressed,
  // the same finger moves to the point for both and no second touch down is sent.
  if (const auto held = input.activeMoveKeyMappingTouches.find(item.id); held != input.activeMoveKeyMappingTouches.end()) {
    device.simulateTouchMove(id, moveTargetPoint(item, directions), held->second);
    return;
  }
  // Without a free finger nothing is stored in the touch map, so a later press of this pad looks
  // for one again.
  const auto index = input.freeTouchIndex();
  if (!index) {
    return;  // every finger is taken: the direction stays recorded, nothing touches
  }
  input.activeMoveKeyMappingTouches[item.id] = *index;
  // The finger lands on the resting point and then moves out, so the device sees a drag from the
  // pad's centre position rather than a touch at its edge.
  device.simulateTouchDown(id, moveTargetPoint(item, {}), *index);
  device.simulateTouchMove(id, moveTargetPoint(item, directions), *index);
}

void PlayerKeyMappingInput::releaseMoveKeyMapping(const KeyMappingItem& item,
                                                        std::optional<KeyMappingDirection> direction) {
  if (!passesKeyMappingActionGate()) {
    return;
  }
  auto& input = input_;
  const std::string id = c_.shownDevice.deviceIDText();
  const auto held = input.activeMoveKeyMappingTouches.find(item.id);
  // The index is copied out because the entry is erased before the final touch up needs it.
  const std::optional<TouchIndex> index =
      held == input.activeMoveKeyMappingTouches.end() ? std::nullopt : std::optional(held->second);
  if (direction) {
    if (auto stored = input.activeMoveKeyMappingDirections.find(item.id);
        stored != input.activeMoveKeyMappingDirections.end()) {
      stored->second.erase(*direction);
    }
    const auto remaining = input.currentMoveKeyMappingDirections(item.id);
    // Letting go of one direction steers the finger to those still held. With up and right held,
    // releasing right moves the finger to up and returns; releasing up then leaves none, and the
    // finger lifts below.
    if (!remaining.empty()) {
      if (index) {
        c_.device.simulateTouchMove(id, moveTargetPoint(item, remaining), *index);
      }
      return;
    }
  }
  // Reached when the last direction is gone, or at once when no direction is given. The records
  // are cleared even if the pad never got a finger.
  input.activeMoveKeyMappingDirections.erase(item.id);
  input.activeMoveKeyMappingTouches.erase(item.id);
  if (index) {
    c_.device.simulateTouchUp(id, moveTargetPoint(item, {}), *index);
  }
}

// ---- Release ----

void PlayerKeyMappingInput::releaseKeyMappingItemInput(const std::string& mappingID) {
  stopTapKeyMapping(mappingID);
  // Mappings that hold no finger are finished once their timer has stopped.
  if (!input_.activeMoveKeyMappingTouches.contains(mappingID)) {
    return;
  }
  const auto& items = c_.viewModel.keyMappings;
  const auto item = std::find_if(items.begin(), items.end(), [&](const KeyMappingItem& i) { return i.id == mappingID; });
  if (item != items.end()) {
    // Copied: the release must not hold a reference into the list it may see change.
    releaseMoveKeyMapping(KeyMappingItem(*item), std::nullopt);
  }
}

void PlayerKeyMappingInput::invalidateTapKeyMappingTimers() {
  // The whole map is moved out first, so input_ lists no timers while they are being cancelled.
  auto timers = std::move(input_.activeTapKeyMappingTimers);
  // The standard leaves a moved-from map's contents unspecified, so it is emptied explicitly.
  input_.activeTapKeyMappingTimers.clear();
  for (auto& [mappingID, timer] : timers) {
    timer.cancel();
  }
}

void PlayerKeyMappingInput::releaseAllKeyMappingTouches() {
  auto& input = input_;
  if (input.activeMoveKeyMappingTouches.empty()) {
    return;
  }
  const std::string id = c_.shownDevice.deviceIDText();
  for (const auto& item : c_.viewModel.appliedKeyMappings) {
    // Pads without a held finger are passed over; the others lift at their resting point, as in a
    // normal release.
    if (const auto held = input.activeMoveKeyMappingTouches.find(item.id);
        held != input.activeMoveKeyMappingTouches.end()) {
      c_.device.simulateTouchUp(id, moveTargetPoint(item, {}), held->second);
    }
  }
  input.activeMoveKeyMappingTouches.clear();
  input.activeMoveKeyMappingDirections.clear();
  // Also lifts the fingers of mappings that are no longer in the applied list.
  c_.device.cancelSimulatedTouches(id);
}

// Ends what the device is being sent but leaves the view model's record of held keys alone;
// clearPressedKeyMappingKeys drops that separately.
void PlayerKeyMappingInput::runKeyMappingReleaseSequence() {
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
}

void PlayerKeyMappingInput::clearPressedKeyMappingKeys() {
  c_.viewModel.forgetHeldKeys();
}

}  // namespace kz
