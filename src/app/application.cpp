#include "app/application.h"

#include "foundation/file_logger.h"
#include "platform/build_settings.h"

namespace kz {

Application::Application(platform::MainQueue& mainQueue, LineSink printLine)
    : mainQueue_(mainQueue), printLine_(std::move(printLine)) {}

void Application::start() {
  // Creating the shared logger prints its "FileLogger initialized" line, the first line of the application log.
  FileLogger::shared();
  printLine_("kzcloud-desktop " + platform::BuildSettings::appVersion() + " (" +
             platform::BuildSettings::buildNumber() + ") started");
}

void Application::shutdown() { printLine_("kzcloud-desktop stopped"); }

}  // namespace kz
