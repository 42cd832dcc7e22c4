#pragma once

#include "device/breadcrumb_recorder.h"
#include "foundation/sentry_service.h"

namespace kz {

// Leaves the device layer's breadcrumbs with the application's error reporting.
class SentryBreadcrumbRecorder final : public BreadcrumbRecorder {
 public:
  explicit SentryBreadcrumbRecorder(SentryService& sentry) : sentry_(sentry) {}

  void recordBreadcrumb(const std::string& category, const std::string& message, int level,
                        const std::optional<std::string>& deviceID, const nlohmann::json& data) override {
    sentry_.recordBreadcrumb(category, message, level, deviceID, data);
  }

 private:
  SentryService& sentry_;
};

}  // namespace kz
