#pragma once

#include "player/player_device.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// What the window registry and the device layer need of a player window: its device, closing it, and refreshing
// its group-input toolbar item.
class PlayerWindowController {
 public:
  virtual ~PlayerWindowController() = default;
  virtual std::int64_t deviceID() const = 0;
  // Closes the window without asking; its close handling unregisters it.
  virtual void close() = 0;
  // Shows the "InputSyncToggle" item only in the main device's window, styled by whether mirroring runs.
  virtual void refreshInputSyncToolbarItem() = 0;
};

// How the group-input toolbar item looks while mirroring runs or is paused.
struct InputSyncToolbarItemLook {
  enum class Tint { orange, green };

  static constexpr const char* kIdentifier = "InputSyncToggle";

  // Title, label, tool tip and the symbol's accessibility description.
  std::string text;
  std::string symbolName;
  Tint tint = Tint::orange;

  bool operator==(const InputSyncToolbarItemLook&) const = default;
};

// The item a window of the device shows: none unless the device is the group's main device.
std::optional<InputSyncToolbarItemLook> inputSyncToolbarItemLook(std::int64_t windowDeviceID,
                                                                 const GroupInputState& groupInput);

}  // namespace kz
