#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The three JSON files of key mapping: the package index "dir_kmps.dir", plan files (".kmp") and the per-game
// selection (".smp"). Readers are strict: a value of the wrong type or a missing required key makes the whole file
// unreadable (a plan entry's "key" is the one exception), so a broken file never yields part of its content.

inline constexpr const char* kKeyMappingDecodingErrorDomain = "DecodingError";
// Plan and index files come from outside: deeper nesting than this is refused instead of parsed.
inline constexpr int kKeyMappingJsonMaxDepth = 64;
// Positions in plan files are logic units: 0 to 10000 on each axis of the game picture.
inline constexpr double kLogicUnitsPerPicture = 10000;

struct ResolutionPattern {
  double width = 0;
  double height = 0;
  bool operator==(const ResolutionPattern&) const = default;
};

struct KMPIndexEntry {
  // "packageNamePattern", else "packageNamePatternWj", else empty.
  std::string packageNamePattern;
  std::optional<std::int64_t> resolutionType;
  std::optional<ResolutionPattern> resolutionPattern;
  std::optional<std::int64_t> priority;
  std::string fileName;
  bool operator==(const KMPIndexEntry&) const = default;
};

struct KMPDirectory {
  std::vector<KMPIndexEntry> kmps;
};

struct LogicPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicPoint&) const = default;
};

struct TimingPoint {
  double x = 0;
  double y = 0;
  std::optional<double> timing;
  bool operator==(const TimingPoint&) const = default;
};

struct WindowsKeyboardMappingData {
  std::optional<WindowsKeyCode> key;
  std::optional<WindowsKeyCode> secondKey;
  std::optional<LogicPoint> point;
  std::optional<LogicPoint> origin;
  std::optional<std::vector<TimingPoint>> curve;
  std::optional<WindowsKeyCode> leftKey;
  std::optional<WindowsKeyCode> upKey;
  std::optional<WindowsKeyCode> rightKey;
  std::optional<WindowsKeyCode> downKey;
  std::optional<std::string> description;
  std::optional<std::string> moreDescription;
  std::optional<double> radius;
  std::optional<std::int64_t> mode;
  std::optional<double> sensitivity;
  std::optional<double> sensitivityY;    // "sensitivity_y"
  std::optional<double> sensitivityExX;  // "sensitivityex_x"
  std::optional<double> sensitivityExY;  // "sensitivityex_y"
};

struct WindowsKeyboardMapping {
  std::string className;  // "class"
  WindowsKeyboardMappingData data;
};

struct KMPFile {
  std::optional<std::vector<WindowsKeyboardMapping>> keyboardMappings;
};

struct ResolutionRelatives {
  std::string keyboardId;
  std::string joystickId;
  bool operator==(const ResolutionRelatives&) const = default;
};

// Every field is required. The flags and counters are kept for the file's sake; only the plan name is used.
struct SMPFile {
  bool reduceInertia = true;
  bool keyboardShowGreet = true;
  bool joystickShowGreet = true;
  bool keyboardFirstGreet = true;
  bool joystickFirstGreet = true;
  bool keyboardShowHints = true;
  bool joystickShowHints = true;
  std::int64_t keyboardIgnoreVersion = 0;
  std::int64_t joystickIgnoreVersion = 0;
  std::int64_t noticeTimes = 0;
  std::int64_t noticeHash = 0;
  ResolutionRelatives resolutionRelatives;

  // The file the store writes: the fixed flags and counters with this plan chosen (empty: none).
  static SMPFile selecting(std::string keyboardId);
  bool operator==(const SMPFile&) const = default;
};

platform::Result<KMPDirectory> decodeKMPDirectory(std::string_view bytes);
platform::Result<KMPFile> decodeKMPFile(std::string_view bytes);
platform::Result<SMPFile> decodeSMPFile(std::string_view bytes);

// The compact form with sorted keys, as the store writes it.
std::string encodeSMPFile(const SMPFile& file);

// A logic coordinate as a normalised one: divided by 10000, then held to 0...1.
double normalizedLogicCoordinate(double logic);
NormalizedPoint normalizedLogicPoint(const LogicPoint& point);

// 1.1 raised to (level - 6): the factor of a mouse-look sensitivity level.
double sensitivityFactor(double level);

// Mouse look moves the touch by the pointer's travel times the factor: a factor from a plan is held to this range
// (not a number: 1), so no level or value can send an infinite or undefined touch point.
inline constexpr double kMinimumSensitivity = 0.01;
inline constexpr double kMaximumSensitivity = 100;
double clampedSensitivity(double factor);

// One plan entry as a mapping: points and curves become taps, discs become moves; anything else, or an entry that
// lacks what its class needs, gives nothing.
std::optional<ImportedKeyMapping> makeImportedMapping(const WindowsKeyboardMapping& entry);
// The mouse part of a plan from all of its entries; a later valid trigger or drag replaces an earlier one.
ImportedMouseConfiguration makeMouseConfiguration(const std::vector<WindowsKeyboardMapping>& entries);

// A plan file's bytes as a plan: its mappings in file order and its mouse part. A file without entries is a valid
// plan with neither.
platform::Result<ImportedKeyMappingPlan> parsePlanFile(std::string_view bytes, std::string fileName,
                                                       std::string packagePattern, KeyMappingPlanSource source);

}  // namespace kz
