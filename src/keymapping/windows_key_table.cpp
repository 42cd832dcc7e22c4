/*
 * Translates between the Windows key codes of plan files and Mac key codes, and names keys for
 * display. One constant array of rows is the source for both directions: a lookup by Windows code
 * goes through a hash map built from the rows, while a lookup by Mac key code scans the rows in
 * order. Codes without a row still get a name made from their number, so naming a key has no
 * failure case.
 */
#include "keymapping/windows_key_table.h"

#include <array>
#include <string_view>
#include <unordered_map>

namespace kz {

namespace {

// The name is a plain pointer so that the rows can be constexpr. The array length is fixed by
// kWindowsKeyTableRowCount, so change the two together: with a row too few, the rest is filled
// with a null name, from which no std::string may be built.
struct WindowsKeyRow {
  WindowsKeyCode code;
  const char* displayName;
  std::optional<MacKeyCode> macKeyCode;
};

// The keys plan files can name. Mouse buttons and the wheel (1, 2, 5, 6, 154, 155) have no key code.
constexpr std::array<WindowsKeyRow, kWindowsKeyTableRowCount> kWindowsKeyRows{{
    {1, "鼠标左键", std::nullopt},
    {2, "鼠标右键", std::nullopt},
    {5, "鼠标侧键1", std::nullopt},
    {6, "鼠标侧键2", std::nullopt},
    {8, "Backspace", 51},
    {9, "Tab", 48},
    {13, "Enter", 36},
    {16, "Shift", 56},
    {17, "Ctrl", 59},
    {18, "Alt", 58},
    {20, "Caps", 57},
    {27, "Esc", 53},
    {32, "␣", 49},
    {33, "PageUp", 116},
    {34, "PageDown", 121},
    {35, "End", 119},
    {36, "Home", 115},
    {37, "←", 123},
    {38, "↑", 126},
    {39, "→", 124},
    {40, "↓", 125},
    {46, "Delete", 117},
    {91, "Cmd", 55},
    {48, "0", 29},
    {49, "1", 18},
    {50, "2", 19},
    {51, "3", 20},
    {52, "4", 21},
    {53, "5", 23},
    {54, "6", 22},
    {55, "7", 26},
    {56, "8", 28},
    {57, "9", 25},
    {65, "A", 0},
    {66, "B", 11},
    {67, "C", 8},
    {68, "D", 2},
    {69, "E", 14},
    {70, "F", 3},
    {71, "G", 5},
    {72, "H", 4},
    {73, "I", 34},
    {74, "J", 38},
    {75, "K", 40},
    {76, "L", 37},
    {77, "M", 46},
    {78, "N", 45},
    {79, "O", 31},
    {80, "P", 35},
    {81, "Q", 12},
    {82, "R", 15},
    {83, "S", 1},
    {84, "T", 17},
    {85, "U", 32},
    {86, "V", 9},
    {87, "W", 13},
    {88, "X", 7},
    {89, "Y", 16},
    {90, "Z", 6},
    {112, "F1", 122},
    {113, "F2", 120},
    {114, "F3", 99},
    {115, "F4", 118},
    {116, "F5", 96},
    {117, "F6", 97},
    {118, "F7", 98},
    {119, "F8", 100},
    {120, "F9", 101},
    {121, "F10", 109},
    {122, "F11", 103},
    {123, "F12", 111},
    {154, "滚轮下", std::nullopt},
    {155, "滚轮上", std::nullopt},
    {186, ";", 41},
    {187, "=", 24},
    {188, ",", 43},
    {189, "-", 27},
    {190, ".", 47},
    {191, "/", 44},
    {192, "`", 50},
    {219, "[", 33},
    {220, "\\", 42},
    {221, "]", 30},
    {222, "'", 39},
}};

using WindowsKeyTable = std::unordered_map<WindowsKeyCode, WindowsKeyInfo>;

// A function-local static: the language guarantees one initialisation even when threads race to the first use.
const WindowsKeyTable& windowsKeyTable() {
  static const WindowsKeyTable table = [] {
    WindowsKeyTable built;
    built.reserve(kWindowsKeyRows.size());
    for (const auto& row : kWindowsKeyRows) {
      // emplace keeps an existing entry, so if a code had two rows the first would win, as it does
      // in the scan by Mac key code.
      built.emplace(row.code, WindowsKeyInfo{row.displayName, row.macKeyCode});
    }
    return built;
  }();
  return table;
}

// The number is decimal: code 200 gives "VK200".
std::string unknownKeyName(WindowsKeyCode code) { return "VK" + std::to_string(code); }

std::string_view trimmedWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  // Both positions count from the start of the text: for " A " first and last are 1, so the length
  // is 1 - 1 + 1 = 1.
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

WindowsKeyInfo windowsKeyInfo(WindowsKeyCode code) {
  const auto& table = windowsKeyTable();
  if (auto found = table.find(code); found != table.end()) {
    return found->second;
  }
  return {unknownKeyName(code), std::nullopt};
}

std::string windowsKeyDisplayName(WindowsKeyCode code) {
  // The info is a copy: keep it alive while the trimmed view points into it.
  const WindowsKeyInfo info = windowsKeyInfo(code);
  const auto trimmed = trimmedWhiteSpace(info.displayName);
  return trimmed.empty() ? unknownKeyName(code) : std::string(trimmed);
}

std::optional<WindowsKeyCode> windowsKeyForMacKeyCode(MacKeyCode keyCode) {
  windowsKeyTable();
  for (const auto& row : kWindowsKeyRows) {
    // An empty optional never equals a value, so the mouse and wheel rows cannot match. That
    // matters for 0, which is a real key code here: it belongs to A and gives 65.
    if (row.macKeyCode == keyCode) {
      return row.code;
    }
  }
  return std::nullopt;
}

}  // namespace kz
