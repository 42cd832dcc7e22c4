/*
 * Carries out the page's requests about cloud phones: registering them, opening and closing their
 * windows, previews, paste, shell commands and group input. handle picks a method by message type;
 * that method checks its parameters before it changes anything, then calls the device layer or the
 * window list. Work that must wait, and answers from devices, return through the main queue tied
 * to lifetime_, so they are dropped once the handler is gone. Replies go out through the page
 * sender. Closing windows ends group input first, and toolbars are refreshed after the group state
 * has changed.
 */
#include "bridge/handlers/cloudphone_message_handler.h"

#include "bridge/native2web_message_sender.h"
#include "foundation/kz_log.h"
#include "foundation/log_redaction.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/json_reading.h"
#include "platform/json_text.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace kz {

namespace {

void logWeb(const std::string& text, LogLevel level) { KZLog(text, LogTag::web, level); }

// The IDs 7 and 9 give "[7, 9]". The result is bounded because the page decides how long the list
// is.
std::string idListForLog(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
  }
  return boundedForLog(text + "]");
}

// Empty text counts as blank, since all_of holds for an empty range. The characters are taken as
// unsigned because isspace is undefined for negative values, which UTF-8 bytes can be where char
// is signed.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The value under the first key when that key is present (whatever it holds), else under the second.
const nlohmann::json* eitherMember(const nlohmann::json& object, const char* first, const char* second) {
  const auto* value = platform::jsonMember(object, first);
  return value != nullptr ? value : platform::jsonMember(object, second);
}


// Status values sent to the page. The page's own batch-control-status message uses the same 1 and
// 2, and adds 0 for inactive, so the three must stay in step.
constexpr std::int64_t kGroupInputOn = 1;
constexpr std::int64_t kGroupInputOff = 2;

}  // namespace

