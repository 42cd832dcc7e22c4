#pragma once

#include "platform/main_queue.h"

#include <functional>
#include <string>

namespace kz {

// The composition root: creates the shared services in start-up order and tears them down at exit.
class Application {
 public:
  using LineSink = std::function<void(const std::string&)>;

  Application(platform::MainQueue& mainQueue, LineSink printLine);

  void start();
  void shutdown();

 private:
  platform::MainQueue& mainQueue_;
  LineSink printLine_;
};

}  // namespace kz
