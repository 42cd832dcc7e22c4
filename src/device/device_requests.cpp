#include "device/communicator_requests.h"

#include "foundation/log_redaction.h"

namespace kz {

DeviceRequests::DeviceRequests(std::shared_ptr<DeviceLeases> leases, std::shared_ptr<const DeviceRecords> records,
                               platform::MainQueue& mainQueue, PrintLine printLine)
    : leases_(std::move(leases)),
      records_(std::move(records)),
      mainQueue_(mainQueue),
      printLine_(std::move(printLine)) {}

namespace {

// The characters of a component name's package and activity: [A-Za-z0-9_.$].
bool isComponentCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$';
}

// A command the page wrote may carry a password and be of any length.
std::string commandLine(const std::string& operation, const KZDevice& device, const std::string& command) {
  return communicatorLine(operation, ".设备:" + device.config().deviceID + ",cmd:" + renderPageTextForLog(command));
}

}  // namespace

// The leftmost match of "[A-Za-z0-9_.$]+/[A-Za-z0-9_.$]+" starts where the first run of component characters
// begins that is followed by "/" and another component character; the package is that run. Scanning for it
// directly gives the same answer as the regular expression, in one pass over however long a dump.
std::optional<std::string> DeviceRequests::extractPackageName(const std::string& output) {
  size_t index = 0;
  while (index < output.size()) {
    if (!isComponentCharacter(output[index])) {
      ++index;
      continue;
    }
    const size_t runStart = index;
    while (index < output.size() && isComponentCharacter(output[index])) {
      ++index;
    }
    if (index + 1 < output.size() && output[index] == '/' && isComponentCharacter(output[index + 1])) {
      return output.substr(runStart, index - runStart);
    }
  }
  return std::nullopt;
}

// An operation may run after a wait for its device, and the framework's answer may come after the communicator is
// gone and on any thread: neither uses `this`, only the main queue (which outlives both) and copies.

void DeviceRequests::sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion) {
  static const std::string kOperation = "sendCommand(_:toDevice:completionHandler:)";
  leases_->withDeviceLease(deviceID, [queue = &mainQueue_, printLine = printLine_, line = command.shellLine(),
                                      completion = std::move(completion)](KZDevicePtr device, FrameworkError error,
                                                                          LeaseRelease release) mutable {
    if (!device) {
      reply(completion, std::move(error));
      return;
    }
    printLine(commandLine(kOperation, *device, line));
    device->sendAdbCommand(line, answerWithin<KZDevice::ErrorCompletion>(
                                     *queue, answerThenRelease(std::move(completion), std::move(release))));
  });
}

void DeviceRequests::sendCommand(const ADBCommand& command, ErrorCompletion completion) {
  static const std::string kOperation = "sendCommand(_:completionHandler:)";
  const KZDevicePtr device = anyPlayingDevice(*records_, printLine_, kOperation);
  if (!device) {
    reply(completion, deviceMissingError("sendCommand"));
    return;
  }
  const std::string line = command.shellLine();
  printLine_(commandLine(kOperation, *device, line));
  device->sendAdbCommand(line, [completion = std::move(completion)](FrameworkError answer) mutable {
    reply(completion, std::move(answer));
  });
}

void DeviceRequests::fetchActivePackageName(const std::string& deviceID, PackageNameCompletion completion) {
  static const std::string kOperation = "fetchActivePackageName(for:completionHandler:)";
  leases_->withDeviceLease(deviceID, [queue = &mainQueue_, printLine = printLine_, completion = std::move(completion)](
                                         KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
    if (!device) {
      reply(completion, std::nullopt, std::move(error));
      return;
    }
    printLine(
        communicatorLine(kOperation, std::string(".设备:") + device->config().deviceID + ",cmd:" + kForegroundQuery));
    auto handOn = [queue, completion = std::move(completion), release = std::move(release)](
                      FrameworkError answer, std::optional<std::string> output) mutable {
      std::optional<std::string> package = output ? extractPackageName(*output) : std::nullopt;
      // Queued before the release, which also acts on the main queue: the caller hears the answer while the
      // device is still leased.
      queue->post([completion = std::move(completion), package = std::move(package),
                   answer = std::move(answer)]() mutable { reply(completion, std::move(package), std::move(answer)); });
      release();
    };
    device->sendAdbCommandWithResult(kForegroundQuery,
                                     answerWithin<KZDevice::OutputCompletion>(*queue, std::move(handOn)));
  });
}

}  // namespace kz
