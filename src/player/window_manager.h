#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/input_sync_outlets.h"
#include "foundation/player_windows_closing.h"
#include "player/player_window_controller.h"

#include <memory>
#include <vector>

namespace kz {

// The registry of open player windows, in the order they were registered. Main thread only.
class WindowManager : public PlayerWindowsClosing, public InputSyncToolbarRefreshing {
 public:
  explicit WindowManager(CloudPhoneCommunicator& communicator);

  // The instance the application installed.
  static WindowManager& shared();
  static void install(WindowManager* manager);

  const std::vector<std::shared_ptr<PlayerWindowController>>& windows() const { return windows_; }
  void registerWindow(std::shared_ptr<PlayerWindowController> window);
  // Removes every entry that is this window.
  void unregisterWindow(const PlayerWindowController& window);

  // Stops play of each window's device and closes the window, in registration order; the registry is then empty.
  void closeAll() override;
  // Each window in list order.
  void refreshInputSyncToolbarItems() override;

 private:
  CloudPhoneCommunicator& communicator_;
  std::vector<std::shared_ptr<PlayerWindowController>> windows_;
};

}  // namespace kz
