/*
 * Pins down the plain data types of key mapping: the defaults of new items, the equality of slots,
 * the conversion of drag modes and the text that identifies a plan. No view model, store or run
 * loop is involved.
 */
#include "keymapping/key_mapping_model.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

TEST(KeyMappingModelTest, NewItemsGetTheirDefaults) {
  auto move = KeyMappingItem::make(KeyMappingType::move, {0.3, 0.7});
  EXPECT_EQ(move.keyDisplayName, "未设置");
  EXPECT_EQ(move.moveRadius, 0.12);
  EXPECT_EQ(move.normalizedPoint, (NormalizedPoint{0.3, 0.7}));
  // The operands are optionals, so this tests whether a value is present; a stored key code of 0
  // would count as present.
  EXPECT_FALSE(move.keyCode || move.windowsKey || move.secondWindowsKey || move.actionDescription);
  std::vector<std::tuple<KeyMappingDirection, MacKeyCode, WindowsKeyCode, std::string>> bindings;
  for (const auto& [direction, binding] : move.directionBindings) {
    EXPECT_FALSE(binding.secondKeyCode || binding.secondWindowsKey);
    bindings.emplace_back(direction, *binding.keyCode, *binding.windowsKey, binding.displayName);
  }
  using D = KeyMappingDirection;
  // The order is compared too: going through the bindings has to give up, left, down, right. The
  // left key's code is 0, a valid code for A.
  EXPECT_EQ(bindings, (decltype(bindings){{D::up, 13, 87, "W"}, {D::left, 0, 65, "A"}, {D::down, 1, 83, "S"},
                                          {D::right, 2, 68, "D"}}));

  auto tap = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
  EXPECT_TRUE(tap.directionBindings.empty());
  EXPECT_FALSE(tap.moveRadius || tap.windowsKey || tap.keyCode);
  EXPECT_EQ(tap.keyDisplayName, "未设置");
  EXPECT_EQ(tap.id.size(), 36u);
  // Slots refer to items by id, so two new items must not share one.
  EXPECT_NE(tap.id, move.id);
}

TEST(KeyMappingModelTest, SlotsAreEqualOnlyForTheSameCaseItemAndDirection) {
  EXPECT_EQ(KeyMappingSlot::tap("a"), KeyMappingSlot::tap("a"));
  EXPECT_NE(KeyMappingSlot::tap("a"), KeyMappingSlot::tap("b"));
  // The same item id is not enough: a tap slot and a direction slot of one item are different
  // slots.
  EXPECT_NE(KeyMappingSlot::tap("a"), KeyMappingSlot::direction("a", KeyMappingDirection::up));
  EXPECT_EQ(KeyMappingSlot::direction("a", KeyMappingDirection::up),
            KeyMappingSlot::direction("a", KeyMappingDirection::up));
  EXPECT_NE(KeyMappingSlot::direction("a", KeyMappingDirection::up),
            KeyMappingSlot::direction("a", KeyMappingDirection::left));
}

TEST(KeyMappingModelTest, DragModesAndPlanIdentifiers) {
  EXPECT_EQ(ImportedMouseConfiguration::dragMode(0), ImportedMouseConfiguration::DragMode::sight);
  EXPECT_EQ(ImportedMouseConfiguration::dragMode(1), ImportedMouseConfiguration::DragMode::view);
  EXPECT_EQ(ImportedMouseConfiguration::dragMode(2), std::nullopt);
  EXPECT_EQ(ImportedMouseConfiguration::dragMode(-1), std::nullopt);
  // Cut down to eight bits, 256 would become 0 and pass as sight, so the range must be checked on
  // the full number.
  EXPECT_EQ(ImportedMouseConfiguration::dragMode(256), std::nullopt);
  // The source is part of the identifier, which keeps files of the same name in different sources
  // apart.
  EXPECT_EQ(keyMappingPlanIdentifier(KeyMappingPlanSource::packageConfigs, "777.kmp"), "packageConfigs|777.kmp");
  EXPECT_EQ(keyMappingPlanIdentifier(KeyMappingPlanSource::custom, "com.game_a.kmp"), "custom|com.game_a.kmp");
}

}  // namespace
}  // namespace kz
