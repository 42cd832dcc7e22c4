// Key-mapping input of a player window: mapped keys, mouse buttons and the wheel become taps and held fingers on the
// device, mouse look drags a finger with a captured pointer, and the game in front picks the plan.
#include "device/views/cloud_phone_player_view.h"
#include "player/aspect_ratio_window_controller.h"

namespace kz {

namespace {

using platform::ui::Event;
using platform::ui::EventType;
using platform::ui::Point;
using platform::ui::View;

constexpr int kUnavailableStoreCode = 1;

// Stands in when the window was made without a plan store: every plan request answers that none can be had.
class UnavailablePlanStore final : public KeyMappingPlanStore {
 public:
  void loadKeyMappingPlans(std::string, PlansCompletion completion) override { completion.run(unavailable()); }
  // There is no completion to answer through, so a selection made against this store is dropped
  // without a message.
  void selectPlan(std::string, ImportedKeyMappingPlan) override {}
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion completion) override {
    completion.run(unavailable());
  }
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion completion) override {
    completion.run(unavailable());
  }
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DoneCompletion completion) override {
    completion.run(unavailable());
  }

 private:
  static platform::Error unavailable() { return {"KeyMappingPlanStore", kUnavailableStoreCode, "方案存储不可用"}; }
};

// One instance serves all windows that lack a store. It is built on first use and lives until the
// process ends, so a controller may keep its plain pointer, and it holds no state that windows
// could disturb for each other.
UnavailablePlanStore& unavailablePlanStore() {
  static UnavailablePlanStore store;
  return store;
}

// The Windows key that a modifier's flag stands for is held in the event's flags.
bool isModifierKeyDown(WindowsKeyCode windowsKey, const Event& event) {
  return KeyMappingViewModel::isModifierDown(windowsKey, event);
}

}  // namespace

// Call this only once a shared_ptr owns the controller; before that weak_from_this() yields an
// empty pointer and the release callback below would do nothing. The store is settled first
// because the view model is built on a reference to it, so a missing one has to be replaced before
// that point.
void AspectRatioWindowController::setUpKeyMapping() {
  keyMappingPlanStore_ = collaborators_.keyMappingPlanStore;
  if (keyMappingPlanStore_ == nullptr) {
    keyMappingPlanStore_ = &unavailablePlanStore();
  }
  keyMappingViewModel_ = std::make_unique<KeyMappingViewModel>(collaborators_.mainQueue, *keyMappingPlanStore_);
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // New mappings must not inherit fingers or repeat timers of the ones they replace.
  keyMappingViewModel_->willReplaceAppliedMappings = [weak] {
    if (auto self = weak.lock()) {
      self->runKeyMappingReleaseSequence();
    }
  };
}

// ---- Gates and points ----

bool AspectRatioWindowController::passesKeyMappingEntryGate() const {
  // Decides whether an event may reach the mappings at all. An open panel normally blocks them, so
  // that keys can be used for editing, but a pending capture lets them through because the next
  // key is what the capture waits for. Idle disconnection and active IME input block even a
  // capture.
  if (isCloudPhoneDisconnectedForIdle_ || isIMEInputActive_) {
    return false;
  }
  return !isKeyMappingPanelVisible() || keyMappingViewModel_->pendingKeyCapture.has_value();
}

// Guards the touches themselves, and is asked again on each repeat tick, because the active device
// can change while a key is held. Unlike the entry gate it ignores the panel and the IME.
bool AspectRatioWindowController::passesKeyMappingActionGate() const {
  return collaborators_.activeManager.activeDeviceID() == deviceID_ && !isCloudPhoneDisconnectedForIdle_;
}

// Normalized points are scaled by the bounds of the view returned here, so the overlay is
// preferred while it exists and the main view serves otherwise.
const View* AspectRatioWindowController::keyMappingReferenceView() const {
  if (auto overlay = keyMappingOverlayContainer()) {
    return overlay.get();
  }
  return mainView_.get();
}

// Carries a point from the reference view into the touch view, or gives nothing while the device
// has no player view or that view has no touch view. With a reference view 600 high, a point 100
// below the top becomes y = 500 before the conversions start.
std::optional<Point> AspectRatioWindowController::touchViewPoint(const View& view, Point viewPoint) const {
  auto player = collaborators_.communicator.playerView(std::to_string(deviceID_));
  if (!player || !player->touchView()) {
    return std::nullopt;
  }
  // View points are measured from the top-left corner; views count y from the bottom.
  const Point bottomUp{viewPoint.x, view.bounds().size.height - viewPoint.y};
  // The second argument names the view the point comes from. The main view is the common step
  // between the reference view and the player, so the order is reference, main, player, touch.
  const Point inMain = mainView_->convertPoint(bottomUp, &view);
  const Point inPlayer = player->convertPoint(inMain, mainView_.get());
  return player->touchView()->convertPoint(inPlayer, player.get());
}

