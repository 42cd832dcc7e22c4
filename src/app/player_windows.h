#pragma once

#include "bridge/handlers/player_window_registry.h"
#include "device/cloud_phone_communicator.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "player/aspect_ratio_window_controller.h"
#include "player/window_active_manager.h"
#include "player/window_manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz {

// Makes one player window for a device; the window connects its device itself and is not shown yet.
using PlayerWindowMaker =
    std::function<std::shared_ptr<AspectRatioWindowController>(std::int64_t deviceID, const std::string& deviceName)>;

// What every player window of the running client is built with.
struct PlayerWindowServices {
  CloudPhoneCommunicator& communicator;
  WindowActiveManager& activeManager;
  platform::MainQueue& mainQueue;
  platform::NotificationCenter& notifications;
  const SettingsManager& settings;
  PrintLine printLine = printToStandardOutput;
};

// The running client's player window factory.
PlayerWindowMaker makePlayerWindowMaker(PlayerWindowServices services);

// Writes a device's push message into the system log.
void writeToSystemLog(const std::string& line);

// The page handlers' view of the open player windows, over the window registry: one window per device, opened
// centred and brought to the front, closed with its device's play stopped first. Main thread only.
class PlayerWindows final : public PlayerWindowRegistry {
 public:
  PlayerWindows(WindowManager& registry, CloudPhoneCommunicator& communicator, PlayerWindowMaker makeWindow);

  std::vector<std::shared_ptr<PlayerWindowHandle>> windows() const override;
  std::shared_ptr<PlayerWindowHandle> openWindow(std::int64_t deviceID, const std::string& deviceName) override;
  bool bringToFront(std::int64_t deviceID) override;
  void closeAll() override;
  void closeWindows(const std::vector<std::int64_t>& deviceIDs) override;
  void closeOtherWindows(std::int64_t deviceID) override;
  void arrange(const std::vector<std::shared_ptr<PlayerWindowHandle>>& windows) override;

  // An empty player window (device 0, named "null"), centred and shown.
  std::shared_ptr<AspectRatioWindowController> newWindow();

 private:
  std::shared_ptr<AspectRatioWindowController> find(std::int64_t deviceID) const;
  std::shared_ptr<AspectRatioWindowController> showNew(std::int64_t deviceID, const std::string& deviceName);
  void close(const std::shared_ptr<PlayerWindowController>& window);

  WindowManager& registry_;
  CloudPhoneCommunicator& communicator_;
  PlayerWindowMaker makeWindow_;
};

}  // namespace kz
