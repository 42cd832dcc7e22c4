#pragma once

#include "device/breadcrumb_recorder.h"
#include "device/cloud_phone_handlers.h"
#include "device/cloud_phone_player_view.h"
#include "device/cloud_phone_touch_event_forwarder.h"
#include "device/device_connection_types.h"
#include "device/input_sync_outlets.h"
#include "device/main_thread_bound.h"
#include "device/resource_monitor.h"
#include "foundation/devices_closing.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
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
#include <utility>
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
  // Ends one lease. May be called from any thread and any number of times: it acts once, later, on the main queue.
  using ReleaseCallback = std::function<void()>;
  // Runs once: with the device and a live release callback, or with no device, the error and a release callback
  // that does nothing.
  using DeviceOperation = platform::OnceCallback<void(KZDevicePtr, FrameworkError, ReleaseCallback)>;
  using RegistrationEntry = std::pair<std::string, std::optional<DeviceOptions>>;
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
  static constexpr size_t kRegistrationChunk = 100;
  static constexpr size_t kBatchSize = 50;
  static constexpr size_t kMaximumCreationsInFlight = 8;
  static constexpr size_t kMaximumActiveDevices = 100;
  static constexpr std::uint64_t kDescriptorReserve = 256;
  static constexpr platform::Duration kCreationTimeout = platform::seconds(30.0);
  static constexpr platform::Duration kOneOffLeaseHold = platform::seconds(2.0);
  // How long a one-off request under a lease (snapshot, shell command, query, transfer) waits for the framework's
  // answer before it ends with a time-out error and releases its lease.
  static constexpr platform::Duration kOneOffRequestTimeout = platform::seconds(60.0);

  static std::shared_ptr<CloudPhoneCommunicator> create(Collaborators collaborators);
  ~CloudPhoneCommunicator() override;
  CloudPhoneCommunicator(const CloudPhoneCommunicator&) = delete;
  CloudPhoneCommunicator& operator=(const CloudPhoneCommunicator&) = delete;

  // Launch: the resource log and the framework's own logs go to the folder, and the open-file limit is raised.
  virtual void setupWithLogPath(const std::string& path);
  virtual void configClient(const ClientInitOptions& options, std::shared_ptr<UserIdentityProviding> provider);
  // The teardown at exit (spelled so): stops all play, closes every device and releases the framework.
  virtual void destory();

  virtual AuthenticationFailureHandler authenticationFailureHandler() const;
  virtual void setAuthenticationFailureHandler(AuthenticationFailureHandler handler);
  // An alternative source of device parameters for creations; nothing in the application sets one.
  void setDeviceParamsLoader(DeviceParamsLoader loader);

  // Registration: main thread only (a call elsewhere stops the process). registerDevices returns at once and
  // registers in chunks of 100 on the following main-queue turns; a newer call replaces one still in progress.
  virtual void registerDevice(const std::string& deviceID, const std::optional<DeviceOptions>& options,
                              const std::optional<std::string>& userID, const std::optional<std::string>& userToken);
  virtual void registerDevices(std::vector<RegistrationEntry> entries, const std::optional<std::string>& userID,
                               const std::optional<std::string>& userToken);

  // The device of the ID under a lease: at once when it is ready, otherwise after the pump has created it.
  // Callable from any thread.
  virtual void withDeviceLease(const std::string& deviceID, DeviceOperation operation);
  // Takes the device over from other viewers, holding it 2.0 s. Callable from any thread.
  virtual void acquireDevice(const std::string& deviceID);
  // Changes a registered device's transport; reports false when it is not registered or its device is busy.
  virtual void setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                              const std::function<void(bool)>& completion);
  virtual void removeDevice(const std::string& deviceID);

  // Creates the waiting devices in batches within the active-device and file-descriptor limits.
  virtual void drainPendingDevices();
  // The framework device's ready report (no error) or error report.
  virtual void deviceDidConnect(const KZDevicePtr& device, const FrameworkError& error);

  // The first authentication failure removes its device (keeping the registration) and tells the application;
  // later ones are ignored until refreshUserToken has pushed a new token to every device.
  virtual void handleAuthenticationFailure(const std::string& deviceID, const KZDevicePtr& device);
  virtual void refreshUserToken();

  // One-off requests answered by the framework. Completions are optional (the request still runs) and run on the
  // framework's callback thread unless said otherwise. The forms with a device ID hold a lease until the answer has
  // been handed on; the forms without one act on a playing device, take no lease and expect the main thread.
  using ErrorCompletion = platform::OnceCallback<void(FrameworkError)>;
  using PackageNameCompletion = platform::OnceCallback<void(std::optional<std::string>, FrameworkError)>;
  using SnapshotCompletion =
      platform::OnceCallback<void(std::optional<SnapshotInfo>, const std::string& deviceID, FrameworkError)>;
  using DictionaryInfoCompletion = platform::OnceCallback<void(std::optional<FrameworkDictionary>, FrameworkError)>;
  using TextInfoCompletion = platform::OnceCallback<void(std::optional<std::string>, FrameworkError)>;
  using TransferStatusCompletion =
      platform::OnceCallback<void(std::optional<KZTransFileStatusObc>, FrameworkError)>;

  static constexpr const char* kForegroundQuery = "dumpsys window windows | grep -E 'mCurrentFocus|mFocusedApp'";

  virtual void sendCommand(const ADBCommand& command, const std::string& deviceID,
                           ErrorCompletion completion = nullptr);
  virtual void sendCommand(const ADBCommand& command, ErrorCompletion completion = nullptr);
  // The package of the app in front; the completion runs on the main queue.
  virtual void fetchActivePackageName(const std::string& deviceID, PackageNameCompletion completion = nullptr);
  // The package part of the first component name ("package/activity") in a window dump.
  static std::optional<std::string> extractPackageName(const std::string& output);

  // Options outside what the framework can take (a size that makeSizeObject refuses, a quality outside 32 bits, an
  // unknown format) are refused before any device is asked.
  virtual void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options,
                               SnapshotCompletion completion = nullptr);

  virtual void fetchDiskInfo(const std::string& deviceID, DictionaryInfoCompletion completion = nullptr);
  virtual void fetchLaunchableAppInfo(const std::string& deviceID, TextInfoCompletion completion = nullptr);
  virtual void fetchUninstallableAppInfo(const std::string& deviceID, TextInfoCompletion completion = nullptr);
  virtual void fetchCloudPhoneResourceInfo(const std::string& deviceID, DictionaryInfoCompletion completion = nullptr);

  virtual void queryTransferTask(const std::string& deviceID, const std::string& taskID,
                                 TransferStatusCompletion completion);
  virtual void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                                 ErrorCompletion completion);
  virtual void transferFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion = nullptr);
  virtual void installFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion = nullptr);
  virtual void transferFile(const std::string& url, ErrorCompletion completion = nullptr);
  virtual void installFile(const std::string& url, ErrorCompletion completion = nullptr);

  // Sign-out: forgets every registration and request and fails every waiter with the logout error.
  virtual void reset();
  // Closes every framework device, unless a player view is still registered.
  void closeAllDevices() override;

  // Closes the ID's framework device when nothing holds it: not creating, leased, playing or grouped.
  virtual void releaseIfIdle(const std::string& deviceID);
  virtual void stopRealTimePlay(const std::string& deviceID);
  virtual void disableInputSync();
  virtual void releaseFollowerTouches();

  // Real-time play into a player window's container view. The outcome reaches the handlers.
  virtual void startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                 std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                 std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                 const std::shared_ptr<platform::ui::View>& containerView);
  virtual void startReadyDevice(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                const std::shared_ptr<platform::ui::View>& containerView);
  virtual void setPlayerLandscape(bool landscape, platform::ui::View& containerView);
  virtual void rotatePlayer(platform::ui::View& containerView, double degrees);
  virtual bool isNotPlaying(const std::string& deviceID) const;
  virtual bool isRegistered(const std::string& deviceID) const;
  virtual KZDevicePtr realTimeDevice(const std::string& deviceID) const;
  virtual std::vector<std::string> realTimeDeviceIDs() const;
  // The player view of a playing device, null when it does not play.
  std::shared_ptr<CloudPhonePlayerView> playerView(const std::string& deviceID) const;

  // Simulated touches on a playing device's touch view; points are in that view's coordinates.
  virtual void simulateTap(const std::string& deviceID, platform::ui::Point point);
  virtual void simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  virtual void simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  virtual void simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  virtual void cancelSimulatedTouches(const std::string& deviceID);

  // Group input: the main device's input is mirrored to the other members, at once or after "sync-time" seconds.
  static constexpr size_t kMaximumInputSyncDevices = 100;
  struct InputSyncOutlets {
    // Read anew for each mirrored input; without it the delay is 0.
    SettingsManager* settings = nullptr;
    std::weak_ptr<BatchControlStatusSending> page;
    std::weak_ptr<InputSyncToolbarRefreshing> toolbars;
  };
  void setInputSyncOutlets(InputSyncOutlets outlets);
  // True when the group is on with this main device; refused (false, nothing changed) above 100 devices.
  virtual bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberDeviceIDs);
  virtual void setInputSyncActive(bool active);
  virtual bool hasInputSyncMain() const;
  // None unless the ID is the main device; else whether mirroring runs.
  virtual std::optional<bool> isInputSyncMain(const std::string& deviceID) const;
  // The one entry of all touch and key input of a device.
  virtual void sendInput(const std::string& deviceID, DeviceAction action);
  const std::optional<std::string>& inputSyncMainDeviceID() const { return inputSyncMainDeviceID_; }
  bool isInputSyncEnabled() const { return isInputSyncEnabled_; }

  // Device operations. The input ones reach registered devices (and their group); the others a playing device.
  // Without an ID they act on one playing device.
  virtual void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event, const std::string& deviceID);
  virtual void sendText(const std::string& text, const std::string& deviceID);
  virtual void copyTextToPasteboard(const std::string& text, const std::string& deviceID);
  virtual void setVideoQuality(VideoQuality quality, const std::string& deviceID);
  virtual void setKeyboard(DeviceKeyboardType type, const std::string& deviceID);
  virtual void disableAudioStream(bool disabled, const std::string& deviceID);
  virtual void setLanguage(const std::string& language, const std::string& deviceID);
  virtual void shakeDevice(const std::string& deviceID);
  virtual void sendTouchEvent(DeviceTouchName name, DeviceTouchEvent event);
  virtual void sendText(const std::string& text);
  virtual void copyTextToPasteboard(const std::string& text);
  virtual void setVideoQuality(VideoQuality quality);
  virtual void setKeyboard(DeviceKeyboardType type);
  virtual void disableAudioStream(bool disabled);
  virtual void setLanguage(const std::string& language);
  virtual void shakeDevice();

 protected:
  explicit CloudPhoneCommunicator(Collaborators collaborators);

 private:
  friend class CloudPhoneCommunicatorTestPeer;
  friend class CloudPhoneEventDelegate;
  friend class CloudPhoneStreamDelegate;
  template <typename T, typename... Args>
  friend std::shared_ptr<T> makeMainThreadBound(platform::MainQueue& queue, Args&&... args);

  // Everything held for one device ID, so that forgetting a device is one erase. An ID without a record, or with
  // an empty one, holds nothing.
  struct DeviceRecord {
    std::optional<DeviceMetadata> metadata;       // registered
    std::optional<KZDeviceParamsObc> lastParams;  // the parameters of its last creation, reused by the next
    std::optional<std::string> creationToken;     // a creation is in flight
    std::optional<std::vector<Waiter>> waiters;   // set from the first request until its creation ends
    std::optional<std::int64_t> leases;           // an entry of 0 may remain
    bool ready = false;
    KZDevicePtr device;                           // the framework device
    std::uint64_t deviceOrder = 0;                // when the device was made: devices are walked in that order
    std::optional<std::string> playbackRequest;   // the latest play request
    KZDevicePtr playingDevice;                    // set while it plays
    std::shared_ptr<CloudPhonePlayerView> player;
    std::shared_ptr<CloudPhoneEventProtocol> eventHandler;
    std::shared_ptr<CloudPhoneStreamProtocol> streamHandler;
    std::shared_ptr<KZDeviceTouchDelegate> touchForwarder;
    bool inputSyncMember = false;
  };

  DeviceRecord* findRecord(const std::string& deviceID);
  const DeviceRecord* findRecord(const std::string& deviceID) const;
  // The ID's record, made empty when it has none.
  DeviceRecord& recordFor(const std::string& deviceID);
  // The ID's framework device, null when it has none.
  KZDevicePtr deviceOf(const std::string& deviceID) const;
  bool isCreating(const std::string& deviceID) const;
  bool isReady(const std::string& deviceID) const;
  bool isInputSyncMember(const std::string& deviceID) const;
  size_t creationsInFlight() const;
  // Makes the device the ID's framework device.
  void storeDevice(DeviceRecord& record, KZDevicePtr device);
  std::vector<KZDevicePtr> devicesInCreationOrder() const;
  // The group's members in text order.
  std::vector<std::string> inputSyncMembers() const;
  // Takes the ID's waiters out, leaving it without a wait.
  std::vector<Waiter> takeWaiters(const std::string& deviceID);

  void registerDeviceChunk(std::shared_ptr<const std::vector<RegistrationEntry>> entries, size_t start,
                           std::int64_t generation, std::optional<std::string> userID,
                           std::optional<std::string> userToken);
  void postDrain();
  // The IDs with a framework device or a creation in flight.
  size_t activeDeviceCount() const;
  // The IDs with a framework device.
  size_t connectedDeviceCount() const;
  bool anyLeaseHeld() const;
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
  void grantLease(const std::string& deviceID, const KZDevicePtr& device, DeviceOperation operation);
  ReleaseCallback makeReleaseCallback(const std::string& deviceID, const KZDevicePtr& device);
  void endLease(const std::string& deviceID, const std::weak_ptr<KZDevice>& device);
  // A lease that ends 2.0 s after the lease path answered; the action runs only when a device was handed over.
  void withOneOffDeviceLease(const std::string& deviceID, std::function<void(const KZDevicePtr&)> action);

  void print(const std::string& operation, const std::string& rest) const;
  void recordStreamBreadcrumb(const std::string& message, int level, const std::string& deviceID) const;
  // Takes the ID's framework device out and closes it.
  void closeAndForgetDevice(const std::string& deviceID);
  void dropReadyState(const std::string& deviceID);
  bool isHeld(const std::string& deviceID) const;

  void continueRealTimePlay(KZDevicePtr device, FrameworkError error, ReleaseCallback release,
                            const std::string& deviceID, const std::string& requestID,
                            const std::weak_ptr<platform::ui::View>& container,
                            std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                            std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                            const DeviceRealTimeOptions& options);
  void handleFirstVideoFrame(const std::optional<std::string>& uuid);
  std::shared_ptr<CloudPhoneTouchView> touchViewFor(const std::string& deviceID, const std::string& operation);
  void warmUpInputSyncMember(const std::string& deviceID);
  void inputSyncMemberDidFail(const std::string& deviceID, const FrameworkError& error);
  // The group as a mirrored input needs it, kept until the membership or a member's device changes, so an input
  // costs what the framework calls cost.
  struct InputSyncFollowers {
    bool allMembersReady = false;
    std::vector<std::string> ids;        // the followers in text order
    std::vector<KZDevicePtr> devices;    // the devices of those that have one, in the same order
  };
  std::shared_ptr<const InputSyncFollowers> inputSyncFollowers();
  // Called wherever the group's membership or a device's ready state or object changes.
  void inputSyncMembersChanged() { inputSyncFollowers_.reset(); }
  void mirrorInput(const std::string& mainDeviceID, const KZDevicePtr& mainDevice, const DeviceAction& action);
  void applyToFollowers(const std::vector<std::string>& followers, const DeviceAction& action);
  // "sync-time" in seconds, 0 to 1000.
  double inputSyncDelaySeconds() const;
  // The input family: registered devices only, then sendInput with the send step.
  void sendRegisteredInput(const std::string& operation, const std::string& notRegisteredEnding,
                           const std::string& deviceID, DeviceAction send);
  // The playing family: the playing device of the ID, or null after the "未实时连接" line.
  KZDevicePtr playingDevice(const std::string& operation, const std::string& deviceID);
  // The family without an ID: one playing device, or null after the "没有实时连接的设备" line.
  KZDevicePtr anyPlayingDevice(const std::string& operation);

  Collaborators collaborators_;

  AuthenticationFailureHandler authenticationFailureHandler_;
  mutable std::mutex authenticationFailureLock_;
  bool isHandlingAuthenticationFailure_ = false;
  DeviceParamsLoader deviceParamsLoader_;
  std::unordered_map<std::string, DeviceRecord> records_;
  std::uint64_t devicesMade_ = 0;
  std::deque<std::string> pendingDevices_;
  std::deque<std::string> currentBatch_;
  bool isDraining_ = false;
  bool isResetting_ = false;
  std::optional<std::int64_t> batchFDCount_;
  std::int64_t metadataRegistrationGeneration_ = 0;
  std::shared_ptr<KZClient> client_;
  std::optional<ClientInitOptions> clientOptions_;
  std::shared_ptr<UserIdentityProviding> userIdentityProvider_;
  std::optional<std::string> inputSyncMainDeviceID_;
  bool isInputSyncEnabled_ = false;
  std::int64_t inputSyncGeneration_ = 0;
  std::shared_ptr<const InputSyncFollowers> inputSyncFollowers_;
  const std::shared_ptr<KZDeviceAudioPlayer> audioPlayer_;
  std::shared_ptr<KZDeviceDelegate> eventDelegate_;
  std::shared_ptr<KZDeviceRealPlayDelegate> streamDelegate_;
  InputSyncOutlets inputSyncOutlets_;
};

}  // namespace kz
