#pragma once

#include "device/cloud_phone_handlers.h"
#include "device/device_connection_types.h"
#include "foundation/print_line.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "player/cloud_phone_window_view_model.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// What a player window does with the events and stream reports of its device: mostly log lines, the connection
// overlay on an error or the first frame, the device's orientation, its input method and clipboard, and the ping
// read-out. Reports from another thread are handed to the main thread.
class PlayerDeviceEvents {
 public:
  // What the reports change in the window's other parts.
  struct Hooks {
    std::function<void()> showReconnectOverlay;
    std::function<void()> hideConnectionOverlay;
    std::function<void(std::int64_t index)> rotationForOrientationIndex;
    // The device's input method takes the keys: key mapping lets go of all it holds and forgets pressed keys.
    std::function<void()> yieldKeysToDeviceInputMethod;
    std::function<void()> refreshPingAppearance;
  };
  struct Collaborators {
    ShownDevice& shownDevice;
    CloudPhoneWindowViewModel& viewModel;
    platform::MainQueue& mainQueue;
    PrintLine printLine;
    // Where device push messages are written: the system log in the running client.
    std::function<void(const std::string&)> systemLog;
    // The clipboard the device's copied text goes to; absent: none.
    platform::ui::Application* application;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit PlayerDeviceEvents(Collaborators collaborators);

  // The stream side's handler; each report reaches this object while the window lives.
  const std::shared_ptr<CloudPhoneStreamProtocol>& streamHandler() const { return streamHandler_; }

  void didLoseControl(const std::string& deviceID, TerminatedReason reason);
  void didAdd(const std::string& deviceID, bool successfully);
  void didEncounterError(const std::string& deviceID, std::int64_t code);
  void didUpdateConnection(const std::string& deviceID, std::int64_t state, const std::optional<std::string>& message);
  void didUpdateScreenSize(const std::string& deviceID, double width, double height);
  void didUpdateOrientation(const std::string& deviceID, std::int64_t rotatedType);
  void didUpdateKeyboardState(const std::string& deviceID, const DeviceKeyboardState& newState);
  void didCopyText(const std::string& deviceID, const std::string& copiedText);
  void didReceivePushMessage(const std::string& deviceID, const std::optional<std::string>& message);

  void didStreamReady(const std::string& deviceID, std::int64_t rotation);
  void didReceiveFirstVideoFrame(const std::string& deviceID, std::int64_t rotation);
  void didTimeout(const std::string& deviceID, DeviceTimeoutReason reason);
  void didUpdateNetworkStatus(const std::string& deviceID, const FrameworkDictionary& networkInfo);
  void streamDidEncounterError(const std::string& deviceID, std::int64_t code);
  void streamDidUpdateConnection(const std::string& deviceID, std::int64_t state,
                                 const std::optional<std::string>& message);
  void StallDueToPoorNetwork(const std::string& deviceID);

 private:
  void print(const std::string& line) const { c_.printLine(line); }
  // Runs the task now on the main thread, else posts it while the window lives.
  bool redispatchToMain(std::function<void(PlayerDeviceEvents&)> task);

  Collaborators c_;
  std::shared_ptr<CloudPhoneStreamProtocol> streamHandler_;
};

}  // namespace kz
