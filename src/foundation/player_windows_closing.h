#pragma once

namespace kz {

// The window registry's part in signing out: stops real-time play of every player window's device and closes every
// player window, in the order they were registered. Called on the main thread.
class PlayerWindowsClosing {
 public:
  virtual ~PlayerWindowsClosing() = default;
  virtual void closeAll() = 0;
};

}  // namespace kz
