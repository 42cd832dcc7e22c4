#include "device/cloud_phone_communicator.h"

#include "device/cloud_phone_delegates.h"
#include "platform/uuid.h"

#include <fmt/format.h>

#include <algorithm>

namespace kz {

namespace {

constexpr const char* kClassName = "CloudPhoneCommunicator";

constexpr const char* kResourcesDomain = "DeviceResources";

platform::Error tooManyActiveDevicesError() {
  return platform::Error(kResourcesDomain, 100, "活跃设备已达 100 台，请关闭部分设备后重试");
}
platform::Error tooFewDescriptorsError() {
  return platform::Error(kResourcesDomain, 101, "可用文件句柄不足，请关闭部分设备后重试");
}
platform::Error connectTimeoutError() { return platform::Error(kResourcesDomain, 408, "设备连接超时"); }

std::string makeCreationToken() { return platform::randomUuid(); }

// The device token of a client with an app key: compact JSON naming the device and the user.
platform::Result<std::string> makeDeviceToken(const std::string& deviceID, const std::string& userID,
                                              const std::string& userToken) {
  const nlohmann::json token = {{"deviceId", deviceID}, {"token", userToken}, {"uid", userID}};
  try {
    return token.dump();
  } catch (const nlohmann::json::type_error&) {
    // The serialiser refuses text that is not valid UTF-8.
    return platform::Error("JSONConversionError", 0, "无法将 JSON 数据转换为 UTF-8 字符串");
  }
}

CloudPhoneCommunicator::ReleaseCallback doNothingRelease() {
  return [] {};
}

}  // namespace

std::shared_ptr<CloudPhoneCommunicator> CloudPhoneCommunicator::create(Collaborators collaborators) {
  platform::MainQueue& queue = collaborators.mainQueue;
  // The communicator and its delegates belong to the main thread: a last owner elsewhere leaves their teardown
  // to the main queue.
  auto communicator = makeMainThreadBound<CloudPhoneCommunicator>(queue, std::move(collaborators));
  const auto& c = communicator->collaborators_;
  communicator->eventDelegate_ =
      makeMainThreadBound<CloudPhoneEventDelegate>(queue, communicator, c.printLine, c.breadcrumbs);
  communicator->streamDelegate_ =
      makeMainThreadBound<CloudPhoneStreamDelegate>(queue, communicator, c.printLine, c.breadcrumbs);
  return communicator;
}

CloudPhoneCommunicator::CloudPhoneCommunicator(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), audioPlayer_(collaborators_.framework.makeAudioPlayer()) {}

CloudPhoneCommunicator::~CloudPhoneCommunicator() = default;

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

void CloudPhoneCommunicator::setDeviceParamsLoader(DeviceParamsLoader loader) {
  deviceParamsLoader_ = std::move(loader);
}

void CloudPhoneCommunicator::reset() {
  isResetting_ = true;
  metadata_.clear();
  realTimeDeviceParamsMap_.clear();
  pendingDevices_.clear();
  currentBatch_.clear();
  creating_.clear();
  readyDevices_.clear();
  inputSyncMembersChanged();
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
  // Stopping play releases an idle device at once; a lease held on each playing device for the length of this step
  // keeps every device open until the last play has stopped. The reset has emptied the lease counts, and they go
  // again with the devices below.
  for (const auto& deviceID : playing) {
    ++leases_[deviceID];
  }
  for (const auto& deviceID : playing) {
    stopRealTimePlay(deviceID);
  }
  realTimeDevices_.clear();
  leases_.clear();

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
  inputSyncMembersChanged();
  readyDevices_.erase(deviceID);
  leases_.erase(deviceID);
}

void CloudPhoneCommunicator::closeAndForgetDevice(const std::string& deviceID) {
  inputSyncMembersChanged();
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
  inputSyncMembersChanged();
  for (const auto& deviceID : formerMembers) {
    releaseIfIdle(deviceID);
  }
  isInputSyncEnabled_ = false;
  postDrain();
  collaborators_.printLine("批量输入同步已关闭");
}


// Registry and batch pump.

void CloudPhoneCommunicator::registerDevice(const std::string& deviceID, const std::optional<DeviceOptions>& options,
                                            const std::optional<std::string>& userID,
                                            const std::optional<std::string>& userToken) {
  platform::requireMainThread(collaborators_.mainQueue, "CloudPhoneCommunicator.registerDevice");
  metadata_[deviceID] = DeviceMetadata{options, userID, userToken};
}

void CloudPhoneCommunicator::registerDevices(std::vector<RegistrationEntry> entries,
                                             const std::optional<std::string>& userID,
                                             const std::optional<std::string>& userToken) {
  platform::requireMainThread(collaborators_.mainQueue, "CloudPhoneCommunicator.registerDevices");
  const std::int64_t generation = ++metadataRegistrationGeneration_;
  auto shared = std::make_shared<const std::vector<RegistrationEntry>>(std::move(entries));
  collaborators_.mainQueue.post([weak = weak_from_this(), shared, generation, userID, userToken] {
    if (auto self = weak.lock()) {
      self->registerDeviceChunk(shared, 0, generation, userID, userToken);
    }
  });
}

void CloudPhoneCommunicator::registerDeviceChunk(std::shared_ptr<const std::vector<RegistrationEntry>> entries,
                                                 size_t start, std::int64_t generation,
                                                 std::optional<std::string> userID,
                                                 std::optional<std::string> userToken) {
  // A newer bulk registration replaces this one; the entries not registered yet never are.
  if (generation != metadataRegistrationGeneration_) {
    return;
  }
  const size_t end = std::min(entries->size(), start + kRegistrationChunk);
  for (size_t index = start; index < end; ++index) {
    const auto& [deviceID, options] = (*entries)[index];
    metadata_[deviceID] = DeviceMetadata{options, userID, userToken};
  }
  if (end < entries->size()) {
    collaborators_.mainQueue.post([weak = weak_from_this(), entries, end, generation, userID, userToken] {
      if (auto self = weak.lock()) {
        self->registerDeviceChunk(entries, end, generation, userID, userToken);
      }
    });
  }
}

void CloudPhoneCommunicator::postDrain() {
  collaborators_.mainQueue.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->drainPendingDevices();
    }
  });
}

