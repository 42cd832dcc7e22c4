#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kz::platform::ui {

// The toolkit's virtual key codes: each names a physical key position (as on a US keyboard), whatever the layout
// types with it. Key events, key capture and the key-mapping plans all speak these codes.
namespace vk {
inline constexpr std::uint16_t kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kG = 5, kZ = 6, kX = 7, kC = 8, kV = 9;
inline constexpr std::uint16_t kIsoSection = 10, kB = 11, kQ = 12, kW = 13, kE = 14, kR = 15, kY = 16, kT = 17;
inline constexpr std::uint16_t k1 = 18, k2 = 19, k3 = 20, k4 = 21, k6 = 22, k5 = 23, kEqual = 24, k9 = 25, k7 = 26;
inline constexpr std::uint16_t kMinus = 27, k8 = 28, k0 = 29, kRightBracket = 30, kO = 31, kU = 32;
inline constexpr std::uint16_t kLeftBracket = 33, kI = 34, kP = 35, kReturn = 36, kL = 37, kJ = 38, kQuote = 39;
inline constexpr std::uint16_t kK = 40, kSemicolon = 41, kBackslash = 42, kComma = 43, kSlash = 44, kN = 45, kM = 46;
inline constexpr std::uint16_t kPeriod = 47, kTab = 48, kSpace = 49, kGrave = 50, kDelete = 51, kEscape = 53;
inline constexpr std::uint16_t kRightCommand = 54, kCommand = 55, kShift = 56, kCapsLock = 57, kOption = 58;
inline constexpr std::uint16_t kControl = 59, kRightShift = 60, kRightOption = 61, kRightControl = 62;
inline constexpr std::uint16_t kFunction = 63, kF17 = 64, kKeypadDecimal = 65, kKeypadMultiply = 67;
inline constexpr std::uint16_t kKeypadPlus = 69, kKeypadClear = 71, kVolumeUp = 72, kVolumeDown = 73, kMute = 74;
inline constexpr std::uint16_t kKeypadDivide = 75, kKeypadEnter = 76, kKeypadMinus = 78, kF18 = 79, kF19 = 80;
inline constexpr std::uint16_t kKeypadEquals = 81, kKeypad0 = 82, kKeypad1 = 83, kKeypad2 = 84, kKeypad3 = 85;
inline constexpr std::uint16_t kKeypad4 = 86, kKeypad5 = 87, kKeypad6 = 88, kKeypad7 = 89, kF20 = 90;
inline constexpr std::uint16_t kKeypad8 = 91, kKeypad9 = 92, kJisYen = 93, kJisUnderscore = 94;
inline constexpr std::uint16_t kJisKeypadComma = 95, kF5 = 96, kF6 = 97, kF7 = 98, kF3 = 99, kF8 = 100, kF9 = 101;
inline constexpr std::uint16_t kJisEisu = 102, kF11 = 103, kJisKana = 104, kF13 = 105, kF16 = 106, kF14 = 107;
inline constexpr std::uint16_t kF10 = 109, kContextMenu = 110, kF12 = 111, kF15 = 113, kHelp = 114, kHome = 115;
inline constexpr std::uint16_t kPageUp = 116, kForwardDelete = 117, kF4 = 118, kEnd = 119, kF2 = 120;
inline constexpr std::uint16_t kPageDown = 121, kF1 = 122, kLeftArrow = 123, kRightArrow = 124, kDownArrow = 125;
inline constexpr std::uint16_t kUpArrow = 126;
}  // namespace vk

// One physical key: its Linux input code (evdev, as the kernel numbers it), the X11 keysym it types on a US layout
// without modifiers, and the toolkit's virtual key code.
struct KeyCodeRow {
  std::uint16_t evdevCode;
  std::uint32_t keysym;
  std::uint16_t virtualKey;
  std::string_view name;
};

// Every key the client knows, one row per key; evdev codes and virtual key codes are each unique.
std::span<const KeyCodeRow> keyCodeTable();

// X11 and Wayland (through XKB) number a key by its evdev code plus 8: this is GDK's hardware key code.
inline constexpr std::uint32_t kXkbKeycodeOffset = 8;

std::optional<std::uint16_t> virtualKeyForEvdevCode(std::uint32_t evdevCode);
std::optional<std::uint16_t> virtualKeyForHardwareKeycode(std::uint32_t hardwareKeycode);
// For keys that arrive without a usable hardware code: the key that types the keysym on a US layout. Letters match
// in either case.
std::optional<std::uint16_t> virtualKeyForKeysym(std::uint32_t keysym);
// A key's event code from a virtual key, for hosts that synthesize key presses.
std::optional<std::uint32_t> hardwareKeycodeForVirtualKey(std::uint16_t virtualKey);
std::optional<std::uint32_t> keysymForVirtualKey(std::uint16_t virtualKey);
// The key's name in the table ("A", "Left Shift", "Keypad 7"...), empty for an unknown key.
std::string_view virtualKeyName(std::uint16_t virtualKey);

}  // namespace kz::platform::ui
