#pragma once

#include "device/breadcrumb_recorder.h"
#include "device/cloud_phone_handlers.h"
#include "device/device_connection_types.h"
#include "device/device_leases.h"
#include "device/device_operations.h"
#include "device/device_records.h"
#include "device/device_registry.h"
#include "device/device_requests.h"
#include "device/framework_delegate_slots.h"
#include "device/group_input.h"
#include "device/input_sync_outlets.h"
#include "device/real_time_play.h"
#include "device/resource_monitor.h"
#include "device/views/cloud_phone_player_view.h"
#include "device/views/cloud_phone_touch_event_forwarder.h"
#include "foundation/devices_closing.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "foundation/user_identity_providing.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/main_thread_bound.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kz {

class CloudPhoneCommunicatorTestPeer;

// The one owner of every connection to a remote device, and the one face of it the rest of the client sees. Each
// concern is a part of its own: the records of every device, the registry and its pump, the leases, the one-off
// requests, real-time play, group input and the device operations; this class wires them and runs the steps that
// span them (sign-out, closing, teardown, removal, authentication failure). Its state is main-thread state without
// locks; only the authentication-failure flag has a lock of its own.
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

  using DeviceMetadata = kz::DeviceMetadata;
  using DeviceRecord = kz::DeviceRecord;
  using AuthenticationFailureHandler = std::function<void(const std::string& deviceID)>;
  using ReleaseCallback = LeaseRelease;
  using DeviceOperation = LeasedDeviceOperation;
  using RegistrationEntry = DeviceRegistry::RegistrationEntry;
  using DeviceParamsLoader = DeviceRegistry::DeviceParamsLoader;
  using Waiter = DeviceWaiter;

  struct Collaborators {
    KZFramework& framework;
    platform::MainQueue& mainQueue;
    ResourceMonitor& resources;
    BreadcrumbRecorder& breadcrumbs;
    // Standard output: the communicator's diagnostic lines are plain prints, not log lines.
    PrintLine printLine;
  };

  static constexpr std::int64_t kPlayerViewTag = RealTimePlay::kPlayerViewTag;
  static constexpr std::uint64_t kOpenFileLimit = 10240;
  static constexpr size_t kRegistrationChunk = DeviceRegistry::kRegistrationChunk;
  static constexpr size_t kBatchSize = DeviceRegistry::kBatchSize;
  static constexpr size_t kMaximumCreationsInFlight = DeviceRegistry::kMaximumCreationsInFlight;
  static constexpr size_t kMaximumActiveDevices = DeviceRegistry::kMaximumActiveDevices;
  static constexpr std::uint64_t kDescriptorReserve = DeviceRegistry::kDescriptorReserve;
  static constexpr platform::Duration kCreationTimeout = DeviceRegistry::kCreationTimeout;
  static constexpr platform::Duration kOneOffLeaseHold = DeviceLeases::kOneOffLeaseHold;
  static constexpr platform::Duration kOneOffRequestTimeout = DeviceRequests::kOneOffRequestTimeout;

  static std::shared_ptr<CloudPhoneCommunicator> create(Collaborators collaborators);
  ~CloudPhoneCommunicator() override;
  CloudPhoneCommunicator(const CloudPhoneCommunicator&) = delete;
  CloudPhoneCommunicator& operator=(const CloudPhoneCommunicator&) = delete;

  // Launch: the resource log and the framework's own logs go to the folder, and the open-file limit is raised.
  void setupWithLogPath(const std::string& path);
  void configClient(const ClientInitOptions& options, std::shared_ptr<UserIdentityProviding> provider);
  // The teardown at exit (spelled so): stops all play, closes every device and releases the framework.
  void destory();

  AuthenticationFailureHandler authenticationFailureHandler() const { return authenticationFailureHandler_; }
  void setAuthenticationFailureHandler(AuthenticationFailureHandler handler);
  // An alternative source of device parameters for creations; nothing in the application sets one.
  void setDeviceParamsLoader(DeviceParamsLoader loader) { registry_->setDeviceParamsLoader(std::move(loader)); }

  // Registration: main thread only (a call elsewhere stops the process). registerDevices returns at once and
  // registers in chunks of 100 on the following main-queue turns; a newer call replaces one still in progress.
  void registerDevice(const std::string& deviceID, const std::optional<DeviceOptions>& options,
                      const std::optional<std::string>& userID, const std::optional<std::string>& userToken) {
    registry_->registerDevice(deviceID, options, userID, userToken);
  }
  void registerDevices(std::vector<RegistrationEntry> entries, const std::optional<std::string>& userID,
                       const std::optional<std::string>& userToken) {
    registry_->registerDevices(std::move(entries), userID, userToken);
  }

  // The device of the ID under a lease: at once when it is ready, otherwise after the pump has created it.
  // Callable from any thread.
  void withDeviceLease(const std::string& deviceID, DeviceOperation operation) {
    leases_->withDeviceLease(deviceID, std::move(operation));
  }
  // Takes the device over from other viewers, holding it 2.0 s. Callable from any thread.
  void acquireDevice(const std::string& deviceID) { leases_->acquireDevice(deviceID); }
  // Changes a registered device's transport; reports false when it is not registered or its device is busy.
  void setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                      const std::function<void(bool)>& completion);
  void removeDevice(const std::string& deviceID);

  // Creates the waiting devices in batches within the active-device and file-descriptor limits.
  void drainPendingDevices() { registry_->drainPendingDevices(); }
  // The framework device's ready report (no error) or error report.
  void deviceDidConnect(const KZDevicePtr& device, const FrameworkError& error) {
    registry_->deviceDidConnect(device, error);
  }

  // The first authentication failure removes its device (keeping the registration) and tells the application;
  // later ones are ignored until refreshUserToken has pushed a new token to every device.
  void handleAuthenticationFailure(const std::string& deviceID, const KZDevicePtr& device);
  void refreshUserToken();

  // One-off requests answered by the framework (see DeviceRequests).
  using ErrorCompletion = DeviceRequests::ErrorCompletion;
  using PackageNameCompletion = DeviceRequests::PackageNameCompletion;
  using SnapshotCompletion = DeviceRequests::SnapshotCompletion;
  using DictionaryInfoCompletion = DeviceRequests::DictionaryInfoCompletion;
  using TextInfoCompletion = DeviceRequests::TextInfoCompletion;
  using TransferStatusCompletion = DeviceRequests::TransferStatusCompletion;

  static constexpr const char* kForegroundQuery = DeviceRequests::kForegroundQuery;

  void sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion = nullptr) {
    requests_->sendCommand(command, deviceID, std::move(completion));
  }
  void sendCommand(const ADBCommand& command, ErrorCompletion completion = nullptr) {
    requests_->sendCommand(command, std::move(completion));
  }
  // The package of the app in front; the completion runs on the main queue.
  void fetchActivePackageName(const std::string& deviceID, PackageNameCompletion completion = nullptr) {
    requests_->fetchActivePackageName(deviceID, std::move(completion));
  }
  // The package part of the first component name ("package/activity") in a window dump.
  static std::optional<std::string> extractPackageName(const std::string& output) {
    return DeviceRequests::extractPackageName(output);
  }
  void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                       SnapshotCompletion completion = nullptr) {
    requests_->captureSnapshot(deviceID, options, std::move(completion));
  }
  void fetchDiskInfo(const std::string& deviceID, DictionaryInfoCompletion completion = nullptr) {
    requests_->fetchDiskInfo(deviceID, std::move(completion));
  }
  void fetchLaunchableAppInfo(const std::string& deviceID, TextInfoCompletion completion = nullptr) {
    requests_->fetchLaunchableAppInfo(deviceID, std::move(completion));
  }
  void fetchUninstallableAppInfo(const std::string& deviceID, TextInfoCompletion completion = nullptr) {
    requests_->fetchUninstallableAppInfo(deviceID, std::move(completion));
  }
  void fetchCloudPhoneResourceInfo(const std::string& deviceID, DictionaryInfoCompletion completion = nullptr) {
    requests_->fetchCloudPhoneResourceInfo(deviceID, std::move(completion));
  }
  void queryTransferTask(const std::string& deviceID, const std::string& taskID, TransferStatusCompletion completion) {
    requests_->queryTransferTask(deviceID, taskID, std::move(completion));
  }
  void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params, ErrorCompletion completion) {
    requests_->startTransferTask(deviceID, params, std::move(completion));
  }
  void transferFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion = nullptr) {
    requests_->transferFile(url, deviceID, std::move(completion));
  }
  void installFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion = nullptr) {
    requests_->installFile(url, deviceID, std::move(completion));
  }
  void transferFile(const std::string& url, ErrorCompletion completion = nullptr) {
    requests_->transferFile(url, std::move(completion));
  }
  void installFile(const std::string& url, ErrorCompletion completion = nullptr) {
    requests_->installFile(url, std::move(completion));
  }

  // Sign-out: forgets every registration and request and fails every waiter with the logout error.
  void reset();
  // Closes every framework device, unless a player view is still registered.
  void closeAllDevices() override;

  // Closes the ID's framework device when nothing holds it: not creating, leased, playing or grouped.
  void releaseIfIdle(const std::string& deviceID) { records_->releaseIfIdle(deviceID); }
  void stopRealTimePlay(const std::string& deviceID) { play_->stopRealTimePlay(deviceID); }
  void disableInputSync() { groupInput_->disableInputSync(); }
  void releaseFollowerTouches() { groupInput_->releaseFollowerTouches(); }

  // Real-time play into a player window's container view. The outcome reaches the handlers.
  void startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                         std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                         std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                         const std::shared_ptr<platform::ui::View>& containerView) {
    play_->startRealTimePlay(deviceID, options, std::move(eventHandler), std::move(streamHandler), containerView);
  }
  void startReadyDevice(const std::string& deviceID, const DeviceRealTimeOptions& options,
                        std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                        std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                        const std::shared_ptr<platform::ui::View>& containerView) {
    play_->startReadyDevice(deviceID, options, std::move(eventHandler), std::move(streamHandler), containerView);
  }
  void setPlayerLandscape(bool landscape, platform::ui::View& containerView) {
    play_->setPlayerLandscape(landscape, containerView);
  }
  void rotatePlayer(platform::ui::View& containerView, double degrees) { play_->rotatePlayer(containerView, degrees); }
  bool isNotPlaying(const std::string& deviceID) const { return play_->playerView(deviceID) == nullptr; }
  bool isRegistered(const std::string& deviceID) const { return records_->isRegistered(deviceID); }
  KZDevicePtr realTimeDevice(const std::string& deviceID) const { return play_->realTimeDevice(deviceID); }
  std::vector<std::string> realTimeDeviceIDs() const { return records_->playingDeviceIDs(); }
  // The player view of a playing device, null when it does not play.
  std::shared_ptr<CloudPhonePlayerView> playerView(const std::string& deviceID) const {
    return play_->playerView(deviceID);
  }

  // Simulated touches on a playing device's touch view; points are in that view's coordinates.
  void simulateTap(const std::string& deviceID, platform::ui::Point point) { play_->simulateTap(deviceID, point); }
  void simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
    play_->simulateTouchDown(deviceID, point, index);
  }
  void simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
    play_->simulateTouchMove(deviceID, point, index);
  }
  void simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
    play_->simulateTouchUp(deviceID, point, index);
  }
  void cancelSimulatedTouches(const std::string& deviceID) { play_->cancelSimulatedTouches(deviceID); }

  // Group input: the main device's input is mirrored to the other members, at once or after "sync-time" seconds.
  static constexpr size_t kMaximumInputSyncDevices = GroupInput::kMaximumInputSyncDevices;
  using InputSyncOutlets = GroupInput::Outlets;
  void setInputSyncOutlets(InputSyncOutlets outlets) { groupInput_->setOutlets(std::move(outlets)); }
  // True when the group is on with this main device; refused (false, nothing changed) above 100 devices.
  bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberDeviceIDs) {
    return groupInput_->enableInputSync(mainDeviceID, memberDeviceIDs);
  }
  void setInputSyncActive(bool active) { groupInput_->setInputSyncActive(active); }
  bool hasInputSyncMain() const { return groupInput_->hasInputSyncMain(); }
  // None unless the ID is the main device; else whether mirroring runs.
  std::optional<bool> isInputSyncMain(const std::string& deviceID) const {
    return groupInput_->isInputSyncMain(deviceID);
  }
  // The one entry of all touch and key input of a device.
  void sendInput(const std::string& deviceID, DeviceAction action) {
    groupInput_->sendInput(deviceID, std::move(action));
  }
  const std::optional<std::string>& inputSyncMainDeviceID() const { return groupInput_->inputSyncMainDeviceID(); }
  bool isInputSyncEnabled() const { return groupInput_->isInputSyncEnabled(); }

  // Device operations (see DeviceOperations).
  void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID) {
    operations_->sendTouchEvent(name, event, deviceID);
  }
  void sendText(const std::string& text, const std::string& deviceID) { operations_->sendText(text, deviceID); }
  void copyTextToPasteboard(const std::string& text, const std::string& deviceID) {
    operations_->copyTextToPasteboard(text, deviceID);
  }
  void setVideoQuality(VideoQuality quality, const std::string& deviceID) {
    operations_->setVideoQuality(quality, deviceID);
  }
  void setKeyboard(DeviceKeyboardType type, const std::string& deviceID) { operations_->setKeyboard(type, deviceID); }
  void disableAudioStream(bool disabled, const std::string& deviceID) {
    operations_->disableAudioStream(disabled, deviceID);
  }
  void setLanguage(const std::string& language, const std::string& deviceID) {
    operations_->setLanguage(language, deviceID);
  }
  void shakeDevice(const std::string& deviceID) { operations_->shakeDevice(deviceID); }
  void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event) { operations_->sendTouchEvent(name, event); }
  void sendText(const std::string& text) { operations_->sendText(text); }
  void copyTextToPasteboard(const std::string& text) { operations_->copyTextToPasteboard(text); }
  void setVideoQuality(VideoQuality quality) { operations_->setVideoQuality(quality); }
  void setKeyboard(DeviceKeyboardType type) { operations_->setKeyboard(type); }
  void disableAudioStream(bool disabled) { operations_->disableAudioStream(disabled); }
  void setLanguage(const std::string& language) { operations_->setLanguage(language); }
  void shakeDevice() { operations_->shakeDevice(); }

  // The parts, for the framework delegates that route a device's events to its handlers.
  const DeviceRecords& records() const { return *records_; }

 protected:
  explicit CloudPhoneCommunicator(Collaborators collaborators);

 private:
  friend class CloudPhoneCommunicatorTestPeer;
  template <typename T, typename... Args>
  friend std::shared_ptr<T> platform::makeMainThreadBound(platform::MainQueue& queue, Args&&... args);

  void print(const std::string& operation, const std::string& rest) const;

  Collaborators collaborators_;
  const std::shared_ptr<FrameworkDelegateSlots> delegates_;
  const std::shared_ptr<DeviceRecords> records_;
  const std::shared_ptr<DeviceRegistry> registry_;
  const std::shared_ptr<DeviceLeases> leases_;
  const std::shared_ptr<GroupInput> groupInput_;
  const std::shared_ptr<RealTimePlay> play_;
  const std::unique_ptr<DeviceRequests> requests_;
  const std::unique_ptr<DeviceOperations> operations_;

  AuthenticationFailureHandler authenticationFailureHandler_;
  mutable std::mutex authenticationFailureLock_;
  bool isHandlingAuthenticationFailure_ = false;
};

}  // namespace kz
