/*
 * Turns queued device IDs into connected framework devices. A drain takes a batch from the queue,
 * starts creations under the limits and marks each with a token in the shared records. Each
 * creation looks up its connection parameters, continues in a later main-queue turn to make the
 * device, then waits for the framework's report. Success, failure and time-out all end in finish,
 * which answers the waiters and posts the next drain. Asynchronous steps carry the token, so a
 * step left over from an ended creation changes nothing.
 */
#include "device/device_registry.h"

#include "platform/dispatch/continue_on_main.h"
#include "platform/json_text.h"
#include "platform/uuid.h"

#include <fmt/format.h>

#include <algorithm>

namespace kz {

namespace {

constexpr const char* kResourcesDomain = "DeviceResources";

platform::Error tooManyActiveDevicesError() {
  return platform::Error(kResourcesDomain, 100, "活跃设备已达 100 台，请关闭部分设备后重试");
}
platform::Error tooFewDescriptorsError() {
  return platform::Error(kResourcesDomain, 101, "可用文件句柄不足，请关闭部分设备后重试");
}
platform::Error connectTimeoutError() { return platform::Error(kResourcesDomain, 408, "设备连接超时"); }

// Random rather than derived from the device ID, so two creations of the same device can be told
// apart.
std::string makeCreationToken() { return platform::randomUuid(); }

}  // namespace

platform::Result<std::string> makeDeviceToken(const std::string& deviceID, const std::string& userID,
                                              const std::string& userToken) {
  // Device d1, user u1 and token t1 give {"deviceId":"d1","token":"t1","uid":"u1"}.
  const nlohmann::json token = {{"deviceId", deviceID}, {"token", userToken}, {"uid", userID}};
  if (auto text = platform::exactJsonText(token)) {
    return *text;
  }
  return platform::Error("JSONConversionError", 0, "无法将 JSON 数据转换为 UTF-8 字符串");
}

DeviceRegistry::DeviceRegistry(std::shared_ptr<DeviceRecords> records, platform::MainQueue& mainQueue,
                               ResourceMonitor& resources, std::shared_ptr<const FrameworkDelegateSlots> delegates)
    : records_(std::move(records)), mainQueue_(mainQueue), resources_(resources), delegates_(std::move(delegates)) {}

// Creations read these fields when they need them, so one still waiting for its parameters goes on
// with the new client.
void DeviceRegistry::setClient(const ClientInitOptions& options, std::shared_ptr<KZClient> client,
                               std::shared_ptr<UserIdentityProviding> provider) {
  clientOptions_ = options;
  client_ = std::move(client);
  userIdentityProvider_ = std::move(provider);
}

// An empty app key counts as none.
bool DeviceRegistry::usesDeviceTokens() const {
  return clientOptions_ && clientOptions_->appKey && !clientOptions_->appKey->empty();
}

// Empties the queues only. Creations in flight keep their tokens in the records and are not ended
// here.
void DeviceRegistry::beginReset() {
  isResetting_ = true;
  pendingDevices_.clear();
  currentBatch_.clear();
  batchFDCount_.reset();
}

void DeviceRegistry::forget(const std::string& deviceID) {
  std::erase(pendingDevices_, deviceID);
  std::erase(currentBatch_, deviceID);
}

void DeviceRegistry::registerDevice(const std::string& deviceID, const std::optional<DeviceOptions>& options,
                                    const std::optional<std::string>& userID,
                                    const std::optional<std::string>& userToken) {
  platform::requireMainThread(mainQueue_, "CloudPhoneCommunicator.registerDevice");
  // Replaces the whole metadata, so an absent option or identity clears the earlier one. The rest
  // of the record, such as its device and last parameters, stays.
  records_->recordFor(deviceID).metadata = DeviceMetadata{options, userID, userToken};
}

void DeviceRegistry::registerDevices(std::vector<RegistrationEntry> entries, const std::optional<std::string>& userID,
                                     const std::optional<std::string>& userToken) {
  platform::requireMainThread(mainQueue_, "CloudPhoneCommunicator.registerDevices");
  // Raised before the first chunk is posted, so chunks of an earlier call stop at their next turn.
  // registerDevice does not raise it, so a chunk still to come can overwrite a single
  // registration.
  const std::int64_t generation = ++metadataRegistrationGeneration_;
  // Shared by the successive chunks, so reposting does not copy the list.
  auto shared = std::make_shared<const std::vector<RegistrationEntry>>(std::move(entries));
  mainQueue_.post([weak = weak_from_this(), shared, generation, userID, userToken] {
    if (auto self = weak.lock()) {
      self->registerDeviceChunk(shared, 0, generation, userID, userToken);
    }
  });
}

void DeviceRegistry::registerDeviceChunk(std::shared_ptr<const std::vector<RegistrationEntry>> entries, size_t start,
                                         std::int64_t generation, std::optional<std::string> userID,
                                         std::optional<std::string> userToken) {
  // A newer bulk registration replaces this one; the entries not registered yet never are.
  if (generation != metadataRegistrationGeneration_) {
    return;
  }
  // 250 entries take three turns: 0 to 99, 100 to 199 and 200 to 249. An empty list ends here
  // without another post.
  const size_t end = std::min(entries->size(), start + kRegistrationChunk);
  for (size_t index = start; index < end; ++index) {
    const auto& [deviceID, options] = (*entries)[index];
    records_->recordFor(deviceID).metadata = DeviceMetadata{options, userID, userToken};
  }
  if (end < entries->size()) {
    mainQueue_.post([weak = weak_from_this(), entries, end, generation, userID, userToken] {
      if (auto self = weak.lock()) {
        self->registerDeviceChunk(entries, end, generation, userID, userToken);
      }
    });
  }
}

// Posted rather than called, because finish also runs inside a drain.
void DeviceRegistry::postDrain() {
  mainQueue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->drainPendingDevices();
    }
  });
}