// Gives the same spot in four coordinate systems. The clamped viewPoint is filled in every case,
// the other three only when a touch view exists. The player and main points are worked back from
// the touch point, so they show where the touch lands after conversion.
KeyMappingViewPoints AspectRatioWindowController::keyMappingViewPoint(const View& view, NormalizedPoint point) const {
  KeyMappingViewPoints points;
  points.viewPoint = clampedViewPoint(point, view.bounds().size).viewPoint;
  points.touchViewPoint = touchViewPoint(view, points.viewPoint);
  if (points.touchViewPoint) {
    auto player = collaborators_.communicator.playerView(std::to_string(deviceID_));
    points.playerViewPoint = player->convertPoint(*points.touchViewPoint, player->touchView().get());
    points.mainViewPoint = mainView_->convertPoint(*points.playerViewPoint, player.get());
  }
  return points;
}

// Gives the point that is sent to the device. With neither overlay nor main view there is nothing
// to scale by, and the result is the default point.
Point AspectRatioWindowController::keyMappingTouchPoint(NormalizedPoint point) const {
  const View* view = keyMappingReferenceView();
  if (view == nullptr) {
    return {};
  }
  const auto viewPoint = clampedViewPoint(point, view->bounds().size).viewPoint;
  // Without a player view the communicator finds none either and sends nothing.
  return touchViewPoint(*view, viewPoint).value_or(viewPoint);
}

// An empty direction set asks for the pad's point with no direction applied; the pad's finger goes
// down and comes up there.
Point AspectRatioWindowController::moveTargetPoint(const KeyMappingItem& item,
                                                   const std::set<KeyMappingDirection>& directions) const {
  return keyMappingTouchPoint(moveKeyMappingPoint(item, directions));
}

// ---- Keys ----

bool AspectRatioWindowController::handleKeyMappingKeyDown(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = *keyMappingViewModel_;
  // Mouse look gets the key before the mappings do, except during a capture, when its own key must
  // stay available for capturing.
  if (!model.pendingKeyCapture) {
    const auto windowsKey = KeyMappingViewModel::windowsKeyForEvent(event);
    if (windowsKey && handleMouseLookKey(*windowsKey, true, event.isARepeat)) {
      return true;
    }
  }
  const auto result = model.handleKeyDown(event);
  if (std::holds_alternative<KeyMappingKeyDownResult::None>(result.value)) {
    if (auto line = keyMappingKeyEventLine(nullptr)) {
      print(*line);
    }
    return false;
  }
  // A match touches the device. Another result that is not None, such as a captured key, skips
  // this block but still returns true, which tells the caller that the event has been used.
  if (const auto* matched = std::get_if<KeyMappingKeyDownResult::Matched>(&result.value)) {
    if (auto line = keyMappingKeyEventLine(&matched->match.mapping)) {
      print(*line);
    }
    performKeyMappingMatch(matched->match, false);
  }
  return true;
}

