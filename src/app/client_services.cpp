/*
 * Builds the client's services in groups, one struct each, and takes them down again. start()
 * makes the groups in an order where later ones are built on earlier ones, and it runs one
 * caller's hook midway and the other when the local server reports back. The user store comes
 * before the device layer it must be able to close, so it talks to forwarders whose targets are
 * filled in later. Leaving takes two steps: shutdown() stops the activity and keeps the objects,
 * then release() destroys the groups built on the foundations. The foundations themselves last as
 * long as the ClientServices object.
 */
#include "app/client_services.h"

#include "device/cloud_phone_communicator.h"
#include "device/sentry_breadcrumb_recorder.h"
#include "device/system_resource_monitor.h"
#include "foundation/device_info_manager.h"
#include "foundation/file_logger.h"
#include "foundation/kz_log.h"
#include "foundation/language_manager.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/resource_log.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/sentry_service.h"
#include "foundation/stored_user_identity_provider.h"
#include "foundation/web_day_logs.h"
#include "keymapping/key_mapping_config_manager.h"
#include "kzclient/simulated_framework.h"
#include "platform/build_settings.h"
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/notification_center.h"
#include "api/file_uploader.h"
#include "api/kz_network_manager.h"
#include "api/multi_file_upload_manager.h"
#include "foundation/settings_manager.h"
#include "platform/http.h"
#include "platform/reporting/client.h"
#include "platform/shared_instance.h"
#include "platform/system_limits.h"
#include "platform/user_defaults.h"
#include "player/window_active_manager.h"
#include "player/window_manager.h"
#include "webcontent/http_web_package_downloader.h"
#include "webcontent/image_save_manager.h"
#include "webcontent/local_image_server.h"
#include "webcontent/web_content_manager.h"

namespace kz {

// Members are built in declaration order, whatever the order of the initialiser list: the defaults
// before the settings, the storage before the user tool, and the user tool before the identity and
// the error reporting that take it. Keep that order when adding a member; destruction runs through
// it backwards.
struct ClientServices::Foundations {
  // Both closing pointers lead to forwarders that still have no target here, so the user tool can
  // be built before any device or window exists.
  Foundations(platform::MainQueue& mainQueue, platform::NotificationCenter& notifications,
              const ServiceAddresses& addresses, const platform::Folders& folders, const platform::Machine& machine,
              DevicesClosing* devicesClosing, PlayerWindowsClosing* windowsClosing)
      : folders(folders),
        defaults(platform::UserDefaults::suiteFile(folders, platform::kBundleIdentifier), mainQueue.clock()),
        settings(defaults),
        storage(folders),
        userTool(storage, notifications, mainQueue, windowsClosing, devicesClosing),
        identity(userTool),
        deviceInfo(machine),
        reportingClient(folders.caches() / platform::kBundleIdentifier / "error-reports", mainQueue),
        sentry(reportingClient, deviceInfo, userTool, notifications,
               addresses.errorReportingDsn),
        dayLogs(folders, mainQueue.clock()),
        resourceLog(mainQueue.clock()),
        language(notifications, folders.resources()) {}

