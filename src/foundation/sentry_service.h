#pragma once

#include "foundation/device_info_manager.h"
#include "foundation/mqw_user_tool.h"
#include "platform/notification_center.h"
#include "platform/reporting/client.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The program's one way to the error-reporting client: started once at launch, it marks reports with the
// machine's and the application's tags, keeps the signed-in user on them, follows which player window is in front
// and records breadcrumbs. Before the start every operation does nothing.
class SentryService {
 public:
  SentryService(platform::reporting::Client& client, const DeviceInfoManager& deviceInfo, const MQWUserTool& userTool,
                platform::NotificationCenter& notificationCenter, std::string dsn);

  void start();
  bool didStart() const { return didStart_.load(); }

  // Reloads the stored user and puts it (or no user) on the reports; also the handler of "user_login" and
  // "user_logout", called on the posting thread.
  void updateUser();
  void handleUserSessionDidChange() { updateUser(); }

  void setCloudPhoneWindow(std::int64_t deviceID, const std::optional<std::string>& name);
  void clearCloudPhoneWindow(std::int64_t deviceID);
  const std::optional<std::string>& activeCloudDeviceID() const { return activeCloudDeviceID_; }

  void recordBreadcrumb(const std::string& category, const std::string& message, int level,
                        const std::optional<std::string>& deviceID,
                        const nlohmann::json& data = nlohmann::json::object());

  // The serial number, else the Ethernet address, else "unknown-mac-device".
  std::string appDeviceID() const;

 private:
  std::string releaseName() const;
  std::string cpuArchitecture() const;

  platform::reporting::Client& client_;
  const DeviceInfoManager& deviceInfo_;
  const MQWUserTool& userTool_;
  platform::NotificationCenter& notificationCenter_;
  std::string dsn_;
  std::atomic<bool> didStart_{false};
  std::optional<std::string> activeCloudDeviceID_;
  std::vector<platform::ScopedObserver> sessionObservers_;
};

}  // namespace kz
