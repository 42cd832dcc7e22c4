#pragma once

#include "platform/main_queue.h"

#include <functional>
#include <memory>
#include <string>

namespace kz {

// The composition root: creates the shared services in start-up order and tears them down at exit.
class Application {
 public:
  using LineSink = std::function<void(const std::string&)>;

  Application(platform::MainQueue& mainQueue, LineSink printLine);
  ~Application();

  void start();
  void shutdown();

 private:
  platform::MainQueue& mainQueue_;
  LineSink printLine_;

  // Encrypted storage, the user store, device identity, error reporting and the day logs (subsystem 1).
  struct Foundations;
  std::unique_ptr<Foundations> foundations_;
  void startFoundations();
};

}  // namespace kz
