#pragma once

#include "device/breadcrumb_recorder.h"
#include "device/cloud_phone_handlers.h"
#include "device/cloud_phone_player_view.h"
#include "device/device_connection_types.h"
#include "device/resource_monitor.h"
#include "foundation/devices_closing.h"
#include "foundation/print_line.h"
#include "foundation/user_identity_providing.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kz {

class CloudPhoneCommunicatorTestPeer;

// The one owner of every connection to a remote device. Its state is main-thread state without locks; only the
// authentication-failure flag has a lock of its own.
class CloudPhoneCommunicator : public DevicesClosing, public std::enable_shared_from_this<CloudPhoneCommunicator> {
 public:
  using ClientInitOptions = kz::ClientInitOptions;
  using DeviceOptions = kz::DeviceOptions;
  using DeviceConnectType = kz::DeviceConnectType;
  using DeviceRealTimeOptions = kz::DeviceRealTimeOptions;
  using DeviceTouchName = kz::DeviceTouchName;
  using DeviceTouchEvent = kz::DeviceTouchEvent;
  using DeviceKeyboardType = kz::DeviceKeyboardType;
  using DeviceKeyboardState = kz::DeviceKeyboardState;
  using SnapshotOptions = kz::SnapshotOptions;
  using SnapshotInfo = kz::SnapshotInfo;
  using ADBCommand = kz::ADBCommand;
  using TerminatedReason = kz::TerminatedReason;
  using DeviceTimeoutReason = kz::DeviceTimeoutReason;

  // A registered device: where it is reached and on whose behalf.
  struct DeviceMetadata {
    std::optional<DeviceOptions> options;
    std::optional<std::string> userID;
    std::optional<std::string> userToken;
  };

  using AuthenticationFailureHandler = std::function<void(const std::string& deviceID)>;
  using DeviceParamsLoader = std::function<void(const std::string& deviceID, const std::string& userID,
                                                const std::string& userToken, KZClient::DeviceParamsCompletion)>;
  // Called once with the device or with the error that kept it away.
  using Waiter = platform::OnceCallback<void(KZDevicePtr, FrameworkError)>;

  struct Collaborators {
    KZFramework& framework;
    platform::MainQueue& mainQueue;
    ResourceMonitor& resources;
    BreadcrumbRecorder& breadcrumbs;
    // Standard output: the communicator's diagnostic lines are plain prints, not log lines.
    PrintLine printLine;
  };

  static constexpr std::int64_t kPlayerViewTag = 101;
  static constexpr std::uint64_t kOpenFileLimit = 10240;

  static std::shared_ptr<CloudPhoneCommunicator> create(Collaborators collaborators);
  ~CloudPhoneCommunicator() override;
  CloudPhoneCommunicator(const CloudPhoneCommunicator&) = delete;
  CloudPhoneCommunicator& operator=(const CloudPhoneCommunicator&) = delete;

  // The instance the application installed.
  static CloudPhoneCommunicator& shared();
  static void install(CloudPhoneCommunicator* communicator);

  // Launch: the resource log and the framework's own logs go to the folder, and the open-file limit is raised.
  virtual void setupWithLogPath(const std::string& path);
  virtual void configClient(const ClientInitOptions& options, std::shared_ptr<UserIdentityProviding> provider);
  // The teardown at exit (spelled so): stops all play, closes every device and releases the framework.
  virtual void destory();

  virtual AuthenticationFailureHandler authenticationFailureHandler() const;
  virtual void setAuthenticationFailureHandler(AuthenticationFailureHandler handler);

  // Sign-out: forgets every registration and request and fails every waiter with the logout error.
  virtual void reset();
  // Closes every framework device, unless a player view is still registered.
  void closeAllDevices() override;

  // Closes the ID's framework device when nothing holds it: not creating, leased, playing or grouped.
  virtual void releaseIfIdle(const std::string& deviceID);
  virtual void stopRealTimePlay(const std::string& deviceID);
  virtual void disableInputSync();
  virtual void releaseFollowerTouches();

 protected:
  explicit CloudPhoneCommunicator(Collaborators collaborators);

 private:
  friend class CloudPhoneCommunicatorTestPeer;

  void print(const std::string& operation, const std::string& rest) const;
  void recordStreamBreadcrumb(const std::string& message, int level, const std::string& deviceID) const;
  // Takes the ID's device out of deviceMap and devices and closes it.
  void closeAndForgetDevice(const std::string& deviceID);
  void dropReadyState(const std::string& deviceID);
  bool isHeld(const std::string& deviceID) const;

  Collaborators collaborators_;

  AuthenticationFailureHandler authenticationFailureHandler_;
  mutable std::mutex authenticationFailureLock_;
  bool isHandlingAuthenticationFailure_ = false;
  DeviceParamsLoader deviceParamsLoader_;
  std::unordered_map<std::string, DeviceMetadata> metadata_;
  std::deque<std::string> pendingDevices_;
  std::deque<std::string> currentBatch_;
  std::unordered_map<std::string, std::string> creating_;
  std::unordered_map<std::string, std::vector<Waiter>> waiters_;
  std::unordered_map<std::string, std::int64_t> leases_;
  std::unordered_map<std::string, std::string> playbackRequests_;
  std::unordered_set<std::string> readyDevices_;
  bool isDraining_ = false;
  bool isResetting_ = false;
  std::optional<std::int64_t> batchFDCount_;
  std::int64_t metadataRegistrationGeneration_ = 0;
  std::shared_ptr<KZClient> client_;
  std::optional<ClientInitOptions> clientOptions_;
  std::shared_ptr<UserIdentityProviding> userIdentityProvider_;
  std::vector<KZDevicePtr> devices_;
  std::unordered_map<std::string, KZDevicePtr> realTimeDevices_;
  std::unordered_map<std::string, KZDevicePtr> deviceMap_;
  std::unordered_map<std::string, KZDeviceParamsObc> realTimeDeviceParamsMap_;
  std::unordered_map<std::string, std::shared_ptr<CloudPhonePlayerView>> realTimeDevicePlayerMap_;
  std::unordered_map<std::string, std::shared_ptr<CloudPhoneEventProtocol>> deviceEventHandlers_;
  std::unordered_map<std::string, std::shared_ptr<CloudPhoneStreamProtocol>> streamEventHandlers_;
  std::optional<std::string> inputSyncMainDeviceID_;
  std::unordered_set<std::string> inputSyncDeviceIDs_;
  bool isInputSyncEnabled_ = false;
  std::int64_t inputSyncGeneration_ = 0;
  std::unordered_map<std::string, std::shared_ptr<KZDeviceTouchDelegate>> touchEventForwarders_;
  const std::shared_ptr<KZDeviceAudioPlayer> audioPlayer_;
  std::shared_ptr<KZDeviceDelegate> eventDelegate_;
  std::shared_ptr<KZDeviceRealPlayDelegate> streamDelegate_;
};

}  // namespace kz