  // Refers to folders_ of the owning ClientServices, which is declared before foundations_ and so
  // outlives this group.
  const platform::Folders& folders;
  platform::UserDefaults defaults;
  SettingsManager settings;
  SecureStorageManager storage;
  MQWUserTool userTool;
  StoredUserIdentityProvider identity;
  DeviceInfoManager deviceInfo;
  platform::reporting::Client reportingClient;
  SentryService sentry;
  WebDayLogs dayLogs;
  ResourceLog resourceLog;
  LanguageManager language;
  // Declared after the language manager, so it is installed once the manager is complete and
  // removed before the manager is destroyed.
  platform::Installation<LanguageManager> languageInstalled{language};
  // Idle until startFoundations() assigns it. Its callback refers to dayLogs, so it stays declared
  // after them and is destroyed first.
  platform::Timer logCleanUpTimer;
};

namespace {

// The upload code's lines to the front end's day log, from whichever queue it runs on.
std::function<void(const std::string&)> writeLocalLogTo(WebDayLogs& dayLogs) {
  // The returned function holds a reference, so it must not outlive the day logs. The network
  // group keeps two of them, and both release() and the destructor drop that group before the
  // foundations.
  return [&dayLogs](const std::string& message) { dayLogs.writeLocalLog(message); };
}

}  // namespace

// The HTTP client comes first because the API client and the uploader are built on it, and the
// upload queue comes last because it takes both of those.
struct ClientServices::Network {
  Network(platform::MainQueue& mainQueue, const ServiceAddresses& addresses, const UserIdentityProviding& identity,
          WebDayLogs& dayLogs)
      : http(mainQueue),
        api(http, mainQueue, identity, addresses.apiBaseUrl),
        uploader(http, mainQueue, identity, platform::BuildSettings::uploadAppConstant(),
                 platform::BuildSettings::appVersion(), writeLocalLogTo(dayLogs)),
        uploads(api, uploader, mainQueue, writeLocalLogTo(dayLogs)) {
    // The uploader gets the same address the API client was built with, so the two cannot differ.
    uploader.setAuthDomain(addresses.apiBaseUrl);
  }

  platform::HttpClient http;
  KZNetworkManager api;
  FileUploader uploader;
  MultiFileUploadManager uploads;
};

// The downloader works on the network group's HTTP client, so this group has to go before the
// network group, as it does in release().
struct ClientServices::WebContent {
  WebContent(platform::MainQueue& mainQueue, SettingsManager& settings, const platform::Folders& folders,
             platform::HttpClient& http)
      : manager(mainQueue, settings, WebContentLocations::standard(folders),
                std::make_shared<HttpWebPackageDownloader>(http)) {}

  WebContentManager manager;
};

struct ClientServices::KeyMapping {
  KeyMapping(platform::MainQueue& mainQueue, const platform::Folders& folders, platform::HttpClient& http)
      : store(mainQueue, http, KeyMappingConfigManager::defaultConfiguration(folders)) {}

  KeyMappingConfigManager store;
};

// The user tool receives this object's address in startFoundations(), but the communicator exists
// only after startDeviceConnections(). In between the target is null and a call does nothing,
// which fits, since no device can be connected yet.
struct ClientServices::DevicesClosingForwarder final : DevicesClosing {
  void closeAllDevices() override {
    if (target) {
      target->closeAllDevices();
    }
  }
  // Not owned. Set once the communicator exists, and cleared in release() just before the device
  // group is destroyed.
  DevicesClosing* target = nullptr;
};

// The same bridge for the player windows: a call before the window registry exists closes nothing.
struct ClientServices::PlayerWindowsClosingForwarder final : PlayerWindowsClosing {
  void closeAll() override {
    if (target) {
      target->closeAll();
    }
  }
  PlayerWindowsClosing* target = nullptr;
};

struct ClientServices::DeviceConnections {
  // The framework parameter has been moved from by the time the communicator is created, so
  // this->framework names the member that now holds it. The communicator is given the framework,
  // the resource monitor and the breadcrumb recorder by reference, so all three are declared
  // before it.
  DeviceConnections(platform::MainQueue& mainQueue, platform::NotificationCenter& notifications,
                    std::unique_ptr<KZFramework> framework, SentryService& sentry, SettingsManager& settings,
                    ResourceLog& resourceLog, platform::SystemLimits& systemLimits)
      : framework(std::move(framework)),
        resources(resourceLog, systemLimits),
        breadcrumbs(sentry),
        communicator(
            CloudPhoneCommunicator::create({*this->framework, mainQueue, resources, breadcrumbs, printToStandardOutput})),
        // The shell sets the window factory once the page and the key-mapping plans exist; until then the
        // registry opens no window.
        windows(std::make_shared<WindowManager>(WindowManager::Collaborators{
            *communicator, [&settings](SettingsKey key) { return settings.string(key); },
            [this](std::int64_t deviceID, const std::string& deviceName) {
              // The maker is looked up at each request, so one set later, or cleared again, takes
              // effect at once. The function captures this group, so the registry must not be
              // asked for a window after the group is gone.
              return makeWindow ? makeWindow(deviceID, deviceName) : nullptr;
            }})),
        activeWindow(notifications) {}

