/*
 * Feeds sequences of key presses and releases to ModifierKeys and checks two things after each
 * step: what change() returns and what flags() then reports. Steps build on the state left by
 * earlier ones, so their order within a sequence matters.
 */
#include "platform/ui/event.h"
#include "platform/ui/modifier_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {
namespace {

constexpr std::uint16_t kLeftShift = 56;
constexpr std::uint16_t kRightShift = 60;
constexpr std::uint16_t kLeftControl = 59;
constexpr std::uint16_t kRightCommand = 54;
constexpr std::uint16_t kCapsLock = 57;
constexpr std::uint16_t kLetterA = 0;

struct Step {
  std::uint16_t keyCode;
  bool pressed;
  // Zero is not the same as none: releasing the last held modifier is a change, and its result is
  // 0.
  std::optional<std::uint64_t> flagsAfter;  // none: the step changes nothing
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

// The side bits tell left from right, so releasing one Shift of two keeps the flag but changes the bits.
TEST(UiModifierKeysTest, EachKeyChangeGivesTheFlagsAfterItOrNothing) {
  const std::vector<Sequence> sequences = {
      {"left and right shift",
       {{kLeftShift, true, kModifierShift | 0x2},
        {kRightShift, true, kModifierShift | 0x2 | 0x4},
        {kLeftShift, false, kModifierShift | 0x4},
        {kRightShift, false, 0}}},
      {"repeat and stray release",
       {{kLeftControl, true, kModifierControl | 0x1},
        {kLeftControl, true, std::nullopt},
        {kRightCommand, false, std::nullopt},
        {kLeftControl, false, 0}}},
      {"caps lock toggles on press only",
       {{kCapsLock, true, kModifierCapsLock},
        {kCapsLock, false, std::nullopt},
        {kRightCommand, true, kModifierCapsLock | kModifierCommand | 0x10},
        {kCapsLock, true, kModifierCommand | 0x10}}},
      {"a key that is no modifier", {{kLetterA, true, std::nullopt}, {kLetterA, false, std::nullopt}}},
  };
  for (const auto& sequence : sequences) {
    // A fresh tracker for each sequence, so no held key or Caps Lock state carries over.
    ModifierKeys keys;
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      const Step& step = sequence.steps[i];
      EXPECT_EQ(keys.change(step.keyCode, step.pressed), step.flagsAfter) << sequence.name << ", step " << i;
      // A step without a result keeps the previous expectation. After the repeated Left Control
      // press, flags() must still give kModifierControl | 0x1 from the step before.
      expected = step.flagsAfter.value_or(expected);
      EXPECT_EQ(keys.flags(), expected) << sequence.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace kz::platform::ui
