/*
 * Sends files to devices by address, to be transferred or installed, and starts or queries
 * transfer tasks. The calls that name a device wait for it under a lease, and the lease is
 * released once the framework's answer has been handed on. The forms without a device ID take a
 * device that is already playing and ask for no lease. transferFile and installFile share two
 * helpers and differ in the AddressOperation they pass.
 */
#include "device/communicator_requests.h"

namespace kz {

namespace {

// The framework's two calls that take a file's address.
using AddressCall = void (KZDevice::*)(const std::string& url, KZDevice::ErrorCompletion completion);

// All that tells a transfer from an install in the two helpers below. The members point to string
// literals and to a member function, so the copy captured by a waiting lambda stays valid.
struct AddressOperation {
  const char* withDevice;     // the signature of the form with a device ID
  const char* withoutDevice;  // the signature of the form without one
  const char* missingSuffix;  // the suffix of the device-missing error when no device plays
  AddressCall call;
};

const AddressOperation kTransfer{"transferFile(at:toDevice:completionHandler:)", "transferFile(at:completionHandler:)",
                                 "transferFile", &KZDevice::transferWithUrl};
const AddressOperation kInstall{"installFile(at:toDevice:completionHandler:)", "installFile(at:completionHandler:)",
                                "installFile", &KZDevice::installWithUrl};

// The forms with a device ID: under a lease, the answer handed on before the lease ends.
void sendAddress(DeviceLeases& leases, platform::MainQueue& queue, const PrintLine& printLine,
                 const AddressOperation& operation, const std::string& url, const std::string& deviceID,
                 DeviceRequests::ErrorCompletion completion) {
  // The address and the operation are copied, as the device may come after the caller's strings
  // are gone; the queue is held by reference and must outlive the wait.
  leases.withDeviceLease(deviceID, [&queue, printLine, operation, url, completion = std::move(completion)](
                                       KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
    if (!device) {
      printLine(communicatorLine(operation.withDevice, ", Device is null"));
      // The completion receives an error and nothing else, so a missing device without a reason
      // gets deviceMissingError(): an empty error could not be told from a call that went through.
      reply(completion, error ? std::move(error) : deviceMissingError());
      return;
    }
    // The ID printed is the one in the device's own config, not the argument. In the call below,
    // the outer parentheses are needed because a function call binds tighter than .* does.
    printLine(communicatorLine(operation.withDevice, ".设备:" + device->config().deviceID));
    ((*device).*operation.call)(url, answerWithin<KZDevice::ErrorCompletion>(
                                         queue, answerThenRelease(std::move(completion), std::move(release))));
  });
}

// The forms without a device ID, on the playing device found for them (none when the finder printed that none plays).
void sendAddressToDevice(const KZDevicePtr& device, const PrintLine& printLine, const AddressOperation& operation,
                         const std::string& url, DeviceRequests::ErrorCompletion completion) {
  if (!device) {
    reply(completion, deviceMissingError(operation.missingSuffix));
    return;
  }
  // With no lease to release, the framework's answer goes straight to the completion, without the
  // answerWithin and answerThenRelease that sendAddress puts around it.
  printLine(communicatorLine(operation.withoutDevice, ".设备:" + device->config().deviceID));
  ((*device).*operation.call)(url, [completion = std::move(completion)](FrameworkError answer) mutable {
    reply(completion, std::move(answer));
  });
}

}  // namespace

// Status and error reach the completion as the framework gave them, so a caller has to expect
// either to be absent.
void DeviceRequests::queryTransferTask(const std::string& deviceID, const std::string& taskID,
                                       TransferStatusCompletion completion) {
  leases_->withDeviceLease(deviceID, [queue = &mainQueue_, taskID, completion = std::move(completion)](
                                         KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
    if (!device) {
      reply(completion, std::nullopt, std::move(error));
      return;
    }
    // Written out because this completion takes two values, where the calls that answer with an
    // error alone use answerThenRelease. The order is the same: answer first, then release.
    auto handOn = [completion = std::move(completion), release = std::move(release)](
                      std::optional<KZTransFileStatusObc> status, FrameworkError answer) mutable {
      reply(completion, std::move(status), std::move(answer));
      release();
    };
    device->queryTransFileTask(taskID, answerWithin<KZDevice::StatusCompletion>(*queue, std::move(handOn)));
  });
}

// The parameters are copied for the wait and given to the framework unchanged; nothing here checks
// them.
void DeviceRequests::startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                                       ErrorCompletion completion) {
  leases_->withDeviceLease(deviceID, [queue = &mainQueue_, params, completion = std::move(completion)](
                                         KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
    if (!device) {
      reply(completion, std::move(error));
      return;
    }
    device->transferFileEx(params, answerWithin<KZDevice::ErrorCompletion>(
                                       *queue, answerThenRelease(std::move(completion), std::move(release))));
  });
}

void DeviceRequests::transferFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion) {
  sendAddress(*leases_, mainQueue_, printLine_, kTransfer, url, deviceID, std::move(completion));
}

void DeviceRequests::installFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion) {
  sendAddress(*leases_, mainQueue_, printLine_, kInstall, url, deviceID, std::move(completion));
}

// The finder gets the operation's name for its own printed line. Which device is taken when
// several play is up to anyPlayingDevice, so callers that care must use the form with a device ID.
void DeviceRequests::transferFile(const std::string& url, ErrorCompletion completion) {
  sendAddressToDevice(anyPlayingDevice(*records_, printLine_, kTransfer.withoutDevice), printLine_, kTransfer, url,
                      std::move(completion));
}

void DeviceRequests::installFile(const std::string& url, ErrorCompletion completion) {
  sendAddressToDevice(anyPlayingDevice(*records_, printLine_, kInstall.withoutDevice), printLine_, kInstall, url,
                      std::move(completion));
}

}  // namespace kz
