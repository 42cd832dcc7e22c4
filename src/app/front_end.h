#pragma once

#include "api/file_uploader.h"
#include "api/multi_file_upload_manager.h"
#include "api/version_response.h"
#include "bridge/handlers/communicator_device_control.h"
#include "bridge/handlers/player_window_registry.h"
#include "bridge/handlers/sign_in_settings_vault.h"
#include "bridge/handlers/window_message_handler.h"
#include "bridge/inspector_gate.h"
#include "bridge/installed_front_end.h"
#include "bridge/native2web_message_sender.h"
#include "bridge/native_web_view.h"
#include "bridge/web_crypto_store.h"
#include "bridge/web_view_controller.h"
#include "bridge/web_view_popup.h"
#include "device/cloud_phone_communicator.h"
#include "foundation/language_manager.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"
#include "foundation/web_day_logs.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/services.h"
#include "platform/web/web_view.h"
#include "webcontent/local_image_server.h"
#include "webcontent/web_content_manager.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kz {

// The web front end's side of the client: every page handler of every web view (the main window's and the
// pop-ups'), the shared web view environment, the pop-up windows and the main window's content. Main thread only.
class FrontEnd {
 public:
  using WebViewPlacement = std::function<std::shared_ptr<platform::ui::View>(platform::WebView&)>;

  struct Collaborators {
    platform::WebViewFactory& webViews;
    // Empty where nothing is drawn.
    WebViewPlacement placement;
    platform::MainQueue& mainQueue;
    platform::NotificationCenter& notifications;
    platform::ui::AlertPresenter& alerts;
    platform::ui::Workspace& workspace;
    platform::ui::OpenPanel& openPanel;
    SettingsManager& settings;
    SecureStorageManager& storage;
    MQWUserTool& users;
    LanguageManager& language;
    WebDayLogs& dayLogs;
    CloudPhoneCommunicator& communicator;
    PlayerWindowRegistry& playerWindows;
    WebContentManager& webContent;
    MultiFileUploadManager& uploadQueue;
    FileUploader& uploader;
    LocalImageServer& localServer;
    std::function<std::optional<std::uint16_t>()> localServerPort;
    // The application's sender for events nobody asked for; the main window's page receives them.
    Native2WebMessageSender& sharedSender;
    ManualUpdateChecking& updates;
    // The version entry chosen at start-up, if any.
    std::function<std::optional<ForceInfo>()> forceInfo;
    std::function<void()> activateApplication;
    // Where the page's file windows start.
    std::filesystem::path documentsFolder;
  };

  explicit FrontEnd(Collaborators collaborators);
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // The main window's content, pointed at the shared sender; its view is loaded.
  std::unique_ptr<WebViewController> makeMainContent();

  const NativeWebViewEnvironment& environment() const { return environment_; }
  WebViewPopupManager& popups() { return popups_; }
  // What the main window's page shows: the entry page of the version in use, else the error page's facts.
  MainPageContentSource mainPageContent();

 private:
  class Repair;

  void registerMakers();
  std::shared_ptr<Web2NativeMessageHandler> makeWindowHandler(NativeWebView& view);

  Collaborators c_;
  InspectorGate inspectorGate_;
  InstalledFrontEnd frontEnd_;
  WebCryptoStore webCrypto_;
  SignInSettingsVault signInSettings_;
  CommunicatorDeviceControl devices_;
  PageHandlerFactory handlers_;
  NativeWebViewEnvironment environment_;
  WebViewPopupEnvironment popupEnvironment_;
  WebViewPopupManager popups_;
  std::unique_ptr<Repair> repair_;
};

}  // namespace kz
