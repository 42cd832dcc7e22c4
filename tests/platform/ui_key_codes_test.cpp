#include "platform/ui/key_codes.h"

#include <gtest/gtest.h>

#include <set>

namespace kz::platform::ui {
namespace {

// Codes written as numbers, not through the table's own names, so a wrong constant shows.
struct KeyCase {
  std::uint32_t evdevCode;
  std::uint32_t keysym;
  std::uint16_t virtualKey;
};

const KeyCase kKeyCases[] = {
    // letters
    {30, 'a', 0}, {31, 's', 1}, {16, 'q', 12}, {17, 'w', 13}, {44, 'z', 6}, {50, 'm', 46},
    // digits
    {2, '1', 18}, {6, '5', 23}, {7, '6', 22}, {10, '9', 25}, {11, '0', 29},
    // function keys
    {59, 0xffbe, 122}, {63, 0xffc2, 96}, {68, 0xffc7, 109}, {88, 0xffc9, 111},
    // arrows
    {105, 0xff51, 123}, {106, 0xff53, 124}, {108, 0xff54, 125}, {103, 0xff52, 126},
    // modifiers, left and right
    {42, 0xffe1, 56}, {54, 0xffe2, 60}, {29, 0xffe3, 59}, {97, 0xffe4, 62},
    {56, 0xffe9, 58}, {100, 0xffea, 61}, {125, 0xffeb, 55}, {126, 0xffec, 54}, {58, 0xffe5, 57},
    // keypad
    {82, 0xffb0, 82}, {71, 0xffb7, 89}, {73, 0xffb9, 92}, {96, 0xff8d, 76}, {74, 0xffad, 78}, {83, 0xffae, 65},
    // whitespace and editing
    {57, ' ', 49}, {28, 0xff0d, 36}, {1, 0xff1b, 53}, {14, 0xff08, 51}, {15, 0xff09, 48}, {111, 0xffff, 117},
};

TEST(KeyCodesTest, MapsEachRowOfTheKeyboardBothWays) {
  for (const auto& key : kKeyCases) {
    SCOPED_TRACE(::testing::Message() << "evdev " << key.evdevCode);
    EXPECT_EQ(virtualKeyForEvdevCode(key.evdevCode), key.virtualKey);
    EXPECT_EQ(virtualKeyForHardwareKeycode(key.evdevCode + 8), key.virtualKey);
    EXPECT_EQ(virtualKeyForKeysym(key.keysym), key.virtualKey);
    EXPECT_EQ(hardwareKeycodeForVirtualKey(key.virtualKey), key.evdevCode + 8);
    EXPECT_EQ(keysymForVirtualKey(key.virtualKey), key.keysym);
  }
}

TEST(KeyCodesTest, LettersMatchByKeysymInEitherCase) {
  EXPECT_EQ(virtualKeyForKeysym('A'), 0);
  EXPECT_EQ(virtualKeyForKeysym('Z'), 6);
  // Shifted symbols are not letters: '!' has no row of its own.
  EXPECT_EQ(virtualKeyForKeysym('!'), std::nullopt);
}

TEST(KeyCodesTest, UnknownCodesHaveNoKey) {
  EXPECT_EQ(virtualKeyForEvdevCode(0), std::nullopt);
  EXPECT_EQ(virtualKeyForEvdevCode(0x2ff), std::nullopt);
  // Below the XKB offset there are no keys; 7 must not wrap round to a huge evdev code.
  EXPECT_EQ(virtualKeyForHardwareKeycode(7), std::nullopt);
  EXPECT_EQ(virtualKeyForHardwareKeycode(0), std::nullopt);
  EXPECT_EQ(virtualKeyForKeysym(0), std::nullopt);
  // 52 and 66 are gaps in the toolkit's numbering.
  EXPECT_EQ(hardwareKeycodeForVirtualKey(52), std::nullopt);
  EXPECT_EQ(virtualKeyName(66), "");
  EXPECT_EQ(virtualKeyName(60), "Right Shift");
}

TEST(KeyCodesTest, EachColumnNamesAKeyOnce) {
  std::set<std::uint32_t> evdevCodes, keysyms;
  std::set<std::uint16_t> virtualKeys;
  for (const auto& row : keyCodeTable()) {
    EXPECT_TRUE(evdevCodes.insert(row.evdevCode).second) << row.name;
    EXPECT_TRUE(virtualKeys.insert(row.virtualKey).second) << row.name;
    if (row.keysym != 0) {
      EXPECT_TRUE(keysyms.insert(row.keysym).second) << row.name;
    }
  }
}

}  // namespace
}  // namespace kz::platform::ui