CloudphoneMessageHandler::CloudphoneMessageHandler(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Types are compared exactly, spelling included, and the reply types are spelled to match, so a
// string can change only together with the page. A type that matches no branch is ignored without
// a log line or an answer.
void CloudphoneMessageHandler::handle(const Web2NativeMessage& message) {
  const std::string& type = message.type;
  if (type == "request-adb") {
    handleRequestAdb(message);
  } else if (type == "updata-token") {
    handleUpdateToken(message);
  } else if (type == "add-cloundphone") {
    handleAddCloudphone(message);
  } else if (type == "request-delete-cloundphone") {
    handleDeleteCloudphone(message);
  } else if (type == "cloudphone-open") {
    handleOpenCloudphone(message);
  } else if (type == "cloudphone-open-at-exist") {
    handleOpenAtExist(message);
  } else if (type == "close-all-cloudphone") {
    handleCloseAll();
  } else if (type == "close-select-cloudphone") {
    handleCloseSelected(message);
  } else if (type == "more-cloudphone-open") {
    handleMoreCloudphoneOpen(message);
  } else if (type == "batch-request-preview") {
    handlePreview(message);
  } else if (type == "local-preview-path") {
    handleLocalPreviewPath(message);
  } else if (type == "request-paste-to-cloudphone") {
    handlePaste(message);
  } else if (type == "batch-control") {
    handleBatchControl(message);
  } else if (type == "batch-control-status") {
    handleBatchControlStatus(message);
  }
}

// --- Device list and token ---

std::optional<DeviceOptions> CloudphoneMessageHandler::parseDeviceOptions(const nlohmann::json& entry) {
  // An address is usable only with both a host and a port. Without one the result is none, and the
  // caller still registers the device, just without an address.
  auto host = platform::jsonStringMember(entry, "ip");
  if (!host || host->empty()) {
    return std::nullopt;
  }
  const auto* portValue = platform::jsonMember(entry, "port");
  std::optional<std::int64_t> port;
  // The page may send the port as text or as a number: "8080" and 8080 both give 8080.
  if (portValue != nullptr && portValue->is_string()) {
    port = parseDecimalInteger(portValue->get<std::string>());
  } else if (portValue != nullptr) {
    port = platform::jsonInteger(*portValue);
  }
  // Checked while still 64 bits wide, so 70000 is refused here rather than wrapping to a
  // valid-looking 16-bit port.
  if (!port || *port < 1 || *port > 65535) {
    return std::nullopt;
  }
  return DeviceOptions{*host, *port, DeviceConnectType::udp};
}

// Replaces only the sign in the stored record and writes the whole record back, so the user's
// other fields survive. The three results are kept apart because callers log a missing record and
// a failed save differently.
CloudphoneMessageHandler::SignUpdate CloudphoneMessageHandler::updateStoredSign(const std::string& token) {
  auto user = c_.users.loadUser();
  if (!user) {
    return SignUpdate::noRecord;
  }
  user->sign = token;
  // Saved directly rather than through the user store, so that no new sign-in is announced.
  return c_.users.storageManager().save(*user, MQWUserTool::userDataFile()) ? SignUpdate::saved
                                                                             : SignUpdate::saveFailed;
}

// Stores the new token, refreshes the device layer and then registers the devices, in that order.
// Nothing is touched unless uid, token and the device list are all present. A failed save is only
// logged: registration gets the uid and token directly from the message and does not depend on the
// stored record.
void CloudphoneMessageHandler::handleAddCloudphone(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  const auto* userInfo = platform::jsonMember(data, "userInfo");
  auto uid = userInfo != nullptr ? platform::jsonStringMember(*userInfo, "uid") : std::nullopt;
  auto token = userInfo != nullptr ? platform::jsonStringMember(*userInfo, "token") : std::nullopt;
  auto entries = platform::jsonObjectList(platform::jsonMember(data, "deviceArr"));
  if (!uid || !token || !entries) {
    logWeb("❌ add-cloundphone 参数不完整: " + renderPayloadForLog(message.type, message.data), LogLevel::error);
    return;
  }
  switch (updateStoredSign(*token)) {
    case SignUpdate::saved: break;
    case SignUpdate::saveFailed: logWeb("❌ add-cloundphone 更新本地 sign 失败", LogLevel::error); break;
    case SignUpdate::noRecord:
      logWeb("⚠️ add-cloundphone 未找到本地用户数据，无法同步 sign", LogLevel::warning);
      break;
  }
  // Runs whatever the save's outcome, unlike updata-token, which refreshes only after a successful
  // save.
  c_.devices.refreshUserToken();

  std::vector<CloudPhoneDeviceControl::RegistrationEntry> registrations;
  // One bad entry costs only itself. An entry without a deviceid is logged and skipped, while one
  // with an ID but no usable ip or port is kept with empty options.
  for (const auto& entry : *entries) {
    auto deviceID = platform::jsonIntegerMember(entry, "deviceid");
    if (!deviceID) {
      logWeb("⚠️ add-cloundphone 设备参数不完整: " + renderPageValueForLog(entry), LogLevel::warning);
      continue;
    }
    registrations.emplace_back(std::to_string(*deviceID), parseDeviceOptions(entry));
  }
  c_.devices.registerDevices(std::move(registrations), *uid, *token);
}

void CloudphoneMessageHandler::handleUpdateToken(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  auto token = platform::jsonStringMember(data, "token");
  auto deviceIDs = platform::jsonIntegerList(platform::jsonMember(data, "deviceArr"));
  if (!token || !deviceIDs) {
    logWeb("❌ updata-token 参数不完整: " + renderPayloadForLog(message.type, message.data), LogLevel::error);
    return;
  }
  // Starts as failure, so only the saved branch can report 0; both other outcomes answer with -1.
  std::int64_t code = -1;
  switch (updateStoredSign(*token)) {
    case SignUpdate::saved:
      c_.devices.refreshUserToken();
      code = 0;
      break;
    case SignUpdate::noRecord: logWeb("⚠️ updata-token 未找到本地用户数据", LogLevel::warning); break;
    case SignUpdate::saveFailed: c_.printLine("❌ updata-token 更新本地 sign 失败"); break;
  }
  // The token is stored once for the user, so every listed device gets the same code.
  sendUpdateTokenResponses(code, *deviceIDs);
}

// Sends one message per device, not one for the batch: IDs 11 and 12 with a failed save give two
// messages, each with code -1. An empty list sends nothing.
void CloudphoneMessageHandler::sendUpdateTokenResponses(std::int64_t code, const std::vector<std::int64_t>& deviceIDs) {
  for (auto deviceID : deviceIDs) {
    c_.page.send(Native2WebMessage{"response-updata-token", std::nullopt, {{"deviceId", deviceID}, {"code", code}},
                                   std::nullopt});
  }
}

void CloudphoneMessageHandler::handleDeleteCloudphone(const Web2NativeMessage& message) {
  auto deviceIDs = platform::jsonIntegerList(platform::jsonMember(message.dataDictionary(), "deviceArr"));
  if (!deviceIDs) {
    logWeb("❌ request-delete-cloundphone 参数不完整: " + renderPayloadForLog(message.type, message.data),
           LogLevel::error);
    return;
  }
  // Devices are known to the device layer by decimal text, so the page's integers are converted
  // here.
  for (auto deviceID : *deviceIDs) {
    c_.devices.removeDevice(std::to_string(deviceID));
  }
}

// --- Player windows ---

void CloudphoneMessageHandler::handleOpenCloudphone(const Web2NativeMessage& message) {
  // A device gets one window at most through this path: an open window is raised, a device already
  // playing is left alone, and only then is a window opened. The name comes from the page, so the
  // log shows it through renderPageTextForLog, while the window gets it unchanged.
  const nlohmann::json data = message.dataDictionary();
  auto deviceID = message.intValue("deviceId");
  auto name = platform::jsonStringMember(data, "devicename");
  if (!deviceID || !name) {
    c_.printLine("❌ 云机参数不完整");
    return;
  }
  const std::string label = renderPageTextForLog(*name) + " (" + std::to_string(*deviceID) + ")";
  c_.printLine("📱 打开云机: " + label);
  // The sign-in parameters are the page's secrets; they are only acknowledged.
  if (auto authParams = platform::jsonStringMember(data, "auth_params")) {
    c_.printLine("  认证参数: " + redactedSecret(*authParams));
  }
  if (const auto* userInfo = platform::jsonMember(data, "userInfo"); userInfo != nullptr && userInfo->is_object()) {
    c_.printLine("  用户信息: " + redactedValue(*userInfo));
  }
  // Asked before isPlaying, because a device with an open window would normally be playing too and
  // the request would then end without raising it.
  if (c_.windows.bringToFront(*deviceID)) {
    c_.printLine("📱 云机已打开，已将窗口置于最前: " + label);
    return;
  }
  if (c_.devices.isPlaying(std::to_string(*deviceID))) {
    return;
  }
  c_.windows.openWindow(*deviceID, *name);
}

void CloudphoneMessageHandler::handleOpenAtExist(const Web2NativeMessage& message) {
  auto oldID = message.intValue("oldDeviceId");
  auto newID = message.intValue("deviceId");
  auto name = platform::jsonStringMember(message.dataDictionary(), "devicename");
  if (!oldID || !newID || !name) {
    logWeb("❌ 云机参数不完整", LogLevel::error);
    return;
  }
  logWeb("📱 在已有窗口打开云机: 旧设备" + std::to_string(*oldID) + " -> 新设备" + std::to_string(*newID),
         LogLevel::info);
  // The closure holds copies of the IDs and the name, since the message is only borrowed for the
  // duration of handle and may be gone when the task runs.
  platform::postWhileAlive(c_.mainQueue, lifetime_, [this, old = *oldID, id = *newID, deviceName = *name] {
    switchWindowDevice(old, id, deviceName);
  });
}

// Reuses the window of one device for another. The window is looked up when the task runs, not
// when the message arrived, so one closed in between is reported as not found.
void CloudphoneMessageHandler::switchWindowDevice(std::int64_t oldID, std::int64_t newID, const std::string& name) {
  const auto windows = c_.windows.windows();
  auto window = std::find_if(windows.begin(), windows.end(), [oldID](const auto& w) { return w->deviceID() == oldID; });
  if (window == windows.end()) {
    logWeb("❌ 未找到旧设备窗口: " + std::to_string(oldID), LogLevel::error);
    return;
  }
  // With old 5 and new 8, where 8 already plays, window 8 is raised and window 5 keeps its device.
  // Equal IDs skip this test, because the device playing in its own window must not block the
  // switch.
  if (oldID != newID && c_.devices.isPlaying(std::to_string(newID))) {
    logWeb("⚠️ 新设备已在其他窗口播放: " + std::to_string(newID), LogLevel::warning);
    c_.windows.bringToFront(newID);
    return;
  }
  (*window)->switchCloudPhone(newID, name);
}

void CloudphoneMessageHandler::handleCloseAll() {
  c_.printLine("❌ 关闭所有云机");
  // Has to come before closeAll: the toolbar refresh inside it walks the windows that are still
  // open.
  stopGroupControlBeforeClose();
  c_.windows.closeAll();
}

void CloudphoneMessageHandler::handleCloseSelected(const Web2NativeMessage& message) {
  auto deviceIDs = platform::jsonIntegerList(platform::jsonMember(message.dataDictionary(), "deviceArr"));
  if (!deviceIDs) {
    return;
  }
  // The list is logged in bounded form but passed on whole. Group input is ended whichever devices
  // are listed, since the check looks only at whether a group exists.
  c_.printLine("❌ 关闭指定云机: " + idListForLog(*deviceIDs));
  stopGroupControlBeforeClose();
  c_.windows.closeWindows(*deviceIDs);
}

// Without a main device there is no group, so the page gets no status message and the toolbars
// stay as they are.
void CloudphoneMessageHandler::stopGroupControlBeforeClose() {
  // Windows closed from program code skip their own close check, which would otherwise end group input.
  if (!c_.devices.inputSyncMainDeviceID()) {
    return;
  }
  // The page is told first, then the group is ended, and the toolbars are refreshed last so that
  // they are redrawn from the ended state.
  c_.page.sendBatchControlStatus(kGroupInputOff);
  c_.devices.disableInputSync();
  refreshToolbars();
}

void CloudphoneMessageHandler::refreshToolbars() {
  for (const auto& window : c_.windows.windows()) {
    window->refreshInputSyncToolbarItem();
  }
}

void CloudphoneMessageHandler::handleMoreCloudphoneOpen(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  // Only the list itself is required here; each entry is checked later, when its window is about
  // to open. The userInfo part serves the log line alone and may be missing.
  auto entries = platform::jsonObjectList(platform::jsonMember(data, "deviceArr"));
  if (!entries) {
    c_.printLine("❌ 批量打开云机参数不完整");
    return;
  }
  // An unset setting means arrange. Case is ignored, so "TRUE" arranges too, but other text such
  // as "1" or "yes" does not.
  auto sortSetting = c_.settings.string(SettingsKey::batchCloundphonePositionSort);
  std::string lowered = sortSetting.value_or("true");
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool arrange = lowered == "true";
  c_.printLine("📱 批量打开云机: " + std::to_string(entries->size()) + " 台, 是否排列: " +
               (arrange ? "true" : "false"));
  if (const auto* userInfo = platform::jsonMember(data, "userInfo")) {
    auto uid = platform::jsonStringMember(*userInfo, "uid");
    if (uid && platform::jsonStringMember(*userInfo, "token")) {
      c_.printLine("  用户: " + renderPageTextForLog(*uid));
    }
  }
  // The entries are moved into the task, so their count had to be logged before this point. All
  // windows of the batch are opened in one task, which lets them be arranged together afterwards.
  platform::postWhileAlive(c_.mainQueue, lifetime_,
                           [this, list = std::move(*entries), arrange] { openWindows(list, arrange); });
}

void CloudphoneMessageHandler::openWindows(const std::vector<nlohmann::json>& entries, bool arrange) {
  // Collects just the windows opened by this call, in the page's order, so arranging leaves
  // windows from earlier requests out.
  std::vector<std::shared_ptr<PlayerWindowHandle>> opened;
  for (const auto& entry : entries) {
    auto deviceID = platform::jsonIntegerMember(entry, "deviceid");
    auto name = platform::jsonStringMember(entry, "devicename");
    if (!deviceID || !name) {
      // An incomplete entry is skipped and the rest of the batch goes on.
      c_.printLine("❌ 云机参数不完整");
      continue;
    }
    if (c_.devices.isPlaying(std::to_string(*deviceID))) {
      return;
    }
    opened.push_back(c_.windows.openWindow(*deviceID, *name));
  }
  if (arrange) {
    c_.windows.arrange(opened);
  }
}

// --- Previews, paste and shell commands ---

void CloudphoneMessageHandler::handleRequestAdb(const Web2NativeMessage& message) {
  // msgId is returned unchanged in the answer so that the page can match it to its request.
  // Without it or the device ID no answer could be addressed, so such a request is only logged.
  auto deviceID = message.intValue("deviceId");
  auto msgId = platform::jsonStringMember(message.dataDictionary(), "msgId");
  if (!deviceID || !msgId) {
    logWeb("❌ request-adb 缺少 deviceId 或 msgId", LogLevel::error);
    return;
  }
  auto line = platform::jsonStringMember(message.dataDictionary(), "adbLine");
  if (!line || isBlank(*line)) {
    // A missing or blank command is answered with status 1, the same as a failed one, without
    // contacting the device.
    sendAdbResponseOnMain(*deviceID, 1, *msgId);
    return;
  }
  c_.devices.sendCommand(ADBCommand{ADBCommand::Custom{*line}}, std::to_string(*deviceID),
                         // Exactly one answer per request, also when the command failed or timed out.
                         platform::continueOnMain(c_.mainQueue, lifetime_,
                                                  [this, id = *deviceID, msg = *msgId](FrameworkError error) {
                                                    // The page learns only success or failure: 0 when
                                                    // there is no error, 1 for any error, with no
                                                    // command output.
                                                    sendAdbResponse(id, error ? 1 : 0, msg);
                                                  }));
}

// Defers the answer to the main queue, so a refused command is answered the same way as one that
// ran, and not while handle is still on the stack.
void CloudphoneMessageHandler::sendAdbResponseOnMain(std::int64_t deviceID, std::int64_t status,
                                                     const std::string& msgId) {
  platform::postWhileAlive(c_.mainQueue, lifetime_,
                           [this, deviceID, status, msgId] { sendAdbResponse(deviceID, status, msgId); });
}

void CloudphoneMessageHandler::sendAdbResponse(std::int64_t deviceID, std::int64_t status, const std::string& msgId) {
  c_.page.send(Native2WebMessage{"response-adb", std::nullopt,
                                 {{"deviceId", deviceID}, {"status", status}, {"msgId", msgId}}, std::nullopt});
}

void CloudphoneMessageHandler::handlePreview(const Web2NativeMessage& message) {
  auto quality = message.intValue("quality");
  auto entries = platform::jsonObjectList(platform::jsonMember(message.dataDictionary(), "deviceArr"));
  if (!quality || !entries) {
    c_.printLine("❌ 预览图 参数不完整 " + message.description());
    return;
  }
  // One set of options serves the whole batch. Size and format are fixed here; only the quality
  // comes from the page.
  const SnapshotOptions options{{720, 1280}, *quality, SnapshotOptions::ImageFormat::webP};
  for (const auto& entry : *entries) {
    // The key is "deviceId" here, "deviceid" in the add and batch-open messages and "id" in paste.
    // JSON keys are case-sensitive, so these lookups cannot be shared as they stand.
    auto deviceID = platform::jsonIntegerMember(entry, "deviceId");
    if (!deviceID) {
      continue;
    }
    // Each device has its own completion, so answers arrive one by one as captures finish and may
    // not follow the order of the list.
    c_.devices.captureSnapshot(std::to_string(*deviceID), options,
                               platform::continueOnMain(c_.mainQueue, lifetime_,
                                                        [this](std::optional<SnapshotInfo> result,
                                                               const std::string& id, FrameworkError error) {
                                                          storePreviewImage(result, id, error);
                                                        }));
  }
}

void CloudphoneMessageHandler::storePreviewImage(const std::optional<SnapshotInfo>& result,
                                                 const std::string& deviceID, const FrameworkError& error) {
  if (error) {
    c_.printLine("预览图获取失败： deviceID：" + deviceID + " error:" + error->description());
    return;
  }
  c_.printLine("预览图： deviceID：" + deviceID + " image:" +
               (result && result->data ? std::to_string(result->data->size()) + " bytes" : std::string("none")));
  if (!result || !result->data) {
    c_.page.send(Native2WebMessage{"batch-response-preview", std::nullopt, {{"deviceId", 0}, {"rotation", 0}},
                                   std::nullopt});
    return;
  }
  // The image is handed over before the page is told about it, so a page that asks for it on
  // receiving the message does not come too early. The string is built from a range, which keeps
  // zero bytes.
  c_.previewImages(std::string(result->data->begin(), result->data->end()), deviceID);
  // Rotation arrives in quarter turns and leaves in degrees: 1 becomes 90 and 3 becomes 270.
  c_.page.send(Native2WebMessage{"batch-response-preview", std::nullopt,
                                 {{"deviceId", parseDecimalInteger(deviceID).value_or(0)},
                                  {"rotation", result->rotation * 90}},
                                 std::nullopt});
}

void CloudphoneMessageHandler::handleLocalPreviewPath(const Web2NativeMessage& message) {
  if (!platform::jsonStringMember(message.dataDictionary(), "path")) {
    c_.printLine("❌ localPreviewPath 参数不完整");
  }
}

// All or nothing: a single element that is not text rejects the list, since dropping it would
// shift the later texts to the wrong devices in handlePaste. An empty array gives an empty list,
// which is different from none.
std::optional<std::vector<std::string>> CloudphoneMessageHandler::textList(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const auto& element : value) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

void CloudphoneMessageHandler::handlePaste(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  const auto* contentValue = platform::jsonMember(data, "content");
  auto content = contentValue != nullptr ? textList(*contentValue) : std::nullopt;
  auto entries = platform::jsonObjectList(platform::jsonMember(data, "deviceArr"));
  auto pasteType = platform::jsonStringMember(data, "type");
  if (!content || !entries || !pasteType) {
    // The clipboard text is the user's own: the line shows only how much there was.
    logWeb("❌ 粘贴参数不完整: " + redactedValue(message.data), LogLevel::error);
    return;
  }
  // Texts are handed out by position. With "paste-all" each device gets the first text; with any
  // other type device i gets text i, so two texts for three devices serve the first two and the
  // loop ends at index 2. Texts already sent stay sent when the loop stops early.
  for (size_t i = 0; i < entries->size(); ++i) {
    auto deviceID = platform::jsonIntegerMember((*entries)[i], "id");
    if (!deviceID || content->empty()) {
      return;
    }
    const size_t index = *pasteType == "paste-all" ? 0 : i;
    if (index >= content->size()) {
      return;
    }
    c_.devices.copyTextToPasteboard((*content)[index], std::to_string(*deviceID));
  }
}

// --- Group input ---

std::optional<std::string> CloudphoneMessageHandler::deviceIDText(const nlohmann::json& value) {
  // IDs may arrive as text or as numbers, while the device layer wants text. Empty text counts as
  // no ID.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (value.is_number_integer()) {
    // Unsigned values are read as such because one above 9223372036854775807 would turn negative
    // as a signed integer.
    return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                      : std::to_string(value.get<std::int64_t>());
  }
  if (value.is_number()) {
    return platform::jsonText(value);
  }
  return std::nullopt;
}

