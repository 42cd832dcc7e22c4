/*
 * Feeds sequences of key and modifier events to a matcher and checks which mapping each event
 * reaches. The matcher remembers what is held, so each expected result depends on the events
 * before it in the same test. The tests cover precedence in the list, combinations of two keys,
 * modifiers held back until their use is known, and modifiers with a left and a right side.
 */
#include "keymapping/held_key_matcher.h"

#include "key_mapping_view_model_fixture.h"

namespace kz::testing {
namespace {

using platform::ui::kModifierCommand;
using platform::ui::kModifierControl;
using platform::ui::kModifierShift;
using Down = KeyMappingKeyDownResult;
using Up = KeyMappingKeyUpResult;
using Modifier = KeyMappingModifierChangeResult;

// A matcher over mappings in force that the test sets.
class HeldKeyMatcherTest : public ::testing::Test {
 protected:
  // Assigns into the vector the matcher was built over, so the matcher sees the new mappings
  // without being rebuilt.
  void apply(std::vector<KeyMappingItem> items) { applied = std::move(items); }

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

  // Must stay declared before the matcher: members are initialised in declaration order, and the
  // matcher is constructed from this one.
  std::vector<KeyMappingItem> applied;
  HeldKeyMatcher matcher{applied};
};

TEST_F(HeldKeyMatcherTest, SingleKeysMatchInListOrderAndPadDirectionsUpFirst) {
  auto pad = movePad();
  // Down gets W as well, so one key fits two directions and the later tap. The pad wins by its
  // place in the list, and up wins within the pad.
  pad.directionBindings[KeyMappingDirection::down] = {kKeyW, 87, std::nullopt, std::nullopt, "W"};
  const auto laterTap = tapItem(kKeyW, 87, "W");
  auto commandTap = tapItem(0xFFFF, 91, "Cmd");
  // Without a native key code, this mapping can be reached just through Windows code 91.
  commandTap.keyCode.reset();
  // The tap holds E's native code beside Windows code 2. The lookup below passes 0xFFFF as native
  // code, so the Windows code has to make the match.
  auto mouseTap = tapItem(kKeyE, 2, "鼠标右键");
  apply({pad, laterTap, commandTap, mouseTap});

  const auto result = matcher.keyDown(keyDown(kKeyW, "w"));
  ASSERT_TRUE(std::holds_alternative<Down::Matched>(result.value));
  const auto& matched = std::get<Down::Matched>(result.value);
  EXPECT_EQ(matched.match.mapping.id, pad.id);
  EXPECT_EQ(matched.match.direction, KeyMappingDirection::up);
  EXPECT_EQ(matched.eventWindowsKey, 87);
  EXPECT_EQ(matcher.keyUp(keyUp(kKeyW, "w")), (Up{Up::Matched{matched.match}}));
  EXPECT_TRUE(matcher.pressedKeys().empty());

  // An unmatched press still reports its Windows code, 70 for F.
  EXPECT_EQ(matcher.keyDown(keyDown(kKeyF, "f")), (Down{Down::None{70}}));
  EXPECT_EQ(matcher.keyUp(keyUp(kKeyF, "f")), (Up{Up::None{}}));
  // A right Command reaches a Windows-key-91 mapping by its code alone.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightCommand, kModifierCommand)),
            (Modifier{Modifier::Pressed{KeyMappingMatch{commandTap, std::nullopt}, 91}}));
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightCommand, 0)),
            (Modifier{Modifier::Released{KeyMappingMatch{commandTap, std::nullopt}}}));
  // A mouse button or the wheel matches through its Windows code only.
  EXPECT_EQ(matcher.matchSingleKey({0xFFFF, 2, "鼠标右键"})->mapping.id, mouseTap.id);
  EXPECT_EQ(matcher.matchSingleKey({0xFFFF, 5, "鼠标侧键1"}), std::nullopt);
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(57, platform::ui::kModifierCapsLock)), (Modifier{Modifier::None{}}));
}

