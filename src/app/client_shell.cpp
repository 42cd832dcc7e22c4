/*
 * Ties the application delegate, the updates, the main page and the player windows to the client's
 * services. The constructor runs before the services are started, so it gives the delegate a set
 * of functions, and the delegate starts the services through one of them. What needs running
 * services is made on demand: the update manager, the launch store, the player windows and the
 * front end. The main page can be prepared ahead and is later handed to its window. close() takes
 * the pages and windows down while the services still exist.
 */
#include "app/client_shell.h"

#include "api/kz_network_manager.h"
#include "api/pqv_global_api.h"
#include "foundation/device_info_manager.h"
#include "foundation/kz_log.h"
#include "foundation/stored_user_identity_provider.h"
#include "platform/build_settings.h"
#include "platform/folders.h"
#include "platform/preferred_languages.h"
#include "platform/ui/named_images.h"
#include "update/update_note.h"
#include "webcontent/web_content_manager.h"

namespace kz {

namespace ui = platform::ui;

// The page's and the menu's update check: the version document asked for again, its outcome shown.
class ClientShell::UpdateChecks final : public ManualUpdateChecking {
 public:
  explicit UpdateChecks(AppDelegate& delegate) : delegate_(delegate) {}
  void checkForUpdateManually() override { delegate_.checkForUpdates(); }

 private:
  AppDelegate& delegate_;
};

// Group input's status as the main page hears of it.
class ClientShell::PageBatchControlStatus final : public BatchControlStatusSending {
 public:
  // Borrows the shell's page sender. The services get only a weak pointer to this object, so they
  // cannot keep it alive beyond the shell.
  explicit PageBatchControlStatus(Native2WebMessageSender& sender) : sender_(sender) {}
  void sendBatchControlStatus(std::int64_t status) override {
    // A status of 2, for example, goes out as the message "batch-control-status" with the single
    // entry status = 2.
    sender_.send(Native2WebMessage{"batch-control-status", std::nullopt, {{"status", status}}});
  }

