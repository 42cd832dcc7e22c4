/*
 * Lends a device to an operation and takes it back, keeping the number of open loans in the
 * device's record. A request first moves to the main queue, then is refused with an error, granted
 * from a ready device, or parked in the record's waiters until the device or an error arrives. A
 * grant raises the count and hands out a release callback. That callback lowers the count on the
 * main queue, lets an idle device close and gives the registry a chance to go on with pending
 * devices.
 */
#include "device/device_leases.h"

#include "platform/dispatch/continue_on_main.h"

#include <algorithm>

namespace kz {

namespace {

LeaseRelease doNothingRelease() {
  return [] {};
}

}  // namespace

DeviceLeases::DeviceLeases(std::shared_ptr<DeviceRecords> records, std::shared_ptr<DeviceRegistry> registry,
                           platform::MainQueue& mainQueue)
    : records_(std::move(records)), registry_(std::move(registry)), mainQueue_(mainQueue) {}

void DeviceLeases::withDeviceLease(const std::string& deviceID, LeasedDeviceOperation operation) {
  if (!mainQueue_.isMainThread()) {
    mainQueue_.post([weak = weak_from_this(), deviceID, operation = std::move(operation)]() mutable {
      if (auto self = weak.lock()) {
        self->withDeviceLease(deviceID, std::move(operation));
      } else {
        // The operation still gets its one answer when this object is gone before the task runs.
        operation.run(nullptr, deviceMissingError(), doNothingRelease());
      }
    });
    return;
  }
  DeviceRecord* record = records_->find(deviceID);
  if (registry_->isResetting() || !record || !record->metadata) {
    operation.run(nullptr, deviceMissingError(), doNothingRelease());
    return;
  }
  // Both are checked because dropReadyState clears the flag while leaving the device in the
  // record.
  if (record->ready && record->device) {
    grantLease(deviceID, record->device, std::move(operation));
    return;
  }
  // An engaged waiter list marks the ID as already queued. Three requests before the device is
  // ready give one enqueue and three waiters.
  if (!record->waiters) {
    registry_->enqueue(deviceID);
    record->waiters.emplace();
  }
  record->waiters->push_back([weak = weak_from_this(), deviceID, operation = std::move(operation)](
                                 KZDevicePtr device, FrameworkError error) mutable {
    auto self = weak.lock();
    if (device && self) {
      self->grantLease(deviceID, device, std::move(operation));
    } else {
      operation.run(nullptr, error ? error : deviceMissingError(), doNothingRelease());
    }
  });
  registry_->postDrain();
}

void DeviceLeases::grantLease(const std::string& deviceID, const KZDevicePtr& device, LeasedDeviceOperation operation) {
  // The count rises before the operation runs, so a releaseIfIdle reached from inside it finds the
  // device held. An unset count starts from 0.
  auto& leases = records_->recordFor(deviceID).leases;
  leases = leases.value_or(0) + 1;
  operation.run(device, std::nullopt, makeReleaseCallback(deviceID, device));
}

LeaseRelease DeviceLeases::makeReleaseCallback(const std::string& deviceID, const KZDevicePtr& device) {
  // Read and written only in the main-queue task, so it needs no lock.
  auto acted = std::make_shared<bool>(false);
  // The device is captured weakly, so a release callback that is kept but not called does not keep
  // the device alive.
  return platform::continueOnMain(mainQueue_, weak_from_this(),
                                  [deviceID, device = std::weak_ptr(device), acted](DeviceLeases& self) {
                                    if (!*acted) {
                                      *acted = true;
                                      self.endLease(deviceID, device);
                                    }
                                  });
}

void DeviceLeases::endLease(const std::string& deviceID, const std::weak_ptr<KZDevice>& device) {
  const auto leased = device.lock();
  // The device was closed, replaced or removed meanwhile: its lease went with it.
  if (!leased || records_->deviceOf(deviceID) != leased) {
    return;
  }
  auto& leases = records_->recordFor(deviceID).leases;
  // dropReadyState can clear the count while the same device stays, so a late release may find it
  // unset. The floor gives 0 instead of -1, which isHeld would take for a held lease.
  leases = std::max<std::int64_t>(0, leases.value_or(0) - 1);
  records_->releaseIfIdle(deviceID);
  registry_->drainPendingDevices();
}

void DeviceLeases::withOneOffDeviceLease(const std::string& deviceID, std::function<void(const KZDevicePtr&)> action) {
  // The queue is captured by address instead of this, since the operation may run after this
  // object is gone.
  withDeviceLease(deviceID, [queue = &mainQueue_, action = std::move(action)](KZDevicePtr device, FrameworkError,
                                                                              LeaseRelease release) {
    if (device) {
      action(device);
    }
    queue->postAfter(kOneOffLeaseHold, [release = std::move(release)] { release(); });
  });
}

void DeviceLeases::acquireDevice(const std::string& deviceID) {
  withOneOffDeviceLease(deviceID, [](const KZDevicePtr& device) { device->kickoutOther(); });
}

}  // namespace kz
