#pragma once

namespace kz {

// Whether the window's device was disconnected for being idle: input to it waits for the user's reconnect. The idle
// monitor answers it.
class IdleDisconnection {
 public:
  virtual ~IdleDisconnection() = default;
  virtual bool isCloudPhoneDisconnectedForIdle() const = 0;
};

}  // namespace kz