  // Declared ahead of the registry, whose window function reads it, so it is built earlier and
  // destroyed later.
  std::function<std::shared_ptr<AspectRatioWindowController>(std::int64_t, const std::string&)> makeWindow;

  std::unique_ptr<KZFramework> framework;
  SystemResourceMonitor resources;
  SentryBreadcrumbRecorder breadcrumbs;
  std::shared_ptr<CloudPhoneCommunicator> communicator;
  // The player windows' registry, which the device layer reaches for their group-input toolbar items.
  std::shared_ptr<WindowManager> windows;
  // The device of the player window the user works in.
  WindowActiveManager activeWindow;
};

struct ClientServices::LocalServer {
  // The web root is passed as a function, so the server can ask again after the web content has
  // changed. That function refers to the web content manager, which therefore has to outlive this
  // group.
  LocalServer(platform::MainQueue& mainQueue, SettingsManager& settings, const WebContentManager& webContent,
              const platform::Folders& folders)
      : server(
            settings, [&webContent] { return webContent.webRootDirectory(); }, mainQueue.clock(), network,
            printToStandardOutput),
        imageSaver(folders) {}

  // The server's sockets wait on this thread; it stops and is joined after the server is gone.
  platform::NetworkThread network;
  LocalImageServer server;
  ImageSaveManager imageSaver;
  // Its start finished: listening, or every port failed.
  bool started = false;
};

ClientServices::FrameworkMaker ClientServices::simulatedFramework() {
  return [](platform::MainQueue& mainQueue) { return std::make_unique<SimulatedFramework>(mainQueue); };
}

// Only stores the parts; the groups stay null until start(). The main queue, the notification
// centre and the system limits are borrowed and must outlive this object.
ClientServices::ClientServices(Parts parts)
    : mainQueue_(parts.mainQueue),
      notifications_(parts.notifications),
      addresses_(std::move(parts.addresses)),
      makeFramework_(std::move(parts.makeFramework)),
      printLine_(std::move(parts.printLine)),
      folders_(std::move(parts.folders)),
      machine_(std::move(parts.machine)),
      systemLimits_(parts.systemLimits) {}

// Defined here because the unique_ptr members need the complete group types. Members go in reverse
// declaration order, so the local server goes before the devices, and the foundations go after
// every other group.
ClientServices::~ClientServices() = default;

void ClientServices::start(ServiceStartHooks hooks) {
  // Kept as a member because servicesReady is called after the local server's start has finished,
  // when the argument may be long gone.
  hooks_ = std::move(hooks);
  printLine_("kzcloud-desktop " + platform::BuildSettings::appVersion() + " (" +
             platform::BuildSettings::buildNumber() + ") started");
  KZLog("🚀 应用启动", LogTag::app, LogLevel::info);
  startFoundations();
  // The API client first: the update manager made in the hook downloads through its HTTP client.
  startNetwork();
  // This hook may use the foundations and the network. The key mapping, the devices, the web
  // content and the local server are still null at this point.
  if (hooks_.afterErrorReporting) {
    hooks_.afterErrorReporting();
  }
  startKeyMapping();
  startDeviceConnections();
  // Must come before the local server, which takes a reference to the web content manager.
  startWebContent();
  startLocalServer();
}

void ClientServices::startFoundations() {
  // Both forwarders are made first because Foundations is given their plain addresses.
  devicesClosing_ = std::make_unique<DevicesClosingForwarder>();
  windowsClosing_ = std::make_unique<PlayerWindowsClosingForwarder>();
  foundations_ = std::make_unique<Foundations>(mainQueue_, notifications_, addresses_, folders_, machine_,
                                               devicesClosing_.get(), windowsClosing_.get());
  // Old front-end, resource and framework logs go now and every 6 hours.
  WebDayLogs& dayLogs = foundations_->dayLogs;
  dayLogs.deleteExpiredLogs();
  // 21600 seconds is 6 × 3600, six hours. The direct call above covers the start, so nothing waits
  // for the timer's first turn.
  foundations_->logCleanUpTimer =
      platform::Timer(mainQueue_, std::chrono::seconds(21600), true, [&dayLogs] { dayLogs.deleteExpiredLogs(); });
  foundations_->sentry.start();
}

// Every device closed, then the local server, then the clean-up timer.
void ClientServices::shutdown() {
  // The null checks allow a shutdown when start() has never run. Nothing is destroyed here, so
  // references handed out by the accessors stay valid until release().
  if (devices_) {
    devices_->communicator->destory();
  }
  if (localServer_) {
    localServer_->server.stop();
  }
  if (foundations_) {
    foundations_->logCleanUpTimer.cancel();
  }
}

void ClientServices::release() {
  if (devices_) {
    // The user tool lives on after this call and still holds the forwarders, so their targets are
    // cleared before the objects behind them go.
    devicesClosing_->target = nullptr;
    windowsClosing_->target = nullptr;
    devices_.reset();
  }
  // The local server reads the web root from the web content, and the web content and the key
  // mapping use the network's HTTP client: each user goes before what it uses. The foundations
  // stay, so settings() and its like still work afterwards, while the accessors into the groups
  // reset here do not.
  localServer_.reset();
  webContent_.reset();
  keyMapping_.reset();
  network_.reset();
  printLine_("kzcloud-desktop stopped");
}

// The web package store; creating it installs the built-in package on the first start.
void ClientServices::startWebContent() {
  webContent_ =
      std::make_unique<WebContent>(mainQueue_, foundations_->settings, foundations_->folders, network_->http);
}

// The key-mapping plan store; it touches no file until the first plan request.
void ClientServices::startKeyMapping() {
  keyMapping_ = std::make_unique<KeyMapping>(mainQueue_, foundations_->folders, network_->http);
}

// The API client and the uploads, with the API base address handed to the uploader.
void ClientServices::startNetwork() { network_ = std::make_unique<Network>(mainQueue_, addresses_, foundations_->identity, foundations_->dayLogs); }

// The framework's logs, the resource log and the open-file limit, the client with the stored user as its identity,
// and the page told when a device's token is refused.
void ClientServices::startDeviceConnections() {
  // The framework maker is called here, once per start, and the group takes ownership of what it
  // returns.
  devices_ =
      std::make_unique<DeviceConnections>(mainQueue_, notifications_, makeFramework_(mainQueue_), foundations_->sentry,
                                          foundations_->settings, foundations_->resourceLog, systemLimits_);
  auto& communicator = *devices_->communicator;
  communicator.setupWithLogPath(defaultResourceLogFolder(foundations_->folders).string());
  // The communicator takes shared ownership of its identity, which the provider held by value in
  // the foundations cannot give. This second provider reads the same user tool, so both speak of
  // the same user.
  communicator.configClient(ClientInitOptions{}, std::make_shared<StoredUserIdentityProvider>(foundations_->userTool));
  // The handler holds the main queue and a weak pointer to the hook's slot, not this object. A
  // refusal that arrives after the services are gone then finds no slot and is dropped.
  communicator.setAuthenticationFailureHandler(
      [queue = &mainQueue_, hook = std::weak_ptr(tokenAuthFailHook_)](const std::string& deviceID) {
        // The device ID is copied into the task because the handler's reference need not last
        // until the main queue runs it.
        queue->post([hook, deviceID] {
          // Two checks: the slot may be gone with the services, or it may exist with no hook set
          // in it.
          if (auto tell = hook.lock(); tell && *tell) {
            (*tell)(deviceID);
          }
        });
      });
  // From here on the user tool's request to close all devices reaches the communicator.
  devicesClosing_->target = &communicator;
  // No page sender yet: a group member's failure refreshes the windows' toolbars only.
  communicator.setInputSyncOutlets({&foundations_->settings, {}, devices_->windows});
  windowsClosing_->target = devices_->windows.get();
}

void ClientServices::setInputSyncPage(std::weak_ptr<BatchControlStatusSending> page) {
  // The call hands over the whole set of outlets, so the settings and the windows are passed again
  // with the page. It needs the device group, so it may come only after start(). The page is held
  // weakly and is not kept alive by this.
  devices_->communicator->setInputSyncOutlets({&foundations_->settings, std::move(page), devices_->windows});
}

// Fills the existing slot instead of replacing the pointer, so the handler's weak pointer keeps
// finding it. For the same reason the hook can be set before start().
void ClientServices::setTokenAuthFailHook(TokenAuthFailHook hook) { *tokenAuthFailHook_ = std::move(hook); }

SettingsManager& ClientServices::settings() { return foundations_->settings; }

SecureStorageManager& ClientServices::secureStorage() { return foundations_->storage; }

WebContentManager& ClientServices::webContent() { return webContent_->manager; }

std::optional<std::uint16_t> ClientServices::localServerPort() const {
  // A finished start is not proof of a bound port: started is also set when every port failed, and
  // then the answer is whatever the server reports.
  if (!localServer_ || !localServer_->started) {
    return std::nullopt;
  }
  return localServer_->server.port();
}

// The local server on the stored "screenshotHttpPort", else the first free port of 9989 to 10000.
void ClientServices::startLocalServer() {
  localServer_ = std::make_unique<LocalServer>(mainQueue_, foundations_->settings, webContent_->manager,
                                               foundations_->folders);
  // The completion may come on the server's queue; what follows belongs on the main thread.
  auto next = weakGuard_.wrap([this] { localServerDidStart(); });
  // The callback uses only the queue and the wrapped step, so it touches no member of this object
  // on the server's queue. It moves the step out when it runs, so it is good for one call.
  localServer_->server.start(
      [&mainQueue = mainQueue_, next = std::move(next)]() mutable { mainQueue.post(std::move(next)); });
}

// Listening, or no port could be bound: either way start-up goes on.
void ClientServices::localServerDidStart() {
  // release() may have dropped the server while this step waited on the main queue.
  if (localServer_) {
    localServer_->started = true;
  }
  // Called after started is set, so the hook can already read localServerPort().
  if (hooks_.servicesReady) {
    hooks_.servicesReady();
  }
}

// These accessors return references into the groups without a null check, so the group's start
// step must have run first.
LocalImageServer& ClientServices::localServer() { return localServer_->server; }
const ImageSaveManager& ClientServices::imageSaver() { return localServer_->imageSaver; }
MQWUserTool& ClientServices::userTool() { return foundations_->userTool; }
const StoredUserIdentityProvider& ClientServices::storedUser() { return foundations_->identity; }
DeviceInfoManager& ClientServices::deviceInfo() { return foundations_->deviceInfo; }
WebDayLogs& ClientServices::dayLogs() { return foundations_->dayLogs; }
LanguageManager& ClientServices::language() { return foundations_->language; }
platform::HttpClient& ClientServices::http() { return network_->http; }
KZNetworkManager& ClientServices::api() { return network_->api; }
FileUploader& ClientServices::uploader() { return network_->uploader; }
MultiFileUploadManager& ClientServices::uploadQueue() { return network_->uploads; }
CloudPhoneCommunicator& ClientServices::communicator() { return *devices_->communicator; }
WindowManager& ClientServices::windowManager() { return *devices_->windows; }

// Needs the device group, unlike setTokenAuthFailHook(). Passing nullptr empties the maker, and
// the registry then gets a null window for each request.
void ClientServices::setPlayerWindowMaker(PlayerWindowMaker maker) { devices_->makeWindow = std::move(maker); }

KeyMappingPlanStore& ClientServices::keyMappingPlans() { return keyMapping_->store; }

SentryService& ClientServices::errorReporting() { return foundations_->sentry; }
WindowActiveManager& ClientServices::activeWindow() { return devices_->activeWindow; }

}  // namespace kz
