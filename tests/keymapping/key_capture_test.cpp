/*
 * Runs key captures from beginKeyCapture to their commit, conflict or cancellation, with made-up
 * key events and a fake run loop whose time the tests advance by hand. One captured key waits 1.5
 * s for a partner before it is set, while a second key ends the wait at once. When another slot
 * already holds a captured key, the capture stays open until further input confirms the takeover.
 * Outcomes are read from the edited keyMappings, the status text and the fixture's count of
 * onChange calls.
 */
#include "key_mapping_view_model_fixture.h"

namespace kz::testing {
namespace {

using platform::seconds;
using platform::ui::kModifierControl;
using platform::ui::kModifierShift;

// Starts each test with an unbound tap at index 0, a tap on Q at index 1 and a pad on W, A, S and
// D at index 2; the tests rely on this order when they call item().
class KeyCaptureTest : public KeyMappingViewModelTest {
 protected:
  // The body runs after the members below have been initialised, so the three items are complete
  // when they are copied into the model.
  KeyCaptureTest() {
    model.keyMappings = {target, other, pad};
  }

  // Reads the item inside the model, because captures change that one and leave target, other and
  // pad with their starting values.
  const KeyMappingItem& item(std::size_t index) const { return model.keyMappings.at(index); }

  KeyMappingItem target = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
  KeyMappingItem other = tapItem(kKeyQ, 81, "Q");
  KeyMappingItem pad = movePad();
};

TEST_F(KeyCaptureTest, OneKeyCommitsAfterTheDelayAndARepeatRestartsIt) {
  model.beginKeyCapture(target.id, std::nullopt);
  EXPECT_EQ(model.keyMappingStatusText, "请按下键盘按键，最多支持 2 个组合键");
  EXPECT_EQ(changes, 0);

  EXPECT_TRUE(std::holds_alternative<KeyMappingKeyDownResult::Captured>(model.handleKeyDown(keyDown(kKeyF, "f")).value));
  EXPECT_EQ(model.keyMappingStatusText, "已捕获 F，1.5 秒内继续按第二个键可设置组合键");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(std::holds_alternative<KeyMappingKeyUpResult::Captured>(model.handleKeyUp(keyUp(kKeyF, "f")).value));
  // Releasing the key removes it from the held keys but leaves the capture waiting, which the
  // commit further down depends on.
  EXPECT_FALSE(model.heldKeys().pressedKeys().contains(kKeyF));

  runLoop.advance(seconds(1.0));
  model.handleKeyDown(keyDown(kKeyF, "f"));  // the same key again keeps one key and restarts the wait
  // This reaches 2.4 s after the first press, past its deadline of 1.5 s, yet nothing is set: the
  // repeat at 1.0 s moved the deadline to 2.5 s, which the next 0.1 s reaches.
  runLoop.advance(seconds(1.4));
  EXPECT_EQ(item(0).windowsKey, std::nullopt);
  runLoop.advance(seconds(0.1));
  EXPECT_EQ(item(0).keyCode, kKeyF);
  EXPECT_EQ(item(0).windowsKey, 70);
  EXPECT_EQ(item(0).keyDisplayName, "F");
  EXPECT_EQ(model.keyMappingStatusText, "已设置按键：F");
  EXPECT_FALSE(model.pendingKeyCapture.has_value());
  EXPECT_EQ(runLoop.pendingCount(), 0u);
  EXPECT_TRUE(model.appliedKeyMappings.empty());  // in force only once the edits are applied
}

TEST_F(KeyCaptureTest, ASecondKeyCommitsAtOnceAndAThirdNeverEnters) {
  model.beginKeyCapture(pad.id, KeyMappingDirection::left);
  // Modifiers arrive as flag changes, not key-downs, so they enter a capture through this separate
  // call.
  model.captureModifierKey(flagsChanged(kLeftControl, kModifierControl));
  EXPECT_EQ(model.keyMappingStatusText, "已捕获 Ctrl，1.5 秒内继续按第二个键可设置组合键");
  // The event also carries the Control flag, but Ctrl is already captured and is not added twice,
  // so F takes the second place.
  model.handleKeyDown(keyDown(kKeyF, "f", kModifierControl));
  const auto& binding = item(2).directionBindings.at(KeyMappingDirection::left);
  EXPECT_EQ(binding, (KeyMappingKeyBinding{kLeftControl, 17, kKeyF, 70, "Ctrl+F"}));
  EXPECT_EQ(model.keyMappingStatusText, "已设置按键：Ctrl+F");
  // Taken after the commit as a baseline: a leftover timer would raise the count during the next
  // two seconds.
  const int changesAfterCommit = changes;
  runLoop.advance(seconds(2));  // the commit scheduled for Ctrl alone went with the capture
  EXPECT_EQ(changes, changesAfterCommit);
  EXPECT_EQ(model.keyMappingStatusText, "已设置按键：Ctrl+F");

  // A key pressed under a held modifier brings the modifier along; a third key is dropped.
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyE, "e"));
  // E holds the first place, so Shift, taken from the flags ahead of F, fills the second and F
  // finds no room.
  model.handleKeyDown(keyDown(kKeyF, "F", kModifierShift));
  EXPECT_EQ(item(0).windowsKey, 69);
  EXPECT_EQ(item(0).secondWindowsKey, 16);
  EXPECT_EQ(keyDisplayText(item(0)), "E+Shift");
}

