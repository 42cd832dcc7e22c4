#include "key_mapping_view_model_fixture.h"

namespace kz::testing {
namespace {

using platform::ui::kModifierCommand;
using platform::ui::kModifierControl;
using platform::ui::kModifierShift;
using Down = KeyMappingKeyDownResult;
using Up = KeyMappingKeyUpResult;
using Modifier = KeyMappingModifierChangeResult;

TEST(KeyEventKeyTest, EventsGetTheirWindowsKeyAndDisplayName) {
  struct Case {
    std::uint16_t keyCode;
    std::string characters;
    std::optional<WindowsKeyCode> windowsKey;
    std::string displayName;
  };
  const Case cases[] = {
      {kKeyA, "a", 65, "A"},
      {kRightCommand, "", 91, "Cmd"},  // right-hand modifiers have no row of their own
      {kRightShift, "", 16, "Shift"},
      {61, "", 18, "Alt"},
      {kRightControl, "", 17, "Ctrl"},
      {83, "1", 49, "1"},  // keypad 1 has no row but types a digit
      {10, "§", std::nullopt, "§"},
      {93, "ß", 83, "S"},  // the first letter of its upper case, "SS"
      {105, " \n", std::nullopt, "Key 105"},
      {110, "", std::nullopt, "Key 110"},
      {999, "z", 90, "Z"},
  };
  for (const auto& each : cases) {
    const auto event = keyDown(each.keyCode, each.characters);
    EXPECT_EQ(KeyMappingViewModel::windowsKeyForEvent(event), each.windowsKey) << each.keyCode;
    EXPECT_EQ(KeyMappingViewModel::displayNameForEvent(event), each.displayName) << each.keyCode;
  }
}

TEST(KeyEventKeyTest, ModifierKeysAreOneKeyPerKindAndFlagsSayWhichIsHeld) {
  const std::pair<std::uint16_t, CapturedKey> modifiers[] = {
      {54, {55, 91, "Cmd"}}, {55, {55, 91, "Cmd"}}, {56, {56, 16, "Shift"}}, {60, {56, 16, "Shift"}},
      {58, {58, 18, "Alt"}}, {61, {58, 18, "Alt"}}, {59, {59, 17, "Ctrl"}},  {62, {59, 17, "Ctrl"}}};
  for (const auto& [keyCode, key] : modifiers) {
    EXPECT_EQ(KeyMappingViewModel::modifierKeyForKeyCode(keyCode), key) << keyCode;
  }
  EXPECT_EQ(KeyMappingViewModel::modifierKeyForKeyCode(57), std::nullopt);  // Caps Lock

  EXPECT_EQ(KeyMappingViewModel::heldModifierKey(keyDown(kKeyA, "a", kModifierShift | kModifierCommand))->windowsKey,
            16);
  EXPECT_EQ(KeyMappingViewModel::heldModifierKey(keyDown(kKeyA, "a", platform::ui::kModifierCapsLock)), std::nullopt);
  const auto event = flagsChanged(kLeftOption, platform::ui::kModifierOption);
  EXPECT_TRUE(KeyMappingViewModel::isModifierDown(18, event));
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(16, event));
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(65, event));
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(std::nullopt, event));
}

class KeyEventMatchingTest : public KeyMappingViewModelTest {
 protected:
  void apply(std::vector<KeyMappingItem> items) {
    model.keyMappings = std::move(items);
    model.applyEditedMappings();
  }

  std::optional<std::string> matchedID(const Down& result) const {
    if (const auto* matched = std::get_if<Down::Matched>(&result.value)) {
      return matched->match.mapping.id;
    }
    return std::nullopt;
  }
  std::optional<std::string> matchedID(const Up& result) const {
    if (const auto* matched = std::get_if<Up::Matched>(&result.value)) {
      return matched->match.mapping.id;
    }
    return std::nullopt;
  }
};

TEST_F(KeyEventMatchingTest, SingleKeysMatchInListOrderAndPadDirectionsUpFirst) {
  auto pad = movePad();
  pad.directionBindings[KeyMappingDirection::down] = {kKeyW, 87, std::nullopt, std::nullopt, "W"};
  const auto laterTap = tapItem(kKeyW, 87, "W");
  auto commandTap = tapItem(0xFFFF, 91, "Cmd");
  commandTap.keyCode.reset();
  auto mouseTap = tapItem(kKeyE, 2, "鼠标右键");
  apply({pad, laterTap, commandTap, mouseTap});

  const auto result = model.handleKeyDown(keyDown(kKeyW, "w"));
  ASSERT_TRUE(std::holds_alternative<Down::Matched>(result.value));
  const auto& matched = std::get<Down::Matched>(result.value);
  EXPECT_EQ(matched.match.mapping.id, pad.id);
  EXPECT_EQ(matched.match.direction, KeyMappingDirection::up);
  EXPECT_EQ(matched.eventWindowsKey, 87);
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyW, "w")), (Up{Up::Matched{matched.match}}));
  EXPECT_TRUE(model.currentlyPressedKeys.empty());

  EXPECT_EQ(model.handleKeyDown(keyDown(kKeyF, "f")), (Down{Down::None{70}}));
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyF, "f")), (Up{Up::None{}}));
  // A right Command reaches a Windows-key-91 mapping by its code alone.
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightCommand, kModifierCommand)),
            (Modifier{Modifier::Pressed{KeyMappingMatch{commandTap, std::nullopt}, 91}}));
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightCommand, 0)),
            (Modifier{Modifier::Released{KeyMappingMatch{commandTap, std::nullopt}}}));
  // A mouse button or the wheel matches through its Windows code only.
  EXPECT_EQ(model.matchSingleKey({0xFFFF, 2, "鼠标右键"})->mapping.id, mouseTap.id);
  EXPECT_EQ(model.matchSingleKey({0xFFFF, 5, "鼠标侧键1"}), std::nullopt);
  EXPECT_EQ(model.handleModifierChange(flagsChanged(57, platform::ui::kModifierCapsLock)), (Modifier{Modifier::None{}}));
}