TEST_F(HeldKeyMatcherTest, ACombinationMatchesOnlyWhileBothKeysAreHeld) {
  const auto single = tapItem(kKeyQ, 81, "Q");
  const auto combination = tapItem(kKeyQ, 81, "Q", 69);  // Q+E
  auto pad = movePad();
  pad.directionBindings[KeyMappingDirection::up] = {kKeyW, 87, kKeyE, 69, "W+E"};
  apply({single, combination, pad});

  // Q begins both mappings, but E isn't held yet, so the single key wins although the combination
  // is also in the list.
  EXPECT_EQ(matchedID(matcher.keyDown(keyDown(kKeyQ, "q"))), single.id);
  EXPECT_EQ(matchedID(matcher.keyDown(keyDown(kKeyQ, "q"))), single.id);  // a repeat enters the key again
  EXPECT_EQ(matchedID(matcher.keyDown(keyDown(kKeyE, "e"))), combination.id);
  // Releasing either key ends the combination, and the release names the combination, not the
  // single Q pressed first. E's own release then has nothing left to end.
  EXPECT_EQ(matchedID(matcher.keyUp(keyUp(kKeyQ, "q"))), combination.id);
  EXPECT_EQ(matcher.keyUp(keyUp(kKeyE, "e")), (Up{Up::None{}}));
  // W alone is no key of the pad: its up direction needs E held too.
  EXPECT_EQ(matcher.keyDown(keyDown(kKeyW, "w")), (Down{Down::None{87}}));
  const auto both = matcher.keyDown(keyDown(kKeyE, "e"));
  ASSERT_TRUE(std::holds_alternative<Down::Matched>(both.value));
  EXPECT_EQ(std::get<Down::Matched>(both.value).match.direction, KeyMappingDirection::up);
}

TEST_F(HeldKeyMatcherTest, ADeferredControlIsTappedWhenUnusedAndConsumedByACombination) {
  const auto controlA = tapItem(kLeftControl, 17, "Ctrl", 65);
  const auto control = tapItem(kLeftControl, 17, "Ctrl");
  apply({controlA, control});

  // Control begins a combination here, so its press is held back: it may yet turn into Ctrl+A or a
  // plain tap.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftControl, kModifierControl)), (Modifier{Modifier::None{}}));
  EXPECT_EQ(matchedID(matcher.keyDown(keyDown(kKeyA, "a", kModifierControl))), controlA.id);
  EXPECT_EQ(matchedID(matcher.keyUp(keyUp(kKeyA, "a", kModifierControl))), controlA.id);
  // The combination used up the held-back Control, so its release must not also produce a tap of
  // the single Control mapping.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftControl, 0)), (Modifier{Modifier::None{}}));
  EXPECT_TRUE(matcher.deferredModifierKeys().empty());

  // Pressed and released alone, the right Control stands for the same key and becomes one tap at release.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightControl, kModifierControl)), (Modifier{Modifier::None{}}));
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightControl, 0)),
            (Modifier{Modifier::Tapped{KeyMappingMatch{control, std::nullopt}, 17}}));
  EXPECT_TRUE(matcher.pressedKeys().empty());
}

TEST_F(HeldKeyMatcherTest, ReleasingTheModifierOfAHeldCombinationReleasesIt) {
  const auto controlA = tapItem(kLeftControl, 17, "Ctrl", 65);
  apply({controlA});
  const KeyMappingMatch match{controlA, std::nullopt};

  matcher.modifierChanged(flagsChanged(kLeftControl, kModifierControl));
  // The code reported is that of the key that completed the pair: 65 for A here, but 17 below,
  // where Control comes second.
  EXPECT_EQ(matcher.keyDown(keyDown(kKeyA, "a", kModifierControl)), (Down{Down::Matched{match, 65}}));
  // A is still down, yet the mapping is released at once, and A's later release must not release
  // it again.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftControl, 0)), (Modifier{Modifier::Released{match}}));
  EXPECT_EQ(matcher.keyUp(keyUp(kKeyA, "a")), (Up{Up::None{}}));
  // Control pressed while A is already held completes the combination at once.
  matcher.keyDown(keyDown(kKeyA, "a"));
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftControl, kModifierControl)),
            (Modifier{Modifier::Pressed{match, 17}}));
}

TEST_F(HeldKeyMatcherTest, LoneModifiersPressAndReleaseAndShiftSidesAreOneKey) {
  const auto shift = tapItem(kLeftShift, 16, "Shift");
  apply({shift});
  const Modifier pressed{Modifier::Pressed{KeyMappingMatch{shift, std::nullopt}, 16}};

  // No combination uses Shift here, so the press is reported at once instead of being held back.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftShift, kModifierShift)), pressed);
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightShift, kModifierShift)), pressed);
  // Releasing one side while the other is held leaves the flag set: reported as a press again.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kLeftShift, kModifierShift)), pressed);
  // The cleared flag marks the real release, which comes with the last side let go.
  EXPECT_EQ(matcher.modifierChanged(flagsChanged(kRightShift, 0)),
            (Modifier{Modifier::Released{KeyMappingMatch{shift, std::nullopt}}}));
}

}  // namespace
}  // namespace kz::testing