// Mirrors key down: mouse look is asked first, then the view model, and a match ends the repeat
// timer or the pad direction that key down began.
bool AspectRatioWindowController::handleKeyMappingKeyUp(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = *keyMappingViewModel_;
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

// A modifier key reports both press and release through this one event, so the direction of the
// change has to be read from the flags. The mouse-look drag key is settled first and its answer
// returned as it is; other modifiers go to the view model, which tells press, tap and release
// apart.
bool AspectRatioWindowController::handleKeyMappingFlagsChanged(const Event& event) {
  if (!passesKeyMappingEntryGate()) {
    return false;
  }
  auto& model = *keyMappingViewModel_;
  const auto& drag = model.appliedMouseConfiguration.drag;
  if (!model.pendingKeyCapture && drag) {
    const auto windowsKey = KeyMappingViewModel::windowsKeyForEvent(event);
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
    // A tapped modifier has no later release to wait for, so true makes the match begin and end
    // within this call. A pressed one passes false and stays active until Released arrives.
    performKeyMappingMatch(tapped->match, true);
  } else if (const auto* released = std::get_if<Result::Released>(&result.value)) {
    releaseKeyMappingMatch(released->match);
  }
  return true;
}

// Returns true when the event belongs to a waiting capture and false when none waits. For events
// other than modifier changes, true also requires that the view model really captured the key.
bool AspectRatioWindowController::captureKeyForKeyMapping(const Event& event) {
  auto& model = *keyMappingViewModel_;
  if (!model.pendingKeyCapture) {
    return false;
  }
  if (event.type == EventType::flagsChanged) {
    // While a capture waits, modifier changes belong to it whatever it makes of them.
    model.captureModifierKey(event);
    return true;
  }
  return std::holds_alternative<KeyMappingKeyDownResult::Captured>(model.handleKeyDown(event).value);
}

// A move mapping holds a finger, other types tap. With tapOnce the pad is pressed and released at
// once and a tap is sent without a timer; without it, the pad or the timer runs until
// releaseKeyMappingMatch.
void AspectRatioWindowController::performKeyMappingMatch(const KeyMappingMatch& match, bool tapOnce) {
  const auto& mapping = match.mapping;
  if (mapping.type == KeyMappingType::move) {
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

void AspectRatioWindowController::releaseKeyMappingMatch(const KeyMappingMatch& match) {
  if (match.mapping.type == KeyMappingType::move) {
    releaseMoveKeyMapping(match.mapping, match.direction);
  } else {
    stopTapKeyMapping(match.mapping.id);
  }
}

// ---- Taps ----

void AspectRatioWindowController::startTapKeyMapping(const KeyMappingItem& item) {
  // A key down for an item whose timer already runs, such as keyboard auto-repeat, is ignored, so
  // an item has at most one timer and the tap rate stays that of the timer.
  if (!passesKeyMappingActionGate() || keyMappingInput_.activeTapKeyMappingTimers.contains(item.id)) {
    return;
  }
  // The first tap goes out at once; the timer supplies the following ones, the first of them a
  // full interval later.
  tapKeyMapping(item);
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // The timer taps the point the item had at key down, whatever editing does to it meanwhile.
  keyMappingInput_.activeTapKeyMappingTimers.emplace(
      item.id, platform::Timer(collaborators_.mainQueue, kTapKeyMappingRepeatInterval, true, [weak, item] {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        // Losing the gate ends the timer instead of skipping the tick, so tapping does not resume
        // by itself when this device becomes active again.
        if (!self->passesKeyMappingActionGate()) {
          self->stopTapKeyMapping(item.id);
          return;
        }
        self->tapKeyMapping(item);
      }));
}

void AspectRatioWindowController::stopTapKeyMapping(const std::string& mappingID) {
  auto& timers = keyMappingInput_.activeTapKeyMappingTimers;
  const auto found = timers.find(mappingID);
  if (found == timers.end()) {
    return;
  }
  // Moved out first: the tick that ends its own timer is still running inside it.
  platform::Timer timer = std::move(found->second);
  timers.erase(found);
  timer.cancel();
}

void AspectRatioWindowController::tapKeyMapping(const KeyMappingItem& item) {
  // Checked here as well because performKeyMappingMatch sends single taps straight to this method,
  // without passing startTapKeyMapping.
  if (!passesKeyMappingActionGate()) {
    return;
  }
  collaborators_.communicator.simulateTap(std::to_string(deviceID_), keyMappingTouchPoint(item.normalizedPoint));
}

// ---- Movement pads ----

void AspectRatioWindowController::pressMoveKeyMapping(const KeyMappingItem& item,
                                                      std::optional<KeyMappingDirection> direction) {
  if (!passesKeyMappingActionGate()) {
    return;
  }
  auto& input = keyMappingInput_;
  // Recorded before a finger is looked for, so that a second direction on the same pad combines
  // with the first. The first press puts a finger down and slides it; the second finds that finger
  // held and only slides it to the combined target.
  if (direction) {
    input.activeMoveKeyMappingDirections[item.id].insert(*direction);
  }
  const auto directions = input.currentMoveKeyMappingDirections(item.id, direction);
  const std::string id = std::to_string(deviceID_);
  auto& communicator = collaborators_.communicator;
  if (const auto held = input.activeMoveKeyMappingTouches.find(item.id); held != input.activeMoveKeyMappingTouches.end()) {
    communicator.simulateTouchMove(id, moveTargetPoint(item, directions), held->second);
    return;
  }
  const auto index = input.freeTouchIndex();
  if (!index) {
    return;  // every finger is taken: the direction stays recorded, nothing touches
  }
  // The index is stored before the touches go out; later presses and the release find the pad's
  // finger through this entry.
  input.activeMoveKeyMappingTouches[item.id] = *index;
  // The finger lands on the pad's undirected point and is then dragged out, so the device receives
  // a drag that starts at the pad and not a touch at its edge.
  communicator.simulateTouchDown(id, moveTargetPoint(item, {}), *index);
  communicator.simulateTouchMove(id, moveTargetPoint(item, directions), *index);
}

void AspectRatioWindowController::releaseMoveKeyMapping(const KeyMappingItem& item,
                                                        std::optional<KeyMappingDirection> direction) {
  if (!passesKeyMappingActionGate()) {
    return;
  }
  auto& input = keyMappingInput_;
  const std::string id = std::to_string(deviceID_);
  const auto held = input.activeMoveKeyMappingTouches.find(item.id);
  // Copied out of the map because the entry is erased below, before the touch up needs the index.
  const std::optional<TouchIndex> index =
      held == input.activeMoveKeyMappingTouches.end() ? std::nullopt : std::optional(held->second);
  // With a direction, only that one is dropped, and the finger stays down while others remain: of
  // two held directions, releasing one slides the finger to the other's target, and releasing the
  // second falls through to the touch up. Without a direction the whole pad is released.
  if (direction) {
    if (auto stored = input.activeMoveKeyMappingDirections.find(item.id);
        stored != input.activeMoveKeyMappingDirections.end()) {
      stored->second.erase(*direction);
    }
    const auto remaining = input.currentMoveKeyMappingDirections(item.id);
    if (!remaining.empty()) {
      if (index) {
        collaborators_.communicator.simulateTouchMove(id, moveTargetPoint(item, remaining), *index);
      }
      return;
    }
  }
  input.activeMoveKeyMappingDirections.erase(item.id);
  input.activeMoveKeyMappingTouches.erase(item.id);
  // A pad pressed while all fingers were taken has no index, so there is nothing to lift.
  if (index) {
    collaborators_.communicator.simulateTouchUp(id, moveTargetPoint(item, {}), *index);
  }
}

// ---- Release ----

void AspectRatioWindowController::invalidateTapKeyMappingTimers() {
  // The timers are taken out of the shared map before any is cancelled, so the map is already
  // empty during the cancelling. The clear() is needed because a moved-from map is only guaranteed
  // to be valid, not empty.
  auto timers = std::move(keyMappingInput_.activeTapKeyMappingTimers);
  keyMappingInput_.activeTapKeyMappingTimers.clear();
  for (auto& [mappingID, timer] : timers) {
    timer.cancel();
  }
}

// Does not ask the action gate, so held fingers can be lifted even when this device is no longer
// the active one.
void AspectRatioWindowController::releaseAllKeyMappingTouches() {
  auto& input = keyMappingInput_;
  if (input.activeMoveKeyMappingTouches.empty()) {
    return;
  }
  const std::string id = std::to_string(deviceID_);
  // The held-touch map knows only ids and finger indexes; the item is needed to work out where the
  // finger comes up.
  for (const auto& item : keyMappingViewModel_->appliedKeyMappings) {
    if (const auto held = input.activeMoveKeyMappingTouches.find(item.id);
        held != input.activeMoveKeyMappingTouches.end()) {
      collaborators_.communicator.simulateTouchUp(id, moveTargetPoint(item, {}), held->second);
    }
  }
  input.activeMoveKeyMappingTouches.clear();
  input.activeMoveKeyMappingDirections.clear();
  // Also lifts the fingers of mappings that are no longer in the applied list.
  collaborators_.communicator.cancelSimulatedTouches(id);
}

// Stops repeating taps, then mouse look, then lifts the pads' fingers. The last step looks items
// up in the applied list, so the old list must still be in place for their touch ups to go to the
// right points.
void AspectRatioWindowController::runKeyMappingReleaseSequence() {
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
}

// Forgets which keys count as pressed, including modifiers whose meaning was still undecided. It
// touches neither timers nor fingers; those are ended by the release methods above.
void AspectRatioWindowController::clearPressedKeyMappingKeys() {
  auto& model = *keyMappingViewModel_;
  model.currentlyPressedKeys.clear();
  model.deferredModifierKeys.clear();
  model.consumedDeferredModifierKeyCodes.clear();
}

}  // namespace kz