void DeviceRegistry::drainPendingDevices() {
  // The waiters that finish runs in the loop below may call back into the registry; the flag keeps
  // a nested drain from touching the batch being walked.
  if (isDraining_ || isResetting_) {
    return;
  }
  isDraining_ = true;
  DeviceRecords& records = *records_;

  // A new batch starts only when the last one is used up and all its creations have ended: 120
  // queued IDs go as 50, 50 and 20.
  if (currentBatch_.empty() && records.creationsInFlight() == 0) {
    // Set only for a batch that had entries, so it also marks that a completion line is still to
    // be written.
    if (batchFDCount_) {
      resources_.writeResourceLog(fmt::format("Device batch completed: FD {} -> {}, active={}", *batchFDCount_,
                                              resources_.openDescriptorCount(), records.connectedDeviceCount()));
      batchFDCount_.reset();
    }
    const size_t batchSize = std::min(pendingDevices_.size(), kBatchSize);
    currentBatch_.assign(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    pendingDevices_.erase(pendingDevices_.begin(), pendingDevices_.begin() + static_cast<std::ptrdiff_t>(batchSize));
    if (!currentBatch_.empty()) {
      batchFDCount_ = resources_.openDescriptorCount();
    }
  }

  // Both conditions are read again on each pass, since a creation can fail at once and free its
  // place. With 8 in flight the loop stops until a finish posts the next drain.
  while (!currentBatch_.empty() && records.creationsInFlight() < kMaximumCreationsInFlight) {
    // At the device limit a held lease will be released and run the pump again; without one nothing would.
    if (records.activeDeviceCount() >= kMaximumActiveDevices && records.anyLeaseHeld()) {
      break;
    }
    const std::string deviceID = currentBatch_.front();
    currentBatch_.pop_front();
    // Without waiters the request has already ended, so the ID is dropped with no error to report.
    if (const DeviceRecord* record = records.find(deviceID); !record || !record->waiters) {
      continue;
    }
    // The same bound as above, 100 or more, reached here only when no lease is held. Waiting might
    // never end, so the request fails instead.
    if (records.activeDeviceCount() > kMaximumActiveDevices - 1) {
      finish(deviceID, tooManyActiveDevicesError());
      continue;
    }
    const std::int64_t descriptors = resources_.openDescriptorCount();
    const auto softLimit = resources_.softOpenFileLimit();
    // An unknown count or limit refuses the creation. The negative test must come before the cast,
    // which would turn -1 into a huge number. With a soft limit of 1024, 767 open descriptors pass
    // (1023) and 768 do not (1024).
    if (descriptors < 0 || !softLimit || static_cast<std::uint64_t>(descriptors) + kDescriptorReserve >= *softLimit) {
      finish(deviceID, tooFewDescriptorsError());
      continue;
    }
    const std::string creationToken = makeCreationToken();
    // Stored before createDevice, which may call finish at once. Set afterwards, the token would
    // mark an ended creation as still in flight.
    records.recordFor(deviceID).creationToken = creationToken;
    createDevice(deviceID, creationToken);
    // The 30 seconds include the parameter lookup. The timer is not cancelled when the creation
    // ends; it then finds its token gone or replaced.
    mainQueue_.postAfter(kCreationTimeout, [weak = weak_from_this(), deviceID, creationToken] {
      if (auto self = weak.lock()) {
        self->handleCreationTimeout(deviceID, creationToken);
      }
    });
  }

  // Needed when the last IDs were skipped for lack of waiters, as no finish then posts a drain.
  // The posted turn writes the completion line and takes the next batch.
  if (currentBatch_.empty() && records.creationsInFlight() == 0 && (!pendingDevices_.empty() || batchFDCount_)) {
    postDrain();
  }
  isDraining_ = false;
}

bool DeviceRegistry::isCreationCurrent(const std::string& deviceID, const std::string& creationToken) const {
  const DeviceRecord* record = records_->find(deviceID);
  // An ID with no creation in flight has an empty token, which equals no string.
  return record && record->creationToken == creationToken;
}

void DeviceRegistry::createDevice(const std::string& deviceID, const std::string& creationToken) {
  const DeviceRecord* record = records_->find(deviceID);
  if (!record || !record->metadata) {
    finish(deviceID, deviceMissingError("identity"));
    return;
  }
  // Copied, so the steps below do not depend on the record staying unchanged in the table.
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
      mainQueue_, weak_from_this(),
      [deviceID, creationToken, userID = *userID, userToken = *userToken, options = metadata.options](
          DeviceRegistry& self, std::optional<KZDeviceParamsObc> params, FrameworkError error) {
        self.continueCreateDevice(deviceID, creationToken, std::move(params), std::move(error), userID, userToken,
                                  options);
      });

  const auto& options = metadata.options;
  // Sources in order of preference: the registered host and port, the last creation's parameters,
  // the loader, the client. A port such as 0 or 70000 passes the choice on to the next source, and
  // the range makes the 16-bit cast exact.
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

void DeviceRegistry::continueCreateDevice(const std::string& deviceID, const std::string& creationToken,
                                          std::optional<KZDeviceParamsObc> params, FrameworkError error,
                                          const std::string& userID, const std::string& userToken,
                                          const std::optional<DeviceOptions>& options) {
  // The creation may have timed out or been replaced during the lookup. It returns without finish,
  // which would end the newer creation and answer its waiters.
  if (!isCreationCurrent(deviceID, creationToken)) {
    return;
  }
  if (!params || error) {
    finish(deviceID, error ? *error : deviceMissingError());
    return;
  }
  // Set whatever the source, so reused parameters carry this creation's identity, transport and
  // token instead of the old ones.
  params->uid = userID;
  params->transport = options ? static_cast<std::int32_t>(options->connectType) : 0;
  auto token = deviceToken(deviceID, userID, userToken);
  if (!token.ok()) {
    finish(deviceID, token.error());
    return;
  }
  params->token = std::move(token).value();

  const std::int64_t descriptorsBefore = resources_.openDescriptorCount();
  // Checked only now because the other parameter sources work without a client.
  if (!client_) {
    finish(deviceID, deviceMissingError("createDevice"));
    return;
  }
  // Success here means only that the object exists. The creation stays in flight until the device
  // reports or the time-out comes.
  auto created = client_->createDevice(*params, delegates_->events);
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
  DeviceRecord& record = records_->recordFor(deviceID);
  // deviceDidConnect accepts a report only from the stored object, so the device has to be in the
  // record before its report is handled.
  records_->storeDevice(record, device);
  record.lastParams = *params;
  resources_.writeResourceLog(fmt::format("createDevice {}: FD {} -> {}, active={}", deviceID, descriptorsBefore,
                                          resources_.openDescriptorCount(), records_->connectedDeviceCount()));
}

platform::Result<std::string> DeviceRegistry::deviceToken(const std::string& deviceID, const std::string& userID,
                                                          const std::string& userToken) const {
  if (usesDeviceTokens()) {
    return makeDeviceToken(deviceID, userID, userToken);
  }
  return userToken;
}

void DeviceRegistry::handleCreationTimeout(const std::string& deviceID, const std::string& creationToken) {
  if (isCreationCurrent(deviceID, creationToken)) {
    finish(deviceID, connectTimeoutError());
  }
}

void DeviceRegistry::deviceDidConnect(const KZDevicePtr& device, const FrameworkError& error) {
  if (!device) {
    return;
  }
  const std::string deviceID = device->config().deviceID;
  // After its creation a device's reports reach only its window.
  if (records_->deviceOf(deviceID) != device || !records_->isCreating(deviceID)) {
    return;
  }
  finish(deviceID, error);
}

void DeviceRegistry::finish(const std::string& deviceID, const FrameworkError& error) {
  DeviceRecords& records = *records_;
  if (DeviceRecord* record = records.find(deviceID)) {
    // Cleared first, since releaseIfIdle keeps a device that is still being created.
    record->creationToken.reset();
  }
  // Taken out before they run, so a request made from inside a waiter begins a new wait instead of
  // changing the list being walked.
  std::vector<DeviceWaiter> waiting = records.takeWaiters(deviceID);
  KZDevicePtr device;
  if (error) {
    records.dropReadyState(deviceID);
    records.closeAndForgetDevice(deviceID);
  } else {
    DeviceRecord& record = records.recordFor(deviceID);
    // Set before the waiters run, so they find the device ready. The version rises with it because
    // the group's followers depend on the ready state.
    record.ready = true;
    records.membersChanged();
    device = record.device;
  }
  for (auto& waiter : waiting) {
    // After an error the device is null, as it is only filled in on success.
    waiter.run(device, error);
  }
  // Every waiter has taken its lease by now; a device nobody wanted is closed again at once.
  records.releaseIfIdle(deviceID);
  // The ended creation freed a place, which the next drain can fill.
  postDrain();
}

}  // namespace kz
