#include "device/cloud_phone_communicator.h"

#include "device/cloud_phone_delegates.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/json_text.h"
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
  if (auto text = platform::exactJsonText(token)) {
    return *text;
  }
  return platform::Error("JSONConversionError", 0, "无法将 JSON 数据转换为 UTF-8 字符串");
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

// Device records.

CloudPhoneCommunicator::DeviceRecord* CloudPhoneCommunicator::findRecord(const std::string& deviceID) {
  auto entry = records_.find(deviceID);
  return entry == records_.end() ? nullptr : &entry->second;
}

const CloudPhoneCommunicator::DeviceRecord* CloudPhoneCommunicator::findRecord(const std::string& deviceID) const {
  auto entry = records_.find(deviceID);
  return entry == records_.end() ? nullptr : &entry->second;
}

CloudPhoneCommunicator::DeviceRecord& CloudPhoneCommunicator::recordFor(const std::string& deviceID) {
  return records_[deviceID];
}

KZDevicePtr CloudPhoneCommunicator::deviceOf(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record ? record->device : nullptr;
}

bool CloudPhoneCommunicator::isCreating(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record && record->creationToken;
}

bool CloudPhoneCommunicator::isReady(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record && record->ready;
}

bool CloudPhoneCommunicator::isInputSyncMember(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record && record->inputSyncMember;
}

size_t CloudPhoneCommunicator::creationsInFlight() const {
  return static_cast<size_t>(std::count_if(records_.begin(), records_.end(),
                                           [](const auto& entry) { return entry.second.creationToken.has_value(); }));
}

void CloudPhoneCommunicator::storeDevice(DeviceRecord& record, KZDevicePtr device) {
  record.device = std::move(device);
  record.deviceOrder = ++devicesMade_;
  inputSyncMembersChanged();
}

std::vector<KZDevicePtr> CloudPhoneCommunicator::devicesInCreationOrder() const {
  std::vector<const DeviceRecord*> withDevice;
  for (const auto& [deviceID, record] : records_) {
    if (record.device) {
      withDevice.push_back(&record);
    }
  }
  std::sort(withDevice.begin(), withDevice.end(),
            [](const DeviceRecord* a, const DeviceRecord* b) { return a->deviceOrder < b->deviceOrder; });
  std::vector<KZDevicePtr> devices;
  devices.reserve(withDevice.size());
  for (const DeviceRecord* record : withDevice) {
    devices.push_back(record->device);
  }
  return devices;
}

std::vector<std::string> CloudPhoneCommunicator::inputSyncMembers() const {
  std::vector<std::string> members;
  for (const auto& [deviceID, record] : records_) {
    if (record.inputSyncMember) {
      members.push_back(deviceID);
    }
  }
  // In text order, so the group's steps run in the same order whatever the table's.
  std::sort(members.begin(), members.end());
  return members;
}

std::vector<CloudPhoneCommunicator::Waiter> CloudPhoneCommunicator::takeWaiters(const std::string& deviceID) {
  DeviceRecord* record = findRecord(deviceID);
  if (!record || !record->waiters) {
    return {};
  }
  std::vector<Waiter> waiting = std::move(*record->waiters);
  record->waiters.reset();
  return waiting;
}

void CloudPhoneCommunicator::reset() {
  isResetting_ = true;
  pendingDevices_.clear();
  currentBatch_.clear();
  batchFDCount_.reset();

  std::vector<Waiter> waiting;
  for (auto& [deviceID, record] : records_) {
    record.metadata.reset();
    record.lastParams.reset();
    record.creationToken.reset();
    record.ready = false;
    record.playbackRequest.reset();
    for (auto& waiter : takeWaiters(deviceID)) {
      waiting.push_back(std::move(waiter));
    }
  }
  inputSyncMembersChanged();
  // Still resetting while they run, so a request made from inside one fails at once.
  for (auto& waiter : waiting) {
    waiter.run(nullptr, deviceMissingError("logout"));
  }

  for (auto& [deviceID, record] : records_) {
    record.leases.reset();
  }
  isResetting_ = false;
}

void CloudPhoneCommunicator::closeAllDevices() {
  // A player window still shows a device: the call comes from storing a new user while windows are open.
  if (std::any_of(records_.begin(), records_.end(), [](const auto& entry) { return entry.second.player != nullptr; })) {
    return;
  }
  reset();
  disableInputSync();
  for (const auto& device : devicesInCreationOrder()) {
    device->close();
  }
  for (auto& [deviceID, record] : records_) {
    record.device.reset();
  }
  inputSyncMembersChanged();
}

