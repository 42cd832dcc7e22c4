#pragma once

#include "platform/main_queue.h"

#include <functional>
#include <memory>
#include <string>

namespace kz {

class SettingsManager;
class WebContentManager;
namespace platform {
class HttpClient;
class UserDefaults;
}

// The composition root: creates the shared services in start-up order and tears them down at exit.
class Application {
 public:
  using LineSink = std::function<void(const std::string&)>;

  Application(platform::MainQueue& mainQueue, LineSink printLine);
  ~Application();

  void start();
  void shutdown();

 private:
  void startWebContent();

  platform::MainQueue& mainQueue_;
  LineSink printLine_;
  std::unique_ptr<platform::UserDefaults> standardDefaults_;
  std::unique_ptr<SettingsManager> settings_;
  std::unique_ptr<platform::HttpClient> webPackageHttpClient_;
  std::unique_ptr<WebContentManager> webContent_;
};

}  // namespace kz
