#include "app/client_root.h"

#include "foundation/kz_log.h"

namespace kz {

// The logger's first line ("FileLogger initialized") is the first line of the application log. It starts at the
// chosen level, so that a level above INFO hides that line too.
std::unique_ptr<FileLogger> ClientRoot::makeLogger(const ClientParts& parts) {
  auto logger = std::make_unique<FileLogger>(parts.mainQueue.clock(), parts.logOutput,
                                             parts.folders.caches() / "mac_kzcloud_cn.log");
  LoggerConfig config;
  config.level = parts.logLevel.value_or(config.level);
  logger->setup(config);
  return logger;
}

ClientRoot::ClientRoot(ClientParts parts)
    : logger_(makeLogger(parts)),
      loggerInstalled_(*logger_),
      diagnosticsLogged_([](std::string_view line) { KZLog(std::string(line), LogTag::app, LogLevel::warning); }),
      mainQueueInstalled_(parts.mainQueue) {
  // The web view's process starts first of all: everything below runs while it does.
  ClientShell::WebViews webViews = parts.makeWebViews();
  host_ = parts.makeWindowHost();
  ui_ = std::make_unique<platform::ui::Application>(*host_, &notifications_);
  services_ = std::make_unique<ClientServices>(ClientServices::Parts{
      .mainQueue = parts.mainQueue,
      .notifications = notifications_,
      .addresses = std::move(parts.addresses),
      .makeFramework = std::move(parts.makeFramework),
      .printLine = std::move(parts.printLine),
      .folders = std::move(parts.folders),
      .machine = std::move(parts.machine),
      .systemLimits = parts.systemLimits,
  });
  shell_ = std::make_unique<ClientShell>(parts.mainQueue, *ui_, *services_, std::move(webViews));
}

ClientRoot::~ClientRoot() { shutdown(); }

void ClientRoot::launch() { shell_->delegate().applicationDidFinishLaunching(); }

void ClientRoot::shutdown() {
  if (shutDown_) {
    return;
  }
  shutDown_ = true;
  shell_->delegate().applicationWillTerminate();
  shell_->close();
  for (const auto& window : ui_->windows()) {
    if (!window->isClosed()) window->close();
  }
  shell_.reset();
  services_->release();
}

}  // namespace kz
