#pragma once

#include "foundation/web2native_message_handler.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz {

// The page's requests about a device's applications: accepted and logged; the device is not asked.
class DeviceApplicationHandler final : public Web2NativeMessageHandler {
 public:
  void handle(const Web2NativeMessage& message) override;
  void handleControlApplication(const Web2NativeMessage& message);

  // "停止", "启动", "卸载" or "截图" for 0 to 3, nothing otherwise.
  static std::optional<std::string_view> actionName(std::int64_t type);
};

}  // namespace kz
