#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kz {

// Where the device layer leaves breadcrumbs for error reporting. Levels: 2 routine, 3 warning, 4 error. The
// recorder adds the device ID and the active device to the data and drops everything until reporting has started.
class BreadcrumbRecorder {
 public:
  static constexpr const char* kEventCategory = "cloud_phone.event";
  static constexpr const char* kStreamCategory = "cloud_phone.stream";
  static constexpr int kInfoLevel = 2;
  static constexpr int kWarningLevel = 3;
  static constexpr int kErrorLevel = 4;

  virtual ~BreadcrumbRecorder() = default;
  virtual void recordBreadcrumb(const std::string& category, const std::string& message, int level,
                                const std::optional<std::string>& deviceID, const nlohmann::json& data) = 0;
};

}  // namespace kz
