#pragma once

#include "app/app_delegate.h"
#include "app/client_services.h"
#include "app/front_end.h"
#include "app/launch_view_controller.h"
#include "app/player_windows.h"
#include "bridge/handlers/window_manager_registry.h"
#include "bridge/native2web_message_sender.h"
#include "platform/ui/application.h"
#include "platform/web/web_view.h"
#include "update/client_update_check.h"
#include "update/update_manager.h"
#include "update/update_package.h"
#include "update/update_progress_window.h"

#include <memory>
#include <optional>

namespace kz {

// Joins the application shell to the running services and the desktop host: the app delegate and its menu, the
// main window's front end with every page handler, the player windows, the update manager and the launch screen.
// Made once by the client's root (ClientRoot); main thread only.
class ClientShell {
 public:
  // Makes the web view host's views and the view that shows one inside the model tree; none without a display.
  struct WebViews {
    std::unique_ptr<platform::WebViewFactory> factory;
    FrontEnd::WebViewPlacement placement;
  };

  ClientShell(platform::MainQueue& mainQueue, platform::ui::Application& ui, ClientServices& services,
              WebViews webViews);
  ~ClientShell();
  ClientShell(const ClientShell&) = delete;
  ClientShell& operator=(const ClientShell&) = delete;

  AppDelegate& delegate() { return *delegate_; }
  // Made at start-up, after error reporting; none before.
  UpdateManager* updateManager() const { return updateManager_.get(); }
  // Ends what runs before the services go: windows, pages, pop-ups.
  void close();
  // The pop-up windows of the client's pages.
  WebViewPopupManager& popups();

 private:
  class UpdateChecks;
  class PageBatchControlStatus;

  AppDelegate::Collaborators delegateCollaborators();
  void createUpdateManager();
  AppDelegate::ContentOwner installMainContent(platform::ui::Window& window);
  void prepareMainContent();
  PlayerWindowRegistry& playerWindows();
  FrontEnd& frontEnd();

  platform::MainQueue& mainQueue_;
  platform::ui::Application& ui_;
  ClientServices& services_;
  WebViews webViews_;
  Native2WebMessageSender pageSender_;
  std::shared_ptr<PageBatchControlStatus> batchControlStatus_;
  std::unique_ptr<UpdatePackage> updatePackage_;
  std::unique_ptr<UpdateProgressWindow> updateWindow_;
  std::unique_ptr<UpdateManager> updateManager_;
  std::unique_ptr<ClientUpdateCheck> updateCheck_;
  std::unique_ptr<UpdateChecks> manualChecks_;
  std::unique_ptr<WebContentLaunchStore> launchStore_;
  std::unique_ptr<WindowManagerRegistry> playerWindows_;
  std::unique_ptr<FrontEnd> frontEnd_;
  std::shared_ptr<AppDelegate> delegate_;
  // The main window's content made ahead of its window, and when it was made.
  std::shared_ptr<WebViewController> preparedMainContent_;
  platform::TimePoint preparedAt_{};
  // The entry page it would show when made; its first load, if it ran before the version was decided, showed this.
  std::optional<std::filesystem::path> preparedEntryPage_;
};

}  // namespace kz
