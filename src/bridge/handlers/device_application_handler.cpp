/*
 * Checks the page's application requests and writes them to the log. A list request is logged at
 * once; a control request must first have its device list and its action number read, and the
 * number turned into a name. Nothing is sent to a device or answered to the page.
 */
#include "bridge/handlers/device_application_handler.h"

#include "foundation/kz_log.h"
#include "platform/json_reading.h"

#include <array>
#include <string>

namespace kz {

void DeviceApplicationHandler::handle(const Web2NativeMessage& message) {
  if (message.type == "request-deivce-application") {
    KZLog("📋 请求获取设备应用列表", LogTag::web, LogLevel::info);
  } else if (message.type == "control-deivce-application") {
    handleControlApplication(message);
  }
}

std::optional<std::string_view> DeviceApplicationHandler::actionName(std::int64_t type) {
  static constexpr std::array<std::string_view, 4> kActionNames = {"停止", "启动", "卸载", "截图"};
  // Checked before the cast, because a negative number would turn into a huge index. With four
  // names, 3 gives the last one and 4 gives nothing.
  if (type < 0 || type >= static_cast<std::int64_t>(kActionNames.size())) {
    return std::nullopt;
  }
  return kActionNames[static_cast<size_t>(type)];
}

void DeviceApplicationHandler::handleControlApplication(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  auto devices = platform::jsonObjectList(platform::jsonMember(data, "devices"));
  auto type = platform::jsonIntegerMember(data, "type");
  // Tests whether the values are present, not what they are: type 0 is a real action and passes.
  if (!devices || !type) {
    KZLog("❌ 控制设备应用参数不完整", LogTag::web, LogLevel::error);
    return;
  }
  auto name = actionName(*type);
  if (!name) {
    KZLog("❌ 未知的设备应用操作: " + std::to_string(*type), LogTag::web, LogLevel::error);
    return;
  }
  KZLog("🎮 控制设备应用: " + std::string(*name), LogTag::web, LogLevel::info);
}

}  // namespace kz
