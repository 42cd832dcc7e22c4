#include "app/application.h"

#include "foundation/file_logger.h"
#include "foundation/settings_manager.h"
#include "platform/build_settings.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/user_defaults.h"
#include "webcontent/http_web_package_downloader.h"
#include "webcontent/web_content_manager.h"

namespace kz {

Application::Application(platform::MainQueue& mainQueue, LineSink printLine)
    : mainQueue_(mainQueue), printLine_(std::move(printLine)) {}

Application::~Application() {
  WebContentManager::install(nullptr);
  SettingsManager::install(nullptr);
}

void Application::start() {
  // Creating the shared logger prints its "FileLogger initialized" line, the first line of the application log.
  FileLogger::shared();
  startWebContent();
  printLine_("kzcloud-desktop " + platform::BuildSettings::appVersion() + " (" +
             platform::BuildSettings::buildNumber() + ") started");
}

// The web package store; creating it installs the built-in package on the first start.
void Application::startWebContent() {
  const platform::Folders& folders = platform::Folders::shared();
  standardDefaults_ = std::make_unique<platform::UserDefaults>(
      platform::UserDefaults::suiteFile(folders, platform::kBundleIdentifier));
  settings_ = std::make_unique<SettingsManager>(*standardDefaults_);
  SettingsManager::install(settings_.get());
  platform::HttpClient* http = platform::HttpClient::shared();
  if (http == nullptr) {
    webPackageHttpClient_ = std::make_unique<platform::HttpClient>(mainQueue_);
    http = webPackageHttpClient_.get();
  }
  webContent_ = std::make_unique<WebContentManager>(mainQueue_, *settings_, WebContentLocations::standard(folders),
                                                    std::make_shared<HttpWebPackageDownloader>(*http));
  WebContentManager::install(webContent_.get());
}

void Application::shutdown() { printLine_("kzcloud-desktop stopped"); }

}  // namespace kz
