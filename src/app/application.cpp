#include "app/application.h"

#include "foundation/device_info_manager.h"
#include "foundation/file_logger.h"
#include "foundation/log_message_handler.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/sentry_service.h"
#include "foundation/stored_user_identity_provider.h"
#include "foundation/web_day_logs.h"
#include "platform/build_settings.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/notification_center.h"
#include "platform/reporting/client.h"

namespace kz {

struct Application::Foundations {
  explicit Foundations(platform::MainQueue& mainQueue)
      : storage(folders),
        userTool(storage, platform::NotificationCenter::shared(), mainQueue),
        identity(userTool),
        deviceInfo(machine),
        reportingClient(folders.caches() / platform::kBundleIdentifier / "error-reports", mainQueue),
        sentry(reportingClient, deviceInfo, userTool, platform::NotificationCenter::shared(),
               platform::BuildSettings::errorReportingDsn()),
        dayLogs(folders, mainQueue.clock()) {
    platform::SharedInstance<SecureStorageManager>::install(&storage);
    platform::SharedInstance<MQWUserTool>::install(&userTool);
    platform::SharedInstance<SentryService>::install(&sentry);
    platform::SharedInstance<WebDayLogs>::install(&dayLogs);
  }
  ~Foundations() {
    platform::SharedInstance<WebDayLogs>::install(nullptr);
    platform::SharedInstance<SentryService>::install(nullptr);
    platform::SharedInstance<MQWUserTool>::install(nullptr);
    platform::SharedInstance<SecureStorageManager>::install(nullptr);
  }

  platform::Folders folders = platform::Folders::shared();
  platform::Machine machine;
  SecureStorageManager storage;
  MQWUserTool userTool;
  // Handed to the device layer as its UserIdentityProviding once that exists.
  StoredUserIdentityProvider identity;
  DeviceInfoManager deviceInfo;
  platform::reporting::Client reportingClient;
  SentryService sentry;
  WebDayLogs dayLogs;
  platform::Timer logCleanUpTimer;
};

Application::Application(platform::MainQueue& mainQueue, LineSink printLine)
    : mainQueue_(mainQueue), printLine_(std::move(printLine)) {}

Application::~Application() = default;

void Application::start() {
  // Creating the shared logger prints its "FileLogger initialized" line, the first line of the application log.
  FileLogger::shared();
  printLine_("kzcloud-desktop " + platform::BuildSettings::appVersion() + " (" +
             platform::BuildSettings::buildNumber() + ") started");
  startFoundations();
}

void Application::startFoundations() {
  foundations_ = std::make_unique<Foundations>(mainQueue_);
  // Old front-end, resource and framework logs go now and every 6 hours.
  LogMessageHandler::deleteExpiredLogs();
  foundations_->logCleanUpTimer =
      platform::Timer(mainQueue_, std::chrono::seconds(21600), true, [] { LogMessageHandler::deleteExpiredLogs(); });
  foundations_->sentry.start();
}

void Application::shutdown() {
  if (foundations_) {
    foundations_->logCleanUpTimer.cancel();
  }
  printLine_("kzcloud-desktop stopped");
}

}  // namespace kz
