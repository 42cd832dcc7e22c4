#pragma once

#include "bridge/inspector_gate.h"
#include "bridge/installed_front_end.h"
#include "bridge/native2web_message_sender.h"
#include "bridge/native_web_view.h"
#include "bridge/web_crypto_store.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"
#include "platform/web/web_view.h"
#include "webcontent/web_content_manager.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kz {

// The front end in the main window: one web view host filling the window's content, the bridge handlers that exist
// so far, the shared sender pointed at its page, and the entry page of the installed package loaded at once. The
// least wiring that shows the front end; the web-window controller (loading spinner, error page, delayed load) takes
// its place once it exists.
class MainWebWindow {
 public:
  // Makes the model view that shows a web view's own widget; the window's host places it (GTK's native widget view).
  using WebViewPlacement = std::function<std::shared_ptr<platform::ui::View>(platform::WebView&)>;
  using LocalServerPort = std::function<std::optional<std::uint16_t>()>;

  struct Collaborators {
    platform::WebViewFactory& webViews;
    WebViewPlacement placement;
    platform::MainQueue& mainQueue;
    platform::NotificationCenter& notifications;
    platform::ui::AlertPresenter& alerts;
    platform::ui::Workspace& workspace;
    const SettingsManager& settings;
    SecureStorageManager& storage;
    WebContentManager& webContent;
    LocalServerPort localServerPort;
    // The application's sender for events nobody asked for; it writes to this window's page from now on.
    Native2WebMessageSender& sharedSender;
  };

  MainWebWindow(Collaborators collaborators, platform::ui::Window& window);
  ~MainWebWindow();
  MainWebWindow(const MainWebWindow&) = delete;
  MainWebWindow& operator=(const MainWebWindow&) = delete;

  // Loads the entry page of the version in use, falling back to the built-in package; the page loaded, or none
  // when no installed package has one.
  std::optional<std::filesystem::path> loadFrontEnd();

  NativeWebView& view() { return *view_; }

 private:
  Collaborators collaborators_;
  InspectorGate inspectorGate_;
  InstalledFrontEnd frontEnd_;
  WebCryptoStore webCrypto_;
  PageHandlerFactory handlers_;
  NativeWebViewEnvironment environment_;
  std::shared_ptr<NativeWebView> view_;
};

}  // namespace kz