// Starts group input with one main device and its members, then makes sure the main device has a
// window in front. All parsing comes first, the group is changed next and windows last, so a
// refused request leaves the windows as they were.
void CloudphoneMessageHandler::handleBatchControl(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  const auto* mainDevice = platform::jsonMember(data, "mainDevice");
  const auto* mainIDValue =
      mainDevice != nullptr && mainDevice->is_object() ? eitherMember(*mainDevice, "deviceId", "deviceid") : nullptr;
  auto mainIDText = mainIDValue != nullptr ? deviceIDText(*mainIDValue) : std::nullopt;
  auto entries = platform::jsonObjectList(platform::jsonMember(data, "deviceArr"));
  if (!mainIDText || !entries) {
    logWeb("批量输入同步参数不完整: " + renderPageValueForLog(message.data), LogLevel::error);
    return;
  }
  // A main device that cannot have a window is refused before the group changes: turning group input on first
  // would leave it on with no main window to show or end it.
  auto mainID = parseDecimalInteger(*mainIDText);
  if (!mainID) {
    logWeb("批量输入同步主控设备ID无效: " + renderPageTextForLog(*mainIDText), LogLevel::error);
    return;
  }
  // A member without a readable ID is left out silently, and the group is formed from the rest.
  std::vector<std::string> members;
  for (const auto& entry : *entries) {
    const auto* idValue = eitherMember(entry, "deviceId", "deviceid");
    if (auto id = idValue != nullptr ? deviceIDText(*idValue) : std::nullopt) {
      members.push_back(*id);
    }
  }
  if (!c_.devices.enableInputSync(*mainIDText, members)) {
    // The page may already show the group as on, so a refusal is answered with the off status.
    c_.page.sendBatchControlStatus(kGroupInputOff);
    return;
  }
  c_.devices.setInputSyncActive(true);

  // The title falls back from deviceName to devicename and finally to the ID text, so a missing
  // name does not stop the request.
  const std::string name =
      platform::jsonStringMember(*mainDevice, "deviceName").value_or(platform::jsonStringMember(*mainDevice, "devicename").value_or(*mainIDText));
  auto closeOthers = c_.settings.string(SettingsKey::syncCtlCloseOtherDevices);
  // An unset setting counts as "on". The main device's window is spared, which lets the next step
  // find and raise it.
  if (!closeOthers || *closeOthers == "on") {
    c_.windows.closeOtherWindows(*mainID);
  }
  if (c_.windows.bringToFront(*mainID)) {
    logWeb("批量输入同步已切换主控窗口: " + renderPageTextForLog(name) + " (" + std::to_string(*mainID) + ")",
           LogLevel::info);
    refreshToolbars();
    return;
  }
  if (c_.devices.isPlaying(*mainIDText)) {
    return;
  }
  // Reached only when the main device has neither a window nor a running player. The toolbars come
  // last, once both the group and the windows have changed.
  c_.windows.openWindow(*mainID, name);
  c_.page.sendBatchControlStatus(kGroupInputOn);
  refreshToolbars();
}

void CloudphoneMessageHandler::handleBatchControlStatus(const Web2NativeMessage& message) {
  auto status = message.intValue("status");
  if (!status) {
    logWeb("批量输入同步状态参数不完整: " + renderPageValueForLog(message.data), LogLevel::error);
    return;
  }
  // 2 dissolves the group, while 1 and 0 only switch its activity, so a group set to 0 can be
  // resumed with 1 without naming its devices again. An unknown value changes nothing but is
  // logged. No status is sent back, because the page itself asked for the change.
  switch (*status) {
    case 2: c_.devices.disableInputSync(); break;
    case 1: c_.devices.setInputSyncActive(true); break;
    case 0: c_.devices.setInputSyncActive(false); break;
    default: logWeb("未知的批量输入同步状态: " + std::to_string(*status), LogLevel::warning); break;
  }
  refreshToolbars();
}

}  // namespace kz