 private:
  Native2WebMessageSender& sender_;
};

ClientShell::ClientShell(platform::MainQueue& mainQueue, ui::Application& ui, ClientServices& services,
                         WebViews webViews)
    : mainQueue_(mainQueue),
      ui_(ui),
      services_(services),
      webViews_(std::move(webViews)),
      batchControlStatus_(std::make_shared<PageBatchControlStatus>(pageSender_)),
      updatePackage_(std::make_unique<ArchiveUpdatePackage>(services.folders())),
      updateWindow_(std::make_unique<UpdateProgressWindow>(ui)),
      launchStore_(nullptr) {
  // Possible before the services start, because they keep the hook in a slot that exists from
  // their construction.
  services_.setTokenAuthFailHook([this](const std::string& deviceID) { pageSender_.sendTokenAuthFail(deviceID); });
  // The delegate comes before the update checks, which refer to it, and before the main menu,
  // which it makes.
  delegate_ = std::make_shared<AppDelegate>(delegateCollaborators());
  manualChecks_ = std::make_unique<UpdateChecks>(*delegate_);
  ui_.setDelegate(delegate_);
  ui_.setMainMenu(delegate_->makeMainMenu());
}

ClientShell::~ClientShell() { close(); }

// Can be called again, as the destructor does: the resets do nothing on null pointers, and the
// window steps run only while playerWindows_ is set. When it is set, the services' device group
// must still exist.
void ClientShell::close() {
  preparedMainContent_.reset();
  // The front end was given the player window registry by reference, so it goes first.
  frontEnd_.reset();
  if (playerWindows_) {
    // The windows send to this shell's page: none may outlive it, nor be made after it.
    services_.windowManager().closeAll();
    services_.setPlayerWindowMaker(nullptr);
    playerWindows_.reset();
  }
}

// Called from the constructor, before the services start. What exists already, such as the
// notification centre and the addresses, is passed directly; what start() creates is wrapped in a
// function that fetches it when called. The functions capture this shell, so the delegate must not
// call them after it is gone.
AppDelegate::Collaborators ClientShell::delegateCollaborators() {
  // Read once and copied into the functions below. If the build carries no version, the delegate
  // runs as "1.0.0".
  const std::string version = platform::BuildSettings::appVersion();
  return AppDelegate::Collaborators{
      .mainQueue = mainQueue_,
      .notifications = services_.notifications(),
      .settings = [this]() -> SettingsManager& { return services_.settings(); },
      .storedUser = [this]() -> const UserIdentityProviding& { return services_.storedUser(); },
      .language = [this]() -> LanguageManager& { return services_.language(); },
      .runningVersion = version.empty() ? "1.0.0" : version,
      .launchFacts =
          [this, version] {
            return LaunchFacts{services_.deviceInfo().macAddress(), platform::preferredLanguages(),
                               services_.deviceInfo().numericVersion(), version};
          },
      .startServices =
          [this](ServiceStartHooks hooks) {
            // The page can be set only after start() returns, because that call reaches into the
            // device group start() has just made.
            services_.start(std::move(hooks));
            services_.setInputSyncPage(batchControlStatus_);
          },
      .createUpdateManager = [this] { createUpdateManager(); },
      .requestVersion =
          [this](AppDelegate::VersionCompletion completion) {
            services_.api().request<VersionResponse>(PQVGlobalAPI::versionJson(), std::move(completion));
          },
      .installedEntryPage = [this](const std::string& version) {
        // The parameter hides the outer version: this is the web content version being asked
        // about, not the running client's.
        return services_.webContent().pathManager().entryFileURL(version);
      },
      .checkClientUpdateQuietly = [this](const VersionResponse& document) {
        // Null until createUpdateManager() has run; a version document that arrives earlier is
        // ignored.
        if (updateCheck_) updateCheck_->checkClientUpdate(document, false);
      },
      .checkClientUpdateManually = [this](const NetworkResult<VersionResponse>& result) {
        if (updateCheck_) updateCheck_->handleManualUpdateCheckResult(result);
      },
      .installMainContent = [this](ui::Window& window) { return installMainContent(window); },
      .prepareMainContent = [this] { prepareMainContent(); },
      .dropPreparedMainContent = [this] { preparedMainContent_.reset(); },
      .makeLaunchScreen =
          [this, version] {
            // Made for the first launch screen and kept by the shell, because the screen only
            // borrows it.
            if (!launchStore_) launchStore_ = std::make_unique<WebContentLaunchStore>(services_.webContent());
            return std::make_unique<LaunchViewController>(LaunchViewController::Collaborators{
                mainQueue_, *launchStore_, services_.settings(), version,
                [resources = services_.folders().resources()](const std::string& name) {
                  return ui::namedImagePath(name, resources).has_value();
                }});
          },
      .newPlayerWindow = [this] {
        // Called for its side effect: the first call sets the window maker, without which the
        // registry would get a null window below.
        playerWindows();
        services_.windowManager().newWindow();
      },
      .terminate = [this] { ui_.terminate(); },
      .stopServices = [this] { services_.shutdown(); },
      .useBundledWebContent = [this] { return services_.webContent().useBundledWebContent(); },
      .defaultWebPackageAddress = services_.addresses().webPackageDefaultUrl,
      .serviceConfigured = serviceAddressConfigured(services_.addresses().apiBaseUrl),
  };
}

void ClientShell::createUpdateManager() {
  // Needs the services' network group, whose HTTP client the manager borrows, so it cannot run
  // before the services have made it.
  updateManager_ = std::make_unique<UpdateManager>(UpdateManager::Collaborators{
      .mainQueue = mainQueue_,
      .http = services_.http(),
      .package = *updatePackage_,
      .folders = services_.folders(),
      .runningClient = RunningClient::current(),
      .launchHelper = UpdateManager::detachedLauncher(),
      .terminate = [this] { ui_.terminate(); },
      .windowHost = updateWindow_.get(),
  });
  // An update the helper could not install: the client it started again says why.
  if (const auto notInstalled = updateManager_->showHelperNote()) {
    KZLog(UpdateNote::kNotInstalledPrefix + *notInstalled, LogTag::app, LogLevel::warning);
  }
  updateManager_->removeLeftovers();
  // The first function holds a plain pointer to the manager made above, so replacing the manager
  // means replacing this check too, as happens here.
  updateCheck_ = std::make_unique<ClientUpdateCheck>(
      mainQueue_, delegate_->runningVersion(),
      [manager = updateManager_.get()](const UpdateInfo& info) { manager->presentUpdate(info); },
      [alerts = &ui_.alerts()](const std::string& title, const std::string& message) {
        ui::Alert alert;
        alert.messageText = title;
        alert.informativeText = message;
        alert.buttons = {"确定"};
        // There is one button and nothing to choose, so the answer is ignored.
        alerts->present(alert, nullptr, [](ui::AlertResponse) {});
      });
}

// Made on first use, by the delegate's new-window request or by the front end. The maker borrows
// from the devices, the key mapping and the local server's group, so the services must have been
// started.
PlayerWindowRegistry& ClientShell::playerWindows() {
  if (!playerWindows_) {
    services_.setPlayerWindowMaker(makePlayerWindowMaker(
        {services_.communicator(), services_.activeWindow(), mainQueue_, services_.notifications(),
         services_.settings(), pageSender_, services_.errorReporting(), services_.keyMappingPlans(),
         services_.windowManager(), services_.imageSaver(), ui_, services_.folders().resources()}));
    // Also the mark by which close() knows that there are windows to close and a maker to clear.
    playerWindows_ = std::make_unique<WindowManagerRegistry>(services_.windowManager());
  }
  return *playerWindows_;
}

// Builds the whole front end if it does not exist yet, so the conditions of frontEnd() apply here
// too.
WebViewPopupManager& ClientShell::popups() { return frontEnd().popups(); }

// Made once and then reused. It dereferences the web view factory, so there must be one: the two
// main-content methods return early without it.
FrontEnd& ClientShell::frontEnd() {
  if (!frontEnd_) {
    // The port is passed as a function because the local server may still be starting. Asking for
    // playerWindows() here also sets the player window maker.
    frontEnd_ = std::make_unique<FrontEnd>(FrontEnd::Collaborators{
        *webViews_.factory,
        webViews_.placement,
        mainQueue_,
        services_.notifications(),
        ui_.alerts(),
        ui_.workspace(),
        ui_.openPanel(),
        services_.settings(),
        services_.secureStorage(),
        services_.userTool(),
        services_.language(),
        services_.dayLogs(),
        services_.communicator(),
        playerWindows(),
        services_.webContent(),
        services_.uploadQueue(),
        services_.uploader(),
        services_.localServer(),
        [this] { return services_.localServerPort(); },
        pageSender_,
        *manualChecks_,
        [this] { return delegate_->currentForceInfo(); },
        [this] { ui_.activate(); },
        services_.folders().documents()});
  }
  return *frontEnd_;
}

// Its page's first load is due a fixed delay after the web view is made; made here, before the version is decided,
// that delay runs beside the local server's start and the decision instead of after them.
void ClientShell::prepareMainContent() {
  // A second call while a page is waiting keeps that page along with its recorded time and entry
  // page.
  if (!webViews_.factory || preparedMainContent_) return;
  // Taken before the content schedules its first load, so that a load that has run always counts as run.
  preparedAt_ = mainQueue_.clock().now();
  // Remembered so that installMainContent() can tell whether the version decided later is a
  // different one.
  preparedEntryPage_ = frontEnd().mainPageContent().entryPage();
  preparedMainContent_ = frontEnd().makeMainContent();
}

// Without a display there is no page to show: the window stays empty and the bridge without a page.
AppDelegate::ContentOwner ClientShell::installMainContent(ui::Window& window) {
  if (!webViews_.factory) return nullptr;
  std::shared_ptr<WebViewController> content = std::move(preparedMainContent_);
  // Taking the prepared page empties the member, so it is used once. Nothing is there if no page
  // was prepared or it was dropped.
  if (!content) {
    content = frontEnd().makeMainContent();
  } else if (mainQueue_.clock().now() - preparedAt_ >= WebViewController::kFirstLoadDelay &&
             frontEnd().mainPageContent().entryPage() != preparedEntryPage_) {
    // Its first load ran before the decision and showed another version: show the decided one.
    content->loadWebContent();
  }
  // If the first load is not yet due, the page is installed without an extra load. With a delay of
  // 500 ms, a page installed after 300 ms is left alone, while one installed after 500 ms or more
  // is loaded again if its entry page has changed.
  window.setContentView(content->view());
  content->viewWillAppear(window);
  // The caller becomes the owner: the shell keeps no pointer to the installed page.
  return content;
}

}  // namespace kz
