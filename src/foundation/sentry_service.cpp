/*
 * Feeds the error-reporting client with context about the machine, the user and the player window
 * in front. start() opens the client, sets the fixed tags, loads the user and then subscribes to
 * sign-in and sign-out, which reload the user. The window calls keep activeCloudDeviceID_ in step
 * with the client's tags, and recordBreadcrumb copies that identifier into each breadcrumb. The
 * didStart_ flag gates all of these calls.
 */
#include "foundation/sentry_service.h"

#include "platform/folders.h"

namespace kz {

namespace {

bool isPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

SentryService::SentryService(platform::reporting::Client& client, const DeviceInfoManager& deviceInfo,
                             const MQWUserTool& userTool, platform::NotificationCenter& notificationCenter,
                             std::string dsn)
    : client_(client),
      deviceInfo_(deviceInfo),
      userTool_(userTool),
      notificationCenter_(notificationCenter),
      dsn_(std::move(dsn)) {}

void SentryService::start() {
  // The exchange lets just one caller through, even when two race. It also raises the flag before
  // the work below, which updateUser() needs: with the flag still down it would return without
  // setting a user.
  if (didStart_.exchange(true)) {
    return;
  }
  client_.start({dsn_, releaseName(), "release", false});

  client_.setTag("app_device_id", appDeviceID());
  client_.setTag("bundle_id", platform::kBundleIdentifier);
  client_.setTag("app_version", deviceInfo_.appVersion());
  client_.setTag("build_version", deviceInfo_.buildNumber());
  client_.setTag("macos_version", deviceInfo_.osVersion());
  client_.setTag("cpu_arch", cpuArchitecture());
  client_.setTag("window_context", "app_window");

  updateUser();

  // The handlers capture this, so the observers are kept in a member and go away with the service.
  for (const char* name : {kUserLoginNotification, kUserLogoutNotification}) {
    sessionObservers_.emplace_back(notificationCenter_, name,
                                   [this](const platform::Notification&) { handleUserSessionDidChange(); });
  }
}

void SentryService::updateUser() {
  if (!didStart_) {
    return;
  }
  auto user = userTool_.loadUser();
  // A record with an empty uid counts as signed out: the client's user is cleared and the tag
  // becomes "anonymous".
  if (user && !user->uid().empty()) {
    client_.setUser(platform::reporting::User{user->uid(), user->username, user->phone});
    client_.setTag("user_id", user->uid());
  } else {
    client_.setUser(std::nullopt);
    client_.setTag("user_id", "anonymous");
  }
}

void SentryService::setCloudPhoneWindow(std::int64_t deviceID, const std::optional<std::string>& name) {
  if (!didStart_) {
    return;
  }
  activeCloudDeviceID_ = std::to_string(deviceID);
  client_.setTag("window_context", "cloud_phone_window");
  client_.setTag("cloud_device_id", *activeCloudDeviceID_);
  if (isPresent(name)) {
    client_.setTag("cloud_device_name", *name);
  } else {
    // Without the removal, a window with no name would keep the name of the window before it.
    client_.removeTag("cloud_device_name");
  }
}

// Windows can report out of order: if 7 was in front and 9 has since taken over, a late clear for
// 7 compares "9" with "7" and leaves the tags of 9 alone.
void SentryService::clearCloudPhoneWindow(std::int64_t deviceID) {
  // Only the window last reported in front clears the context.
  if (!didStart_ || activeCloudDeviceID_ != std::to_string(deviceID)) {
    return;
  }
  activeCloudDeviceID_.reset();
  client_.setTag("window_context", "app_window");
  client_.removeTag("cloud_device_id");
  client_.removeTag("cloud_device_name");
}

void SentryService::recordBreadcrumb(const std::string& category, const std::string& message, int level,
                                     const std::optional<std::string>& deviceID, const nlohmann::json& data) {
  if (!didStart_) {
    return;
  }
  // A payload that is not an object is dropped. The identifiers are written afterwards, so they
  // replace members of the same name in the payload.
  nlohmann::json merged = data.is_object() ? data : nlohmann::json::object();
  if (isPresent(deviceID)) {
    merged["device_id"] = *deviceID;
  }
  if (isPresent(activeCloudDeviceID_)) {
    merged["active_cloud_device_id"] = *activeCloudDeviceID_;
  }
  platform::reporting::Breadcrumb breadcrumb{category, message, level, std::nullopt};
  // With nothing merged, the breadcrumb goes out with no data rather than an empty object.
  if (!merged.empty()) {
    breadcrumb.data = std::move(merged);
  }
  client_.addBreadcrumb(std::move(breadcrumb));
}

std::string SentryService::appDeviceID() const {
  if (auto serial = deviceInfo_.serialNumber(); isPresent(serial)) {
    return *serial;
  }
  if (auto address = deviceInfo_.macAddress(); isPresent(address)) {
    return *address;
  }
  return "unknown-mac-device";
}

std::string SentryService::releaseName() const {
  // Version 1.2.0 with build 34 gives the bundle identifier followed by "@1.2.0+34".
  return std::string(platform::kBundleIdentifier) + "@" + deviceInfo_.appVersion() + "+" + deviceInfo_.buildNumber();
}

std::string SentryService::cpuArchitecture() const {
  // Linux names 64-bit ARM "aarch64" where other systems say "arm64"; both are the ARM family.
  const std::string name = deviceInfo_.hardwareName();
  // Only the start of the name is compared, and every name outside the ARM family, not just
  // "x86_64", gives "intel".
  return name.rfind("arm", 0) == 0 || name.rfind("aarch64", 0) == 0 ? "apple_silicon" : "intel";
}

}  // namespace kz
