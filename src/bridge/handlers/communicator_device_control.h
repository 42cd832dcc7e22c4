/*
 * Carries the page handlers' device interface over to the communicator, so that a handler needs
 * only the interface and not the communicator's own header. Each call goes straight through on the
 * caller's thread; nothing is queued, checked or remembered here. Completions are handed on as
 * given, so a callback runs on whatever thread the communicator uses, and a handler that needs the
 * main thread has to arrange that itself.
 */
#pragma once

#include "bridge/handlers/cloud_phone_device_control.h"
#include "device/cloud_phone_communicator.h"

namespace kz {

// The page handlers' device calls, carried out by the communicator.
class CommunicatorDeviceControl final : public CloudPhoneDeviceControl {
 public:
  explicit CommunicatorDeviceControl(CloudPhoneCommunicator& communicator) : communicator_(communicator) {}

  void closeAllDevices() override { communicator_.closeAllDevices(); }
  void refreshUserToken() override { communicator_.refreshUserToken(); }
  void registerDevices(std::vector<RegistrationEntry> entries, const std::string& userID,
                       const std::string& userToken) override {
    communicator_.registerDevices(std::move(entries), userID, userToken);
  }
  void removeDevice(const std::string& deviceID) override { communicator_.removeDevice(deviceID); }
  // No playing flag stands behind this: a device counts as playing exactly while the communicator
  // has a player view for it. The state of that view is not looked at.
  bool isPlaying(const std::string& deviceID) const override { return communicator_.playerView(deviceID) != nullptr; }
  void sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion) override {
    communicator_.sendCommand(command, deviceID, std::move(completion));
  }
  void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                       SnapshotCompletion completion) override {
    communicator_.captureSnapshot(deviceID, options, std::move(completion));
  }
  void copyTextToPasteboard(const std::string& text, const std::string& deviceID) override {
    communicator_.copyTextToPasteboard(text, deviceID);
  }
  void registerDevice(const std::string& deviceID, const DeviceOptions& options) override {
    // The communicator takes two more optional values here. This interface has only the ID and the
    // options to give, so both go in empty.
    communicator_.registerDevice(deviceID, options, std::nullopt, std::nullopt);
  }
  void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                         ErrorCompletion completion) override {
    communicator_.startTransferTask(deviceID, params, std::move(completion));
  }
  void queryTransferTask(const std::string& deviceID, const std::string& taskID,
                         TransferStatusCompletion completion) override {
    communicator_.queryTransferTask(deviceID, taskID, std::move(completion));
  }
  std::optional<std::string> inputSyncMainDeviceID() const override { return communicator_.inputSyncMainDeviceID(); }
  bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberIDs) override {
    return communicator_.enableInputSync(mainDeviceID, memberIDs);
  }
  void setInputSyncActive(bool active) override { communicator_.setInputSyncActive(active); }
  void disableInputSync() override { communicator_.disableInputSync(); }

 private:
  // Held by reference and not owned, so the communicator must outlive this object.
  CloudPhoneCommunicator& communicator_;
};

}  // namespace kz
