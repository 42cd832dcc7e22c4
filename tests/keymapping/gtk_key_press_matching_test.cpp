// Key presses as the GTK host translates them (hardware key code to the toolkit's virtual key) reach the mappings
// of an applied plan. Pure translation: no display needed.
#include "key_mapping_view_model_fixture.h"

#include "platform/ui/key_codes.h"

#include <linux/input-event-codes.h>

namespace kz::testing {
namespace {

using platform::ui::kModifierControl;
using platform::ui::kXkbKeycodeOffset;
using platform::ui::virtualKeyForHardwareKeycode;

std::uint16_t translated(std::uint32_t evdevCode) {
  const auto virtualKey = virtualKeyForHardwareKeycode(evdevCode + kXkbKeycodeOffset);
  EXPECT_TRUE(virtualKey.has_value()) << evdevCode;
  return virtualKey.value_or(0xFFFF);
}

class GtkKeyPressMatchingTest : public KeyMappingViewModelTest {
 protected:
  GtkKeyPressMatchingTest() {
    ImportedKeyMapping pad;
    pad.type = ImportedKeyMapping::MappingType::move;
    pad.windowsKey = 87;
    pad.directionBindings = movePad().directionBindings;
    pad.normalizedPoint = {0.2, 0.7};
    model.applyPlan(plan("game.kmp", {pad, importedTap(17, 59, "Ctrl", {0.8, 0.8}, 65),
                                      importedTap(49, 18, "1", {0.6, 0.6})}),
                    "com.game", 1, false, false);
  }

  std::optional<KeyMappingMatch> pressed(std::uint32_t evdevCode, std::string characters, std::uint64_t flags = 0) {
    const auto result = model.handleKeyDown(keyDown(translated(evdevCode), std::move(characters), flags));
    if (const auto* matched = std::get_if<KeyMappingKeyDownResult::Matched>(&result.value)) {
      return matched->match;
    }
    return std::nullopt;
  }
};

TEST_F(GtkKeyPressMatchingTest, TranslatedPressesDriveTheMappings) {
  const auto down = pressed(KEY_S, "s");
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->mapping.type, KeyMappingType::move);
  EXPECT_EQ(down->direction, KeyMappingDirection::down);
  model.handleKeyUp(keyUp(translated(KEY_S), "s"));

  // The keypad 1 has no row of its own: it reaches the "1" mapping through the digit it types.
  const auto keypad = pressed(KEY_KP1, "1");
  ASSERT_TRUE(keypad.has_value());
  EXPECT_EQ(keypad->mapping.windowsKey, 49);
  model.handleKeyUp(keyUp(translated(KEY_KP1), "1"));

  // Right Control, held back as a modifier, then A: the combination.
  const auto control = flagsChanged(translated(KEY_RIGHTCTRL), kModifierControl);
  EXPECT_EQ(model.handleModifierChange(control), (KeyMappingModifierChangeResult{KeyMappingModifierChangeResult::None{}}));
  const auto combination = pressed(KEY_A, "a", kModifierControl);
  ASSERT_TRUE(combination.has_value());
  EXPECT_EQ(combination->mapping.secondWindowsKey, 65);
  EXPECT_EQ(combination->direction, std::nullopt);
}

}  // namespace
}  // namespace kz::testing
