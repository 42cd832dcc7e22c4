#pragma once

#include "device/cloud_phone_handlers.h"

#include "device/breadcrumb_recorder.h"
#include "foundation/print_line.h"
#include "kzclient/kz_client.h"

#include <memory>
#include <optional>
#include <string>

namespace kz {

class CloudPhoneCommunicator;

// What both delegates share: the weak way back to the communicator, their printed lines and breadcrumbs.
class CloudPhoneDelegateBase {
 public:
  // The device's own ID, or the empty text without a device or ID.
  static std::string deviceID(const KZDevicePtr& device);

 protected:
  CloudPhoneDelegateBase(std::weak_ptr<CloudPhoneCommunicator> communicator, PrintLine printLine,
                         BreadcrumbRecorder& breadcrumbs, std::string linePrefix, std::string category);

  // The prefix ("CloudPhoneCommunicator.eventDelegate.") followed by the rest.
  void print(const std::string& rest) const;
  // For what the framework reports every second per device: logged at VERBOSE only, so the default log stays
  // readable.
  void printVerbose(const std::string& rest) const;
  void record(const std::string& message, int level, const std::string& deviceID,
              nlohmann::json data = nlohmann::json::object()) const;

  std::weak_ptr<CloudPhoneCommunicator> communicatorRef_;

 private:
  PrintLine printLine_;
  BreadcrumbRecorder& breadcrumbs_;
  std::string linePrefix_;
  std::string category_;
};

// The framework's device delegate, shared by every framework device. Each callback prints its line, records its
// breadcrumb, lets the communicator react (a creation ended, the token was refused) and reaches the event handler
// registered for the device. Callbacks arrive on the main thread.
class CloudPhoneEventDelegate final : public KZDeviceDelegate, private CloudPhoneDelegateBase {
 public:
  CloudPhoneEventDelegate(std::weak_ptr<CloudPhoneCommunicator> communicator, PrintLine printLine,
                          BreadcrumbRecorder& breadcrumbs);

  void onKickout(const KZDevicePtr& device, std::int64_t reason) override;
  void onReady(const KZDevicePtr& device) override;
  void onError(const KZDevicePtr& device, const FrameworkError& error) override;
  void onExceptionStatus(const KZDevicePtr& device, std::int64_t status,
                         const std::optional<std::string>& message) override;
  void onScreenSize(const KZDevicePtr& device, const std::optional<KZSizeObc>& size) override;
  void onRotation(const KZDevicePtr& device, KZRotationObc rotation) override;
  void onIMEStatus(const KZDevicePtr& device, const std::optional<FrameworkDictionary>& ime) override;
  void onClipData(const KZDevicePtr& device, const std::optional<std::string>& text) override;
  void onPushMsg(const KZDevicePtr& device, const std::optional<std::string>& message) override;

 private:
  std::shared_ptr<CloudPhoneEventProtocol> handlerFor(const std::string& deviceID) const;
  // Calls the handler registered for the device ID, if the communicator and a handler are still there; the
  // communicator is let go before the call.
  template <typename Call>
  void forward(const std::string& deviceID, Call call) const;
};

// The framework's real-time-play delegate, set on every playing device; reaches the stream handler of the device.
class CloudPhoneStreamDelegate final : public KZDeviceRealPlayDelegate, private CloudPhoneDelegateBase {
 public:
  CloudPhoneStreamDelegate(std::weak_ptr<CloudPhoneCommunicator> communicator, PrintLine printLine,
                           BreadcrumbRecorder& breadcrumbs);

  void onRealPlayReady(const KZDevicePtr& device) override;
  void onRealPlayStreamTimeout(const KZDevicePtr& device) override;
  void onRealPlayNoOpTimeout(const KZDevicePtr& device) override;
  void onRealPlayNetStat(const KZDevicePtr& device, const std::optional<FrameworkDictionary>& stat) override;
  void onRealPlayError(const KZDevicePtr& device, const FrameworkError& error) override;
  void onRealPlayExceptionStatus(const KZDevicePtr& device, std::int64_t status,
                                 const std::optional<std::string>& message) override;
  void onRealPlayNetworkStuck(const KZDevicePtr& device) override;

 private:
  // Calls the handler registered for the device ID, if the communicator and a handler are still there; the
  // communicator is let go before the call.
  template <typename Call>
  void forward(const std::string& deviceID, Call call) const;
};

}  // namespace kz
