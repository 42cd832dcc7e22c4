/*
 * Turns the page's batch install and task query messages into device calls and answers them. Each
 * list entry is checked, its device registered if an address came with it, and its transfer
 * started; the completion comes back through the main queue and becomes a reply. Both kinds of
 * reply leave through sendOnMain, and the shared lifetime_ decides whether late work still runs.
 */
#include "bridge/handlers/install_message_handler.h"

#include "foundation/kz_log.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/json_reading.h"

namespace kz {

namespace {

void logError(const std::string& text) { KZLog(text, LogTag::web, LogLevel::error); }

// The fixed code -1 is not 0, so replyCode passes it to the page unchanged as a failure.
platform::Error transFileTaskError(const std::string& description) {
  return platform::Error(kTransFileTaskErrorDomain, -1, description);
}

// 0 without an error; else its code, or -1 when that is 0 (so that a failure never reads as success).
std::int64_t replyCode(const FrameworkError& error) {
  if (!error) {
    return 0;
  }
  return error->code == 0 ? -1 : error->code;
}

std::string replyMessage(const FrameworkError& error) { return error ? error->localizedDescription() : ""; }

}  // namespace

// All three are kept as references, so they must outlive the handler.
InstallMessageHandler::InstallMessageHandler(CloudPhoneDeviceControl& devices, platform::MainQueue& mainQueue,
                                             Native2WebMessageSending& page)
    : devices_(devices), mainQueue_(mainQueue), page_(page) {}

void InstallMessageHandler::handle(const Web2NativeMessage& message) {
  if (message.type == "batch-request-install") {
    handleBatchInstall(message);
  } else if (message.type == "query-transfile-task") {
    handleQueryTransFileTask(message);
  }
}

void InstallMessageHandler::handleBatchInstall(const Web2NativeMessage& message) {
  auto entries = platform::jsonObjectList(platform::jsonMember(message.dataDictionary(), "list"));
  if (!entries) {
    logError("批量安装参数不完整");
    return;
  }
  // Entries stand alone: one that is refused or incomplete does not stop those after it, and each
  // gets its own reply.
  for (const auto& entry : *entries) {
    installEntry(entry);
  }
}

void InstallMessageHandler::installEntry(const nlohmann::json& entry) {
  auto deviceID = platform::jsonIntegerMember(entry, "deviceId");
  auto type = platform::jsonIntegerMember(entry, "type");
  auto url = platform::jsonStringMember(entry, "url");
  auto requestId = platform::jsonStringMember(entry, "requestId");
  // The reply repeats the device, the request ID and the URL, so an entry lacking one of them
  // can't be answered properly. Such an entry is logged and the page hears nothing about it.
  if (!deviceID || !type || !url || !requestId) {
    logError("批量安装条目参数不完整");
    return;
  }
  const auto* timeoutValue = platform::jsonMember(entry, "timeout_ms");
  auto timeout = platform::jsonIntegerMember(entry, "timeout_ms");
  // The timeout may be left out, but one that is given must be a positive integer. Two reads tell
  // the cases apart: with no member timeoutValue is null and the entry passes, while 0 or an
  // unreadable value has a member but fails the second test.
  const bool timeoutValid = timeoutValue == nullptr || (timeout && *timeout > 0);
  // From here on the entry can be answered, so bad values go back to the page as an error with
  // code -1 instead of only to the log.
  if ((*type != 0 && *type != 1) || requestId->empty() || url->empty() || !timeoutValid) {
    sendInstallResponse(transFileTaskError("传输类型、任务 ID、URL 或超时时间无效"), *deviceID, *requestId, *url);
    return;
  }
  KZTransFileParamObc params;
  params.type = *type;
  params.url = *url;
  params.taskID = *requestId;
  params.filename = platform::jsonStringMember(entry, "filename");
  // A timeout that got this far is above 0, so the cast to unsigned can't wrap. Without one, the
  // params keep their own default.
  if (timeout) {
    params.timeoutMS = static_cast<std::uint64_t>(*timeout);
  }
  const std::string deviceText = std::to_string(*deviceID);
  auto host = platform::jsonStringMember(entry, "ip");
  auto port = platform::jsonIntegerMember(entry, "port");
  // The address is optional, and an incomplete or out-of-range one is passed over without an
  // error: port 65535 is taken, 65536 is not. The transfer starts either way, then relying on what
  // is already known of the device. Registration has to come before the start so that the transfer
  // can use the address.
  if (host && !host->empty() && port && *port >= 1 && *port <= 65535) {
    devices_.registerDevice(deviceText, DeviceOptions{*host, *port, DeviceConnectType::udp});
  }
  // The framework answers on a thread of its own; the reply is made on the main queue while the handler lives.
  devices_.startTransferTask(deviceText, params,
                             platform::continueOnMain(mainQueue_, lifetime_,
                                                      [this, id = *deviceID, request = *requestId,
                                                       address = *url](FrameworkError error) {
                                                        // The ID, request and URL were copied into the
                                                        // callback, because the entry they came from may be
                                                        // gone by the time the transfer ends.
                                                        sendInstallResponse(error, id, request, address);
                                                      }));
}

void InstallMessageHandler::handleQueryTransFileTask(const Web2NativeMessage& message) {
  auto deviceID = message.intValue("deviceId");
  auto requestId = platform::jsonStringMember(message.dataDictionary(), "requestId");
  if (!deviceID || !requestId) {
    logError("查询传输任务参数不完整");
    return;
  }
  devices_.queryTransferTask(
      std::to_string(*deviceID), *requestId,
      platform::continueOnMain(mainQueue_, lifetime_,
                               [this, id = *deviceID, request = *requestId](
                                   std::optional<KZTransFileStatusObc> status, FrameworkError error) {
                                 // An answer with neither status nor error would otherwise go out
                                 // with code 0 and default values, and read as success.
                                 if (!status && !error) {
                                   error = transFileTaskError("SDK 未返回任务状态");
                                 }
                                 sendQueryTransFileTaskResponse(status, error, id, request);
                               }));
}

void InstallMessageHandler::sendInstallResponse(const FrameworkError& error, std::int64_t deviceID,
                                                const std::string& requestId, const std::string& url) {
  sendOnMain(Native2WebMessage{"batch-response-install", std::nullopt,
                               {{"deviceId", deviceID},
                                {"requestId", requestId},
                                {"url", url},
                                {"code", replyCode(error)},
                                {"msg", replyMessage(error)}},
                               std::nullopt});
}

void InstallMessageHandler::sendQueryTransFileTaskResponse(const std::optional<KZTransFileStatusObc>& status,
                                                           const FrameworkError& error, std::int64_t deviceID,
                                                           const std::string& requestId) {
  // Without a status the fields carry the struct's defaults, so that the reply keeps its shape.
  // The page has to look at the code before it trusts them.
  const KZTransFileStatusObc values = status.value_or(KZTransFileStatusObc{});
  sendOnMain(Native2WebMessage{"response-query-transfile-task", std::nullopt,
                               {{"deviceId", deviceID},
                                {"requestId", requestId},
                                {"state", values.state},
                                {"download_time", values.downloadTime},
                                {"download_percent", values.downloadPercent},
                                {"install_time", values.installTime},
                                {"code", replyCode(error)},
                                {"msg", replyMessage(error)}},
                               std::nullopt});
}

void InstallMessageHandler::sendOnMain(Native2WebMessage message) {
  // The message is moved into the closure because it is sent in a later turn, after the caller has
  // returned. The closure holds the page itself and not the handler; lifetime_ is what drops the
  // send once the handler is gone.
  platform::postWhileAlive(mainQueue_, lifetime_, [&page = page_, message = std::move(message)] { page.send(message); });
}

}  // namespace kz
