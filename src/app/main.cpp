#include "app/application.h"
#include "app/client_shell.h"
#include "platform/folders.h"
#include "platform/glib_main_loop.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/process.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/process_workspace.h"
#include "update/update_helper.h"

#include <gtk/gtk.h>

#include <csignal>
#include <iostream>
#include <string>

namespace {

// The desktop host's web views, each shown through its own widget; none without a display.
kz::ClientShell::WebViews webViewsFor(bool withDisplay) {
  if (!withDisplay) {
    return {};
  }
  auto factory = std::make_unique<kz::platform::gtk::WebKitWebViewFactory>();
  factory->startWebProcess();
  return {std::move(factory),
          [](kz::platform::WebView& webView) -> std::shared_ptr<kz::platform::ui::View> {
            return std::make_shared<kz::platform::gtk::NativeWidgetView>(
                dynamic_cast<kz::platform::gtk::WebKitWebViewBackend&>(webView).widget());
          }};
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
  // The web view's process starts first of all: everything below runs while it does.
  auto webViews = webViewsFor(withDisplay);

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
  kz::Application services(loop, [](const std::string& line) { std::cout << line << std::endl; });
  auto shell = std::make_unique<kz::ClientShell>(loop, uiApplication, services, std::move(webViews));
  // A signal ends the client the way quitting does: the shutdown steps, then the loop.
  for (int signalNumber : {SIGINT, SIGTERM}) {
    loop.onSignal(signalNumber, [&uiApplication] { uiApplication.terminate(); });
  }
  // Said after start-up began, because the logger's own line comes first in the output.
  const std::string hostLine = std::string("UI host: ") + host->name() + (withDisplay ? "" : " (no display)");
  loop.post([&, hostLine] {
    shell->delegate().applicationDidFinishLaunching();
    std::cout << hostLine << std::endl;
  });
  loop.run();
  // However the loop ended, the services stop once.
  shell->delegate().applicationWillTerminate();
  shell->close();
  for (const auto& window : uiApplication.windows()) {
    if (!window->isClosed()) window->close();
  }
  shell.reset();
  services.release();
  kz::platform::MainQueue::install(nullptr);
  return 0;
}