TEST_F(KeyEventMatchingTest, ACombinationMatchesOnlyWhileBothKeysAreHeld) {
  const auto single = tapItem(kKeyQ, 81, "Q");
  const auto combination = tapItem(kKeyQ, 81, "Q", 69);  // Q+E
  auto pad = movePad();
  pad.directionBindings[KeyMappingDirection::up] = {kKeyW, 87, kKeyE, 69, "W+E"};
  apply({single, combination, pad});

  EXPECT_EQ(matchedID(model.handleKeyDown(keyDown(kKeyQ, "q"))), single.id);
  EXPECT_EQ(matchedID(model.handleKeyDown(keyDown(kKeyQ, "q"))), single.id);  // a repeat enters the key again
  EXPECT_EQ(matchedID(model.handleKeyDown(keyDown(kKeyE, "e"))), combination.id);
  EXPECT_EQ(matchedID(model.handleKeyUp(keyUp(kKeyQ, "q"))), combination.id);
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyE, "e")), (Up{Up::None{}}));
  // W alone is no key of the pad: its up direction needs E held too.
  EXPECT_EQ(model.handleKeyDown(keyDown(kKeyW, "w")), (Down{Down::None{87}}));
  const auto both = model.handleKeyDown(keyDown(kKeyE, "e"));
  ASSERT_TRUE(std::holds_alternative<Down::Matched>(both.value));
  EXPECT_EQ(std::get<Down::Matched>(both.value).match.direction, KeyMappingDirection::up);
}

TEST_F(KeyEventMatchingTest, ADeferredControlIsTappedWhenUnusedAndConsumedByACombination) {
  const auto controlA = tapItem(kLeftControl, 17, "Ctrl", 65);
  const auto control = tapItem(kLeftControl, 17, "Ctrl");
  apply({controlA, control});

  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftControl, kModifierControl)), (Modifier{Modifier::None{}}));
  EXPECT_EQ(matchedID(model.handleKeyDown(keyDown(kKeyA, "a", kModifierControl))), controlA.id);
  EXPECT_EQ(matchedID(model.handleKeyUp(keyUp(kKeyA, "a", kModifierControl))), controlA.id);
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftControl, 0)), (Modifier{Modifier::None{}}));
  EXPECT_TRUE(model.deferredModifierKeys.empty());

  // Pressed and released alone, the right Control stands for the same key and becomes one tap at release.
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightControl, kModifierControl)), (Modifier{Modifier::None{}}));
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightControl, 0)),
            (Modifier{Modifier::Tapped{KeyMappingMatch{control, std::nullopt}, 17}}));
  EXPECT_TRUE(model.currentlyPressedKeys.empty());
}

TEST_F(KeyEventMatchingTest, ReleasingTheModifierOfAHeldCombinationReleasesIt) {
  const auto controlA = tapItem(kLeftControl, 17, "Ctrl", 65);
  apply({controlA});
  const KeyMappingMatch match{controlA, std::nullopt};

  model.handleModifierChange(flagsChanged(kLeftControl, kModifierControl));
  EXPECT_EQ(model.handleKeyDown(keyDown(kKeyA, "a", kModifierControl)), (Down{Down::Matched{match, 65}}));
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftControl, 0)), (Modifier{Modifier::Released{match}}));
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyA, "a")), (Up{Up::None{}}));
  // Control pressed while A is already held completes the combination at once.
  model.handleKeyDown(keyDown(kKeyA, "a"));
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftControl, kModifierControl)),
            (Modifier{Modifier::Pressed{match, 17}}));
}

TEST_F(KeyEventMatchingTest, LoneModifiersPressAndReleaseAndShiftSidesAreOneKey) {
  const auto shift = tapItem(kLeftShift, 16, "Shift");
  apply({shift});
  const Modifier pressed{Modifier::Pressed{KeyMappingMatch{shift, std::nullopt}, 16}};

  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftShift, kModifierShift)), pressed);
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightShift, kModifierShift)), pressed);
  // Releasing one side while the other is held leaves the flag set: reported as a press again.
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kLeftShift, kModifierShift)), pressed);
  EXPECT_EQ(model.handleModifierChange(flagsChanged(kRightShift, 0)),
            (Modifier{Modifier::Released{KeyMappingMatch{shift, std::nullopt}}}));
}

TEST_F(KeyEventMatchingTest, KeyUpsDuringACaptureOnlyForgetTheKey) {
  const auto target = tapItem(kKeyQ, 81, "Q");
  apply({target});
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyQ, "q"));
  EXPECT_TRUE(model.currentlyPressedKeys.contains(kKeyQ));
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyQ, "q")), (Up{Up::Captured{}}));
  EXPECT_TRUE(model.currentlyPressedKeys.empty());
  EXPECT_TRUE(model.pendingKeyCapture.has_value());
}

}  // namespace
}  // namespace kz::testing