void CloudPhoneCommunicator::destory() {
  print("destory", "");
  reset();

  const std::vector<std::string> playing = realTimeDeviceIDs();
  // Stopping play releases an idle device at once; a lease held on each playing device for the length of this step
  // keeps every device open until the last play has stopped. The reset has emptied the lease counts, and they go
  // again with the devices below.
  for (const auto& deviceID : playing) {
    recordFor(deviceID).leases = 1;
  }
  for (const auto& deviceID : playing) {
    stopRealTimePlay(deviceID);
  }

  for (const auto& device : devicesInCreationOrder()) {
    device->close();
  }
  // Nothing is kept of any device.
  records_.clear();
  inputSyncMainDeviceID_.reset();
  isInputSyncEnabled_ = false;
  inputSyncMembersChanged();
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
  const DeviceRecord* record = findRecord(deviceID);
  return record && (record->creationToken || record->playingDevice || record->inputSyncMember ||
                    (record->leases && *record->leases != 0));
}

void CloudPhoneCommunicator::dropReadyState(const std::string& deviceID) {
  inputSyncMembersChanged();
  if (DeviceRecord* record = findRecord(deviceID)) {
    record->ready = false;
    record->leases.reset();
  }
}

void CloudPhoneCommunicator::closeAndForgetDevice(const std::string& deviceID) {
  inputSyncMembersChanged();
  DeviceRecord* record = findRecord(deviceID);
  if (!record) {
    return;
  }
  if (KZDevicePtr device = std::exchange(record->device, nullptr)) {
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
  DeviceRecord* record = findRecord(deviceID);
  if (record) {
    record->playbackRequest.reset();
  }

  if (!record || !record->player) {
    print(kOperation, "设备渲染代理不存在");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.player_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    releaseIfIdle(deviceID);
    return;
  }
  if (!record->device) {
    print(kOperation, "设备" + deviceID + "尚未没添加");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.device_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    releaseIfIdle(deviceID);
    return;
  }

  print("stopRealTimePlay", ",设备:" + deviceID);
  recordStreamBreadcrumb("sdk.stopRealTimePlay", BreadcrumbRecorder::kInfoLevel, deviceID);
  const KZDevicePtr playingDevice = record->device;
  playingDevice->setAudioDelegate({});
  playingDevice->stopRealPlay();
  playingDevice->setPlayDelegate({});
  // The framework calls above may have reached back into the communicator; the record is looked up again.
  record = &recordFor(deviceID);
  record->playingDevice.reset();
  if (auto player = std::exchange(record->player, nullptr)) {
    player->removeFromSuperview();
  }
  record = &recordFor(deviceID);
  record->touchForwarder.reset();
  record->eventHandler.reset();
  record->streamHandler.reset();
  releaseIfIdle(deviceID);
}

void CloudPhoneCommunicator::releaseFollowerTouches() {
  if (!isInputSyncEnabled_) {
    return;
  }
  std::vector<std::string> members = inputSyncMembers();
  if (inputSyncMainDeviceID_ && !isInputSyncMember(*inputSyncMainDeviceID_)) {
    members.push_back(*inputSyncMainDeviceID_);
  }
  for (const auto& deviceID : members) {
    if (auto device = deviceOf(deviceID)) {
      device->touchEnd();
    }
  }
}

void CloudPhoneCommunicator::disableInputSync() {
  releaseFollowerTouches();
  ++inputSyncGeneration_;
  inputSyncMainDeviceID_.reset();
  const std::vector<std::string> formerMembers = inputSyncMembers();
  for (const auto& deviceID : formerMembers) {
    recordFor(deviceID).inputSyncMember = false;
  }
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
  recordFor(deviceID).metadata = DeviceMetadata{options, userID, userToken};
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
    recordFor(deviceID).metadata = DeviceMetadata{options, userID, userToken};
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
  return static_cast<size_t>(std::count_if(records_.begin(), records_.end(), [](const auto& entry) {
    return entry.second.device != nullptr || entry.second.creationToken.has_value();
  }));
}

size_t CloudPhoneCommunicator::connectedDeviceCount() const {
  return static_cast<size_t>(
      std::count_if(records_.begin(), records_.end(), [](const auto& entry) { return entry.second.device != nullptr; }));
}

bool CloudPhoneCommunicator::anyLeaseHeld() const {
  return std::any_of(records_.begin(), records_.end(),
                     [](const auto& entry) { return entry.second.leases.value_or(0) > 0; });
}

void CloudPhoneCommunicator::drainPendingDevices() {
  if (isDraining_ || isResetting_) {
    return;
  }
  isDraining_ = true;
  auto& resources = collaborators_.resources;

  if (currentBatch_.empty() && creationsInFlight() == 0) {
    if (batchFDCount_) {
      resources.writeResourceLog(fmt::format("Device batch completed: FD {} -> {}, active={}", *batchFDCount_,
                                             resources.openDescriptorCount(), connectedDeviceCount()));
      batchFDCount_.reset();
    }
    const size_t batchSize = std::min(pendingDevices_.size(), kBatchSize);
    currentBatch_.assign(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    pendingDevices_.erase(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    if (!currentBatch_.empty()) {
      batchFDCount_ = resources.openDescriptorCount();
    }
  }

  while (!currentBatch_.empty() && creationsInFlight() < kMaximumCreationsInFlight) {
    // At the device limit a held lease will be released and run the pump again; without one nothing would.
    if (activeDeviceCount() >= kMaximumActiveDevices && anyLeaseHeld()) {
      break;
    }
    const std::string deviceID = currentBatch_.front();
    currentBatch_.pop_front();
    if (const DeviceRecord* record = findRecord(deviceID); !record || !record->waiters) {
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
    recordFor(deviceID).creationToken = creationToken;
    createDevice(deviceID, creationToken);
    collaborators_.mainQueue.postAfter(kCreationTimeout, [weak = weak_from_this(), deviceID, creationToken] {
      if (auto self = weak.lock()) {
        self->handleCreationTimeout(deviceID, creationToken);
      }
    });
  }

  if (currentBatch_.empty() && creationsInFlight() == 0 && (!pendingDevices_.empty() || batchFDCount_)) {
    postDrain();
  }
  isDraining_ = false;
}

bool CloudPhoneCommunicator::isCreationCurrent(const std::string& deviceID, const std::string& creationToken) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record && record->creationToken == creationToken;
}

void CloudPhoneCommunicator::createDevice(const std::string& deviceID, const std::string& creationToken) {
  const DeviceRecord* record = findRecord(deviceID);
  if (!record || !record->metadata) {
    finish(deviceID, deviceMissingError("identity"));
    return;
  }
  const DeviceMetadata metadata = *record->metadata;
  const std::optional<KZDeviceParamsObc> lastParams = record->lastParams;
  // With a provider the registration's identity is not used, even when the provider has none.
  const auto userID = userIdentityProvider_ ? std::optional(userIdentityProvider_->userID()) : metadata.userID;
  const auto userToken = userIdentityProvider_ ? std::optional(userIdentityProvider_->userToken()) : metadata.userToken;
  if (!userID || !userToken) {
    finish(deviceID, deviceMissingError("identity"));
    return;
  }

  // Whatever the source, the creation goes on in a later main-queue turn.
  KZClient::DeviceParamsCompletion proceed = platform::continueOnMain(
      collaborators_.mainQueue, weak_from_this(),
      [deviceID, creationToken, userID = *userID, userToken = *userToken, options = metadata.options](
          CloudPhoneCommunicator& self, std::optional<KZDeviceParamsObc> params, FrameworkError error) {
        self.continueCreateDevice(deviceID, creationToken, std::move(params), std::move(error), userID, userToken,
                                  options);
      });

  const auto& options = metadata.options;
  if (options && options->hostStr && options->port && *options->port >= 1 && *options->port <= 65535) {
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    params.ipAddress = *options->hostStr;
    params.port = static_cast<std::uint16_t>(*options->port);
    proceed.run(std::move(params), std::nullopt);
  } else if (lastParams) {
    proceed.run(*lastParams, std::nullopt);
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
  DeviceRecord& record = recordFor(deviceID);
  storeDevice(record, device);
  record.lastParams = *params;
  resources.writeResourceLog(fmt::format("createDevice {}: FD {} -> {}, active={}", deviceID, descriptorsBefore,
                                         resources.openDescriptorCount(), connectedDeviceCount()));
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
  // After its creation a device's reports reach only its window.
  if (deviceOf(deviceID) != device || !isCreating(deviceID)) {
    return;
  }
  finish(deviceID, error);
}

void CloudPhoneCommunicator::finish(const std::string& deviceID, const FrameworkError& error) {
  if (DeviceRecord* record = findRecord(deviceID)) {
    record->creationToken.reset();
  }
  std::vector<Waiter> waiting = takeWaiters(deviceID);
  KZDevicePtr device;
  if (error) {
    dropReadyState(deviceID);
    closeAndForgetDevice(deviceID);
  } else {
    DeviceRecord& record = recordFor(deviceID);
    record.ready = true;
    inputSyncMembersChanged();
    device = record.device;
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
  DeviceRecord* record = findRecord(deviceID);
  if (isResetting_ || !record || !record->metadata) {
    operation.run(nullptr, deviceMissingError(), doNothingRelease());
    return;
  }
  if (record->ready && record->device) {
    grantLease(deviceID, record->device, std::move(operation));
    return;
  }
  if (!record->waiters) {
    pendingDevices_.push_back(deviceID);
    record->waiters.emplace();
  }
  record->waiters->push_back(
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
  auto& leases = recordFor(deviceID).leases;
  leases = leases.value_or(0) + 1;
  operation.run(device, std::nullopt, makeReleaseCallback(deviceID, device));
}

CloudPhoneCommunicator::ReleaseCallback CloudPhoneCommunicator::makeReleaseCallback(const std::string& deviceID,
                                                                                  const KZDevicePtr& device) {
  // Read and written only in the main-queue task, so it needs no lock.
  auto acted = std::make_shared<bool>(false);
  return platform::continueOnMain(collaborators_.mainQueue, weak_from_this(),
                                  [deviceID, device = std::weak_ptr(device), acted](CloudPhoneCommunicator& self) {
                                    if (!*acted) {
                                      *acted = true;
                                      self.endLease(deviceID, device);
                                    }
                                  });
}

void CloudPhoneCommunicator::endLease(const std::string& deviceID, const std::weak_ptr<KZDevice>& device) {
  const auto leased = device.lock();
  // The device was closed, replaced or removed meanwhile: its lease went with it.
  if (!leased || deviceOf(deviceID) != leased) {
    return;
  }
  auto& leases = recordFor(deviceID).leases;
  leases = std::max<std::int64_t>(0, leases.value_or(0) - 1);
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
  DeviceRecord* record = findRecord(deviceID);
  if (!record || !record->metadata) {
    report(false);
    return;
  }
  auto& options = record->metadata->options;
  if (!options) {
    options = DeviceOptions{};
  }
  options->connectType = connectType;

  if (record->device && record->device->config().transport != static_cast<std::int32_t>(connectType)) {
    // A busy device keeps its transport; the new one applies to its next creation.
    if (record->leases.value_or(0) != 0 || record->creationToken) {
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
  std::erase(pendingDevices_, deviceID);
  std::erase(currentBatch_, deviceID);
  if (DeviceRecord* record = findRecord(deviceID)) {
    record->metadata.reset();
    record->lastParams.reset();
    // A creation in flight is abandoned: its late reports no longer match.
    record->creationToken.reset();
  }
  for (auto& waiter : takeWaiters(deviceID)) {
    waiter.run(nullptr, deviceMissingError());
  }
  // A window still showing the device is told its stream is gone, so it offers a reconnect rather than a dead
  // picture.
  std::shared_ptr<CloudPhoneEventProtocol> watcher;
  if (DeviceRecord* record = findRecord(deviceID); record && record->player) {
    watcher = record->eventHandler;
  }
  stopRealTimePlay(deviceID);
  if (DeviceRecord* record = findRecord(deviceID)) {
    record->inputSyncMember = false;
  }
  inputSyncMembersChanged();
  if (inputSyncMainDeviceID_ == deviceID) {
    disableInputSync();
  }
  closeAndForgetDevice(deviceID);
  // Whatever else was held for the device goes with its record.
  records_.erase(deviceID);
  // The removal may have freed a creation slot or an active-device place the pump waits for; nothing else would
  // run it again.
  postDrain();
  if (watcher) {
    watcher->didEncounterError(deviceID, deviceMissingError().code);
  }
}

// Authentication failure and token refresh.

void CloudPhoneCommunicator::handleAuthenticationFailure(const std::string& deviceID, const KZDevicePtr& device) {
  if (deviceID.empty() || !device) {
    return;
  }
  std::unique_lock lock(authenticationFailureLock_);
  if (isHandlingAuthenticationFailure_ || deviceOf(deviceID) != device) {
    lock.unlock();
    print("handleAuthenticationFailure(deviceID:from:)", ",忽略重复或已失效的鉴权失败,设备:" + deviceID);
    return;
  }
  isHandlingAuthenticationFailure_ = true;
  lock.unlock();

  // The device goes, its registration stays: the page can open it again with a fresh token.
  std::optional<DeviceMetadata> registration;
  if (const DeviceRecord* record = findRecord(deviceID)) {
    registration = record->metadata;
  }
  removeDevice(deviceID);
  if (registration) {
    recordFor(deviceID).metadata = std::move(registration);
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
  const std::vector<KZDevicePtr> devices = devicesInCreationOrder();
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
