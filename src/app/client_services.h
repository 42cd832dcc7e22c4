#pragma once

#include "app/service_addresses.h"
#include "app/service_start_hooks.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/machine.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/system_limits.h"
#include "platform/weak_guard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

class AspectRatioWindowController;
class BatchControlStatusSending;
class KeyMappingPlanStore;
class SentryService;
class CloudPhoneCommunicator;
class DeviceInfoManager;
class FileUploader;
class ImageSaveManager;
class KZFramework;
class KZNetworkManager;
class LanguageManager;
class LocalImageServer;
class MQWUserTool;
class MultiFileUploadManager;
class ResourceLog;
class SecureStorageManager;
class SettingsManager;
class StoredUserIdentityProvider;
class WebContentManager;
class WebDayLogs;
class WindowActiveManager;
class WindowManager;

// The client's services: creates them in start-up order and tears them down at exit. Made by the client's root
// (ClientRoot), or by a test on its own parts.
class ClientServices {
 public:
  using LineSink = std::function<void(const std::string&)>;
  // Makes the streaming framework the device connections run on.
  using FrameworkMaker = std::function<std::unique_ptr<KZFramework>(platform::MainQueue&)>;

  // What differs between the running client and a test: the main queue (and with it the clock), the service's
  // addresses, the streaming framework and where the start and stop lines go.
  struct Parts {
    platform::MainQueue& mainQueue;
    // The in-process notifications every service posts and observes ("user_login", "languageDidChange", ...).
    platform::NotificationCenter& notifications;
    ServiceAddresses addresses;
    FrameworkMaker makeFramework;
    LineSink printLine;
    // The standard folders, the machine's identity and the process's descriptor limits.
    platform::Folders folders;
    platform::Machine machine;
    platform::SystemLimits& systemLimits;
  };

  // The real framework does not exist on Linux: the running client uses the simulated one.
  static FrameworkMaker simulatedFramework();

  explicit ClientServices(Parts parts);
  ~ClientServices();
  ClientServices(const ClientServices&) = delete;
  ClientServices& operator=(const ClientServices&) = delete;

  void start(ServiceStartHooks hooks = {});
  // Stops every device, the local server and the clean-up timer; the services still exist afterwards.
  void shutdown();
  // Takes the services down, once nothing uses them any more.
  void release();

  // How "response-token-auth-fail" reaches the page for a device; the web bridge sets it once it exists.
  using TokenAuthFailHook = std::function<void(const std::string& deviceID)>;
  void setTokenAuthFailHook(TokenAuthFailHook hook);

  // Where a group-input member's failure is told to the page, beside the player windows' toolbars.
  void setInputSyncPage(std::weak_ptr<BatchControlStatusSending> page);

  const ServiceAddresses& addresses() const { return addresses_; }
  const platform::Folders& folders() const { return folders_; }
  platform::NotificationCenter& notifications() const { return notifications_; }

  // What the main window's front end is built from; valid from start() to shutdown().
  SettingsManager& settings();
  SecureStorageManager& secureStorage();
  WebContentManager& webContent();
  // The local server's port once its start has finished.
  std::optional<std::uint16_t> localServerPort() const;
  LocalImageServer& localServer();
  const ImageSaveManager& imageSaver();
  MQWUserTool& userTool();
  const StoredUserIdentityProvider& storedUser();
  DeviceInfoManager& deviceInfo();
  WebDayLogs& dayLogs();
  LanguageManager& language();
  platform::HttpClient& http();
  KZNetworkManager& api();
  FileUploader& uploader();
  MultiFileUploadManager& uploadQueue();
  CloudPhoneCommunicator& communicator();
  WindowManager& windowManager();
  // How the window registry makes a player window; valid from start() to release().
  using PlayerWindowMaker =
      std::function<std::shared_ptr<AspectRatioWindowController>(std::int64_t deviceID, const std::string& deviceName)>;
  void setPlayerWindowMaker(PlayerWindowMaker maker);
  KeyMappingPlanStore& keyMappingPlans();
  SentryService& errorReporting();
  WindowActiveManager& activeWindow();

 private:
  // Settings, encrypted storage, the user store, device identity, error reporting and the day logs.
  struct Foundations;
  // The HTTP client, the service API and the object-storage uploads.
  struct Network;
  // The web packages.
  struct WebContent;
  // The key-mapping plan store.
  struct KeyMapping;
  // The streaming framework and the communicator that owns every device connection.
  struct DeviceConnections;
  // Lets the user store, made before the device layer, close every device at sign-out.
  struct DevicesClosingForwarder;
  // Lets the user store close every player window at sign-out, once the window registry exists.
  struct PlayerWindowsClosingForwarder;

  // The local HTTP server for the front end, and the screenshot saver.
  struct LocalServer;

  void startFoundations();
  void startNetwork();
  void startWebContent();
  void startKeyMapping();
  void startDeviceConnections();
  void startLocalServer();
  void localServerDidStart();

  platform::MainQueue& mainQueue_;
  platform::NotificationCenter& notifications_;
  ServiceAddresses addresses_;
  FrameworkMaker makeFramework_;
  LineSink printLine_;
  platform::Folders folders_;
  platform::Machine machine_;
  platform::SystemLimits& systemLimits_;
  std::unique_ptr<Foundations> foundations_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<WebContent> webContent_;
  std::unique_ptr<KeyMapping> keyMapping_;
  std::unique_ptr<DevicesClosingForwarder> devicesClosing_;
  std::unique_ptr<PlayerWindowsClosingForwarder> windowsClosing_;
  std::unique_ptr<DeviceConnections> devices_;
  std::shared_ptr<TokenAuthFailHook> tokenAuthFailHook_ = std::make_shared<TokenAuthFailHook>();
  std::unique_ptr<LocalServer> localServer_;
  ServiceStartHooks hooks_;
  platform::WeakGuard weakGuard_;
};

}  // namespace kz