TEST_F(KeyCaptureTest, ModifierReleasesAndUnseenModifiersDuringCapture) {
  // With no capture open the call returns false, which tells the caller that the event was not
  // used.
  EXPECT_FALSE(model.captureModifierKey(flagsChanged(kLeftShift, kModifierShift)));
  model.beginKeyCapture(target.id, std::nullopt);
  // Flags of 0 after the change mean Shift was let go: the event is used up by the capture, but no
  // key is added and onChange stays silent.
  EXPECT_TRUE(model.captureModifierKey(flagsChanged(kLeftShift, 0)));
  EXPECT_EQ(changes, 0);
  // A held Control wins over Shift, and a right Control is the same key as the left one.
  model.captureModifierKey(flagsChanged(kRightShift, kModifierControl | kModifierShift));
  EXPECT_EQ(model.pendingKeyCapture->capturedKeys, (std::vector<CapturedKey>{{kLeftControl, 17, "Ctrl"}}));
  // A key without a Windows code cannot be a tap's second key.
  model.handleKeyDown(keyDown(10, "§", kModifierControl));
  EXPECT_EQ(item(0).windowsKey, 17);
  EXPECT_EQ(item(0).secondWindowsKey, std::nullopt);
  EXPECT_EQ(model.keyMappingStatusText, "已设置按键：Ctrl+§");
}

TEST_F(KeyCaptureTest, AOneKeyConflictIsConfirmedByPressingTheKeyAgain) {
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyQ, "q"));
  // The conflict shows only when the wait ends and the commit is tried; until it is confirmed, the
  // other tap keeps Q and the capture stays open.
  runLoop.advance(seconds(1.5));
  EXPECT_EQ(model.keyMappingStatusText, "键位冲突，再按一次清空原键位");
  ASSERT_TRUE(model.pendingKeyConflict.has_value());
  EXPECT_EQ(model.pendingKeyConflict->conflictingSlots, std::vector{KeyMappingSlot::tap(other.id)});
  EXPECT_EQ(item(1).windowsKey, 81);
  EXPECT_TRUE(model.pendingKeyCapture.has_value());

  // A single key still has to wait for a partner, so the confirming press takes effect after
  // another 1.5 s.
  model.handleKeyDown(keyDown(kKeyQ, "q"));
  runLoop.advance(seconds(1.5));
  EXPECT_EQ(model.keyMappingStatusText, "已替换冲突键位");
  EXPECT_EQ(item(0).windowsKey, 81);
  // The losing tap goes back to the unset state in all three fields, not just in its Windows key.
  EXPECT_EQ(item(1).windowsKey, std::nullopt);
  EXPECT_EQ(item(1).keyCode, std::nullopt);
  EXPECT_EQ(item(1).keyDisplayName, "未设置");
  EXPECT_FALSE(model.pendingKeyCapture.has_value());
  EXPECT_FALSE(model.pendingKeyConflict.has_value());
}

