#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kz {

// The unsigned 16-bit virtual key code of a key event.
using MacKeyCode = std::uint16_t;
// A Windows virtual-key code as plan files name keys, plus the package's own mouse-button and wheel codes.
using WindowsKeyCode = std::int64_t;

// A point in the video picture: 0 to 1 on each axis, (0, 0) top left, y downwards.
struct NormalizedPoint {
  double x = 0;
  double y = 0;
  bool operator==(const NormalizedPoint&) const = default;
};

enum class KeyMappingType { tap, move, joystick };
enum class KeyMappingDirection { up, left, down, right };
enum class KeyMappingPlanSource { packageConfigs, custom };

const char* keyMappingTypeText(KeyMappingType type);
const char* keyMappingDirectionText(KeyMappingDirection direction);
const char* keyMappingPlanSourceText(KeyMappingPlanSource source);

// "packageConfigs|<file name>" or "custom|<file name>": how the view model names one plan of a plan list.
std::string keyMappingPlanIdentifier(KeyMappingPlanSource source, const std::string& fileName);

struct KeyMappingKeyBinding {
  std::optional<MacKeyCode> keyCode;
  std::optional<WindowsKeyCode> windowsKey;
  std::optional<MacKeyCode> secondKeyCode;
  std::optional<WindowsKeyCode> secondWindowsKey;
  std::string displayName;
  bool operator==(const KeyMappingKeyBinding&) const = default;
};

// Ordered by the enumeration, so iteration runs up, left, down, right.
using KeyMappingDirectionBindings = std::map<KeyMappingDirection, KeyMappingKeyBinding>;

inline constexpr double kDefaultMoveRadius = 0.12;
inline constexpr const char* kUnsetKeyDisplayName = "未设置";

// The most mappings a plan brings and the editor holds: each is a marker over the video.
inline constexpr std::size_t kMaxKeyMappingsPerPlan = 200;

struct KeyMappingItem {
  std::string id;  // a UUID in its 36-character text form; never changes
  KeyMappingType type = KeyMappingType::tap;
  std::optional<MacKeyCode> keyCode;
  std::optional<WindowsKeyCode> windowsKey;
  std::optional<WindowsKeyCode> secondWindowsKey;
  std::string keyDisplayName;
  std::optional<std::string> actionDescription;
  KeyMappingDirectionBindings directionBindings;
  std::optional<double> moveRadius;
  NormalizedPoint normalizedPoint;

  // A new item as the user adds it: a fresh id, no key, and for a move item the W A S D pad of radius 0.12.
  static KeyMappingItem make(KeyMappingType type, NormalizedPoint point);

  bool operator==(const KeyMappingItem&) const = default;
};

// Where a key can be bound: an item's own key, or one direction of a move item.
struct KeyMappingSlot {
  struct Tap {
    std::string mappingID;
    bool operator==(const Tap&) const = default;
  };
  struct Direction {
    std::string mappingID;
    KeyMappingDirection direction = KeyMappingDirection::up;
    bool operator==(const Direction&) const = default;
  };
  std::variant<Tap, Direction> value;

  static KeyMappingSlot tap(std::string mappingID) { return {Tap{std::move(mappingID)}}; }
  static KeyMappingSlot direction(std::string mappingID, KeyMappingDirection direction) {
    return {Direction{std::move(mappingID), direction}};
  }
  bool operator==(const KeyMappingSlot&) const = default;
};

struct CapturedKey {
  MacKeyCode keyCode = 0;
  std::optional<WindowsKeyCode> windowsKey;
  std::string displayName;
  bool operator==(const CapturedKey&) const = default;
};

struct PendingKeyCapture {
  std::string mappingID;
  std::optional<KeyMappingDirection> direction;
  std::vector<CapturedKey> capturedKeys;
  bool operator==(const PendingKeyCapture&) const = default;
};

struct PendingKeyConflict {
  KeyMappingSlot target;
  std::vector<CapturedKey> keys;
  std::vector<KeyMappingSlot> conflictingSlots;
  bool operator==(const PendingKeyConflict&) const = default;
};

struct KeyMappingMatch {
  KeyMappingItem mapping;
  std::optional<KeyMappingDirection> direction;
  bool operator==(const KeyMappingMatch&) const = default;
};

struct KeyMappingKeyDownResult {
  struct None {
    std::optional<WindowsKeyCode> eventWindowsKey;
    bool operator==(const None&) const = default;
  };
  struct Matched {
    KeyMappingMatch match;
    std::optional<WindowsKeyCode> eventWindowsKey;
    bool operator==(const Matched&) const = default;
  };
  struct Captured {
    bool operator==(const Captured&) const = default;
  };
  std::variant<None, Matched, Captured> value;
  bool operator==(const KeyMappingKeyDownResult&) const = default;
};

struct KeyMappingKeyUpResult {
  struct Matched {
    KeyMappingMatch match;
    bool operator==(const Matched&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Captured {
    bool operator==(const Captured&) const = default;
  };
  std::variant<Matched, None, Captured> value;
  bool operator==(const KeyMappingKeyUpResult&) const = default;
};

struct KeyMappingModifierChangeResult {
  struct Pressed {
    KeyMappingMatch match;
    std::optional<WindowsKeyCode> eventWindowsKey;
    bool operator==(const Pressed&) const = default;
  };
  struct Tapped {
    KeyMappingMatch match;
    std::optional<WindowsKeyCode> eventWindowsKey;
    bool operator==(const Tapped&) const = default;
  };
  struct Released {
    KeyMappingMatch match;
    bool operator==(const Released&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Pressed, Tapped, Released, None> value;
  bool operator==(const KeyMappingModifierChangeResult&) const = default;
};

struct ImportedKeyMapping {
  enum class MappingType { tap, move, joystick };

  MappingType type = MappingType::tap;
  WindowsKeyCode windowsKey = 0;
  WindowsKeyCode secondWindowsKey = 0;  // 0: no second key
  std::string displayName;
  std::optional<std::string> actionDescription;
  std::optional<MacKeyCode> macKeyCode;
  KeyMappingDirectionBindings directionBindings;
  std::optional<double> moveRadius;
  NormalizedPoint normalizedPoint;
  bool operator==(const ImportedKeyMapping&) const = default;
};

struct ImportedMouseConfiguration {
  enum class DragMode : std::uint8_t { sight = 0, view = 1 };

  // Only 0 and 1 are modes; every other number gives none.
  static std::optional<DragMode> dragMode(std::int64_t number);

  struct Drag {
    WindowsKeyCode windowsKey = 0;
    DragMode mode = DragMode::sight;
    NormalizedPoint normalizedPoint;
    double sensitivityX = 1;
    double sensitivityY = 1;
    bool operator==(const Drag&) const = default;
  };

  std::optional<NormalizedPoint> triggerPoint;
  std::optional<Drag> drag;

  bool isEmpty() const { return !triggerPoint && !drag; }
  bool operator==(const ImportedMouseConfiguration&) const = default;
};

struct ImportedKeyMappingPlan {
  std::string fileName;
  std::string packagePattern;
  std::vector<ImportedKeyMapping> mappings;
  ImportedMouseConfiguration mouseConfiguration;
  KeyMappingPlanSource source = KeyMappingPlanSource::packageConfigs;
  bool operator==(const ImportedKeyMappingPlan&) const = default;
};

}  // namespace kz
