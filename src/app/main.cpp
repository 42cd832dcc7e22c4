#include "app/application.h"
#include "app/main_web_window.h"
#include "bridge/native2web_message_sender.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/folders.h"
#include "platform/glib_main_loop.h"
#include "platform/gtk/gtk_host.h"
#include "platform/process.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/process_workspace.h"
#include "platform/ui/window.h"
#include "update/update_helper.h"

#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <string>

namespace {

// Quits when the last window closes, the desktop client's rule.
class QuitWithLastWindow final : public kz::platform::ui::ApplicationDelegate {
 public:
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
};

// The window the front end shows in; its content is empty without a display.
std::shared_ptr<kz::platform::ui::Window> openMainWindow() {
  namespace ui = kz::platform::ui;
  auto window = ui::Window::make(ui::Rect::make(0, 0, 1325, 740),
                                 ui::kWindowStyleTitled | ui::kWindowStyleClosable |
                                     ui::kWindowStyleMiniaturizable | ui::kWindowStyleResizable);
  window->setTitle("KZCloud");
  window->setMinSize(ui::Size{800, 600});
  window->setContentView(std::make_shared<ui::View>());
  window->center();
  window->makeKeyAndOrderFront();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // A self-update's helper run does its work and ends before anything else of the client starts.
  if (kz::UpdateHelper::runIfNeeded(argc, argv)) {
    return 0;
  }
  namespace ui = kz::platform::ui;
  kz::platform::ignoreBrokenPipes();
  // GTK first, so that it and the main loop share GLib's default context from the start.
  const bool withDisplay = kz::platform::gtk::GtkHost::displayAvailable() && gtk_init_check();
  kz::platform::GlibMainLoop loop;
  kz::platform::MainQueue::install(&loop);

  std::unique_ptr<ui::WindowHost> host;
  if (withDisplay) {
    host = std::make_unique<kz::platform::gtk::GtkHost>([&loop] { loop.quit(); },
                                                        kz::platform::Folders::shared().resources());
  } else {
    auto headless = std::make_unique<ui::HeadlessWindowHost>(std::make_unique<ui::ProcessWorkspace>());
    headless->setOnTerminate([&loop] { loop.quit(); });
    host = std::move(headless);
  }
  ui::Application uiApplication(*host);
  auto uiDelegate = std::make_shared<QuitWithLastWindow>();
  uiApplication.setDelegate(uiDelegate);

  kz::Application application(loop, [](const std::string& line) { std::cout << line << std::endl; });
  for (int signalNumber : {SIGINT, SIGTERM}) {
    loop.onSignal(signalNumber, [&loop] { loop.quit(); });
  }
  // The sender for what the page did not ask for; it writes to the main window's page once that exists.
  kz::Native2WebMessageSender pageSender;
  kz::platform::Installation<kz::Native2WebMessageSender> pageSenderInstalled{pageSender};
  application.setTokenAuthFailHook(
      [&pageSender](const std::string& deviceID) { pageSender.sendTokenAuthFail(deviceID); });

  std::shared_ptr<ui::Window> mainWindow;
  std::unique_ptr<kz::platform::WebViewFactory> webViews;
  std::unique_ptr<kz::MainWebWindow> mainWebWindow;
  // Said after start-up began, because the logger's own line comes first in the output.
  const std::string hostLine = std::string("UI host: ") + host->name() + (withDisplay ? "" : " (no display)");
  loop.post([&, hostLine] {
    application.start();
    std::cout << hostLine << std::endl;
    mainWindow = openMainWindow();
    // Without a display the bridge stays without a page: there is nothing to show one in.
    if (withDisplay) {
      webViews = std::make_unique<kz::platform::gtk::WebKitWebViewFactory>();
      mainWebWindow = std::make_unique<kz::MainWebWindow>(
          kz::MainWebWindow::Collaborators{
              *webViews,
              [](kz::platform::WebView& webView) -> std::shared_ptr<ui::View> {
                return std::make_shared<kz::platform::gtk::NativeWidgetView>(
                    dynamic_cast<kz::platform::gtk::WebKitWebViewBackend&>(webView).widget());
              },
              loop, kz::platform::NotificationCenter::shared(), host->alerts(), host->workspace(),
              application.settings(), application.secureStorage(), application.webContent(),
              [&application] { return application.localServerPort(); }, pageSender},
          *mainWindow);
      mainWebWindow->loadFrontEnd();
    }
  });
  loop.run();
  mainWebWindow.reset();
  application.shutdown();
  if (mainWindow && !mainWindow->isClosed()) {
    mainWindow->close();
  }
  mainWindow.reset();
  kz::platform::MainQueue::install(nullptr);
  return 0;
}
