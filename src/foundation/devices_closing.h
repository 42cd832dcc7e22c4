#pragma once

namespace kz {

// The device-connection layer's part in signing out: closes every device. Called on the main thread, after the
// player windows are closed (it does nothing while a device still has a real-time player).
class DevicesClosing {
 public:
  virtual ~DevicesClosing() = default;
  virtual void closeAllDevices() = 0;
};

}  // namespace kz
