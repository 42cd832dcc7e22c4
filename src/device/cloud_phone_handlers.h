/*
 * Declares the two interfaces through which a device's events leave the connection layer, one for
 * the device itself and one for its video stream. The event and stream delegates find the
 * implementation in the device's record and call it after letting the communicator go. A device
 * may lack either handler, in which case its events end at the delegate.
 */
#pragma once

#include "device/device_connection_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// The per-device handlers through which a playing device's events reach its player window. Every operation takes
// the device ID first and may be called on any thread; the callers rely on nothing but the call.

class CloudPhoneEventProtocol {
 public:
  virtual ~CloudPhoneEventProtocol() = default;
  virtual void didLoseControl(const std::string& deviceID, TerminatedReason reason) = 0;
  // onReady reports success here; a failed connection arrives through didEncounterError instead.
  virtual void didAdd(const std::string& deviceID, bool successfully) = 0;
  // The code is -999 when the framework gave no error object.
  virtual void didEncounterError(const std::string& deviceID, std::int64_t code) = 0;
  // The state is the framework's raw status number, where 0 is recorded as normal.
  virtual void didUpdateConnection(const std::string& deviceID, std::int64_t state,
                                   const std::optional<std::string>& message) = 0;
  virtual void didUpdateScreenSize(const std::string& deviceID, double width, double height) = 0;
  virtual void didUpdateOrientation(const std::string& deviceID, std::int64_t rotatedType) = 0;
  virtual void didUpdateKeyboardState(const std::string& deviceID, const DeviceKeyboardState& newState) = 0;
  virtual void didCopyText(const std::string& deviceID, const std::string& copiedText) = 0;
  virtual void didReceivePushMessage(const std::string& deviceID, const std::optional<std::string>& message) = 0;
};

class CloudPhoneStreamProtocol {
 public:
  virtual ~CloudPhoneStreamProtocol() = default;
  virtual void didStreamReady(const std::string& deviceID, std::int64_t rotation) = 0;
  virtual void didReceiveFirstVideoFrame(const std::string& deviceID, std::int64_t rotation) = 0;
  virtual void didTimeout(const std::string& deviceID, DeviceTimeoutReason reason) = 0;
  // The dictionary is a JSON object, possibly empty.
  virtual void didUpdateNetworkStatus(const std::string& deviceID, const FrameworkDictionary& networkInfo) = 0;
  virtual void didEncounterError(const std::string& deviceID, std::int64_t code) = 0;
  virtual void didUpdateConnection(const std::string& deviceID, std::int64_t state,
                                   const std::optional<std::string>& message) = 0;
  virtual void StallDueToPoorNetwork(const std::string& deviceID) = 0;
};

}  // namespace kz