size_t CloudPhoneCommunicator::activeDeviceCount() const {
  size_t count = deviceMap_.size();
  for (const auto& [deviceID, token] : creating_) {
    if (!deviceMap_.contains(deviceID)) {
      ++count;
    }
  }
  return count;
}

bool CloudPhoneCommunicator::anyLeaseHeld() const {
  return std::any_of(leases_.begin(), leases_.end(), [](const auto& entry) { return entry.second > 0; });
}

void CloudPhoneCommunicator::drainPendingDevices() {
  if (isDraining_ || isResetting_) {
    return;
  }
  isDraining_ = true;
  auto& resources = collaborators_.resources;

  if (currentBatch_.empty() && creating_.empty()) {
    if (batchFDCount_) {
      resources.writeResourceLog(fmt::format("Device batch completed: FD {} -> {}, active={}", *batchFDCount_,
                                             resources.openDescriptorCount(), deviceMap_.size()));
      batchFDCount_.reset();
    }
    const size_t batchSize = std::min(pendingDevices_.size(), kBatchSize);
    currentBatch_.assign(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    pendingDevices_.erase(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    if (!currentBatch_.empty()) {
      batchFDCount_ = resources.openDescriptorCount();
    }
  }

  while (!currentBatch_.empty() && creating_.size() < kMaximumCreationsInFlight) {
    // At the device limit a held lease will be released and run the pump again; without one nothing would.
    if (activeDeviceCount() >= kMaximumActiveDevices && anyLeaseHeld()) {
      break;
    }
    const std::string deviceID = currentBatch_.front();
    currentBatch_.pop_front();
    if (!waiters_.contains(deviceID)) {
      continue;
    }
    if (activeDeviceCount() > kMaximumActiveDevices - 1) {
      finish(deviceID, tooManyActiveDevicesError());
      continue;
    }
    const std::int64_t descriptors = resources.openDescriptorCount();
    const auto softLimit = resources.softOpenFileLimit();
    if (descriptors < 0 || !softLimit || static_cast<std::uint64_t>(descriptors) + kDescriptorReserve >= *softLimit) {
      finish(deviceID, tooFewDescriptorsError());
      continue;
    }
    const std::string creationToken = makeCreationToken();
    creating_[deviceID] = creationToken;
    createDevice(deviceID, creationToken);
    collaborators_.mainQueue.postAfter(kCreationTimeout, [weak = weak_from_this(), deviceID, creationToken] {
      if (auto self = weak.lock()) {
        self->handleCreationTimeout(deviceID, creationToken);
      }
    });
  }

  if (currentBatch_.empty() && creating_.empty() && (!pendingDevices_.empty() || batchFDCount_)) {
    postDrain();
  }
  isDraining_ = false;
}

bool CloudPhoneCommunicator::isCreationCurrent(const std::string& deviceID, const std::string& creationToken) const {
  auto entry = creating_.find(deviceID);
  return entry != creating_.end() && entry->second == creationToken;
}

void CloudPhoneCommunicator::createDevice(const std::string& deviceID, const std::string& creationToken) {
  auto registration = metadata_.find(deviceID);
  if (registration == metadata_.end()) {
    finish(deviceID, deviceMissingError("identity"));
    return;
  }
  const DeviceMetadata metadata = registration->second;
  // With a provider the registration's identity is not used, even when the provider has none.
  const auto userID = userIdentityProvider_ ? std::optional(userIdentityProvider_->userID()) : metadata.userID;
  const auto userToken = userIdentityProvider_ ? std::optional(userIdentityProvider_->userToken()) : metadata.userToken;
  if (!userID || !userToken) {
    finish(deviceID, deviceMissingError("identity"));
    return;
  }

  // Whatever the source, the creation goes on in a later main-queue turn.
  KZClient::DeviceParamsCompletion proceed =
      [weak = weak_from_this(), queue = &collaborators_.mainQueue, deviceID, creationToken, userID = *userID,
       userToken = *userToken, options = metadata.options](std::optional<KZDeviceParamsObc> params,
                                                          FrameworkError error) mutable {
        queue->post([weak, deviceID, creationToken, params = std::move(params), error = std::move(error), userID,
                     userToken, options]() mutable {
          if (auto self = weak.lock()) {
            self->continueCreateDevice(deviceID, creationToken, std::move(params), std::move(error), userID,
                                       userToken, options);
          }
        });
      };

  const auto& options = metadata.options;
  if (options && options->hostStr && options->port && *options->port >= 1 && *options->port <= 65535) {
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    params.ipAddress = *options->hostStr;
    params.port = static_cast<std::uint16_t>(*options->port);
    proceed.run(std::move(params), std::nullopt);
  } else if (auto last = realTimeDeviceParamsMap_.find(deviceID); last != realTimeDeviceParamsMap_.end()) {
    proceed.run(last->second, std::nullopt);
  } else if (deviceParamsLoader_) {
    deviceParamsLoader_(deviceID, *userID, *userToken, std::move(proceed));
  } else if (client_) {
    client_->getDeviceParams(deviceID, *userID, *userToken, std::move(proceed));
  } else {
    proceed.run(std::nullopt, deviceMissingError());
  }
}

void CloudPhoneCommunicator::continueCreateDevice(const std::string& deviceID, const std::string& creationToken,
                                                  std::optional<KZDeviceParamsObc> params, FrameworkError error,
                                                  const std::string& userID, const std::string& userToken,
                                                  const std::optional<DeviceOptions>& options) {
  if (!isCreationCurrent(deviceID, creationToken)) {
    return;
  }
  if (!params || error) {
    finish(deviceID, error ? *error : deviceMissingError());
    return;
  }
  params->uid = userID;
  params->transport = options ? static_cast<std::int32_t>(options->connectType) : 0;
  auto token = deviceToken(deviceID, userID, userToken);
  if (!token.ok()) {
    finish(deviceID, token.error());
    return;
  }
  params->token = std::move(token).value();

  auto& resources = collaborators_.resources;
  const std::int64_t descriptorsBefore = resources.openDescriptorCount();
  if (!client_) {
    finish(deviceID, deviceMissingError("createDevice"));
    return;
  }
  auto created = client_->createDevice(*params, eventDelegate_);
  if (!created.ok()) {
    finish(deviceID, created.error());
    return;
  }
  const KZDevicePtr device = std::move(created).value();
  // A success without a device object is a failure: a stored null would be dereferenced at the time-out.
  if (!device) {
    finish(deviceID, deviceMissingError("createDevice"));
    return;
  }
  devices_.push_back(device);
  deviceMap_[deviceID] = device;
  inputSyncMembersChanged();
  realTimeDeviceParamsMap_[deviceID] = *params;
  resources.writeResourceLog(fmt::format("createDevice {}: FD {} -> {}, active={}", deviceID, descriptorsBefore,
                                         resources.openDescriptorCount(), deviceMap_.size()));
}

platform::Result<std::string> CloudPhoneCommunicator::deviceToken(const std::string& deviceID,
                                                                  const std::string& userID,
                                                                  const std::string& userToken) const {
  if (clientOptions_ && clientOptions_->appKey && !clientOptions_->appKey->empty()) {
    return makeDeviceToken(deviceID, userID, userToken);
  }
  return userToken;
}

void CloudPhoneCommunicator::handleCreationTimeout(const std::string& deviceID, const std::string& creationToken) {
  if (isCreationCurrent(deviceID, creationToken)) {
    finish(deviceID, connectTimeoutError());
  }
}

void CloudPhoneCommunicator::deviceDidConnect(const KZDevicePtr& device, const FrameworkError& error) {
  if (!device) {
    return;
  }
  const std::string deviceID = device->config().deviceID;
  auto entry = deviceMap_.find(deviceID);
  // After its creation a device's reports reach only its window.
  if (entry == deviceMap_.end() || entry->second != device || !creating_.contains(deviceID)) {
    return;
  }
  finish(deviceID, error);
}

void CloudPhoneCommunicator::finish(const std::string& deviceID, const FrameworkError& error) {
  creating_.erase(deviceID);
  std::vector<Waiter> waiting;
  if (auto entry = waiters_.find(deviceID); entry != waiters_.end()) {
    waiting = std::move(entry->second);
    waiters_.erase(entry);
  }
  KZDevicePtr device;
  if (error) {
    dropReadyState(deviceID);
    closeAndForgetDevice(deviceID);
  } else {
    readyDevices_.insert(deviceID);
    inputSyncMembersChanged();
    if (auto entry = deviceMap_.find(deviceID); entry != deviceMap_.end()) {
      device = entry->second;
    }
  }
  for (auto& waiter : waiting) {
    waiter.run(device, error);
  }
  // Every waiter has taken its lease by now; a device nobody wanted is closed again at once.
  releaseIfIdle(deviceID);
  postDrain();
}

// Leases.

void CloudPhoneCommunicator::withDeviceLease(const std::string& deviceID, DeviceOperation operation) {
  auto& queue = collaborators_.mainQueue;
  if (!queue.isMainThread()) {
    queue.post([weak = weak_from_this(), deviceID, operation = std::move(operation)]() mutable {
      if (auto self = weak.lock()) {
        self->withDeviceLease(deviceID, std::move(operation));
      } else {
        operation.run(nullptr, deviceMissingError(), doNothingRelease());
      }
    });
    return;
  }
  if (isResetting_ || !metadata_.contains(deviceID)) {
    operation.run(nullptr, deviceMissingError(), doNothingRelease());
    return;
  }
  if (auto device = deviceMap_.find(deviceID); readyDevices_.contains(deviceID) && device != deviceMap_.end()) {
    grantLease(deviceID, device->second, std::move(operation));
    return;
  }
  if (!waiters_.contains(deviceID)) {
    pendingDevices_.push_back(deviceID);
  }
  waiters_[deviceID].push_back(
      [weak = weak_from_this(), deviceID, operation = std::move(operation)](KZDevicePtr device,
                                                                             FrameworkError error) mutable {
        auto self = weak.lock();
        if (device && self) {
          self->grantLease(deviceID, device, std::move(operation));
        } else {
          operation.run(nullptr, error ? error : deviceMissingError(), doNothingRelease());
        }
      });
  postDrain();
}

void CloudPhoneCommunicator::grantLease(const std::string& deviceID, const KZDevicePtr& device,
                                        DeviceOperation operation) {
  ++leases_[deviceID];
  operation.run(device, std::nullopt, makeReleaseCallback(deviceID, device));
}

CloudPhoneCommunicator::ReleaseCallback CloudPhoneCommunicator::makeReleaseCallback(const std::string& deviceID,
                                                                                  const KZDevicePtr& device) {
  // Read and written only in the main-queue task, so it needs no lock.
  auto acted = std::make_shared<bool>(false);
  return [weak = weak_from_this(), queue = &collaborators_.mainQueue, deviceID, device = std::weak_ptr(device),
          acted] {
    queue->post([weak, deviceID, device, acted] {
      if (*acted) {
        return;
      }
      *acted = true;
      if (auto self = weak.lock()) {
        self->endLease(deviceID, device);
      }
    });
  };
}

void CloudPhoneCommunicator::endLease(const std::string& deviceID, const std::weak_ptr<KZDevice>& device) {
  const auto leased = device.lock();
  auto entry = deviceMap_.find(deviceID);
  // The device was closed, replaced or removed meanwhile: its lease went with it.
  if (!leased || entry == deviceMap_.end() || entry->second != leased) {
    return;
  }
  auto& count = leases_[deviceID];
  count = std::max<std::int64_t>(0, count - 1);
  releaseIfIdle(deviceID);
  drainPendingDevices();
}

void CloudPhoneCommunicator::withOneOffDeviceLease(const std::string& deviceID,
                                                   std::function<void(const KZDevicePtr&)> action) {
  withDeviceLease(deviceID, [queue = &collaborators_.mainQueue, action = std::move(action)](
                                KZDevicePtr device, FrameworkError, ReleaseCallback release) {
    if (device) {
      action(device);
    }
    queue->postAfter(kOneOffLeaseHold, [release = std::move(release)] { release(); });
  });
}

void CloudPhoneCommunicator::acquireDevice(const std::string& deviceID) {
  withOneOffDeviceLease(deviceID, [](const KZDevicePtr& device) { device->kickoutOther(); });
}

void CloudPhoneCommunicator::setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                                            const std::function<void(bool)>& completion) {
  auto report = [&](bool result) {
    if (completion) {
      completion(result);
    }
  };
  auto registration = metadata_.find(deviceID);
  if (registration == metadata_.end()) {
    report(false);
    return;
  }
  auto& options = registration->second.options;
  if (!options) {
    options = DeviceOptions{};
  }
  options->connectType = connectType;

  if (auto device = deviceMap_.find(deviceID);
      device != deviceMap_.end() && device->second->config().transport != static_cast<std::int32_t>(connectType)) {
    auto lease = leases_.find(deviceID);
    // A busy device keeps its transport; the new one applies to its next creation.
    if ((lease != leases_.end() && lease->second != 0) || creating_.contains(deviceID)) {
      report(false);
      return;
    }
    stopRealTimePlay(deviceID);
    dropReadyState(deviceID);
    closeAndForgetDevice(deviceID);
  }
  report(true);
}

void CloudPhoneCommunicator::removeDevice(const std::string& deviceID) {
  metadata_.erase(deviceID);
  realTimeDeviceParamsMap_.erase(deviceID);
  std::erase(pendingDevices_, deviceID);
  std::erase(currentBatch_, deviceID);
  creating_.erase(deviceID);
  std::vector<Waiter> waiting;
  if (auto entry = waiters_.find(deviceID); entry != waiters_.end()) {
    waiting = std::move(entry->second);
    waiters_.erase(entry);
  }
  for (auto& waiter : waiting) {
    waiter.run(nullptr, deviceMissingError());
  }
  stopRealTimePlay(deviceID);
  inputSyncDeviceIDs_.erase(deviceID);
  inputSyncMembersChanged();
  if (inputSyncMainDeviceID_ == deviceID) {
    disableInputSync();
  }
  dropReadyState(deviceID);
  closeAndForgetDevice(deviceID);
  // The removal may have freed a creation slot or an active-device place the pump waits for; nothing else would
  // run it again.
  postDrain();
}

// Authentication failure and token refresh.

void CloudPhoneCommunicator::handleAuthenticationFailure(const std::string& deviceID, const KZDevicePtr& device) {
  if (deviceID.empty() || !device) {
    return;
  }
  std::unique_lock lock(authenticationFailureLock_);
  auto entry = deviceMap_.find(deviceID);
  if (isHandlingAuthenticationFailure_ || entry == deviceMap_.end() || entry->second != device) {
    lock.unlock();
    print("handleAuthenticationFailure(deviceID:from:)", ",忽略重复或已失效的鉴权失败,设备:" + deviceID);
    return;
  }
  isHandlingAuthenticationFailure_ = true;
  lock.unlock();

  // The device goes, its registration stays: the page can open it again with a fresh token.
  std::optional<DeviceMetadata> registration;
  if (auto kept = metadata_.find(deviceID); kept != metadata_.end()) {
    registration = kept->second;
  }
  removeDevice(deviceID);
  if (registration) {
    metadata_[deviceID] = *registration;
  }
  if (auto handler = authenticationFailureHandler_) {
    handler(deviceID);
  }
}

void CloudPhoneCommunicator::refreshUserToken() {
  static const std::string kOperation = "refreshUserToken()";
  print(kOperation, ",更新UserToken");
  if (!userIdentityProvider_) {
    print(kOperation, ",userToken is null.");
    return;
  }
  const std::string userToken = userIdentityProvider_->userToken();
  const std::vector<KZDevicePtr> devices = devices_;
  if (clientOptions_ && clientOptions_->appKey && !clientOptions_->appKey->empty()) {
    const std::string userID = userIdentityProvider_->userID();
    for (const auto& device : devices) {
      const std::string deviceID = device->config().deviceID;
      auto token = makeDeviceToken(deviceID, userID, userToken);
      if (!token.ok()) {
        print(kOperation, ",deviceID:" + deviceID + ",token序列化失败:" + token.error().localizedDescription());
        continue;
      }
      device->refreshToken(token.value());
    }
  } else {
    for (const auto& device : devices) {
      device->refreshToken(userToken);
    }
  }
  std::lock_guard lock(authenticationFailureLock_);
  isHandlingAuthenticationFailure_ = false;
}

}  // namespace kz
