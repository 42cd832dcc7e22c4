#pragma once

#include "api/network_error.h"
#include "api/version_response.h"
#include "app/launch_view_controller.h"
#include "app/service_start_hooks.h"
#include "app/tween.h"
#include "foundation/language_manager.h"
#include "foundation/settings_manager.h"
#include "foundation/user_identity_providing.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/once_callback.h"
#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "platform/ui/window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// What the launch values are made from.
struct LaunchFacts {
  std::optional<std::string> macAddress;
  std::vector<std::string> preferredLanguages;
  std::string numericVersion;
  // The running version; "1.0.0" when unknown.
  std::string clientVersion;
};

// Writes the values the front end reads at every start.
void applyInitialSettings(SettingsManager& settings, const LaunchFacts& facts);

// Puts the language stored under "frontend-sys-locale" in force, so that the native windows speak the language the
// page shows from their first caption on.
void applyStoredLanguage(const SettingsManager& settings, LanguageManager& language);

// Whether the service address names a real host: an empty one, or one under the reserved ".invalid" domain (the
// build's placeholder), means the client runs without a service.
bool serviceAddressConfigured(const std::string& address);

// The version entry of the running client in the document's desktop section, else its last entry.
std::optional<ForceInfo> pickForceInfo(const VersionResponse& document, const std::string& runningVersion);

// Owns the life of the process: starts the services, decides from the version document which web package the
// main window shows, shows the launch window or the main window, cross-fades between them, applies the main
// window's close rule, answers the menu and shuts the services down. Main thread only.
class AppDelegate final : public platform::ui::ApplicationDelegate,
                          public platform::ui::WindowDelegate,
                          public UserIdentityProviding,
                          public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kDefaultWebVersion = "0.7.09";
  static constexpr const char* kSavedVersionFallback = "0.0.1";
  static constexpr const char* kEntryVersionFallback = "1.0.0";
  static constexpr platform::ui::Size kMainContentSize{1325, 740};
  static constexpr platform::ui::Size kMainMinSize{800, 600};
  static constexpr double kLaunchCornerRadius = 20;
  static constexpr platform::Duration kTransitionDelay = std::chrono::milliseconds(500);
  static constexpr platform::Duration kCrossFade = std::chrono::milliseconds(500);
  static constexpr platform::Duration kMainFadeIn = std::chrono::milliseconds(250);

  using VersionCompletion = platform::OnceCallback<void(NetworkResult<VersionResponse>)>;
  // Whatever keeps a window's content alive for as long as the window.
  using ContentOwner = std::shared_ptr<void>;

  struct Collaborators {
    platform::MainQueue& mainQueue;
    platform::NotificationCenter& notifications;
    // The settings store and the signed-in user as the user store keeps it; both exist once the services started.
    std::function<SettingsManager&()> settings;
    std::function<const UserIdentityProviding&()> storedUser;
    // The interface language of the native windows; exists once the services started.
    std::function<LanguageManager&()> language;
    std::string runningVersion;
    std::function<LaunchFacts()> launchFacts;
    std::function<void(ServiceStartHooks)> startServices;
    std::function<void()> createUpdateManager;
    std::function<void(VersionCompletion)> requestVersion;
    // The installed entry page of a (sanitised) version, or none.
    std::function<std::optional<std::filesystem::path>(const std::string& version)> installedEntryPage;
    std::function<void(const VersionResponse&)> checkClientUpdateQuietly;
    std::function<void(const NetworkResult<VersionResponse>&)> checkClientUpdateManually;
    // Puts the main window's content into the window.
    std::function<ContentOwner(platform::ui::Window&)> installMainContent;
    // Makes the main window's content ahead of its window, so that its page's delayed first load runs while the
    // version is decided; the first main window takes it. Dropped when a package has to be fetched first. Optional.
    std::function<void()> prepareMainContent;
    std::function<void()> dropPreparedMainContent;
    std::function<std::unique_ptr<LaunchViewController>()> makeLaunchScreen;
    std::function<void()> newPlayerWindow;
    std::function<void()> terminate;
    std::function<void()> stopServices;
    // The built-in package installed and in use: its entry page, or none when it is missing.
    std::function<std::optional<std::filesystem::path>()> useBundledWebContent;
    // The package the launch window fetches when the version document names none.
    std::string defaultWebPackageAddress;
    // Without a service there is no version to ask for and no package to download.
    bool serviceConfigured = true;
  };

  explicit AppDelegate(Collaborators collaborators);
  ~AppDelegate() override;

  // ApplicationDelegate
  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override;
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
  // WindowDelegate of the main window: the close rule; the window itself is never closed this way.
  bool windowShouldClose(platform::ui::Window& window) override;

  // UserIdentityProviding, read anew at every call.
  std::string userID() const override { return c_.storedUser().userID(); }
  std::string userToken() const override { return c_.storedUser().userToken(); }

  void fetchVersionInfo();
  // Without a service: the saved version when it is installed, else the built-in package, at once.
  void useLocalWebContent();
  void handleVersionResponse(NetworkResult<VersionResponse> result);
  void useSavedWebVersion();
  void prepareWebContent(const ForceInfo& entry);
  void showLaunchWindow(const std::string& address, const std::string& version);
  void transitionToMainWindow();
  void performTransition(std::shared_ptr<platform::ui::Window> mainWindow);
  void cleanupLaunchWindow();

  // Menu actions.
  void checkForUpdates();
  void newWindow();
  void setAspectRatio(const platform::ui::MenuItem& sender);
  // The menu bar: the update check, a new player window and the six aspect ratios.
  std::shared_ptr<platform::ui::Menu> makeMainMenu();

  const std::optional<ForceInfo>& currentForceInfo() const { return currentForceInfo_; }
  const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
  const std::shared_ptr<platform::ui::Window>& launchWindow() const { return launchWindow_; }
  LaunchViewController* launchViewController() const { return launchViewController_.get(); }
  bool isTransitioning() const { return isTransitioning_; }
  const std::string& runningVersion() const { return c_.runningVersion; }

 private:
  std::shared_ptr<platform::ui::Window> makeMainWindow();
  void showMainWindowNow();
  std::optional<std::filesystem::path> installedEntryPage(const std::string& version) const;
  std::function<void()> weakly(std::function<void(AppDelegate&)> step);

  Collaborators c_;
  std::shared_ptr<platform::ui::Window> window_;
  ContentOwner windowContent_;
  std::shared_ptr<platform::ui::Window> launchWindow_;
  std::unique_ptr<LaunchViewController> launchViewController_;
  bool isTransitioning_ = false;
  bool terminated_ = false;
  std::optional<ForceInfo> currentForceInfo_;
  Tween mainFade_;
  Tween crossFade_;
};

}  // namespace kz
