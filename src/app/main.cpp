#include "app/client_root.h"
#include "app/command_line.h"
#include "foundation/file_logger.h"
#include "platform/folders.h"
#include "platform/glib_main_loop.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/renderer_choice.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/process_workspace.h"
#include "update/update_helper.h"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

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

// What a later start asks of this one: the client's main window (else any window) in front, restored if minimised.
void bringClientToFront(kz::platform::ui::Application& application, kz::platform::ui::WindowHost& host) {
  kz::platform::ui::Window* window = application.mainWindow() ? application.mainWindow() : application.keyWindow();
  if (!window) {
    for (const auto& candidate : application.windows()) {
      if (candidate->isVisible()) {
        window = candidate.get();
        break;
      }
    }
  }
  if (window) {
    if (window->isMiniaturized()) window->deminiaturize();
    window->makeKeyAndOrderFront();
  }
  host.activateApplication();
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Answers the options that end the run before the client starts; nothing when the client is to start.
std::optional<int> answerCommandLine(const kz::CommandLine& commandLine, const char* programName) {
  using Action = kz::CommandLine::Action;
  switch (commandLine.action) {
    case Action::printHelp: std::cout << kz::usageText(programName); return kz::CommandLine::kExitSuccess;
    case Action::printVersion: std::cout << kz::versionText(); return kz::CommandLine::kExitSuccess;
    case Action::usageError:
      std::cerr << programName << ": " << commandLine.problem << "\n" << kz::usageText(programName);
      return kz::CommandLine::kExitUsage;
    case Action::run: return std::nullopt;
  }
  return std::nullopt;
}

// The level the application log starts with; a refused KZ_LOG_LEVEL is said on standard error.
std::optional<kz::LogLevel> startupLogLevel(const kz::CommandLine& commandLine) {
  const kz::StartupLogLevel startLevel = kz::startupLogLevel(commandLine.verbose, environmentValue("KZ_LOG_LEVEL"));
  if (startLevel.warning) {
    std::cerr << *startLevel.warning << std::endl;
  }
  return startLevel.level;
}

// Without a display the headless host answers, and a request to terminate ends the loop either way.
std::unique_ptr<kz::platform::ui::WindowHost> windowHostFor(bool withDisplay, kz::platform::GlibMainLoop& loop) {
  namespace ui = kz::platform::ui;
  if (withDisplay) {
    return std::make_unique<kz::platform::gtk::GtkHost>([&loop] { loop.quit(); },
                                                        kz::platform::Folders().resources());
  }
  auto headless = std::make_unique<ui::HeadlessWindowHost>(std::make_unique<ui::ProcessWorkspace>());
  headless->setOnTerminate([&loop] { loop.quit(); });
  return headless;
}

int startFailed(const std::string& reason) {
  std::cerr << "kzcloud-desktop: start failed: " << reason << std::endl;
  return kz::CommandLine::kExitStartFailed;
}

// Ends this start when another client runs (it was asked to come to the front) or when that cannot be told; nothing
// when this process is to be the client.
std::optional<int> exitUnlessFirstInstance(kz::platform::SingleInstance& instance) {
  switch (instance.claim()) {
    case kz::platform::SingleInstance::Role::handedOver:
      std::cout << kz::kProductName << " is already running: its window was brought to the front ("
                << instance.mechanism() << ")" << std::endl;
      return kz::CommandLine::kExitSuccess;
    case kz::platform::SingleInstance::Role::failed: return startFailed(instance.failure());
    case kz::platform::SingleInstance::Role::primary: return std::nullopt;
  }
  return std::nullopt;
}

int runClient(const kz::CommandLine& commandLine);

}  // namespace

int main(int argc, char** argv) {
  // A self-update's helper run does its work and ends before anything else of the client starts.
  if (kz::UpdateHelper::runIfNeeded(argc, argv)) {
    return 0;
  }
  const kz::CommandLine commandLine = kz::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
  if (auto exitStatus = answerCommandLine(commandLine, argv[0])) {
    return *exitStatus;
  }
  try {
    return runClient(commandLine);
  } catch (const std::exception& error) {
    return startFailed(error.what());
  }
}

namespace {

int runClient(const kz::CommandLine& commandLine) {
  // Before GTK and the client start their threads, which read the environment this choice is made through.
  if (kz::platform::gtk::GtkHost::displayAvailable()) kz::platform::gtk::choosePreferredRenderer();
  // The one id of the process: GLib's application name, hence the Wayland app id and the X11 class of every window,
  // matching the installed launcher and icon.
  g_set_prgname(kz::platform::kBundleIdentifier);
  g_set_application_name(kz::kProductName);
  // Filled in once the windows exist; a hand-over that arrives earlier has nothing to bring forward yet.
  std::function<void()> bringToFront = [] {};
  auto runtimeFolder = kz::platform::Folders().ensureTemporaryFolder();
  if (!runtimeFolder.ok()) {
    return startFailed(runtimeFolder.error().localizedDescription());
  }
  kz::platform::SingleInstance instance(
      {.applicationId = kz::platform::kBundleIdentifier,
       .useSessionBus = !environmentValue("DBUS_SESSION_BUS_ADDRESS").value_or("").empty(),
       .runtimeFolder = runtimeFolder.value()},
      [&bringToFront] { bringToFront(); });
  if (auto exitStatus = exitUnlessFirstInstance(instance)) {
    return *exitStatus;
  }
  const std::optional<kz::LogLevel> logLevel = startupLogLevel(commandLine);
  kz::platform::ignoreBrokenPipes();
  // GTK first, so that it and the main loop share GLib's default context from the start.
  const bool withDisplay = kz::platform::gtk::GtkHost::displayAvailable() && gtk_init_check();
  kz::platform::GlibMainLoop loop;
  kz::ClientRoot root({
      .mainQueue = loop,
      .addresses = kz::ServiceAddresses::fromBuildSettings(),
      .makeFramework = kz::ClientServices::simulatedFramework(),
      .makeWebViews = [withDisplay] { return webViewsFor(withDisplay); },
      .makeWindowHost = [withDisplay, &loop] { return windowHostFor(withDisplay, loop); },
      .logOutput = kz::writeLineToStandardOutput,
      .logLevel = logLevel,
      .printLine = [](const std::string& line) { std::cout << line << std::endl; },
  });
  bringToFront = [&root] {
    std::cout << "🪟 another start handed over: bringing the window to the front" << std::endl;
    bringClientToFront(root.ui(), root.windowHost());
  };
  // A signal ends the client the way quitting does: the shutdown steps, then the loop.
  for (int signalNumber : {SIGINT, SIGTERM}) {
    loop.onSignal(signalNumber, [&root] { root.ui().terminate(); });
  }
  // Said after start-up began, because the logger's own line comes first in the output.
  const std::string hostLine =
      std::string("UI host: ") + root.windowHost().name() + (withDisplay ? "" : " (no display)");
  loop.post([&root, hostLine] {
    root.launch();
    std::cout << hostLine << std::endl;
  });
  loop.run();
  // However the loop ended, the services stop once.
  root.shutdown();
  bringToFront = [] {};
  return 0;
}

}  // namespace
