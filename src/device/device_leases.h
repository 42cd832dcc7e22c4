#pragma once

#include "device/device_records.h"
#include "device/device_registry.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/once_callback.h"

#include <functional>
#include <memory>
#include <string>

namespace kz {

// Ends one lease. May be called from any thread and any number of times: it acts once, later, on the main queue.
using LeaseRelease = std::function<void()>;
// Runs once: with the device and a live release callback, or with no device, the error and a release callback that
// does nothing.
using LeasedDeviceOperation = platform::OnceCallback<void(KZDevicePtr, FrameworkError, LeaseRelease)>;

// Lends registered devices to operations: at once when the device is ready, otherwise after the registry's pump has
// created it. A device stays open while a lease on it is held.
class DeviceLeases : public std::enable_shared_from_this<DeviceLeases> {
 public:
  static constexpr platform::Duration kOneOffLeaseHold = platform::seconds(2.0);

  DeviceLeases(std::shared_ptr<DeviceRecords> records, std::shared_ptr<DeviceRegistry> registry,
               platform::MainQueue& mainQueue);

  // Callable from any thread.
  void withDeviceLease(const std::string& deviceID, LeasedDeviceOperation operation);
  // A lease that ends 2.0 s after the lease path answered; the action runs only when a device was handed over.
  void withOneOffDeviceLease(const std::string& deviceID, std::function<void(const KZDevicePtr&)> action);
  // Takes the device over from other viewers, holding it 2.0 s. Callable from any thread.
  void acquireDevice(const std::string& deviceID);

 private:
  void grantLease(const std::string& deviceID, const KZDevicePtr& device, LeasedDeviceOperation operation);
  LeaseRelease makeReleaseCallback(const std::string& deviceID, const KZDevicePtr& device);
  void endLease(const std::string& deviceID, const std::weak_ptr<KZDevice>& device);

  const std::shared_ptr<DeviceRecords> records_;
  const std::shared_ptr<DeviceRegistry> registry_;
  platform::MainQueue& mainQueue_;
};

}  // namespace kz