TEST_F(KeyCaptureTest, ATwoKeyConflictIsConfirmedByAnyFurtherKey) {
  const auto combo = tapItem(kKeyA, 65, "A", 17);  // "A+Ctrl" shares A with the capture
  model.keyMappings[1] = combo;
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyA, "a"));
  // The second key completes the pair, so the conflict check runs here without any wait.
  model.handleKeyDown(keyDown(kKeyE, "e"));
  ASSERT_TRUE(model.pendingKeyConflict.has_value());
  // The pad's left direction holds A as well.
  EXPECT_EQ(model.pendingKeyConflict->conflictingSlots,
            (std::vector{KeyMappingSlot::tap(combo.id), KeyMappingSlot::direction(pad.id, KeyMappingDirection::left)}));

  // F serves as the confirmation and is not captured: the target ends up with A and E, 65 and 69.
  // The old combination loses Ctrl too, although only A overlapped.
  model.handleKeyDown(keyDown(kKeyF, "f"));
  EXPECT_EQ(model.keyMappingStatusText, "已替换冲突键位");
  EXPECT_EQ(item(0).windowsKey, 65);
  EXPECT_EQ(item(0).secondWindowsKey, 69);
  EXPECT_EQ(item(1).secondWindowsKey, std::nullopt);
  EXPECT_FALSE(item(2).directionBindings.contains(KeyMappingDirection::left));
}

TEST_F(KeyCaptureTest, DirectionConflictsInsideOnePadSpareTheTargetItself) {
  model.beginKeyCapture(pad.id, KeyMappingDirection::up);
  // W is what the up slot holds already; the slot being set is left out of the conflict search, so
  // this ends as an ordinary commit.
  model.handleKeyDown(keyDown(kKeyW, "w"));
  runLoop.advance(seconds(1.5));
  EXPECT_EQ(model.keyMappingStatusText, "已设置按键：W");  // the key the slot already holds

  model.beginKeyCapture(pad.id, KeyMappingDirection::up);
  model.handleKeyDown(keyDown(kKeyD, "d"));
  runLoop.advance(seconds(1.5));
  ASSERT_TRUE(model.pendingKeyConflict.has_value());
  EXPECT_EQ(model.pendingKeyConflict->conflictingSlots,
            std::vector{KeyMappingSlot::direction(pad.id, KeyMappingDirection::right)});
  model.handleKeyDown(keyDown(kKeyD, "d"));
  runLoop.advance(seconds(1.5));
  // Up moves from W to D, and the right direction is erased from the map instead of staying there
  // with an empty binding.
  EXPECT_EQ(item(2).directionBindings.at(KeyMappingDirection::up).windowsKey, 68);
  EXPECT_FALSE(item(2).directionBindings.contains(KeyMappingDirection::right));
}

TEST_F(KeyCaptureTest, CancellingOrDestroyingBeforeTheCommitSetsNothing) {
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyF, "f"));
  model.cancelKeyCapture();
  runLoop.advance(seconds(2));
  EXPECT_EQ(item(0).windowsKey, std::nullopt);
  // The one change comes from pressing F; neither the cancellation nor the two seconds after it
  // add another.
  EXPECT_EQ(changes, 1);

  {
    // A second model on the same run loop goes out of scope while its commit is still scheduled,
    // so the loop outlives the model the commit belongs to.
    KeyMappingViewModel closing(runLoop, store);
    closing.keyMappings = {target};
    closing.beginKeyCapture(target.id, std::nullopt);
    closing.handleKeyDown(keyDown(kKeyF, "f"));
  }
  runLoop.advance(seconds(2));  // the commit of the gone model runs nothing
  EXPECT_EQ(runLoop.pendingCount(), 0u);
}

}  // namespace
}  // namespace kz::testing
