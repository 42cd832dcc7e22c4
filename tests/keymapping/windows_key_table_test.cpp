/*
 * Checks the key table in both directions: from a Windows code to its display name and Mac key
 * code, and from a Mac key code back to the Windows code. A code without a row is named "VK" plus
 * its number, and the tests count rows by looking for names that differ from this fallback.
 */
#include "keymapping/windows_key_table.h"

#include "keymapping/key_mapping_view_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace kz {
namespace {

struct KeyInfoCase {
  WindowsKeyCode code;
  const char* displayName;
  // Empty for mouse rows and for codes without a row. Zero can't stand for "none", because 0 is
  // the key code of A.
  std::optional<MacKeyCode> macKeyCode;
};

TEST(WindowsKeyTableTest, LooksUpRowsAndNamesUnknownCodes) {
  const KeyInfoCase cases[] = {
      {65, "A", 0},           {13, "Enter", 36},          {32, "␣", 49},          {91, "Cmd", 55},
      {220, "\\", 42},        {38, "↑", 126},             {123, "F12", 111},      {1, "鼠标左键", std::nullopt},
      {2, "鼠标右键", std::nullopt}, {5, "鼠标侧键1", std::nullopt}, {6, "鼠标侧键2", std::nullopt},
      {154, "滚轮下", std::nullopt}, {155, "滚轮上", std::nullopt}, {0, "VK0", std::nullopt},
      {4, "VK4", std::nullopt},    {97, "VK97", std::nullopt},   {-1, "VK-1", std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.code);
    EXPECT_EQ(windowsKeyInfo(testCase.code), (WindowsKeyInfo{testCase.displayName, testCase.macKeyCode}));
    EXPECT_EQ(windowsKeyDisplayName(testCase.code), testCase.displayName);
  }
}

// Every name a marker can show is read through the table; each must be the row's own text, whole and unchanged,
// including the names too long to live inside the string object itself.
TEST(WindowsKeyTableTest, DisplayNamesOfEveryRowAndOfLongCombinationsAreWhole) {
  int rows = 0;
  // The range has to cover every row, since the count is compared with the table's size below. A
  // row added at 300 or above would leave the count short.
  for (WindowsKeyCode code = -1; code < 300; ++code) {
    const WindowsKeyInfo info = windowsKeyInfo(code);
    const std::string name = windowsKeyDisplayName(code);
    SCOPED_TRACE(code);
    EXPECT_EQ(name, info.displayName);
    rows += name != "VK" + std::to_string(code) ? 1 : 0;
  }
  EXPECT_EQ(rows, static_cast<int>(kWindowsKeyTableRowCount));

  // The first name is taken from the item's own text, the second is looked up from its second key
  // code.
  KeyMappingItem combination = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
  combination.keyDisplayName = windowsKeyDisplayName(8);
  combination.secondWindowsKey = 8;
  EXPECT_EQ(tapKeyDisplayText(combination), "Backspace+Backspace");
  combination.secondWindowsKey = 5;
  EXPECT_EQ(tapKeyDisplayText(combination), "Backspace+鼠标侧键1");
  // The smallest value has no positive counterpart in a signed type, so a fallback name built by
  // negating the code would overflow here.
  EXPECT_EQ(windowsKeyDisplayName(std::numeric_limits<WindowsKeyCode>::min()),
            "VK" + std::to_string(std::numeric_limits<WindowsKeyCode>::min()));
}

TEST(WindowsKeyTableTest, FindsTheWindowsCodeOfAKeyCode) {
  const std::pair<MacKeyCode, std::optional<WindowsKeyCode>> cases[] = {
      {0, 65}, {36, 13}, {49, 32}, {55, 91}, {50, 192},
      // right-hand modifiers, keypad Enter and keys without a row
      {54, std::nullopt}, {60, std::nullopt}, {61, std::nullopt}, {62, std::nullopt}, {76, std::nullopt},
      {105, std::nullopt}, {65535, std::nullopt}};
  for (const auto& [keyCode, expected] : cases) {
    SCOPED_TRACE(keyCode);
    EXPECT_EQ(windowsKeyForMacKeyCode(keyCode), expected);
  }
}

TEST(WindowsKeyTableTest, EveryKeyCodeLeadsBackToItsRowAndNeverToAMouseRow) {
  std::set<WindowsKeyCode> reached;
  // Counts in an int because a 16-bit counter would wrap to 0 after 0xFFFF and the loop would
  // never end.
  for (int keyCode = 0; keyCode <= 0xFFFF; ++keyCode) {
    if (auto code = windowsKeyForMacKeyCode(static_cast<MacKeyCode>(keyCode))) {
      EXPECT_EQ(windowsKeyInfo(*code).macKeyCode, keyCode);
      reached.insert(*code);
    }
  }
  // The six mouse rows have no key code, and every other row must be reached. If two rows shared a
  // key code, the lookup could return only one of them and the set would come out one short.
  EXPECT_EQ(reached.size(), kWindowsKeyTableRowCount - 6);
  for (WindowsKeyCode mouse : {1, 2, 5, 6, 154, 155}) {
    EXPECT_EQ(reached.count(mouse), 0u) << mouse;
  }
}

TEST(WindowsKeyTableTest, ThreadsRacingToTheFirstUseSeeTheWholeTable) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<int> known(8, 0);
  for (size_t index = 0; index < known.size(); ++index) {
    threads.emplace_back([&known, index] {
      for (WindowsKeyCode code = 0; code < 256; ++code) {
        known[index] += windowsKeyInfo(code).displayName != "VK" + std::to_string(code) ? 1 : 0;
      }
    });
  }
  // The counts may be read only after the joins, and destroying a thread that is still joinable
  // would end the process.
  for (auto& thread : threads) {
    thread.join();
  }
  for (int count : known) {
    EXPECT_EQ(count, static_cast<int>(kWindowsKeyTableRowCount));
  }
}

}  // namespace
}  // namespace kz
