/*
 * Supplies the fixed texts of the key-mapping enumerations, plan identifiers, and new items with
 * their starting values. An identifier puts the source's text before the file name, so equal file
 * names from the two sources stay apart. No state is kept between calls.
 */
#include "keymapping/key_mapping_model.h"

#include "platform/uuid.h"

namespace kz {

const char* keyMappingTypeText(KeyMappingType type) {
  switch (type) {
    case KeyMappingType::tap:
      return "tap";
    case KeyMappingType::move:
      return "move";
    case KeyMappingType::joystick:
      return "joystick";
  }
  return "tap";
}

const char* keyMappingDirectionText(KeyMappingDirection direction) {
  switch (direction) {
    case KeyMappingDirection::up:
      return "up";
    case KeyMappingDirection::left:
      return "left";
    case KeyMappingDirection::down:
      return "down";
    case KeyMappingDirection::right:
      return "right";
  }
  return "up";
}

const char* keyMappingPlanSourceText(KeyMappingPlanSource source) {
  return source == KeyMappingPlanSource::custom ? "custom" : "packageConfigs";
}

std::string keyMappingPlanIdentifier(KeyMappingPlanSource source, const std::string& fileName) {
  return std::string(keyMappingPlanSourceText(source)) + "|" + fileName;
}

namespace {

KeyMappingDirectionBindings defaultMoveBindings() {
  auto binding = [](MacKeyCode keyCode, WindowsKeyCode windowsKey, const char* name) {
    return KeyMappingKeyBinding{keyCode, windowsKey, std::nullopt, std::nullopt, name};
  };
  // The first number is the macOS key code, the second the Windows one. Code 0 is the real key A,
  // so an unset key code must be an empty optional, never 0.
  return {{KeyMappingDirection::up, binding(13, 87, "W")},
          {KeyMappingDirection::left, binding(0, 65, "A")},
          {KeyMappingDirection::down, binding(1, 83, "S")},
          {KeyMappingDirection::right, binding(2, 68, "D")}};
}

}  // namespace

KeyMappingItem KeyMappingItem::make(KeyMappingType type, NormalizedPoint point) {
  KeyMappingItem item;
  item.id = platform::randomUuid(platform::UuidCase::upper);
  item.type = type;
  item.keyDisplayName = kUnsetKeyDisplayName;
  item.normalizedPoint = point;
  if (type == KeyMappingType::move) {
    item.directionBindings = defaultMoveBindings();
    item.moveRadius = kDefaultMoveRadius;
  }
  return item;
}

// The number is compared at full width instead of being cast: the enumeration has 8 bits, so a
// cast would turn 256 into 0 and pass it off as sight.
std::optional<ImportedMouseConfiguration::DragMode> ImportedMouseConfiguration::dragMode(std::int64_t number) {
  if (number == 0) {
    return DragMode::sight;
  }
  if (number == 1) {
    return DragMode::view;
  }
  return std::nullopt;
}

}  // namespace kz
