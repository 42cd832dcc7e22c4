#include "device/cloud_phone_communicator.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace kz {

namespace {

constexpr const char* kClassName = "CloudPhoneCommunicator";

std::atomic<CloudPhoneCommunicator*> installedCommunicator{nullptr};

}  // namespace

std::shared_ptr<CloudPhoneCommunicator> CloudPhoneCommunicator::create(Collaborators collaborators) {
  platform::MainQueue* queue = &collaborators.mainQueue;
  // The communicator belongs to the main thread: when its last owner lets go elsewhere, it is torn down there.
  return std::shared_ptr<CloudPhoneCommunicator>(
      new CloudPhoneCommunicator(std::move(collaborators)), [queue](CloudPhoneCommunicator* communicator) {
        if (queue->isMainThread()) {
          delete communicator;
        } else {
          queue->post([communicator] { delete communicator; });
        }
      });
}

CloudPhoneCommunicator::CloudPhoneCommunicator(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), audioPlayer_(collaborators_.framework.makeAudioPlayer()) {}

CloudPhoneCommunicator::~CloudPhoneCommunicator() = default;

CloudPhoneCommunicator& CloudPhoneCommunicator::shared() {
  auto* communicator = installedCommunicator.load();
  assert(communicator && "CloudPhoneCommunicator::shared() before the application installed one");
  return *communicator;
}

void CloudPhoneCommunicator::install(CloudPhoneCommunicator* communicator) { installedCommunicator.store(communicator); }

void CloudPhoneCommunicator::print(const std::string& operation, const std::string& rest) const {
  collaborators_.printLine(std::string(kClassName) + "." + operation + rest);
}

void CloudPhoneCommunicator::recordStreamBreadcrumb(const std::string& message, int level,
                                                    const std::string& deviceID) const {
  collaborators_.breadcrumbs.recordBreadcrumb(BreadcrumbRecorder::kStreamCategory, message, level, deviceID,
                                              nlohmann::json::object());
}

void CloudPhoneCommunicator::setupWithLogPath(const std::string& path) {
  print("setupWithLogPath", ",path:" + path);
  collaborators_.resources.setResourceLogDirectory(path);
  collaborators_.resources.raiseOpenFileLimit(kOpenFileLimit);
  collaborators_.framework.sdkInit(path);
}

void CloudPhoneCommunicator::configClient(const ClientInitOptions& options,
                                          std::shared_ptr<UserIdentityProviding> provider) {
  print("configClient", ",path:" + options.description());
  clientOptions_ = options;
  client_ = collaborators_.framework.makeClient(options.makeClientParams());
  userIdentityProvider_ = std::move(provider);
}

CloudPhoneCommunicator::AuthenticationFailureHandler CloudPhoneCommunicator::authenticationFailureHandler() const {
  return authenticationFailureHandler_;
}

void CloudPhoneCommunicator::setAuthenticationFailureHandler(AuthenticationFailureHandler handler) {
  authenticationFailureHandler_ = std::move(handler);
}

void CloudPhoneCommunicator::reset() {
  isResetting_ = true;
  metadata_.clear();
  realTimeDeviceParamsMap_.clear();
  pendingDevices_.clear();
  currentBatch_.clear();
  creating_.clear();
  readyDevices_.clear();
  playbackRequests_.clear();
  batchFDCount_.reset();

  std::vector<Waiter> waiting;
  for (auto& [deviceID, list] : waiters_) {
    for (auto& waiter : list) {
      waiting.push_back(std::move(waiter));
    }
  }
  waiters_.clear();
  // Still resetting while they run, so a request made from inside one fails at once.
  for (auto& waiter : waiting) {
    waiter.run(nullptr, deviceMissingError("logout"));
  }

  leases_.clear();
  isResetting_ = false;
}

void CloudPhoneCommunicator::closeAllDevices() {
  // A player window still shows a device: the call comes from storing a new user while windows are open.
  if (!realTimeDevicePlayerMap_.empty()) {
    return;
  }
  reset();
  disableInputSync();
  for (const auto& device : devices_) {
    device->close();
  }
  devices_.clear();
  deviceMap_.clear();
}

