#pragma once

#include "device/device_records.h"
#include "device/framework_delegate_slots.h"
#include "device/resource_monitor.h"
#include "foundation/user_identity_providing.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/result.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kz {

class CloudPhoneCommunicatorTestPeer;

// The device token of a client with an app key: compact JSON naming the device and the user.
platform::Result<std::string> makeDeviceToken(const std::string& deviceID, const std::string& userID,
                                              const std::string& userToken);

// The registry of known devices and the batch pump that creates the framework devices asked for, within the
// active-device and file-descriptor limits. Main-thread state.
class DeviceRegistry : public std::enable_shared_from_this<DeviceRegistry> {
 public:
  using RegistrationEntry = std::pair<std::string, std::optional<DeviceOptions>>;
  using DeviceParamsLoader = std::function<void(const std::string& deviceID, const std::string& userID,
                                                const std::string& userToken, KZClient::DeviceParamsCompletion)>;

  static constexpr size_t kRegistrationChunk = 100;
  static constexpr size_t kBatchSize = 50;
  static constexpr size_t kMaximumCreationsInFlight = 8;
  static constexpr size_t kMaximumActiveDevices = 100;
  static constexpr std::uint64_t kDescriptorReserve = 256;
  static constexpr platform::Duration kCreationTimeout = platform::seconds(30.0);

  DeviceRegistry(std::shared_ptr<DeviceRecords> records, platform::MainQueue& mainQueue, ResourceMonitor& resources,
                 std::shared_ptr<const FrameworkDelegateSlots> delegates);

  // The client devices are created with, and where the creations' identity comes from.
  void setClient(const ClientInitOptions& options, std::shared_ptr<KZClient> client,
                 std::shared_ptr<UserIdentityProviding> provider);
  void setDeviceParamsLoader(DeviceParamsLoader loader) { deviceParamsLoader_ = std::move(loader); }
  const std::shared_ptr<UserIdentityProviding>& userIdentityProvider() const { return userIdentityProvider_; }
  // True when the client has an app key: devices then take a JSON device token instead of the user token.
  bool usesDeviceTokens() const;

  // Main thread only (a call elsewhere stops the process). registerDevices returns at once and registers in chunks
  // on the following main-queue turns; a newer call replaces one still in progress.
  void registerDevice(const std::string& deviceID, const std::optional<DeviceOptions>& options,
                      const std::optional<std::string>& userID, const std::optional<std::string>& userToken);
  void registerDevices(std::vector<RegistrationEntry> entries, const std::optional<std::string>& userID,
                       const std::optional<std::string>& userToken);

  // Queues the ID for creation; its first waiter has just been added.
  void enqueue(const std::string& deviceID) { pendingDevices_.push_back(deviceID); }
  // Takes the ID out of the queues.
  void forget(const std::string& deviceID);
  void postDrain();
  // Creates the waiting devices in batches within the active-device and file-descriptor limits.
  void drainPendingDevices();
  // The framework device's ready report (no error) or error report.
  void deviceDidConnect(const KZDevicePtr& device, const FrameworkError& error);

  // The sign-out reset: while it runs, nothing is created and no lease is granted.
  bool isResetting() const { return isResetting_; }
  void beginReset();
  void endReset() { isResetting_ = false; }

 private:
  friend class CloudPhoneCommunicatorTestPeer;

  void registerDeviceChunk(std::shared_ptr<const std::vector<RegistrationEntry>> entries, size_t start,
                           std::int64_t generation, std::optional<std::string> userID,
                           std::optional<std::string> userToken);
  void createDevice(const std::string& deviceID, const std::string& creationToken);
  void continueCreateDevice(const std::string& deviceID, const std::string& creationToken,
                            std::optional<KZDeviceParamsObc> params, FrameworkError error, const std::string& userID,
                            const std::string& userToken, const std::optional<DeviceOptions>& options);
  void handleCreationTimeout(const std::string& deviceID, const std::string& creationToken);
  void finish(const std::string& deviceID, const FrameworkError& error);
  bool isCreationCurrent(const std::string& deviceID, const std::string& creationToken) const;
  // The raw user token, or the JSON device token when the client has an app key.
  platform::Result<std::string> deviceToken(const std::string& deviceID, const std::string& userID,
                                            const std::string& userToken) const;

  const std::shared_ptr<DeviceRecords> records_;
  platform::MainQueue& mainQueue_;
  ResourceMonitor& resources_;
  const std::shared_ptr<const FrameworkDelegateSlots> delegates_;

  DeviceParamsLoader deviceParamsLoader_;
  std::deque<std::string> pendingDevices_;
  std::deque<std::string> currentBatch_;
  bool isDraining_ = false;
  bool isResetting_ = false;
  std::optional<std::int64_t> batchFDCount_;
  std::int64_t metadataRegistrationGeneration_ = 0;
  std::shared_ptr<KZClient> client_;
  std::optional<ClientInitOptions> clientOptions_;
  std::shared_ptr<UserIdentityProviding> userIdentityProvider_;
};

}  // namespace kz
