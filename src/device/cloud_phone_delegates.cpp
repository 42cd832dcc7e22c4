/*
 * Turns the framework's device and real-time-play callbacks into calls on the handler registered
 * for the device. A callback derives the device ID, prints its line, leaves a breadcrumb where one
 * is wanted, then finds the device's record through the weak communicator reference and calls the
 * event or stream handler in it. The lookup keeps its own shared pointer to the handler and lets
 * the communicator go before the call. onReady and onError also tell the communicator how a
 * connection attempt ended, and in onError the order of the steps matters.
 */
#include "device/cloud_phone_delegates.h"

#include "device/cloud_phone_communicator.h"
#include "foundation/kz_log.h"
#include "platform/json_text.h"

#include <fmt/format.h>

#include <utility>

namespace kz {

namespace {

// Handed to handlers as the code when an error callback comes without an error object, so that
// didEncounterError still has a number to report.
constexpr std::int64_t kNoErrorObjectCode = -999;
// The one code on which onError makes the communicator handle a refused token.
constexpr std::int64_t kAuthenticationFailureCode = 3;

std::int64_t errorCode(const FrameworkError& error) { return error ? error->code : kNoErrorObjectCode; }

// Takes the error itself rather than the nullable FrameworkError, so callers must check for null
// first. Only code and domain go into the breadcrumb.
nlohmann::json errorData(const platform::Error& error) {
  return {{"error_code", error.code}, {"error_domain", error.domain}};
}

std::string dictionaryDescription(const std::optional<FrameworkDictionary>& dictionary) {
  return dictionary ? platform::jsonText(*dictionary) : "{}";
}

// Zero is the normal status and any other value, negative ones included, is a warning.
int exceptionStatusLevel(std::int64_t status) {
  return status != 0 ? BreadcrumbRecorder::kWarningLevel : BreadcrumbRecorder::kInfoLevel;
}

// The common tail of both exception status lines: device d1, status 2 and no message give
// ",device:d1, status:2, msg:none".
std::string exceptionStatusRest(const std::string& deviceID, std::int64_t status,
                                const std::optional<std::string>& message) {
  return fmt::format(",device:{}, status:{}, msg:{}", deviceID, status, message.value_or("none"));
}

// A missing message is recorded as empty text here, while the printed line says "none" and the
// handler receives the optional unchanged.
nlohmann::json exceptionStatusData(std::int64_t status, const std::optional<std::string>& message) {
  return {{"status", status}, {"message", message.value_or("")}};
}

}  // namespace

// The communicator is held weakly, so a delegate kept by the framework does not keep it alive. The
// breadcrumb recorder is held by reference and must outlive the delegate.
CloudPhoneDelegateBase::CloudPhoneDelegateBase(std::weak_ptr<CloudPhoneCommunicator> communicator, PrintLine printLine,
                                               BreadcrumbRecorder& breadcrumbs, std::string linePrefix,
                                               std::string category)
    : communicatorRef_(std::move(communicator)),
      printLine_(std::move(printLine)),
      breadcrumbs_(breadcrumbs),
      linePrefix_(std::move(linePrefix)),
      category_(std::move(category)) {}

std::string CloudPhoneDelegateBase::deviceID(const KZDevicePtr& device) {
  return device ? device->config().deviceID : std::string();
}

void CloudPhoneDelegateBase::print(const std::string& rest) const { printLine_(linePrefix_ + rest); }

void CloudPhoneDelegateBase::printVerbose(const std::string& rest) const {
  KZLog(linePrefix_ + rest, LogTag::video, LogLevel::verbose);
}

void CloudPhoneDelegateBase::record(const std::string& message, int level, const std::string& deviceID,
                                    nlohmann::json data) const {
  // An empty ID becomes no ID, so a breadcrumb for a callback without a device is not filed under
  // an empty device ID.
  const std::optional<std::string> id = deviceID.empty() ? std::nullopt : std::optional<std::string>(deviceID);
  breadcrumbs_.recordBreadcrumb(category_, message, level, id, data);
}

CloudPhoneEventDelegate::CloudPhoneEventDelegate(std::weak_ptr<CloudPhoneCommunicator> communicator,
                                                 PrintLine printLine, BreadcrumbRecorder& breadcrumbs)
    : CloudPhoneDelegateBase(std::move(communicator), std::move(printLine), breadcrumbs,
                             "CloudPhoneCommunicator.eventDelegate.", BreadcrumbRecorder::kEventCategory) {}

// The record belongs to the communicator and is read only while that is locked. The returned
// pointer keeps the handler alive through the call even if its record is removed meanwhile. Null
// means that the communicator, the record or the handler is gone.
std::shared_ptr<CloudPhoneEventProtocol> CloudPhoneEventDelegate::handlerFor(const std::string& deviceID) const {
  if (auto communicator = communicatorRef_.lock()) {
    if (const auto* record = communicator->records().find(deviceID)) {
      return record->eventHandler;
    }
  }
  return nullptr;
}

// Can be called only from this source file, since the template's definition is not in the header.
template <typename Call>
void CloudPhoneEventDelegate::forward(const std::string& deviceID, Call call) const {
  if (auto handler = handlerFor(deviceID)) {
    call(*handler);
  }
}

// The line and the breadcrumb keep the raw reason while the handler gets the mapped one: reason 7
// is printed as 7 but arrives as TerminatedReason::unknown.
void CloudPhoneEventDelegate::onKickout(const KZDevicePtr& device, std::int64_t reason) {
  const auto id = deviceID(device);
  print(fmt::format("onKickout,device:{}, reason:{}", id, reason));
  record("sdk.onKickout", BreadcrumbRecorder::kWarningLevel, id, {{"reason", reason}});
  forward(id, [&](CloudPhoneEventProtocol& handler) {
    handler.didLoseControl(id, terminatedReasonFromKickoutReason(reason));
  });
}

void CloudPhoneEventDelegate::onReady(const KZDevicePtr& device) {
  const auto id = deviceID(device);
  // The communicator hears of the success first, with no error. The handler is looked up only
  // afterwards, so a handler registered or dropped during deviceDidConnect is taken into account.
  if (auto communicator = communicatorRef_.lock(); communicator && device) {
    communicator->deviceDidConnect(device, std::nullopt);
  }
  print("onReady,device:" + id);
  record("sdk.onReady", BreadcrumbRecorder::kInfoLevel, id);
  forward(id, [&](CloudPhoneEventProtocol& handler) { handler.didAdd(id, true); });
}

// Without an error object nothing is printed or recorded, but the handler still hears code -999
// and the communicator still learns that the attempt failed.
void CloudPhoneEventDelegate::onError(const KZDevicePtr& device, const FrameworkError& error) {
  const auto id = deviceID(device);
  const std::int64_t code = errorCode(error);
  if (error) {
    print(fmt::format("onError,device:{},error:{}", id, code));
    record("sdk.onError", BreadcrumbRecorder::kErrorLevel, id, errorData(*error));
  }
  // Taken first: a refused token removes the device, which stops its play and drops its handler, and the window
  // must still hear of the error to offer a reconnect instead of a blank video area.
  const auto handler = handlerFor(id);
  if (code == kAuthenticationFailureCode) {
    if (auto communicator = communicatorRef_.lock()) {
      communicator->handleAuthenticationFailure(id, device);
    }
  }
  if (handler) {
    handler->didEncounterError(id, code);
  }
  // Locked afresh because the handler ran in between and the communicator may have gone. It comes
  // after the handler, which thus hears of the error before the connection attempt is ended.
  if (auto communicator = communicatorRef_.lock(); communicator && device) {
    // onReady reports success as no error, so a missing error object must be replaced here or the
    // failure would read as a success.
    communicator->deviceDidConnect(device, error ? *error : deviceMissingError("onError"));
  }
}

void CloudPhoneEventDelegate::onExceptionStatus(const KZDevicePtr& device, std::int64_t status,
                                                const std::optional<std::string>& message) {
  const auto id = deviceID(device);
  print("onExceptionStatus" + exceptionStatusRest(id, status, message));
  record("sdk.onExceptionStatus", exceptionStatusLevel(status), id, exceptionStatusData(status, message));
  forward(id, [&](CloudPhoneEventProtocol& handler) { handler.didUpdateConnection(id, status, message); });
}

void CloudPhoneEventDelegate::onScreenSize(const KZDevicePtr& device, const std::optional<KZSizeObc>& size) {
  const auto id = deviceID(device);
  print("onScreenSize,device:" + id + ",size:" + (size ? size->description() : "nil"));
  // Ends the event after its line, and guards the reads of the size below.
  if (!size) {
    return;
  }
  record("sdk.onScreenSize", BreadcrumbRecorder::kInfoLevel, id, {{"width", size->width}, {"height", size->height}});
  forward(id, [&](CloudPhoneEventProtocol& handler) {
    handler.didUpdateScreenSize(id, static_cast<double>(size->width), static_cast<double>(size->height));
  });
}

void CloudPhoneEventDelegate::onRotation(const KZDevicePtr& device, KZRotationObc rotation) {
  const auto id = deviceID(device);
  // The enum's raw number is what the line, the breadcrumb and the handler all receive.
  const auto value = static_cast<std::int64_t>(rotation);
  print(fmt::format("onRotation,device:{},rotation:{}", id, value));
  record("sdk.onRotation", BreadcrumbRecorder::kInfoLevel, id, {{"rotation", value}});
  forward(id, [&](CloudPhoneEventProtocol& handler) { handler.didUpdateOrientation(id, value); });
}

void CloudPhoneEventDelegate::onIMEStatus(const KZDevicePtr& device, const std::optional<FrameworkDictionary>& ime) {
  const auto id = deviceID(device);
  print("onIMEStatus,device:" + id + ",ime:" + dictionaryDescription(ime));
  // A missing dictionary still reaches the handler, as a state with the keyboard inactive and
  // hidden.
  forward(id, [&](CloudPhoneEventProtocol& handler) {
    handler.didUpdateKeyboardState(id, DeviceKeyboardState::fromImeStatus(ime));
  });
}

void CloudPhoneEventDelegate::onClipData(const KZDevicePtr& device, const std::optional<std::string>& text) {
  const auto id = deviceID(device);
  // Clipboard text may hold anything the user copied: only its length is printed.
  print("onClipData,device:" + id + ",text:" + (text ? fmt::format("<{} bytes>", text->size()) : "noText"));
  // Only a missing text stops here; an empty one is printed as "<0 bytes>" and still handed on.
  if (!text) {
    return;
  }
  forward(id, [&](CloudPhoneEventProtocol& handler) { handler.didCopyText(id, *text); });
}

void CloudPhoneEventDelegate::onPushMsg(const KZDevicePtr& device, const std::optional<std::string>& message) {
  const auto id = deviceID(device);
  print("onPushMsg,device:" + id + ",msg:" + message.value_or("no"));
  // Unlike clipboard text, a missing message is forwarded too, as an empty optional.
  forward(id, [&](CloudPhoneEventProtocol& handler) { handler.didReceivePushMessage(id, message); });
}

CloudPhoneStreamDelegate::CloudPhoneStreamDelegate(std::weak_ptr<CloudPhoneCommunicator> communicator,
                                                   PrintLine printLine, BreadcrumbRecorder& breadcrumbs)
    : CloudPhoneDelegateBase(std::move(communicator), std::move(printLine), breadcrumbs,
                             "CloudPhoneCommunicator.streamDelegate.", BreadcrumbRecorder::kStreamCategory) {}

// Works like the event delegate's forward but reads the record's stream handler. The handler is
// copied out inside the lock's scope, so the communicator is already released when the call runs.
template <typename Call>
void CloudPhoneStreamDelegate::forward(const std::string& deviceID, Call call) const {
  std::shared_ptr<CloudPhoneStreamProtocol> handler;
  if (auto communicator = communicatorRef_.lock()) {
    if (const auto* record = communicator->records().find(deviceID)) {
      handler = record->streamHandler;
    }
  }
  if (handler) {
    call(*handler);
  }
}

void CloudPhoneStreamDelegate::onRealPlayReady(const KZDevicePtr& device) {
  const auto id = deviceID(device);
  // The rotation is read from the device at the time of the callback and is 0 without a device.
  const std::int64_t rotation = device ? static_cast<std::int64_t>(device->rotation()) : 0;
  print("onRealPlayReady,device:" + id);
  record("sdk.onRealPlayReady", BreadcrumbRecorder::kInfoLevel, id, {{"rotation", rotation}});
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.didStreamReady(id, rotation); });
}

