#pragma once

#include "bridge/handlers/setting_message_handler.h"
#include "device/device_connection_types.h"
#include "kzclient/kz_client.h"
#include "platform/once_callback.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kz {

// What the page handlers ask of the device connection layer; devices are named by their decimal ID text. The
// application backs it with the communicator.
class CloudPhoneDeviceControl : public SignInDevices {
 public:
  using RegistrationEntry = std::pair<std::string, std::optional<DeviceOptions>>;
  using ErrorCompletion = platform::OnceCallback<void(FrameworkError)>;
  using SnapshotCompletion =
      platform::OnceCallback<void(std::optional<SnapshotInfo>, const std::string& deviceID, FrameworkError)>;

  virtual void registerDevices(std::vector<RegistrationEntry> entries, const std::string& userID,
                               const std::string& userToken) = 0;
  virtual void removeDevice(const std::string& deviceID) = 0;
  // Whether the device plays in a player window.
  virtual bool isPlaying(const std::string& deviceID) const = 0;

  virtual void sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion) = 0;
  virtual void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                               SnapshotCompletion completion) = 0;
  virtual void copyTextToPasteboard(const std::string& text, const std::string& deviceID) = 0;

  using TransferStatusCompletion =
      platform::OnceCallback<void(std::optional<KZTransFileStatusObc>, FrameworkError)>;
  // Replaces the device's registration with this address and no user.
  virtual void registerDevice(const std::string& deviceID, const DeviceOptions& options) = 0;
  virtual void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                                 ErrorCompletion completion) = 0;
  virtual void queryTransferTask(const std::string& deviceID, const std::string& taskID,
                                 TransferStatusCompletion completion) = 0;

  virtual std::optional<std::string> inputSyncMainDeviceID() const = 0;
  virtual bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberIDs) = 0;
  virtual void setInputSyncActive(bool active) = 0;
  virtual void disableInputSync() = 0;
};

}  // namespace kz
