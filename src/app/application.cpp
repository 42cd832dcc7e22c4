#include "app/application.h"

#include "platform/build_settings.h"

namespace kz {

Application::Application(platform::MainQueue& mainQueue, LineSink printLine)
    : mainQueue_(mainQueue), printLine_(std::move(printLine)) {}

void Application::start() {
  printLine_("kzcloud-desktop " + platform::BuildSettings::appVersion() + " (" +
             platform::BuildSettings::buildNumber() + ") started");
}

void Application::shutdown() { printLine_("kzcloud-desktop stopped"); }

}  // namespace kz