void CloudPhoneCommunicator::destory() {
  print("destory", "");
  reset();

  std::vector<std::string> playing;
  for (const auto& [deviceID, device] : realTimeDevices_) {
    playing.push_back(deviceID);
  }
  for (const auto& deviceID : playing) {
    stopRealTimePlay(deviceID);
  }
  realTimeDevices_.clear();

  for (const auto& device : devices_) {
    device->close();
  }
  devices_.clear();

  deviceMap_.clear();
  realTimeDeviceParamsMap_.clear();
  realTimeDevicePlayerMap_.clear();
  deviceEventHandlers_.clear();
  streamEventHandlers_.clear();
  inputSyncMainDeviceID_.reset();
  inputSyncDeviceIDs_.clear();
  isInputSyncEnabled_ = false;
  touchEventForwarders_.clear();
  eventDelegate_.reset();
  streamDelegate_.reset();
  authenticationFailureHandler_ = nullptr;
  {
    std::lock_guard lock(authenticationFailureLock_);
    isHandlingAuthenticationFailure_ = false;
  }
  collaborators_.framework.sdkCleanup();
}

bool CloudPhoneCommunicator::isHeld(const std::string& deviceID) const {
  if (creating_.contains(deviceID) || realTimeDevices_.contains(deviceID) || inputSyncDeviceIDs_.contains(deviceID)) {
    return true;
  }
  auto lease = leases_.find(deviceID);
  return lease != leases_.end() && lease->second != 0;
}

void CloudPhoneCommunicator::dropReadyState(const std::string& deviceID) {
  readyDevices_.erase(deviceID);
  leases_.erase(deviceID);
}

void CloudPhoneCommunicator::closeAndForgetDevice(const std::string& deviceID) {
  KZDevicePtr device;
  if (auto entry = deviceMap_.find(deviceID); entry != deviceMap_.end()) {
    device = std::move(entry->second);
    deviceMap_.erase(entry);
  }
  std::erase_if(devices_, [&](const KZDevicePtr& candidate) { return candidate->config().deviceID == deviceID; });
  if (device) {
    device->close();
  }
}

void CloudPhoneCommunicator::releaseIfIdle(const std::string& deviceID) {
  if (isHeld(deviceID)) {
    return;
  }
  dropReadyState(deviceID);
  closeAndForgetDevice(deviceID);
}

void CloudPhoneCommunicator::stopRealTimePlay(const std::string& deviceID) {
  static const std::string kOperation = "stopRealTimePlay(deviceID:)";
  playbackRequests_.erase(deviceID);

  auto player = realTimeDevicePlayerMap_.find(deviceID);
  if (player == realTimeDevicePlayerMap_.end()) {
    print(kOperation, "设备渲染代理不存在");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.player_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    releaseIfIdle(deviceID);
    return;
  }
  auto device = deviceMap_.find(deviceID);
  if (device == deviceMap_.end()) {
    print(kOperation, "设备" + deviceID + "尚未没添加");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.device_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    releaseIfIdle(deviceID);
    return;
  }

  print("stopRealTimePlay", ",设备:" + deviceID);
  recordStreamBreadcrumb("sdk.stopRealTimePlay", BreadcrumbRecorder::kInfoLevel, deviceID);
  const KZDevicePtr playingDevice = device->second;
  playingDevice->setAudioDelegate({});
  playingDevice->stopRealPlay();
  playingDevice->setPlayDelegate({});
  realTimeDevices_.erase(deviceID);
  if (player->second) {
    player->second->removeFromSuperview();
  }
  realTimeDevicePlayerMap_.erase(player);
  touchEventForwarders_.erase(deviceID);
  deviceEventHandlers_.erase(deviceID);
  streamEventHandlers_.erase(deviceID);
  releaseIfIdle(deviceID);
}

void CloudPhoneCommunicator::releaseFollowerTouches() {
  if (!isInputSyncEnabled_) {
    return;
  }
  std::unordered_set<std::string> members = inputSyncDeviceIDs_;
  if (inputSyncMainDeviceID_) {
    members.insert(*inputSyncMainDeviceID_);
  }
  for (const auto& deviceID : members) {
    if (auto device = deviceMap_.find(deviceID); device != deviceMap_.end()) {
      device->second->touchEnd();
    }
  }
}

void CloudPhoneCommunicator::disableInputSync() {
  releaseFollowerTouches();
  ++inputSyncGeneration_;
  inputSyncMainDeviceID_.reset();
  const std::unordered_set<std::string> formerMembers = std::exchange(inputSyncDeviceIDs_, {});
  for (const auto& deviceID : formerMembers) {
    releaseIfIdle(deviceID);
  }
  isInputSyncEnabled_ = false;
  collaborators_.printLine("批量输入同步已关闭");
}

}  // namespace kz
