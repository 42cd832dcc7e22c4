#pragma once

#include "app/client_services.h"
#include "app/client_shell.h"
#include "app/service_addresses.h"
#include "foundation/file_logger.h"
#include "platform/main_queue.h"
#include "platform/diagnostics.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "platform/ui/application.h"
#include "platform/ui/host.h"

#include <functional>
#include <memory>
#include <optional>

namespace kz {

// The parts of the client that the running program and a test choose differently. Everything else the root makes
// itself.
struct ClientParts {
  // The main thread's loop; its clock is the client's clock.
  platform::MainQueue& mainQueue;
  ServiceAddresses addresses;
  ClientServices::FrameworkMaker makeFramework;
  // Made first of all, so that a web process starts while everything else is made.
  std::function<ClientShell::WebViews()> makeWebViews;
  std::function<std::unique_ptr<platform::ui::WindowHost>()> makeWindowHost;
  // Where the application log's lines go, and the level it starts with (none: the logger's default).
  FileLogger::Output logOutput;
  std::optional<LogLevel> logLevel;
  // Where the services' start and stop lines go.
  ClientServices::LineSink printLine;
  // The standard folders (the application log's among them), the machine's identity and the process's descriptor
  // limits: the running client's come from its environment and the system, a test's from its temporary home.
  platform::Folders folders;
  platform::Machine machine;
  platform::SystemLimits& systemLimits;
};

// The composition root: makes every part of the client in start-up order, installs the few process-wide instances
// (the logger, the main queue, the UI application) for exactly as long as they live, hands everything else to its
// users through their constructors (the notification centre among them), and takes it all down in the reverse
// order. The running program and the end-to-end tests both build the client here. Main thread only.
class ClientRoot {
 public:
  explicit ClientRoot(ClientParts parts);
  // Shuts down first when that has not happened yet.
  ~ClientRoot();
  ClientRoot(const ClientRoot&) = delete;
  ClientRoot& operator=(const ClientRoot&) = delete;

  // The application's launch: services, settings, version document, then the launch or the main window.
  void launch();
  // The application's termination, once, however the loop ended: the delegate's shutdown steps, the shell's
  // windows and pages, every window left, then the services.
  void shutdown();

  platform::ui::WindowHost& windowHost() { return *host_; }
  platform::ui::Application& ui() { return *ui_; }
  ClientServices& services() { return *services_; }
  ClientShell& shell() { return *shell_; }
  AppDelegate& delegate() { return shell_->delegate(); }

 private:
  static std::unique_ptr<FileLogger> makeLogger(const ClientParts& parts);

  std::unique_ptr<FileLogger> logger_;
  platform::Installation<FileLogger> loggerInstalled_;
  // The platform layer's own problems go into the application log while it exists.
  platform::ScopedDiagnosticSink diagnosticsLogged_;
  platform::Installation<platform::MainQueue> mainQueueInstalled_;
  platform::NotificationCenter notifications_;
  std::unique_ptr<platform::ui::WindowHost> host_;
  std::unique_ptr<platform::ui::Application> ui_;
  std::unique_ptr<ClientServices> services_;
  std::unique_ptr<ClientShell> shell_;
  bool shutDown_ = false;
};

}  // namespace kz
