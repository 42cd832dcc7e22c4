/*
 * Sends file transfers and installs to a cloud phone and reports the outcome through an optional
 * completion. Requests with a device ID run under a lease from withDeviceLease and are bounded by
 * the one-off request time-out; requests without one go to a device that is already playing and
 * take neither lease nor time-out. Transfer and install by address share two senders and differ
 * only in the AddressOperation passed in. On the leased path the answer is handed on first and the
 * lease is released after it.
 */
#include "device/cloud_phone_communicator.h"
#include "device/communicator_requests.h"

namespace kz {

namespace {

// The framework's two calls that take a file's address.
using AddressCall = void (KZDevice::*)(const std::string& url, KZDevice::ErrorCompletion completion);

// Holds whatever differs between transfer and install, so the senders need no branch on the
// operation. The texts point to string literals, so a copy kept in a callback stays valid.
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
void sendAddress(CloudPhoneCommunicator& communicator, platform::MainQueue& queue, const PrintLine& printLine,
                 const AddressOperation& operation, const std::string& url, const std::string& deviceID,
                 CloudPhoneCommunicator::ErrorCompletion completion) {
  // The address, operation and printer are captured by value because the callback may run after
  // this function has returned. The queue is captured by reference and must outlive the request.
  communicator.withDeviceLease(
      deviceID, [&queue, printLine, operation, url, completion = std::move(completion)](
                    KZDevicePtr device, FrameworkError error, CloudPhoneCommunicator::ReleaseCallback release) mutable {
        if (!device) {
          printLine(communicatorLine(operation.withDevice, ", Device is null"));
          // A null device without an error still ends in the device-missing error, so the caller
          // cannot take it for success.
          reply(completion, error ? std::move(error) : deviceMissingError());
          return;
        }
        // From here the completion and the lease travel together: whichever of the framework's
        // answer and the 408 time-out error comes first runs both, and the later one finds the
        // answer taken and does nothing.
        printLine(communicatorLine(operation.withDevice, ".设备:" + device->config().deviceID));
        ((*device).*operation.call)(url, answerWithin<KZDevice::ErrorCompletion>(
                                              queue, answerThenRelease(std::move(completion), std::move(release))));
      });
}

// The forms without a device ID, on the playing device found for them (none when the finder printed that none plays).
void sendAddressToDevice(const KZDevicePtr& device, const PrintLine& printLine, const AddressOperation& operation,
                         const std::string& url, CloudPhoneCommunicator::ErrorCompletion completion) {
  // The finder has already printed that nothing plays, so only the error is left to hand on; for
  // an install its domain is CloudPhoneCommunicator.installFile.
  if (!device) {
    reply(completion, deviceMissingError(operation.missingSuffix));
    return;
  }
  // With no time-out here, the completion runs only when the framework answers, and on the
  // framework's thread.
  printLine(communicatorLine(operation.withoutDevice, ".设备:" + device->config().deviceID));
  ((*device).*operation.call)(url, [completion = std::move(completion)](FrameworkError answer) mutable {
    reply(completion, std::move(answer));
  });
}

}  // namespace

// Follows the same lease path as sendAddress, but the answer has two parts. On a time-out the
// caller gets no status and the 408 error.
void CloudPhoneCommunicator::queryTransferTask(const std::string& deviceID, const std::string& taskID,
                                               TransferStatusCompletion completion) {
  withDeviceLease(deviceID, [this, taskID, completion = std::move(completion)](
                                KZDevicePtr device, FrameworkError error, ReleaseCallback release) mutable {
    if (!device) {
      reply(completion, std::nullopt, std::move(error));
      return;
    }
    // Does the work of answerThenRelease, which fits only completions that take a lone error.
    auto handOn = [completion = std::move(completion), release = std::move(release)](
                      std::optional<KZTransFileStatusObc> status, FrameworkError answer) mutable {
      reply(completion, std::move(status), std::move(answer));
      // Released last, so the caller's completion still runs under the lease.
      release();
    };
    device->queryTransFileTask(taskID,
                               answerWithin<KZDevice::StatusCompletion>(collaborators_.mainQueue, std::move(handOn)));
  });
}

void CloudPhoneCommunicator::startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params,
                                               ErrorCompletion completion) {
  withDeviceLease(deviceID, [this, params, completion = std::move(completion)](
                                KZDevicePtr device, FrameworkError error, ReleaseCallback release) mutable {
    if (!device) {
      reply(completion, std::move(error));
      return;
    }
    // The answer carries only an error or none; the progress of a task is asked for separately
    // with queryTransferTask.
    device->transferFileEx(params, answerWithin<KZDevice::ErrorCompletion>(
                                        collaborators_.mainQueue,
                                        answerThenRelease(std::move(completion), std::move(release))));
  });
}

void CloudPhoneCommunicator::transferFile(const std::string& url, const std::string& deviceID,
                                          ErrorCompletion completion) {
  sendAddress(*this, collaborators_.mainQueue, collaborators_.printLine, kTransfer, url, deviceID, std::move(completion));
}

void CloudPhoneCommunicator::installFile(const std::string& url, const std::string& deviceID,
                                         ErrorCompletion completion) {
  sendAddress(*this, collaborators_.mainQueue, collaborators_.printLine, kInstall, url, deviceID, std::move(completion));
}

// The signature goes to the finder so that its line can name the operation when no device plays;
// the null device it then returns is answered in sendAddressToDevice.
void CloudPhoneCommunicator::transferFile(const std::string& url, ErrorCompletion completion) {
  sendAddressToDevice(anyPlayingDevice(kTransfer.withoutDevice), collaborators_.printLine, kTransfer, url,
                      std::move(completion));
}

void CloudPhoneCommunicator::installFile(const std::string& url, ErrorCompletion completion) {
  sendAddressToDevice(anyPlayingDevice(kInstall.withoutDevice), collaborators_.printLine, kInstall, url,
                      std::move(completion));
}

}  // namespace kz
