/*
 * Checks how a key event is translated into a Windows key code and a display name, and how
 * modifier keys and flags are read. The first two tests call static functions of the view model
 * and need no fixture. The last one runs a capture over a mapping that is already applied, to show
 * which of the two gets the key-up.
 */
#include "key_mapping_view_model_fixture.h"

namespace kz::testing {
namespace {

using platform::ui::kModifierCommand;
using platform::ui::kModifierShift;
using Up = KeyMappingKeyUpResult;

TEST(KeyEventKeyTest, EventsGetTheirWindowsKeyAndDisplayName) {
  struct Case {
    std::uint16_t keyCode;
    std::string characters;
    std::optional<WindowsKeyCode> windowsKey;
    std::string displayName;
  };
  // A key code without a row falls back to the typed character: 83 with "1" gives 49, the code of
  // that digit. When the characters hold nothing printable, the name is built from the number, as
  // in "Key 105", and there is no Windows key.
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

  // Two modifiers are held but one key is returned: Shift is preferred to Command.
  EXPECT_EQ(KeyMappingViewModel::heldModifierKey(keyDown(kKeyA, "a", kModifierShift | kModifierCommand))->windowsKey,
            16);
  EXPECT_EQ(KeyMappingViewModel::heldModifierKey(keyDown(kKeyA, "a", platform::ui::kModifierCapsLock)), std::nullopt);
  const auto event = flagsChanged(kLeftOption, platform::ui::kModifierOption);
  EXPECT_TRUE(KeyMappingViewModel::isModifierDown(18, event));
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(16, event));
  // 65 is a letter's code, so it is never reported as a held modifier, whatever the flags say.
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(65, event));
  EXPECT_FALSE(KeyMappingViewModel::isModifierDown(std::nullopt, event));
}

TEST_F(KeyMappingViewModelTest, KeyUpsDuringACaptureOnlyForgetTheKey) {
  const auto target = tapItem(kKeyQ, 81, "Q");
  model.keyMappings = {target};
  // Applying puts Q in force, so without the open capture this key would belong to the tap. The
  // result Captured shows that the capture comes first.
  model.applyEditedMappings();
  model.beginKeyCapture(target.id, std::nullopt);
  model.handleKeyDown(keyDown(kKeyQ, "q"));
  EXPECT_TRUE(model.heldKeys().pressedKeys().contains(kKeyQ));
  EXPECT_EQ(model.handleKeyUp(keyUp(kKeyQ, "q")), (Up{Up::Captured{}}));
  EXPECT_TRUE(model.heldKeys().pressedKeys().empty());
  EXPECT_TRUE(model.pendingKeyCapture.has_value());
}

}  // namespace
}  // namespace kz::testing