void CloudPhoneStreamDelegate::onRealPlayStreamTimeout(const KZDevicePtr& device) {
  const auto id = deviceID(device);
  print("onRealPlayStreamTimeout,device:" + id);
  record("sdk.onRealPlayStreamTimeout", BreadcrumbRecorder::kWarningLevel, id);
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.didTimeout(id, DeviceTimeoutReason::stream); });
}

// Reaches the same didTimeout as the stream time-out; only the reason tells the handler which of
// the two happened.
void CloudPhoneStreamDelegate::onRealPlayNoOpTimeout(const KZDevicePtr& device) {
  const auto id = deviceID(device);
  print("onRealPlayNoOpTimeout,device:" + id);
  record("sdk.onRealPlayNoOpTimeout", BreadcrumbRecorder::kWarningLevel, id);
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.didTimeout(id, DeviceTimeoutReason::inactivity); });
}

// Adds the render view's own frame rates to the framework's statistics before handing them on. The
// line is printed before that, so it shows only what the framework sent, and no breadcrumb is
// left.
void CloudPhoneStreamDelegate::onRealPlayNetStat(const KZDevicePtr& device,
                                                 const std::optional<FrameworkDictionary>& stat) {
  const auto id = deviceID(device);
  // Works on a copy, since the framework's dictionary is const. Anything but a JSON object is
  // replaced by an empty one, because setting a key on an array or a number throws.
  FrameworkDictionary statistics = stat && stat->is_object() ? *stat : FrameworkDictionary::object();
  printVerbose("onRealPlayNetStat,device:" + id + ",stat:" + platform::jsonText(statistics));
  std::shared_ptr<CloudPhoneStreamProtocol> handler;
  {
    // The enclosing block limits the strong reference to the lookup; the record must not be used
    // beyond it, while the handler copied from it may be.
    auto communicator = communicatorRef_.lock();
    // Statistics of a device without a live stream go nowhere.
    const auto* record = communicator ? communicator->records().find(id) : nullptr;
    if (!record || !record->playingDevice) {
      return;
    }
    // These values replace entries of the same name from the framework, and a fraction is cut off,
    // 29.97 giving 29. Without a render view the dictionary goes on as it came.
    if (record->player && record->player->renderView()) {
      const auto& renderView = record->player->renderView();
      statistics["fps"] = static_cast<std::int64_t>(renderView->fps());
      statistics["netFps"] = static_cast<std::int64_t>(renderView->netFps());
    }
    handler = record->streamHandler;
  }
  if (handler) {
    handler->didUpdateNetworkStatus(id, statistics);
  }
}

