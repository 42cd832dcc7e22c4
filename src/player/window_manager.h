#pragma once

#include "device/cloud_phone_communicator.h"
#include "device/input_sync_outlets.h"
#include "foundation/player_windows_closing.h"
#include "foundation/settings_key.h"
#include "platform/ui/geometry.h"
#include "player/aspect_ratio_window_controller.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The registry of open player windows, one per device, in the order they were registered: opens a device's window
// or brings the existing one to the front, places new windows, lines a batch of them up in rows and closes them,
// stopping each device's real-time play first. Main thread only.
class WindowManager : public PlayerWindowsClosing, public InputSyncToolbarRefreshing {
 public:
  using WindowList = std::vector<std::shared_ptr<AspectRatioWindowController>>;

  struct Collaborators {
    CloudPhoneCommunicator& communicator;
    std::function<std::optional<std::string>(SettingsKey)> readSetting;
    // Makes (and starts connecting) a device's window; null when no window can be made.
    std::function<std::shared_ptr<AspectRatioWindowController>(std::int64_t deviceID, const std::string& deviceName)>
        makeWindow;
  };

  // A cascaded window's origin from the reference window's: right and down (y grows upwards).
  static constexpr platform::ui::Point kCascadeOffset{36, -56};

  explicit WindowManager(Collaborators collaborators);

  const WindowList& windows() const { return windows_; }
  // How many windows the registry has made; never goes down.
  std::int64_t windowCounter() const { return windowCounter_; }

  // A window for device 0 named "null", centred and shown; every call makes another one.
  std::shared_ptr<AspectRatioWindowController> newWindow();
  // The device's registered window (brought to the front), else a new one, placed and shown.
  std::shared_ptr<AspectRatioWindowController> openWindow(std::int64_t deviceID, const std::string& deviceName);
  // True when a visible window of the device came to the front. A registered window that is not visible is closed,
  // its play stopped, and dropped, so that a new window of the device can play.
  bool bringToFront(std::int64_t deviceID);
  // Stops play of each window's device and closes the window, in registration order; the registry is then empty.
  void closeAll() override;
  // The same for every window of the device; an ID without a window changes nothing.
  void closeWindow(std::int64_t deviceID);
  void closeWindows(const std::vector<std::int64_t>& deviceIDs);
  // The same for every window of any other device.
  void closeOtherWindows(std::int64_t keptDeviceID);
  // Cascades a new window from the reference window when "cloundphone-position-centre" is "off", else centres it.
  void place(AspectRatioWindowController& controller, const platform::ui::Window* reference);
  // Lines the windows up in rows from the top left of the first window's screen, touching, sizes kept.
  void arrange(const WindowList& controllers);

  // Removes every entry that is this window (its close handling calls it).
  void unregisterWindow(const AspectRatioWindowController& window);
  // Each window in list order.
  void refreshInputSyncToolbarItems() override;

 private:
  std::shared_ptr<AspectRatioWindowController> findWindow(std::int64_t deviceID) const;
  std::shared_ptr<AspectRatioWindowController> makeRegisteredWindow(std::int64_t deviceID,
                                                                    const std::string& deviceName);
  // Stops play of and closes every window that matches, then drops them from the registry.
  void closeWindowsWhere(const std::function<bool(const AspectRatioWindowController&)>& matches);
  void stopPlayAndClose(AspectRatioWindowController& window);

  Collaborators collaborators_;
  WindowList windows_;
  std::int64_t windowCounter_ = 0;
};

}  // namespace kz
