/*
 * Translates between four ways of naming a key: the kernel's evdev code, the XKB hardware code,
 * the X11 keysym and the toolkit's virtual key. One constant table holds a row per key, and each
 * translation is a linear search of it for one column followed by a read of another. Nothing is
 * cached or changed, so the calls have no required order. A key the table lacks gives an empty
 * result rather than a default code.
 */
#include "platform/ui/key_codes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <algorithm>

namespace kz::platform::ui {
namespace {

// Keys without a keysym of their own on a US layout carry this (X11's NoSymbol), which no lookup matches.
constexpr std::uint32_t kNoKeysym = 0;

// Searches stop at the first match, so a code used twice would hide the later row. Letters are
// stored by their lower-case keysym, which virtualKeyForKeysym relies on when it folds capitals.
// Rows with kNoKeysym can still be found by evdev code or virtual key. A new key needs only a new
// row here, as long as its evdev code, virtual key and any real keysym are not taken yet.
constexpr KeyCodeRow kRows[] = {
    // letters
    {KEY_A, XK_a, vk::kA, "A"}, {KEY_B, XK_b, vk::kB, "B"}, {KEY_C, XK_c, vk::kC, "C"},
    {KEY_D, XK_d, vk::kD, "D"}, {KEY_E, XK_e, vk::kE, "E"}, {KEY_F, XK_f, vk::kF, "F"},
    {KEY_G, XK_g, vk::kG, "G"}, {KEY_H, XK_h, vk::kH, "H"}, {KEY_I, XK_i, vk::kI, "I"},
    {KEY_J, XK_j, vk::kJ, "J"}, {KEY_K, XK_k, vk::kK, "K"}, {KEY_L, XK_l, vk::kL, "L"},
    {KEY_M, XK_m, vk::kM, "M"}, {KEY_N, XK_n, vk::kN, "N"}, {KEY_O, XK_o, vk::kO, "O"},
    {KEY_P, XK_p, vk::kP, "P"}, {KEY_Q, XK_q, vk::kQ, "Q"}, {KEY_R, XK_r, vk::kR, "R"},
    {KEY_S, XK_s, vk::kS, "S"}, {KEY_T, XK_t, vk::kT, "T"}, {KEY_U, XK_u, vk::kU, "U"},
    {KEY_V, XK_v, vk::kV, "V"}, {KEY_W, XK_w, vk::kW, "W"}, {KEY_X, XK_x, vk::kX, "X"},
    {KEY_Y, XK_y, vk::kY, "Y"}, {KEY_Z, XK_z, vk::kZ, "Z"},
    // digits of the main row
    {KEY_1, XK_1, vk::k1, "1"}, {KEY_2, XK_2, vk::k2, "2"}, {KEY_3, XK_3, vk::k3, "3"},
    {KEY_4, XK_4, vk::k4, "4"}, {KEY_5, XK_5, vk::k5, "5"}, {KEY_6, XK_6, vk::k6, "6"},
    {KEY_7, XK_7, vk::k7, "7"}, {KEY_8, XK_8, vk::k8, "8"}, {KEY_9, XK_9, vk::k9, "9"},
    {KEY_0, XK_0, vk::k0, "0"},
    // punctuation
    {KEY_MINUS, XK_minus, vk::kMinus, "-"}, {KEY_EQUAL, XK_equal, vk::kEqual, "="},
    {KEY_LEFTBRACE, XK_bracketleft, vk::kLeftBracket, "["}, {KEY_RIGHTBRACE, XK_bracketright, vk::kRightBracket, "]"},
    {KEY_SEMICOLON, XK_semicolon, vk::kSemicolon, ";"}, {KEY_APOSTROPHE, XK_apostrophe, vk::kQuote, "'"},
    {KEY_GRAVE, XK_grave, vk::kGrave, "`"}, {KEY_BACKSLASH, XK_backslash, vk::kBackslash, "\\"},
    {KEY_COMMA, XK_comma, vk::kComma, ","}, {KEY_DOT, XK_period, vk::kPeriod, "."},
    {KEY_SLASH, XK_slash, vk::kSlash, "/"}, {KEY_102ND, XK_less, vk::kIsoSection, "ISO Section"},
    // whitespace and editing
    {KEY_SPACE, XK_space, vk::kSpace, "Space"}, {KEY_ENTER, XK_Return, vk::kReturn, "Return"},
    {KEY_TAB, XK_Tab, vk::kTab, "Tab"}, {KEY_BACKSPACE, XK_BackSpace, vk::kDelete, "Backspace"},
    {KEY_ESC, XK_Escape, vk::kEscape, "Escape"}, {KEY_DELETE, XK_Delete, vk::kForwardDelete, "Delete"},
    // The toolkit's keyboards have Help where PC keyboards have Insert, and Clear where they have Num Lock.
    {KEY_INSERT, XK_Insert, vk::kHelp, "Insert"},
    {KEY_COMPOSE, XK_Menu, vk::kContextMenu, "Menu"},
    // navigation
    {KEY_HOME, XK_Home, vk::kHome, "Home"}, {KEY_END, XK_End, vk::kEnd, "End"},
    {KEY_PAGEUP, XK_Page_Up, vk::kPageUp, "Page Up"}, {KEY_PAGEDOWN, XK_Page_Down, vk::kPageDown, "Page Down"},
    {KEY_LEFT, XK_Left, vk::kLeftArrow, "Left"}, {KEY_RIGHT, XK_Right, vk::kRightArrow, "Right"},
    {KEY_UP, XK_Up, vk::kUpArrow, "Up"}, {KEY_DOWN, XK_Down, vk::kDownArrow, "Down"},
    // modifiers, left and right; the PC's Windows (Super) key sits where the toolkit's Command key does
    {KEY_LEFTSHIFT, XK_Shift_L, vk::kShift, "Left Shift"}, {KEY_RIGHTSHIFT, XK_Shift_R, vk::kRightShift, "Right Shift"},
    {KEY_LEFTCTRL, XK_Control_L, vk::kControl, "Left Control"},
    {KEY_RIGHTCTRL, XK_Control_R, vk::kRightControl, "Right Control"},
    {KEY_LEFTALT, XK_Alt_L, vk::kOption, "Left Alt"}, {KEY_RIGHTALT, XK_Alt_R, vk::kRightOption, "Right Alt"},
    {KEY_LEFTMETA, XK_Super_L, vk::kCommand, "Left Super"},
    {KEY_RIGHTMETA, XK_Super_R, vk::kRightCommand, "Right Super"},
    {KEY_CAPSLOCK, XK_Caps_Lock, vk::kCapsLock, "Caps Lock"}, {KEY_FN, kNoKeysym, vk::kFunction, "Fn"},
    // function keys
    {KEY_F1, XK_F1, vk::kF1, "F1"}, {KEY_F2, XK_F2, vk::kF2, "F2"}, {KEY_F3, XK_F3, vk::kF3, "F3"},
    {KEY_F4, XK_F4, vk::kF4, "F4"}, {KEY_F5, XK_F5, vk::kF5, "F5"}, {KEY_F6, XK_F6, vk::kF6, "F6"},
    {KEY_F7, XK_F7, vk::kF7, "F7"}, {KEY_F8, XK_F8, vk::kF8, "F8"}, {KEY_F9, XK_F9, vk::kF9, "F9"},
    {KEY_F10, XK_F10, vk::kF10, "F10"}, {KEY_F11, XK_F11, vk::kF11, "F11"}, {KEY_F12, XK_F12, vk::kF12, "F12"},
    {KEY_F13, XK_F13, vk::kF13, "F13"}, {KEY_F14, XK_F14, vk::kF14, "F14"}, {KEY_F15, XK_F15, vk::kF15, "F15"},
    {KEY_F16, XK_F16, vk::kF16, "F16"}, {KEY_F17, XK_F17, vk::kF17, "F17"}, {KEY_F18, XK_F18, vk::kF18, "F18"},
    {KEY_F19, XK_F19, vk::kF19, "F19"}, {KEY_F20, XK_F20, vk::kF20, "F20"},
    // keypad, by the keysyms it types with Num Lock on
    {KEY_KP0, XK_KP_0, vk::kKeypad0, "Keypad 0"}, {KEY_KP1, XK_KP_1, vk::kKeypad1, "Keypad 1"},
    {KEY_KP2, XK_KP_2, vk::kKeypad2, "Keypad 2"}, {KEY_KP3, XK_KP_3, vk::kKeypad3, "Keypad 3"},
    {KEY_KP4, XK_KP_4, vk::kKeypad4, "Keypad 4"}, {KEY_KP5, XK_KP_5, vk::kKeypad5, "Keypad 5"},
    {KEY_KP6, XK_KP_6, vk::kKeypad6, "Keypad 6"}, {KEY_KP7, XK_KP_7, vk::kKeypad7, "Keypad 7"},
    {KEY_KP8, XK_KP_8, vk::kKeypad8, "Keypad 8"}, {KEY_KP9, XK_KP_9, vk::kKeypad9, "Keypad 9"},
    {KEY_KPDOT, XK_KP_Decimal, vk::kKeypadDecimal, "Keypad ."},
    {KEY_KPASTERISK, XK_KP_Multiply, vk::kKeypadMultiply, "Keypad *"},
    {KEY_KPPLUS, XK_KP_Add, vk::kKeypadPlus, "Keypad +"}, {KEY_KPMINUS, XK_KP_Subtract, vk::kKeypadMinus, "Keypad -"},
    {KEY_KPSLASH, XK_KP_Divide, vk::kKeypadDivide, "Keypad /"},
    {KEY_KPENTER, XK_KP_Enter, vk::kKeypadEnter, "Keypad Enter"},
    {KEY_KPEQUAL, XK_KP_Equal, vk::kKeypadEquals, "Keypad ="},
    {KEY_NUMLOCK, XK_Num_Lock, vk::kKeypadClear, "Num Lock"},
    {KEY_KPJPCOMMA, kNoKeysym, vk::kJisKeypadComma, "Keypad ,"},
    // Japanese keyboards
    {KEY_YEN, XK_yen, vk::kJisYen, "Yen"}, {KEY_RO, kNoKeysym, vk::kJisUnderscore, "Ro"},
    {KEY_MUHENKAN, XK_Muhenkan, vk::kJisEisu, "Muhenkan"}, {KEY_HENKAN, XK_Henkan, vk::kJisKana, "Henkan"},
    // media
    {KEY_MUTE, XF86XK_AudioMute, vk::kMute, "Mute"},
    {KEY_VOLUMEDOWN, XF86XK_AudioLowerVolume, vk::kVolumeDown, "Volume Down"},
    {KEY_VOLUMEUP, XF86XK_AudioRaiseVolume, vk::kVolumeUp, "Volume Up"},
};

// Returns the first row the predicate accepts, or null when none does. The pointer refers to the
// constant table, so it stays valid after the call and callers only need to check it for null.
template <typename Matches>
const KeyCodeRow* findRow(Matches matches) {
  const auto* end = std::end(kRows);
  const auto* row = std::find_if(std::begin(kRows), end, matches);
  return row == end ? nullptr : row;
}

}  // namespace

// The span views the constant table itself, so callers may keep it for the whole run.
std::span<const KeyCodeRow> keyCodeTable() { return kRows; }

// The result is optional because 0 is a real virtual key (vk::kA) and cannot stand for "unknown".
std::optional<std::uint16_t> virtualKeyForEvdevCode(std::uint32_t evdevCode) {
  // The row's 16-bit code is widened for the comparison, so an argument above 65535 matches
  // nothing instead of being cut down to some other key's code.
  const auto* row = findRow([&](const KeyCodeRow& r) { return r.evdevCode == evdevCode; });
  return row ? std::optional(row->virtualKey) : std::nullopt;
}

std::optional<std::uint16_t> virtualKeyForHardwareKeycode(std::uint32_t hardwareKeycode) {
  // Codes below the offset have no evdev counterpart, and the unsigned subtraction below would
  // wrap: 3 - 8 becomes 4294967291.
  if (hardwareKeycode < kXkbKeycodeOffset) {
    return std::nullopt;
  }
  // For the A key the hardware code is 38: 38 - 8 = 30, which is KEY_A, so the result is vk::kA.
  return virtualKeyForEvdevCode(hardwareKeycode - kXkbKeycodeOffset);
}

std::optional<std::uint16_t> virtualKeyForKeysym(std::uint32_t keysym) {
  // The Fn, Ro and keypad comma rows all carry kNoKeysym. Without this test a key with no keysym
  // would be taken for Fn, the first of them in the table.
  if (keysym == kNoKeysym) {
    return std::nullopt;
  }
  // Capitals are shifted onto the lower-case keysyms the table stores: XK_A (65) plus 32 gives
  // XK_a (97). Only A to Z are folded. Other shifted symbols, such as the exclamation mark, have
  // no row and give an empty result, as do the keypad's navigation keysyms typed with Num Lock
  // off.
  if (keysym >= XK_A && keysym <= XK_Z) {
    keysym += XK_a - XK_A;
  }
  const auto* row = findRow([&](const KeyCodeRow& r) { return r.keysym == keysym; });
  return row ? std::optional(row->virtualKey) : std::nullopt;
}

// The inverse of virtualKeyForHardwareKeycode: the offset is added back, so vk::kA gives 30 + 8 =
// 38. The result is an XKB code, not the bare evdev code in the row.
std::optional<std::uint32_t> hardwareKeycodeForVirtualKey(std::uint16_t virtualKey) {
  const auto* row = findRow([&](const KeyCodeRow& r) { return r.virtualKey == virtualKey; });
  return row ? std::optional<std::uint32_t>(row->evdevCode + kXkbKeycodeOffset) : std::nullopt;
}

std::optional<std::uint32_t> keysymForVirtualKey(std::uint16_t virtualKey) {
  const auto* row = findRow([&](const KeyCodeRow& r) { return r.virtualKey == virtualKey; });
  // A known key may still have no keysym: vk::kFunction has a row and a hardware code but gives an
  // empty result here, so kNoKeysym never reaches the caller as if it were a key. Letters come
  // back in lower case.
  return row && row->keysym != kNoKeysym ? std::optional(row->keysym) : std::nullopt;
}

// The names are those of PC keys, so vk::kDelete reads "Backspace" and vk::kForwardDelete reads
// "Delete". The view points at a string literal and may be kept.
std::string_view virtualKeyName(std::uint16_t virtualKey) {
  const auto* row = findRow([&](const KeyCodeRow& r) { return r.virtualKey == virtualKey; });
  return row ? row->name : std::string_view();
}

}  // namespace kz::platform::ui
