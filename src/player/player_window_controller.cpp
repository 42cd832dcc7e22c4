/*
 * Decides the look of one window's input-sync toolbar item (none, pause or start) from the group's
 * main device ID and its enabled flag.
 */
#include "player/player_window_controller.h"

namespace kz {

std::optional<InputSyncToolbarItemLook> inputSyncToolbarItemLook(std::int64_t windowDeviceID,
                                                                 const GroupInputState& groupInput) {
  const auto& mainDeviceID = groupInput.inputSyncMainDeviceID();
  // The main device ID is text, so the number is compared in decimal form: 42 matches "42" but not
  // "042".
  if (!mainDeviceID || mainDeviceID->empty() || *mainDeviceID != std::to_string(windowDeviceID)) {
    return std::nullopt;
  }
  if (groupInput.isInputSyncEnabled()) {
    return InputSyncToolbarItemLook{"暂停同步", "pause.fill", InputSyncToolbarItemLook::Tint::orange};
  }
  return InputSyncToolbarItemLook{"启动同步", "play.fill", InputSyncToolbarItemLook::Tint::green};
}

}  // namespace kz
