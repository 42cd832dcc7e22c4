#include "app/client_root.h"
#include "app/command_line.h"
#include "app/hand_over_answering.h"
#include "foundation/file_logger.h"
#include "foundation/kz_log.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/glib_main_loop.h"
#include "platform/machine.h"
#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_services.h"
#include "platform/gtk/native_views.h"
#include "platform/gtk/renderer_choice.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/system_limits.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/ui/process_workspace.h"
#include "platform/ui/window_delegate.h"
#include "update/update_helper.h"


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
  auto factory = std::make_unique<kz::platform::gtk::WebKitWebViewFactory>(
      kz::platform::Folders().webProcessExtensions());
  factory->startWebProcess();
  return {std::move(factory),
          [](kz::platform::WebView& webView) -> std::shared_ptr<kz::platform::ui::View> {
            return std::make_shared<kz::platform::gtk::NativeWidgetView>(
                dynamic_cast<kz::platform::gtk::WebKitWebViewBackend&>(webView).widget());
          }};
}

// What a later start asks of this one: the client's main window (else any window) in front, restored if minimised,
// for that start's launch; false when there is no window yet.
bool bringClientToFront(kz::platform::ui::Application& application, kz::platform::ui::WindowHost& host,
                        const kz::platform::LaunchIdentity& launch) {
  kz::platform::ui::Window* window = application.mainWindow() ? application.mainWindow() : application.keyWindow();
  if (!window) {
    for (const auto& candidate : application.windows()) {
      if (candidate->isVisible()) {
        window = candidate.get();
        break;
      }
    }
  }
  if (!window) {
    return false;
  }
  if (window->isMiniaturized()) window->deminiaturize();
  window->makeKeyAndOrderFront();
  host.activateForLaunch(*window, launch);
  return true;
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

// A start from the desktop's launcher has no terminal: with a display, the failure is said in a dialog as well, and
// the start ends once the user closes it.
void tellStartFailureOnThisDisplay(const std::string& reason) {
  if (!kz::platform::gtk::GtkHost::startOnDisplay()) {
    return;
  }
  kz::platform::ui::Alert alert;
  alert.style = kz::platform::ui::Alert::Style::critical;
  alert.messageText = "客户端无法启动。";
  alert.informativeText = reason;
  alert.buttons = {"确定"};
  kz::platform::gtk::GtkAlertPresenter::showAndWait(alert);
}

int startFailed(const std::string& reason) {
  std::cerr << "kzcloud-desktop: start failed: " << reason << std::endl;
  tellStartFailureOnThisDisplay(reason);
  return kz::CommandLine::kExitStartFailed;
}

// What this start says once the running client has answered.
std::string handedOverText(const kz::platform::SingleInstance& instance) {
  using Answer = kz::platform::HandOverAnswer;
  const std::string how = std::string(" (") + instance.mechanism() + ")";
  switch (instance.answer().value_or(Answer::shown)) {
    case Answer::noDisplay:
      return std::string(kz::kProductName) +
             " is already running without a display, so it has no window to show" + how +
             "; end that client to start one with a window";
    case Answer::shown:
    case Answer::waiting: break;
  }
  return std::string(kz::kProductName) + " is already running: its window was brought to the front" + how;
}

// A start from a desktop launcher has no terminal to read what it prints. When the running client has no window to
// show, this start says why in a dialog on its own display, if it has one, and ends once the user closes it.
void tellOnThisDisplay(const kz::platform::SingleInstance& instance) {
  if (instance.answer() != kz::platform::HandOverAnswer::noDisplay ||
      !kz::platform::gtk::GtkHost::startOnDisplay()) {
    return;
  }
  kz::platform::ui::Alert alert;
  alert.style = kz::platform::ui::Alert::Style::informational;
  alert.messageText = "客户端已在没有显示器的环境中运行，无法在这里显示它的窗口。";
  alert.informativeText = "请先退出正在运行的客户端，再重新打开。";
  alert.buttons = {"确定"};
  kz::platform::gtk::GtkAlertPresenter::showAndWait(alert);
}

// The launcher's startup id and activation token of this start, for the running client's window.
kz::platform::HandOver handOverRequest() { return kz::platform::LaunchIdentity::ofThisProcess(); }

// Ends this start when another client runs (it was asked to come to the front) or when that cannot be told; nothing
// when this process is to be the client.
std::optional<int> exitUnlessFirstInstance(kz::platform::SingleInstance& instance) {
  const auto role = instance.claim(handOverRequest(), [] {
    std::cout << kz::kProductName << " is already running but still starting: waiting for its window" << std::endl;
  });
  switch (role) {
    case kz::platform::SingleInstance::Role::handedOver:
      std::cout << handedOverText(instance) << std::endl;
      tellOnThisDisplay(instance);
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
  kz::platform::nameProcess(kz::platform::kBundleIdentifier, kz::kProductName);
  // A hand-over that arrives before the client's windows exist is answered once one does.
  kz::HandOverAnswering handOvers;
  auto runtimeFolder = kz::platform::Folders().chooseTemporaryFolder();
  if (!runtimeFolder.ok()) {
    return startFailed(runtimeFolder.error().localizedDescription());
  }
  // The home's own data folder holds the lock: one home, one client, whatever session a start comes from.
  const auto dataFolder = kz::platform::Folders().applicationSupport() / kz::platform::kBundleIdentifier;
  if (auto made = kz::platform::ensurePrivateFolder(dataFolder); !made.ok()) {
    return startFailed(made.error().localizedDescription());
  }
  kz::platform::SingleInstance instance(
      {.applicationId = kz::platform::kBundleIdentifier,
       .useSessionBus = !environmentValue("DBUS_SESSION_BUS_ADDRESS").value_or("").empty(),
       .runtimeFolder = runtimeFolder.value().folder,
       .lockFolder = dataFolder},
      [&handOvers](const kz::platform::HandOver& request, std::shared_ptr<kz::platform::HandOverReply> reply) {
        handOvers.receive(request, std::move(reply));
      });
  if (auto exitStatus = exitUnlessFirstInstance(instance)) {
    return *exitStatus;
  }
  const std::optional<kz::LogLevel> logLevel = startupLogLevel(commandLine);
  kz::platform::ignoreBrokenPipes();
  // GTK first, so that it and the main loop share GLib's default context from the start.
  const bool withDisplay = kz::platform::gtk::GtkHost::startOnDisplay();
  kz::platform::GlibMainLoop loop;
  kz::ClientRoot root({
      .mainQueue = loop,
      .addresses = kz::ServiceAddresses::fromBuildSettings(),
      .makeFramework = kz::ClientServices::simulatedFramework(),
      .makeWebViews = [withDisplay] { return webViewsFor(withDisplay); },
      .makeWindowHost = [withDisplay, &loop] { return windowHostFor(withDisplay, loop); },
      .logOutput = kz::writeLineToStandardOutput,
      .logLevel = logLevel,
      .printLine = kz::logPrintedLine,
      .folders = kz::platform::Folders(),
      .machine = kz::platform::Machine(),
      .systemLimits = kz::platform::SystemLimits::real(),
  });
  // A window that becomes key or main is one a waiting start can be shown.
  std::vector<kz::platform::ScopedObserver> windowWatch;
  for (const char* name : {kz::platform::ui::kWindowDidBecomeKeyNotification,
                           kz::platform::ui::kWindowDidBecomeMainNotification}) {
    windowWatch.emplace_back(root.services().notifications(), name,
                             [&handOvers](const kz::platform::Notification&) { handOvers.windowsChanged(); });
  }
  // A signal ends the client the way quitting does: the shutdown steps, then the loop.
  for (int signalNumber : {SIGINT, SIGTERM}) {
    loop.onSignal(signalNumber, [&root] { root.ui().terminate(); });
  }
  // Said after start-up began, because the logger's own line comes first in the output.
  const std::string hostLine =
      std::string("UI host: ") + root.windowHost().name() + (withDisplay ? "" : " (no display)");
  loop.post([&root, &handOvers, hostLine, withDisplay, passedOver = runtimeFolder.value().passedOver] {
    root.launch();
    kz::KZLog(hostLine, kz::LogTag::app, kz::LogLevel::info);
    for (const std::string& place : passedOver) {
      kz::KZLog("Temporary folder passed over: " + place, kz::LogTag::app, kz::LogLevel::warning);
    }
    handOvers.clientStarted(withDisplay, [&root](const kz::platform::HandOver& request) {
      return bringClientToFront(root.ui(), root.windowHost(), request);
    });
  });
  loop.run();
  handOvers.clientEnded();
  // However the loop ended, the services stop once.
  root.shutdown();
  return 0;
}

}  // namespace
