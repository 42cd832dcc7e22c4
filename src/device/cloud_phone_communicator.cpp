#include "device/cloud_phone_communicator.h"

#include "device/cloud_phone_delegates.h"
#include "device/communicator_line.h"

#include <algorithm>

namespace kz {

std::shared_ptr<CloudPhoneCommunicator> CloudPhoneCommunicator::create(Collaborators collaborators) {
  platform::MainQueue& queue = collaborators.mainQueue;
  // The communicator and its delegates belong to the main thread: a last owner elsewhere leaves their teardown
  // to the main queue.
  auto communicator = platform::makeMainThreadBound<CloudPhoneCommunicator>(queue, std::move(collaborators));
  const auto& c = communicator->collaborators_;
  communicator->delegates_->events =
      platform::makeMainThreadBound<CloudPhoneEventDelegate>(queue, communicator, c.printLine, c.breadcrumbs);
  communicator->delegates_->stream =
      platform::makeMainThreadBound<CloudPhoneStreamDelegate>(queue, communicator, c.printLine, c.breadcrumbs);
  return communicator;
}

CloudPhoneCommunicator::CloudPhoneCommunicator(Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      delegates_(std::make_shared<FrameworkDelegateSlots>()),
      records_(std::make_shared<DeviceRecords>()),
      registry_(platform::makeMainThreadBound<DeviceRegistry>(
          collaborators_.mainQueue, records_, collaborators_.mainQueue, collaborators_.resources, delegates_)),
      leases_(platform::makeMainThreadBound<DeviceLeases>(collaborators_.mainQueue, records_, registry_,
                                                          collaborators_.mainQueue)),
      groupInput_(platform::makeMainThreadBound<GroupInput>(collaborators_.mainQueue, records_, registry_, leases_,
                                                            collaborators_.mainQueue, collaborators_.printLine)),
      play_(platform::makeMainThreadBound<RealTimePlay>(
          collaborators_.mainQueue,
          RealTimePlay::Collaborators{records_, leases_, groupInput_, delegates_, collaborators_.framework,
                                      collaborators_.mainQueue, collaborators_.breadcrumbs, collaborators_.printLine})),
      requests_(
          std::make_unique<DeviceRequests>(leases_, records_, collaborators_.mainQueue, collaborators_.printLine)),
      operations_(std::make_unique<DeviceOperations>(records_, groupInput_, collaborators_.printLine)) {}

CloudPhoneCommunicator::~CloudPhoneCommunicator() = default;

void CloudPhoneCommunicator::print(const std::string& operation, const std::string& rest) const {
  collaborators_.printLine(communicatorLine(operation, rest));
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
  registry_->setClient(options, collaborators_.framework.makeClient(options.makeClientParams()), std::move(provider));
}

void CloudPhoneCommunicator::setAuthenticationFailureHandler(AuthenticationFailureHandler handler) {
  authenticationFailureHandler_ = std::move(handler);
}

void CloudPhoneCommunicator::reset() {
  DeviceRecords& records = *records_;
  registry_->beginReset();

  std::vector<Waiter> waiting;
  for (auto& [deviceID, record] : records.table()) {
    record.metadata.reset();
    record.lastParams.reset();
    record.creationToken.reset();
    record.ready = false;
    record.playbackRequest.reset();
    for (auto& waiter : records.takeWaiters(deviceID)) {
      waiting.push_back(std::move(waiter));
    }
  }
  records.membersChanged();
  // Still resetting while they run, so a request made from inside one fails at once.
  for (auto& waiter : waiting) {
    waiter.run(nullptr, deviceMissingError("logout"));
  }

  for (auto& [deviceID, record] : records.table()) {
    record.leases.reset();
  }
  registry_->endReset();
}

void CloudPhoneCommunicator::closeAllDevices() {
  // A player window still shows a device: the call comes from storing a new user while windows are open.
  if (records_->anyPlayer()) {
    return;
  }
  reset();
  disableInputSync();
  for (const auto& device : records_->devicesInCreationOrder()) {
    device->close();
  }
  for (auto& [deviceID, record] : records_->table()) {
    record.device.reset();
  }
  records_->membersChanged();
}

void CloudPhoneCommunicator::destory() {
  print("destory", "");
  reset();

  const std::vector<std::string> playing = realTimeDeviceIDs();
  // Stopping play releases an idle device at once; a lease held on each playing device for the length of this step
  // keeps every device open until the last play has stopped. The reset has emptied the lease counts, and they go
  // again with the devices below.
  for (const auto& deviceID : playing) {
    records_->recordFor(deviceID).leases = 1;
  }
  for (const auto& deviceID : playing) {
    stopRealTimePlay(deviceID);
  }

  for (const auto& device : records_->devicesInCreationOrder()) {
    device->close();
  }
  // Nothing is kept of any device.
  records_->clear();
  groupInput_->forgetGroup();
  delegates_->events.reset();
  delegates_->stream.reset();
  authenticationFailureHandler_ = nullptr;
  {
    std::lock_guard lock(authenticationFailureLock_);
    isHandlingAuthenticationFailure_ = false;
  }
  collaborators_.framework.sdkCleanup();
}

void CloudPhoneCommunicator::setConnectType(const std::string& deviceID, DeviceConnectType connectType,
                                            const std::function<void(bool)>& completion) {
  auto report = [&](bool result) {
    if (completion) {
      completion(result);
    }
  };
  DeviceRecord* record = records_->find(deviceID);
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
    records_->dropReadyState(deviceID);
    records_->closeAndForgetDevice(deviceID);
  }
  report(true);
}

void CloudPhoneCommunicator::removeDevice(const std::string& deviceID) {
  DeviceRecords& records = *records_;
  registry_->forget(deviceID);
  if (DeviceRecord* record = records.find(deviceID)) {
    record->metadata.reset();
    record->lastParams.reset();
    // A creation in flight is abandoned: its late reports no longer match.
    record->creationToken.reset();
  }
  for (auto& waiter : records.takeWaiters(deviceID)) {
    waiter.run(nullptr, deviceMissingError());
  }
  // A window still showing the device is told its stream is gone, so it offers a reconnect rather than a dead
  // picture.
  std::shared_ptr<CloudPhoneEventProtocol> watcher;
  if (DeviceRecord* record = records.find(deviceID); record && record->player) {
    watcher = record->eventHandler;
  }
  stopRealTimePlay(deviceID);
  if (DeviceRecord* record = records.find(deviceID)) {
    record->inputSyncMember = false;
  }
  records.membersChanged();
  if (inputSyncMainDeviceID() == deviceID) {
    disableInputSync();
  }
  records.closeAndForgetDevice(deviceID);
  // Whatever else was held for the device goes with its record.
  records.erase(deviceID);
  // The removal may have freed a creation slot or an active-device place the pump waits for; nothing else would
  // run it again.
  registry_->postDrain();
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
  if (isHandlingAuthenticationFailure_ || records_->deviceOf(deviceID) != device) {
    lock.unlock();
    print("handleAuthenticationFailure(deviceID:from:)", ",忽略重复或已失效的鉴权失败,设备:" + deviceID);
    return;
  }
  isHandlingAuthenticationFailure_ = true;
  lock.unlock();

  // The device goes, its registration stays: the page can open it again with a fresh token.
  std::optional<DeviceMetadata> registration;
  if (const DeviceRecord* record = records_->find(deviceID)) {
    registration = record->metadata;
  }
  removeDevice(deviceID);
  if (registration) {
    records_->recordFor(deviceID).metadata = std::move(registration);
  }
  if (auto handler = authenticationFailureHandler_) {
    handler(deviceID);
  }
}

void CloudPhoneCommunicator::refreshUserToken() {
  static const std::string kOperation = "refreshUserToken()";
  print(kOperation, ",更新UserToken");
  const auto& provider = registry_->userIdentityProvider();
  if (!provider) {
    print(kOperation, ",userToken is null.");
    return;
  }
  const std::string userToken = provider->userToken();
  const std::vector<KZDevicePtr> devices = records_->devicesInCreationOrder();
  if (registry_->usesDeviceTokens()) {
    const std::string userID = provider->userID();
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