// Only reports the error: unlike onError of the event delegate, it neither checks for a refused
// token nor ends a connection attempt. Without an error object the handler still gets -999.
void CloudPhoneStreamDelegate::onRealPlayError(const KZDevicePtr& device, const FrameworkError& error) {
  const auto id = deviceID(device);
  const std::int64_t code = errorCode(error);
  if (error) {
    print(fmt::format("onRealPlayError,device:{},error:{}", id, code));
    record("sdk.onRealPlayError", BreadcrumbRecorder::kErrorLevel, id, errorData(*error));
  }
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.didEncounterError(id, code); });
}

// Shares its texts and levels with the event delegate's callback; the line prefix, the names and
// the breadcrumb category tell them apart.
void CloudPhoneStreamDelegate::onRealPlayExceptionStatus(const KZDevicePtr& device, std::int64_t status,
                                                         const std::optional<std::string>& message) {
  const auto id = deviceID(device);
  print("onRealPlayExceptionStatus" + exceptionStatusRest(id, status, message));
  record("sdk.onRealPlayExceptionStatus", exceptionStatusLevel(status), id, exceptionStatusData(status, message));
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.didUpdateConnection(id, status, message); });
}

void CloudPhoneStreamDelegate::onRealPlayNetworkStuck(const KZDevicePtr& device) {
  const auto id = deviceID(device);
  print("onRealPlayNetworkStuck, device:" + id);
  record("sdk.onRealPlayNetworkStuck", BreadcrumbRecorder::kWarningLevel, id);
  forward(id, [&](CloudPhoneStreamProtocol& handler) { handler.StallDueToPoorNetwork(id); });
}

}  // namespace kz
